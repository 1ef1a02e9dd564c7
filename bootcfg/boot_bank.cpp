// Choosing the boot bank, the boot state marker and the memory size, all kept
// in the boot loader's environment.
#include "bootcfg/boot_bank.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/bank_state.h"
#include "bootcfg/partition_table.h"
#include "bootcfg/trial_boot.h"
#include "common/report.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

// Boot arguments that cannot take a bank digit (a network root, say) are
// replaced by the device's standard flash boot arguments.
constexpr std::string_view kDefaultBootargs =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs";

constexpr unsigned kRebootDelayUs = 3'000'000;

void report(const char* message) { say_err("%s", message); }

}  // namespace

int switch_boot_bank(EnvStore& env, int bank) {
    // The records' table as the exported get_env_mtd_table gives it (it
    // says a malformed boot loader version).
    PartitionTable table;
    read_partition_table(env, table);

    std::string bootcmd(field_text(table.bootcmd));
    if (!select_bank_digit(bootcmd, kKernelMark, bank)) {
        report("Can't find kernel partition!\n");
        return -1;
    }

    std::string bootargs(field_text(table.bootargs));
    if (bank_digit_at(bootargs, kFilesysMark) == std::string::npos) bootargs = kDefaultBootargs;
    const std::optional<char> fs_digit = select_bank_digit(bootargs, kFilesysMark, bank);
    if (!fs_digit) {
        report("Can't find filesys partition!\n");
        return -1;
    }
    // Texts naming a bank that is not bootable are never stored (checked
    // before the notice, which would announce a switch that does not happen).
    if (boot_texts_refused(env, bootargs, bootcmd)) return -1;
    say_out("\tFilesys will switch to fs%c after reboot!\n", *fs_digit);

    copy_to_field(table.bootcmd, bootcmd);
    copy_to_field(table.bootargs, bootargs);
    // With trial boot on, the bank switched to goes on trial (or, back on
    // a trial's fallback bank, the trial ends) in the same save.
    const int new_bank = *fs_digit == '1' ? 1 : *fs_digit == '2' ? 2 : 0;
    const TrialChanges trial = new_bank != 0 ? trial_for_switch(env, new_bank) : TrialChanges();
    return activate_bank(env, table, trial.settings()) < 0 ? -1 : 0;
}

int switch_bank_and_restart(EnvStore& env, unsigned int index) {
    if (index > 2) {
        report("Unknown fs index, please choose 1 or 2\n");
        return -1;
    }
    // Rebooting after a failed switch would restart the old bank while the
    // caller is told the switch worked.
    if (switch_boot_bank(env, static_cast<int>(index)) != 0) return -1;
    sys::sleep_us(kRebootDelayUs);
    return sys::run("reboot");
}

int store_boot_state(EnvStore& env, int state) {
    const char* value = env_get(env, "bootState");
    if (value == nullptr) return 0;
    const std::string_view current(value);
    const char* from = state != 0 ? "None" : "Done";
    const char* to = state != 0 ? "Done" : "None";
    if (current.find(from) == std::string_view::npos) return 0;
    return env_set(env, "bootState", std::string_view(to), false);
}

}  // namespace upfw

extern "C" {

UPFW_API int set_env_boot(int bank) { return upfw::switch_boot_bank(upfw::process_env(), bank); }

UPFW_API int set_switch_filesys(unsigned int index) {
    return upfw::switch_bank_and_restart(upfw::process_env(), index);
}

UPFW_API int set_boot_state(int state) { return upfw::store_boot_state(upfw::process_env(), state); }

UPFW_API int set_cmdline_memory(int megabytes) {
    PartitionTable table;
    if (get_env_mtd_table(&table) != 0) {
        upfw::report("get_env_mtd_table faild!\n");
        return -1;
    }
    std::string bootargs(upfw::field_text(table.bootargs));
    constexpr std::string_view kMemMark = "mem=";
    const std::size_t mem = bootargs.find(kMemMark);
    if (mem == std::string::npos) {
        upfw::report("unknow memory of env!\n");
        return -1;
    }
    const std::string_view size = megabytes == 148 ? "148" : megabytes == 256 ? "256" : "128";
    // Three characters are overwritten; a text that ends sooner is extended,
    // never written past its field.
    const std::size_t at = mem + kMemMark.size();
    bootargs.replace(at, std::min(size.size(), bootargs.size() - at), size);
    upfw::copy_to_field(table.bootargs, bootargs);
    return set_env_cmdline(&table);
}

}  // extern "C"
