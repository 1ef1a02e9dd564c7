#include <cerrno>
#include <cstdint>
#include <string>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bootcfg/proc_mtd.h"
#include "common/text_field.h"
#include "bootcfg/device_facts.h"
#include "common/transcript.h"
#include "platform/platform.h"
#include "update/mtd_devices.h"
#include "update/mtd_path.h"
#include "upfw.h"

void upfw::mtd_devices_from_list(std::span<MtdDeviceEntry, UPFW_PART_COUNT> entries, std::string_view list,
                                 Transcript& lines) {
    std::memset(entries.data(), 0, entries.size_bytes());
    for (std::size_t i = 0; i < UPFW_PART_COUNT; ++i) {
        MtdDeviceEntry& entry = entries[i];
        upfw::copy_to_field(entry.part_name, g_part_str[i]);
        std::string_view device = upfw::find_device_name(list, g_part_str[i]);
        // The path goes to open() and into the erase command line: a name
        // other than "mtd<N>" is refused and the partition left without a
        // device, as when the list does not name it.
        if (!device.empty() && !upfw::is_mtd_device_name(device)) {
            lines.err("Refusing device \"%.*s\" of partition %s: not an MTD device\n", static_cast<int>(device.size()),
                      device.data(), g_part_str[i]);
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
}

extern "C" UPFW_API int get_mtd_info(MtdDeviceEntry entries[UPFW_PART_COUNT]) {
    const std::span<MtdDeviceEntry, UPFW_PART_COUNT> devices(entries, UPFW_PART_COUNT);
    upfw::DeviceFacts device;
    upfw::Transcript lines;
    if (const auto& list = device.partition_list()) {
        upfw::mtd_devices_from_list(devices, *list, lines);
        lines.print();
        return 0;
    }
    // The entries hold the partition names, as when the list could not be
    // read before the first look-up.
    std::memset(devices.data(), 0, devices.size_bytes());
    upfw::copy_to_field(devices[0].part_name, g_part_str[0]);
    lines.err_errno("popen /proc/mtd", device.partition_list_error());
    lines.print();
    errno = device.partition_list_error();
    return -1;
}
