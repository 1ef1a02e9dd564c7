// upfw-boot-loader: the virtual device's stand-in for the boot loader's
// trial-boot step (docs/trial-boot-uboot.txt). The guest runs it at each
// start before the scenario reads the boot texts; it applies the rule to
// the environment on /dev/mtd1 through the project's own environment code
// and prints what it did, one line.
#include <cstdio>

#include "env/env_store.h"
#include "support/boot_loader_trial.h"
#include "upfw.h"

int main() {
    if (env_init() != 0) {
        std::puts("boot loader: no environment");
        return 1;
    }
    const upfw::test::BootLoaderStep step = upfw::test::boot_loader_start(upfw::process_env());
    std::printf("boot loader: %s\n", upfw::test::boot_loader_step_name(step));
    (void)env_deinit();
    return step == upfw::test::BootLoaderStep::SaveFailed ? 1 : 0;
}
