// The kernel's list of MTD partitions, /proc/mtd: a heading line, then one
// line `mtdN: size erasesize "name"` per partition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"

namespace upfw {

inline constexpr const char* kProcMtdPath = "/proc/mtd";

// The whole list as the kernel gives it, read in-process; when it cannot be
// opened or read, "/proc/mtd: <system error>" (errno left as the failure
// set it).
Outcome<std::string> read_partition_list();

// The update's look-up of a partition's device: the device name ("mtd3") of
// the first line of `list` that mentions `partition` anywhere, or empty when
// none does. Lines are examined in pieces of at most 1023 bytes, as a line
// reader with a 1 KiB buffer would.
std::string_view find_device_name(std::string_view list, std::string_view partition);

// The strict reading, one well-formed line for one device: the name of
// partition `mtd` (the text between the first and the last double quote of
// the line that starts "mtd<mtd>:"), empty when no such line exists.
std::optional<std::string> partition_name_of(std::string_view list, int mtd);

// The number N of the line "mtdN: ... \"name\"" whose name is exactly
// `name`, as partition_name_of reads names; empty when no line has it.
std::optional<int> mtd_number_of(std::string_view list, std::string_view name);

}  // namespace upfw
