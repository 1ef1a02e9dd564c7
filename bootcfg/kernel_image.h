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

#include "common/outcome.h"

namespace upfw {

// "/dev/mtdN" of the partition named `name` in `list` (the text of
// /proc/mtd: lines "mtdN: size erasesize \"name\""); empty when no line
// names it exactly or its device is not "mtd<N>".
std::optional<std::string> partition_device_in_list(std::string_view list, std::string_view name);

// What the first good page of a kernel partition holds.
enum class KernelPage {
    Erased,   // every byte 0xFF: nothing was written there
    Written,  // data
};

// The first good page of partition `name`, or why it cannot be told, in one
// line: the partition list cannot be read ("/proc/mtd: <system error>"),
// names no such partition, its device cannot be opened, asked or read, its
// geometry is of no use, or it has no good block.
Outcome<KernelPage> kernel_first_page(std::string_view name);

}  // namespace upfw
