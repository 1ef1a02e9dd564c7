// The kernel's partition list: the input is the text of /proc/mtd, which
// get_mtd_info reads once, in-process, and searches for each partition's
// /dev/mtdN: the first line that mentions the partition's name
// (bootcfg/proc_mtd.h), a device name other than "mtd<N>" refused.
//
// Invariants: every entry names its partition and holds "/dev/" followed by
// the text before the first ':' of a line that mentions the partition
// (never a ':' or a line end), NUL-terminated inside its field.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "upfw.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upfw::fuzz::device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    upfw::sim::SimDevice& sim = upfw::fuzz::device();
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim.set_proc_mtd(text);
    sim.clear_commands();

    MtdDeviceEntry entries[UPFW_PART_COUNT];
    upfw::fuzz::check(get_mtd_info(entries) == 0, "the partition list reads");
    for (std::size_t i = 0; i < UPFW_PART_COUNT; ++i) {
        const MtdDeviceEntry& e = entries[i];
        upfw::fuzz::check(::strnlen(e.dev_path, sizeof e.dev_path) < sizeof e.dev_path &&
                              ::strnlen(e.part_name, sizeof e.part_name) < sizeof e.part_name,
                          "fields stay terminated");
        upfw::fuzz::check(std::strcmp(e.part_name, g_part_str[i]) == 0, "an entry names its partition");
        const std::string_view path(e.dev_path);
        upfw::fuzz::check(path.starts_with("/dev/"), "a device path starts with /dev/");
        const std::string_view device = path.substr(5);
        upfw::fuzz::check(device.find_first_of(":\n") == std::string_view::npos, "a device name ends at the colon");
        if (!device.empty())
            upfw::fuzz::check(text.find(std::string(device) + ":") != std::string::npos,
                              "a device name comes from the list");
    }
    return 0;
}
