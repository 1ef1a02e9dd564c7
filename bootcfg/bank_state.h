// Whether a bank can be booted, and the two saves that change it: the mark
// an update stores just before it erases a partition of a bank, and the
// activation that names a bank in the boot texts.
//
// A bank (ker1/fs1, ker2/fs2) is not bootable in two cases only:
//  - an update marked it: a record of its kernel or file system is stored
//    with size 0. Before the first erase of the bank's own partitions an
//    update stores both as
//    "name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 " (and fs2
//    likewise), in one save, and stores each again only after its image was
//    written and read back whole: a bank whose write fails or is cut stays
//    marked;
//  - its kernel partition holds no image: the first good page of it reads
//    as erased (bootcfg/kernel_image.h).
// Any other bank is bootable, also one without records (a factory device
// need not record its banks) or whose records cannot be read.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "upfw_records.h"

namespace upfw {

class EnvStore;

// One more variable for the save that activates a bank; no value deletes it.
struct EnvSetting {
    std::string_view name;
    std::optional<std::string_view> value;
};

enum class BankState {
    Recorded,       // both records describe an image: bootable
    NoRecord,       // a record is absent or unreadable, none marked: bootable
    Marked,         // an update marked it and did not complete: not bootable
    NoKernelImage,  // the kernel partition reads as erased: not bootable
};

// The state of bank 1 or 2 from its records (`table`) and, unless marked,
// the first good page of its kernel partition.
BankState bank_state(const PartitionTable& table, int bank);

bool bank_state_bootable(BankState state);

// Bank 1 or 2 and bootable; false for any other bank.
bool bank_is_bootable(const PartitionTable& table, int bank);

// Why bank 1 or 2 is not bootable, for a person ("bank 2 is not bootable:
// ker2 holds no image"); empty when it is bootable or is no bank.
std::optional<std::string> not_bootable_reason(const PartitionTable& table, int bank);

// Stores the records of bank 1 or 2 as describing no image, both in one
// environment save. 0, or -1 when nothing could be stored.
int mark_bank_not_bootable(EnvStore& store, int bank);

// Why boot texts may not be stored (an empty text is one not changed): a
// text names both banks, or names a bank that is not bootable (whatever the
// stored texts named before). `written_bank` is left out: the update that
// is about to write it checks it again when it activates it. Empty when
// they may be stored.
std::optional<std::string> boot_texts_refusal(const PartitionTable& table, std::string_view bootargs,
                                              std::string_view bootcmd, int written_bank = 0);

// The same against the stored records; when refused, a person at a
// terminal is told why. True when refused.
bool boot_texts_refused(const EnvStore& store, std::string_view bootargs, std::string_view bootcmd);

// The one save that switches banks: the boot texts of `texts` (an empty one
// keeps the stored text) and the `extra` variables, all in one save. Refused
// as boot_texts_refused says, with nothing stored. 0, or -1.
int activate_bank(EnvStore& store, const PartitionTable& texts, std::span<const EnvSetting> extra = {});

}  // namespace upfw
