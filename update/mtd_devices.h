// The MTD device of each partition that has a record, by its name in the
// kernel's partition list (/proc/mtd).
#pragma once

#include <span>
#include <string_view>

#include "upfw_records.h"

namespace upfw {

class Transcript;

// Fills `entries` from the kernel's partition list `list` (partition name
// and "/dev/mtdN", or a bare "/dev/" when the list names no usable device;
// a refused device name is said in `lines`).
void mtd_devices_from_list(std::span<MtdDeviceEntry, UPFW_PART_COUNT> entries, std::string_view list,
                           Transcript& lines);

}  // namespace upfw
