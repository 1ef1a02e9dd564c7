// The boot loader's side of trial boot, as docs/trial-boot-uboot.txt has
// it, for the tests: the simulated device's unit tests and the virtual
// device's stand-in boot loader (tests/system/boot_loader.cpp) apply it to
// the environment at each start, before the boot texts are read.
#pragma once

#include <string>

namespace upfw {
class EnvStore;
}

namespace upfw::test {

enum class BootLoaderStep {
    NoTrial,   // upfw_trial empty or absent: nothing written
    Counted,   // upfw_trial_left > 0: lowered by one, saved
    FellBack,  // no start left: the fallback texts restored, the trial ended, saved
    Cleared,   // no start left and no fallback texts: the trial ended, saved
    SaveFailed,
};

// One start: the rule applied to `store` in at most one save.
BootLoaderStep boot_loader_start(EnvStore& store);

const char* boot_loader_step_name(BootLoaderStep step);

}  // namespace upfw::test
