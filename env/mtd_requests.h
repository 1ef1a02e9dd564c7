// The Linux MTD character-device requests the environment store issues, with
// the records they take. Spelled out here with their fixed numbers so the
// store does not depend on the build host's kernel headers.
#pragma once

#include <cstdint>

namespace upfw::mtd {

inline constexpr unsigned long kMemGetInfo = 0x80204D01;
inline constexpr unsigned long kMemErase = 0x40084D02;
inline constexpr unsigned long kMemLock = 0x40084D05;
inline constexpr unsigned long kMemUnlock = 0x40084D06;
inline constexpr unsigned long kMemGetBadBlock = 0x40084D0B;  // takes a 64-bit offset

struct Info {
    std::uint8_t type;
    std::uint32_t flags;
    std::uint32_t size;
    std::uint32_t erasesize;
    std::uint32_t writesize;
    std::uint32_t oobsize;
    std::uint64_t padding;
};
static_assert(sizeof(Info) == 32, "MEMGETINFO record is 32 bytes");

struct EraseInfo {
    std::uint32_t start;
    std::uint32_t length;
};
static_assert(sizeof(EraseInfo) == 8, "erase record is 8 bytes");

}  // namespace upfw::mtd
