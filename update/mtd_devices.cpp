#include <cerrno>
#include <cstdint>
#include <string>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bootcfg/proc_mtd.h"
#include "common/text_field.h"
#include "common/report.h"
#include "platform/platform.h"
#include "update/mtd_devices.h"
#include "update/mtd_path.h"
#include "upfw.h"

int upfw::read_mtd_devices(std::span<MtdDeviceEntry, UPFW_PART_COUNT> entries, std::string& list) {
    std::memset(entries.data(), 0, entries.size_bytes());
    for (std::size_t i = 0; i < UPFW_PART_COUNT; ++i) {
        MtdDeviceEntry& entry = entries[i];
        upfw::copy_to_field(entry.part_name, g_part_str[i]);
        // Where the first look-up used to start its pipe.
        if (i == 0 && upfw::read_partition_list(list) != 0) {
            upfw::report_errno("popen /proc/mtd");
            return -1;
        }
        std::string_view device = upfw::find_device_name(list, g_part_str[i]);
        // The path goes to open() and into the erase command line: a name
        // other than "mtd<N>" is refused and the partition left without a
        // device, as when the list does not name it.
        if (!device.empty() && !upfw::is_mtd_device_name(device)) {
            upfw::say_err("Refusing device \"%.*s\" of partition %s: not an MTD device\n",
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

extern "C" UPFW_API int get_mtd_info(MtdDeviceEntry entries[UPFW_PART_COUNT]) {
    std::string list;
    return upfw::read_mtd_devices(std::span<MtdDeviceEntry, UPFW_PART_COUNT>(entries, UPFW_PART_COUNT), list);
}
