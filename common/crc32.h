// CRC-32 over a byte span, for C++ callers; the C entry points and the table
// are declared in upfw.h, for other programs.
#pragma once

#include <cstdint>
#include <span>

namespace upfw {

// crc32 continued from `crc` (0 for a fresh CRC): the same value as the C
// entry point crc32. It takes a 32-bit length; every buffer the system
// checks is far below 4 GiB.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace upfw
