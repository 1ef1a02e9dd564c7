#include "bootcfg/bank_state.h"

#include "bootcfg/bank_rules.h"

namespace upfw {

bool bank_is_bootable(const PartitionTable& table, int bank) {
    if (bank != 1 && bank != 2) return false;
    return table.records[bank_partition(BankImage::Kernel, bank)].size != 0 &&
           table.records[bank_partition(BankImage::Filesys, bank)].size != 0;
}

}  // namespace upfw
