// Typed requests to a Linux MTD character device ("/dev/mtdN").
//
// The kernel ABI is spelled out here instead of being taken from
// <mtd/mtd-user.h>: these are the numbers and records of the device's
// kernel, frozen for good, and the library then builds against any C
// library's headers. The tests check them against <mtd/mtd-user.h>.
//
// Every request goes through sys::ioctl, so the simulated device answers
// these exactly as it answers the raw calls. Results as ioctl: -1 and errno
// on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace upfw::mtd {

// The device information record (MEMGETINFO): 32 bytes.
struct Info {
    std::uint8_t type;
    std::uint32_t flags;
    std::uint32_t size;
    std::uint32_t erasesize;
    std::uint32_t writesize;  // page size
    std::uint32_t oobsize;
    std::uint64_t padding;
};

// The range of the erase and lock requests: 32-bit start and length (the
// 64-bit variants are not needed for partitions below 4 GiB).
struct EraseRange {
    std::uint32_t start;
    std::uint32_t length;
};

// Bad-block requests take a 64-bit byte offset, also on the 32-bit device.
using Offset = std::int64_t;

inline constexpr unsigned long kMemGetInfo = 0x80204D01;      // _IOR('M', 1, Info)
inline constexpr unsigned long kMemErase = 0x40084D02;        // _IOW('M', 2, EraseRange)
inline constexpr unsigned long kMemLock = 0x40084D05;         // _IOW('M', 5, EraseRange)
inline constexpr unsigned long kMemUnlock = 0x40084D06;       // _IOW('M', 6, EraseRange)
inline constexpr unsigned long kMemGetBadBlock = 0x40084D0B;  // _IOW('M', 11, Offset)
inline constexpr unsigned long kMemSetBadBlock = 0x40084D0C;  // _IOW('M', 12, Offset)

// An ioctl request number carries the size of the record it takes.
constexpr std::size_t request_record_size(unsigned long request) { return (request >> 16) & 0x3FFF; }

static_assert(sizeof(Info) == 32, "MEMGETINFO takes the 32-byte device information record");
static_assert(sizeof(EraseRange) == 8, "MEMERASE takes a 32-bit start and length");
static_assert(sizeof(Offset) == 8, "bad-block requests take a 64-bit offset");
static_assert(request_record_size(kMemGetInfo) == sizeof(Info));
static_assert(request_record_size(kMemErase) == sizeof(EraseRange));
static_assert(request_record_size(kMemLock) == sizeof(EraseRange));
static_assert(request_record_size(kMemUnlock) == sizeof(EraseRange));
static_assert(request_record_size(kMemGetBadBlock) == sizeof(Offset));
static_assert(request_record_size(kMemSetBadBlock) == sizeof(Offset));

// Type, geometry and size of the device. 0 or -1.
[[nodiscard]] inline int get_info(int fd, Info& info) { return sys::ioctl(fd, kMemGetInfo, &info); }

// Whether the erase block at byte `offset` is marked bad: 0 good, positive
// bad, -1 when the query failed. NOR answers 0.
[[nodiscard]] inline int is_bad(int fd, Offset offset) { return sys::ioctl(fd, kMemGetBadBlock, &offset); }

// Marks the erase block at byte `offset` bad. 0 or -1.
[[nodiscard]] inline int mark_bad(int fd, Offset offset) { return sys::ioctl(fd, kMemSetBadBlock, &offset); }

// Erases whole erase blocks. 0 or -1.
[[nodiscard]] inline int erase(int fd, EraseRange range) { return sys::ioctl(fd, kMemErase, &range); }

// Write protection of a range. Flash without it (NAND) refuses both. 0 or -1.
[[nodiscard]] inline int lock(int fd, EraseRange range) { return sys::ioctl(fd, kMemLock, &range); }
[[nodiscard]] inline int unlock(int fd, EraseRange range) { return sys::ioctl(fd, kMemUnlock, &range); }

}  // namespace upfw::mtd
