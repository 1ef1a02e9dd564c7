#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/text_field.h"
#include "common/report.h"
#include "platform/platform.h"
#include "update/mtd_path.h"
#include "upfw.h"

namespace {

// The kernel's partition list, one "mtdN: size erasesize \"name\"" line each.
constexpr const char* kProcMtd = "/proc/mtd";

// Longest line of the partition list that is examined at once.
constexpr int kLineMax = 1024;

// The device name ("mtd3") of the first line of `pipe` that mentions
// `partition`, or empty when none does.
std::string_view find_device_name(upfw::sys::Pipe& pipe, const char* partition, std::array<char, kLineMax>& line) {
    while (pipe.gets(line.data(), kLineMax)) {
        if (std::strstr(line.data(), partition) == nullptr) continue;
        const char* colon = std::strchr(line.data(), ':');
        if (colon == nullptr) return {};
        return {line.data(), static_cast<std::size_t>(colon - line.data())};
    }
    return {};
}

}  // namespace

extern "C" {

UPFW_API int get_mtd_info(MtdDeviceEntry entries[UPFW_PART_COUNT]) {
    std::memset(entries, 0, sizeof(MtdDeviceEntry) * UPFW_PART_COUNT);
    std::array<char, kLineMax> line{};
    for (std::size_t i = 0; i < UPFW_PART_COUNT; ++i) {
        MtdDeviceEntry& entry = entries[i];
        upfw::copy_to_field(entry.part_name, g_part_str[i]);

        std::array<char, 128> command{};
        std::snprintf(command.data(), command.size(), "cat %s | grep %s \n", kProcMtd, g_part_str[i]);
        auto pipe = upfw::sys::popen_read(command.data());
        if (!pipe) {
            upfw::report_errno("popen /proc/mtd");
            return -1;
        }
        std::string_view device = find_device_name(*pipe, g_part_str[i], line);
        // The partition list is only read up to the partition's line; the
        // filter's exit status says nothing about whether it was there.
        (void)pipe->close();
        // The path goes to open() and into the erase command line: a name
        // other than "mtd<N>" is refused and the partition left without a
        // device, as when the list does not name it.
        if (!device.empty() && !upfw::is_mtd_device_name(device)) {
            std::fprintf(stderr, "Refusing device \"%.*s\" of partition %s: not an MTD device\n",
                         static_cast<int>(device.size()), device.data(), g_part_str[i]);
            device = {};
        }

        // A name that does not fit keeps the bare "/dev/": the writer then
        // fails to open it instead of opening a truncated, wrong device.
        constexpr std::string_view kDevDir = "/dev/";
        if (kDevDir.size() + device.size() < sizeof entry.dev_path) {
            std::snprintf(entry.dev_path, sizeof entry.dev_path, "/dev/%.*s", static_cast<int>(device.size()),
                          device.data());
        } else {
            upfw::copy_to_field(entry.dev_path, kDevDir);
        }
    }
    return 0;
}

UPFW_API int clean_memory_and_sync(void) {
    // Frees the page cache for the large image writes and makes sure that
    // nothing written before is still pending when the next step starts.
    if (upfw::sys::run("echo 3 > /proc/sys/vm/drop_caches") != 0) {
        std::fputs("clean memory error!\n", stderr);
        return -1;
    }
    (void)upfw::sys::run("sync");
    return 0;
}

}  // extern "C"
