// Whether a kernel partition holds an image at all, read from the flash
// itself: the bank state's check for a bank the update never recorded (a
// factory device's banks, a bank erased by hand).
//
// The partition's device comes from the kernel's partition list
// (/proc/mtd, the line whose quoted name is exactly the partition's). The
// check is read-only and cheap: the first page of the first good erase block
// of the partition. A kernel image never begins with a page of 0xFF bytes,
// so a page that reads all 0xFF means nothing was written there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace upfw {

// "/dev/mtdN" of the partition named `name` in `list` (the text of
// /proc/mtd: lines "mtdN: size erasesize \"name\""); empty when no line
// names it exactly or its device is not "mtd<N>".
std::optional<std::string> partition_device_in_list(std::string_view list, std::string_view name);

// True when the first good page of partition `name` reads as erased, false
// when it holds data; empty when that cannot be told (no partition list, no
// such partition, a device that cannot be opened or read, no good block).
std::optional<bool> partition_reads_erased(std::string_view name);

}  // namespace upfw
