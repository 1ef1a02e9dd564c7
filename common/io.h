// Whole transfers over the platform layer: a read or write that must move
// every byte, whatever the system hands back in one call.
//
// An interrupted call (EINTR) is repeated, and a short count is followed by
// a call for the rest. The transfer stops early when a call moves nothing
// (end of file, device end) or fails after some bytes have moved; errno is
// then the caller's `short_errno`, since a short count carries no system
// error of its own and a caller reports the short transfer, not whatever
// the attempt for the rest ran into. A transfer whose first call fails
// keeps that call's errno. A transfer of no bytes makes one call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace upfw {

struct [[nodiscard]] Transfer {
    ssize_t count;       // bytes moved; -1 when the first call failed
    std::size_t wanted;  // bytes asked for

    bool complete() const { return count >= 0 && static_cast<std::size_t>(count) == wanted; }
};

// From the descriptor's position.
Transfer read_exact(int fd, std::span<std::uint8_t> dst, int short_errno);
Transfer write_all(int fd, std::span<const std::uint8_t> src, int short_errno);
Transfer write_all(int fd, std::string_view text, int short_errno);

// At `offset`, leaving the descriptor's position alone.
Transfer pread_exact(int fd, std::span<std::uint8_t> dst, std::int64_t offset, int short_errno);
Transfer pwrite_all(int fd, std::span<const std::uint8_t> src, std::int64_t offset, int short_errno);

}  // namespace upfw
