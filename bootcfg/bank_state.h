// Whether a bank can be booted, and the two saves that change it: the mark
// an update stores before it erases anything of a bank, and the activation
// that names a bank in the boot texts.
//
// A bank is bootable when the records of its kernel and its file system
// (ker1/fs1, ker2/fs2) both describe an image (size not 0). Each record is
// stored only after its image was written and read back whole, so a bank
// whose records are both stored holds exactly those images. Before the first
// erase of a bank, an update stores both records as
// "name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 " (and fs2 likewise):
// a bank whose write fails or is cut stays not bootable. A record that is
// absent or does not read as a record says the same.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "upfw.h"

namespace upfw {

class EnvStore;

// One more variable for the save that activates a bank.
struct EnvSetting {
    std::string_view name;
    std::string_view value;
};

// Bank 1 or 2 with both records describing an image; false for any other bank.
bool bank_is_bootable(const PartitionTable& table, int bank);

// The partition (index into g_part_str) of bank 1 or 2 whose record
// describes no image, the kernel's first; empty when the bank is bootable
// or is no bank.
std::optional<std::size_t> incomplete_partition(const PartitionTable& table, int bank);

// Stores the records of bank 1 or 2 as describing no image, both in one
// environment save. 0, or -1 when nothing could be stored.
int mark_bank_not_bootable(EnvStore& store, int bank);

// Whether boot texts that name the other bank than the stored ones would
// name a bank that is not bootable. An empty text is one that is not
// changed; a stored text that names no bank is not switched away from.
// When refused, a person at a terminal is told which bank and partition.
bool bank_switch_refused(const EnvStore& store, std::string_view bootargs, std::string_view bootcmd);

// The one save that switches banks: the boot texts of `texts` (an empty one
// keeps the stored text) and the `extra` variables, all in one save. Refused
// as bank_switch_refused says, with nothing stored. 0, or -1.
int activate_bank(EnvStore& store, const PartitionTable& texts, std::span<const EnvSetting> extra = {});

}  // namespace upfw
