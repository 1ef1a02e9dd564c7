// Choosing the boot bank, the boot state marker and the memory size, all kept
// in the boot loader's environment.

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
}  // namespace upfw

extern "C" {

UPFW_API int set_env_boot(int bank) {
    PartitionTable table;
    if (get_env_mtd_table(&table) != 0) {
        upfw::report("get_env_mtd_table faild!\n");
        return -1;
    }

    std::string bootcmd(upfw::field_text(table.bootcmd));
    if (!upfw::select_bank_digit(bootcmd, upfw::kKernelMark, bank)) {
        upfw::report("Can't find kernel partition!\n");
        return -1;
    }

    std::string bootargs(upfw::field_text(table.bootargs));
    if (upfw::bank_digit_at(bootargs, upfw::kFilesysMark) == std::string::npos) bootargs = upfw::kDefaultBootargs;
    const std::optional<char> fs_digit = upfw::select_bank_digit(bootargs, upfw::kFilesysMark, bank);
    if (!fs_digit) {
        upfw::report("Can't find filesys partition!\n");
        return -1;
    }
    // Texts naming a bank that is not bootable are never stored (checked
    // before the notice, which would announce a switch that does not happen).
    if (upfw::boot_texts_refused(upfw::process_env(), bootargs, bootcmd)) return -1;
    upfw::say_out("\tFilesys will switch to fs%c after reboot!\n", *fs_digit);

    upfw::copy_to_field(table.bootcmd, bootcmd);
    upfw::copy_to_field(table.bootargs, bootargs);
    // With trial boot on, the bank switched to goes on trial (or, back on
    // a trial's fallback bank, the trial ends) in the same save.
    const int new_bank = *fs_digit == '1' ? 1 : *fs_digit == '2' ? 2 : 0;
    const upfw::TrialChanges trial =
        new_bank != 0 ? upfw::trial_for_switch(upfw::process_env(), new_bank) : upfw::TrialChanges();
    return upfw::activate_bank(upfw::process_env(), table, trial.settings()) < 0 ? -1 : 0;
}

UPFW_API int set_switch_filesys(unsigned int index) {
    if (index > 2) {
        upfw::report("Unknown fs index, please choose 1 or 2\n");
        return -1;
    }
    // Rebooting after a failed switch would restart the old bank while the
    // caller is told the switch worked.
    if (set_env_boot(static_cast<int>(index)) != 0) return -1;
    upfw::sys::sleep_us(upfw::kRebootDelayUs);
    return upfw::sys::run("reboot");
}

UPFW_API int set_boot_state(int state) {
    const char* value = upfw::env_get(upfw::process_env(), "bootState");
    if (value == nullptr) return 0;
    const std::string_view current(value);
    const char* from = state != 0 ? "None" : "Done";
    const char* to = state != 0 ? "Done" : "None";
    if (current.find(from) == std::string_view::npos) return 0;
    return upfw::env_set(upfw::process_env(), "bootState", std::string_view(to), false);
}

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
