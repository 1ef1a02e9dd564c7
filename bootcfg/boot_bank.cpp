// Choosing the boot bank, the boot state marker and the memory size, all kept
// in the boot loader's environment.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "bootcfg/partition_table.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

// The boot command names the kernel bank as "ker<digit>", the boot arguments
// name the root file system bank as "=fs<digit>".
constexpr std::string_view kKernelMark = "ker";
constexpr std::string_view kFilesysMark = "=fs";

// Boot arguments that cannot take a bank digit (a network root, say) are
// replaced by the device's standard flash boot arguments.
constexpr std::string_view kDefaultBootargs =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs";

constexpr unsigned kRebootDelayUs = 3'000'000;

// Bank 0 swaps '1' and '2' (99 - c); any other bank writes its own digit.
// Returns the new digit.
char put_bank_digit(std::string& text, std::size_t at, int bank) {
    const char old = at < text.size() ? text[at] : '\0';
    const char digit = bank != 0 ? static_cast<char>(('0' + (static_cast<unsigned>(bank) & 0xFFu)) & 0xFFu)
                                 : static_cast<char>((99 - static_cast<unsigned char>(old)) & 0xFF);
    if (at < text.size()) {
        text[at] = digit;
    } else {
        text.push_back(digit);
    }
    return digit;
}

void report(const char* message) { std::fputs(message, stderr); }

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
    const std::size_t ker = bootcmd.find(upfw::kKernelMark);
    if (ker == std::string::npos) {
        upfw::report("Can't find kernel partition!\n");
        return -1;
    }
    upfw::put_bank_digit(bootcmd, ker + upfw::kKernelMark.size(), bank);

    std::string bootargs(upfw::field_text(table.bootargs));
    std::size_t fs = bootargs.find(upfw::kFilesysMark);
    if (fs == std::string::npos) {
        bootargs = upfw::kDefaultBootargs;
        fs = bootargs.find(upfw::kFilesysMark);
        if (fs == std::string::npos) {
            upfw::report("Can't find filesys partition!\n");
            return -1;
        }
    }
    const char fs_digit = upfw::put_bank_digit(bootargs, fs + upfw::kFilesysMark.size(), bank);
    std::printf("\tFilesys will switch to fs%c after reboot!\n", fs_digit);

    upfw::copy_to_field(table.bootcmd, bootcmd);
    upfw::copy_to_field(table.bootargs, bootargs);
    return set_env_cmdline(&table);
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
    const char* value = hs_getenv("bootState");
    if (value == nullptr) return 0;
    const std::string_view current(value);
    const char* from = state != 0 ? "None" : "Done";
    const char* to = state != 0 ? "Done" : "None";
    if (current.find(from) == std::string_view::npos) return 0;
    return hs_setenv("bootState", to);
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
