// The package header as it sits in the file, and the steps every reader
// uses to get it.
//
// The header is decoded field by field from little-endian bytes rather than
// read over the struct, so a package built on one host reads the same on
// any other (the device is armhf, build hosts are not).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "upfw_records.h"

namespace upfw {

inline constexpr std::size_t kHeaderSize = UPFW_HEADER_SIZE;
inline constexpr std::size_t kSlotCount = UPFW_SLOT_COUNT;
inline constexpr std::size_t kEntrySize = sizeof(PackageEntry);

// Slots by position, as in img_name: the one home of these indices.
inline constexpr std::size_t kBldSlot = 0;
inline constexpr std::size_t kKerSlot = 1;
inline constexpr std::size_t kFsSlot = 2;
inline constexpr std::size_t kCmdSlot = 3;
inline constexpr std::size_t kJpgSlot = 4;
inline constexpr std::size_t kBld2Slot = 5;
inline constexpr std::size_t kToolSlot = 6;
static_assert(kToolSlot + 1 == kSlotCount);

// The slots whose images go into a bank (kernel, file system); the others
// are written in place or not at all.
inline constexpr bool is_bank_slot(std::size_t slot) { return slot == kKerSlot || slot == kFsSlot; }

using RawHeader = std::array<std::uint8_t, kHeaderSize>;

void decode_package_header(std::span<const std::uint8_t, kHeaderSize> raw, PackageHeader& header);
void encode_package_header(const PackageHeader& header, std::span<std::uint8_t, kHeaderSize> raw);

// The slot name as stored, never read past its 52-byte field: a damaged or
// hostile header need not terminate it.
std::string_view entry_name(const PackageEntry& entry);

}  // namespace upfw
