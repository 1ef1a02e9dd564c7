// CRC-32 over a byte span, for C++ callers; the C entry points and the table
// are declared in upfw.h.
#pragma once

#include <cstdint>
#include <span>

#include "upfw.h"

namespace upfw {

// crc32 continued from `crc` (0 for a fresh CRC). The C entry point takes a
// 32-bit length; every buffer the system checks is far below 4 GiB.
inline std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<unsigned int>(bytes.size())));
}

}  // namespace upfw
