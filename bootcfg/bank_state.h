// Whether a bank can be booted, judged from its partition records.
#pragma once

#include "upfw.h"

namespace upfw {

// True when `bank` (1 or 2) has both its kernel and its file-system record
// (a record with a size).
bool bank_is_bootable(const PartitionTable& table, int bank);

}  // namespace upfw
