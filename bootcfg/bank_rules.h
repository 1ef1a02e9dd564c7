// The A/B bank rules in one place: which partitions make up a bank, how the
// boot texts name the running bank, and how their bank digits change.
//
// The boot command names the kernel bank as "ker<digit>", the boot arguments
// name the root file system bank as "=fs<digit>"; only the first mark of each
// text counts. The callers read these names in slightly different ways, each
// of which is part of what the device shows or does, so each way is a named
// function here rather than one rule bent to fit all.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace upfw {

inline constexpr std::string_view kKernelMark = "ker";
inline constexpr std::string_view kFilesysMark = "=fs";

// The images that exist once per bank.
enum class BankImage { Kernel, Filesys };

// The partition (index into partition_name and PartitionTable::records) that
// holds `image` of bank 1 or 2.
std::size_t bank_partition(BankImage image, int bank);

// The bank an update writes while `bank` runs: 1 gives 2, anything else 1.
int other_bank(int bank);

// Where the digit after the first `mark` of `text` is (text.size() when the
// mark ends the text), or npos without a mark.
std::size_t bank_digit_at(std::string_view text, std::string_view mark);

// The bank (1 or 2) whose digit follows the first `mark` of `text`; 0 for
// any other character, a mark that ends the text, or no mark.
int bank_named(std::string_view text, std::string_view mark);

// The update's strict flip of the digit after the first `mark`: '1' and '2'
// swap and the bank found (1 or 2) is returned; 0 when the mark is missing;
// -1, with the text unchanged, when no digit or another character follows.
int flip_bank_digit(std::span<char> text, std::string_view mark);

// The bank selection's digit change after the first `mark`: bank 0 mirrors
// the character as '1' <-> '2' do (99 - c, whatever it is; a missing one
// counts as NUL), any other bank writes its own digit '0' + bank. A mark
// that ends the text gets the digit appended. The new digit, or empty when
// the mark is missing (text unchanged).
std::optional<char> select_bank_digit(std::string& text, std::string_view mark, int bank);

// Which boot text `boot_text_bank` reads.
enum class BootText { Bootargs, Bootcmd };

// What `boot_text_bank` gives for a text that names both banks.
inline constexpr int kBothBanks = -1;

// The bank a boot text names, read the way the kernel and the boot loader
// read it: for the boot arguments, the partition of each `ubi.mtd`
// parameter (its value up to a ','; every occurrence attaches a device, so
// each counts), for the boot command, each word that is a kernel partition
// ("nand read 0x82000000 ker1 0x400000; bootm 0x82000000"). 1 or 2; 0 when
// the text names neither bank (a network root, "x=fs1" in another
// parameter's value); kBothBanks when it names both.
int boot_text_bank(std::string_view text, BootText kind);

// The version check's reading of the running file system bank: 2 when the
// boot arguments mention fs2's partition name anywhere, otherwise 1 (network
// roots included).
int filesys_bank_named(std::string_view bootargs);

// The device report's marks. A partition runs when either boot text
// contains its name; on a network root (boot arguments mentioning "nfs")
// no partition whose name contains "fs" is in use.
bool partition_running(std::string_view bootargs, std::string_view bootcmd, std::string_view name);
bool partition_replaced_by_network_root(std::string_view bootargs, std::string_view name);

}  // namespace upfw
