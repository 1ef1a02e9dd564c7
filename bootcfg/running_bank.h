// The bank the system runs from, as the kernel's command line names it.
#pragma once

#include <optional>
#include <string>

namespace upfw {

// 1 or 2 from the root file system mark ("=fs<digit>") of /proc/cmdline,
// which carries the boot arguments the boot loader passed; 0 when the
// command line names no bank or cannot be read.
int running_bank();

// Why an update may not write bank `target`: it is the bank the system runs
// from ("bank 1 is running; restart into the new bank first"). Empty when
// it may, also when the running bank is not known.
std::optional<std::string> running_bank_refusal(int target);

// An update's refusal of the running bank: true when refused, after telling
// a person at a terminal why.
bool update_target_refused(int target);

}  // namespace upfw
