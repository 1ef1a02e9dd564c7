// Lookup tables of the word-at-a-time CRC-32 in crc32.cpp, and the shape of
// its loop. Internal to the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace upfw::crc32_detail {

// Data goes in by words: 8 bytes on 64-bit hosts, 4 on the 32-bit device,
// which has too few registers for the longer word's tables.
inline constexpr std::size_t kWordBytes = sizeof(std::size_t) >= 8 ? 8 : 4;
static_assert(kWordBytes == 4 || kWordBytes == 8);

// Independent lanes (see crc32.cpp). Four keep every lane, the table
// addresses and the pointers in the device's registers; more spill there,
// and the host gains nothing measurable beyond four either.
inline constexpr std::size_t kLanes = 4;
inline constexpr std::size_t kGroupBytes = kLanes * kWordBytes;

// One 256-entry table per byte of a word; [k] is for the word's byte k, the
// first in memory being byte 0.
using Table = std::array<std::uint32_t, 256>;
using TableSet = std::array<Table, kWordBytes>;

// Taking one word into the register (slicing by the word's size).
extern const TableSet kIntoRegisterSet;
// Carrying one lane's word across a whole group of kLanes words.
extern const TableSet kAcrossGroupSet;

// The same tables seen as unrelated arrays, one address each: how the
// 32-bit device's loop takes them (see crc32_tables.cpp). 64-bit hosts index
// a set as one block from one address instead (see crc32.cpp).
struct WordTables {
    std::array<const std::uint32_t*, kWordBytes> byte;
};
extern const WordTables kIntoRegister;
extern const WordTables kAcrossGroup;

}  // namespace upfw::crc32_detail
