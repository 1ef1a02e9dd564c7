// The names under which the kernel shows the device of the root file system:
// a UBI device ("ubi0:rootfs", "ubi0_1", "/dev/ubi0_1", "ubi:rootfs") or an
// MTD block device ("/dev/mtdblock5", block major 31).
#pragma once

#include <optional>
#include <string_view>

namespace upfw {

// The device that holds a root file system: UBI device N or MTD device N.
struct RootDevice {
    enum class Kind { Ubi, Mtd };
    Kind kind;
    int number;
    bool operator==(const RootDevice&) const = default;
};

// The UBI device a volume name points into: "ubiN:NAME", "ubiN_M",
// "/dev/ubiN_M" give N, "ubi:NAME" gives 0 (as UBIFS reads them).
std::optional<int> ubi_device_of(std::string_view source);

// N of "/dev/mtdblockN".
std::optional<int> mtdblock_number_of(std::string_view source);

// UBI or MTD block device `source` (the forms above).
std::optional<RootDevice> root_device_of(std::string_view source);

// The device of the file system mounted on "/" in `mountinfo`
// (/proc/self/mountinfo): the last line for "/" whose device is an MTD block
// device (by its major:minor, since a root the kernel mounted itself is
// shown as "/dev/root") or whose mount source is one of the forms above.
// Empty when no line for "/" names such a device (a network or RAM root).
std::optional<RootDevice> mounted_root_device(std::string_view mountinfo);

// A decimal number with nothing around it but an optional final newline
// (sysfs attribute files), 0..65535.
std::optional<int> small_number(std::string_view text);

}  // namespace upfw
