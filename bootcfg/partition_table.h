// Partition records kept as boot environment variables, and the pieces of
// their text form that the rest of the boot configuration shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/text_field.h"  // copy_to_field, field_text: how the records' names are held
#include "upfw_records.h"

namespace upfw {

class Transcript;

class EnvStore;

// The name of partition `index`: 0..9 the partitions with records, in the
// order of PartitionTable::records, then 10, "all". The same texts as the
// exported table g_part_str.
const char* partition_name(std::size_t index);

// Partitions by index into partition_name and PartitionTable::records.
inline constexpr std::size_t kPartUboot = 0;
inline constexpr std::size_t kPartLogo = 2;
inline constexpr std::size_t kPartKer1 = 3;
inline constexpr std::size_t kPartKer2 = 4;
inline constexpr std::size_t kPartFs1 = 5;
inline constexpr std::size_t kPartFs2 = 6;

// "bootargs" and "bootcmd" are held in 512-byte fields: 511 characters and a NUL.
inline constexpr std::size_t kBootTextMax = sizeof(PartitionTable::bootargs) - 1;

// The text a record is stored as: "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ".
std::string format_partition_record(const PartitionRecord& record);

// Reads a stored value back into `record` the way formatted input would: the
// record is zeroed whole, then the fields that match before the first
// mismatch are filled.
void parse_partition_record(std::string_view text, PartitionRecord& record);

// "%2d.%2d.%2d.%2d" read as a.b.c.d; empty when the text is not a version.
std::optional<std::uint32_t> parse_uboot_version(std::string_view text);

// The converter the boot loader record uses: the version word, or 0 after
// printing "uboot version format invalid, eg: xx.xx.xx.xx" on stdout.
std::uint32_t uboot_version_from_text(const char* text);

// The message the converter prints for a text that is not a version.
void report_invalid_uboot_version();

// Stores the record of partition slot `slot` (0..9) in `store`. A record read
// from an environment that had no variable for it has an empty name; it is
// stored under the slot's partition name (and takes that name) instead of
// under an empty variable name. 0 or -1.
int store_partition_record(EnvStore& store, std::size_t slot, PartitionRecord& record);

// The partition records and the boot texts as `store` holds them; reads
// only. A boot loader record whose version does not tell which boot loader
// is installed (bits 8-15 are 0) takes the version from the boot loader's
// own "ver" text, in `table` only: store_boot_loader_record stores it.
// A malformed "ver" is said on standard output unless `quiet` (reports for
// programs print nothing else), or added to `lines`.
void read_partition_table(const EnvStore& store, PartitionTable& table, bool quiet = false);
void read_partition_table(const EnvStore& store, PartitionTable& table, Transcript& lines);

// The write-back of the boot loader version read_partition_table takes from
// "ver", an explicit step of the callers that write the environment anyway
// (the update): stored only when the stored text differs; quiet. 0 or -1.
int store_boot_loader_record(EnvStore& store);
// The record that write-back would store, deciding only; empty when nothing
// is to be stored.
std::optional<PartitionRecord> boot_loader_record_to_store(const EnvStore& store);

}  // namespace upfw
