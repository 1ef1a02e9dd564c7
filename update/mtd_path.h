// The only device paths the updater opens or hands to the erase command:
// "/dev/mtd" followed by decimal digits. Anything else taken from the
// kernel's partition list (or handed in by a library caller) could name
// another file or carry shell syntax into the command line.
#pragma once

#include <string_view>

namespace upfw {

inline constexpr std::string_view kMtdDevicePrefix = "/dev/mtd";

// "mtd<N>", the device name of a partition list line.
constexpr bool is_mtd_device_name(std::string_view name) {
    constexpr std::string_view kMtd = "mtd";
    if (name.size() <= kMtd.size() || name.substr(0, kMtd.size()) != kMtd) return false;
    for (const char c : name.substr(kMtd.size())) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "/dev/mtd<N>".
constexpr bool is_mtd_device_path(std::string_view path) {
    return path.size() > kMtdDevicePrefix.size() && path.substr(0, 5) == "/dev/" &&
           is_mtd_device_name(path.substr(5));
}

static_assert(is_mtd_device_path("/dev/mtd0") && is_mtd_device_path("/dev/mtd12"));
static_assert(!is_mtd_device_path("/dev/mtd") && !is_mtd_device_path("/dev/mtd1;reboot") &&
              !is_mtd_device_path("/dev/mtdblock1") && !is_mtd_device_path("/dev/mtd1 ") &&
              !is_mtd_device_path("/dev/../mtd1") && !is_mtd_device_path("/dev/"));

}  // namespace upfw
