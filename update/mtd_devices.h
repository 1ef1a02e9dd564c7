// The MTD device of each partition that has a record, by its name in the
// kernel's partition list (/proc/mtd).
#pragma once

#include <span>
#include <string>

#include "upfw_records.h"

namespace upfw {

// Fills `entries` (partition name and "/dev/mtdN", or a bare "/dev/" when
// the list names no usable device) and leaves the list's text in `list`,
// for the run's other uses of it. 0, or -1 after "popen /proc/mtd: ...".
int read_mtd_devices(std::span<MtdDeviceEntry, UPFW_PART_COUNT> entries, std::string& list);

}  // namespace upfw
