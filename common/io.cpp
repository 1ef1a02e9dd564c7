/*
 * Moves whole buffers through the platform layer's read, write, pread and pwrite, with each entry
 * point wrapping one call in a lambda for the shared retry loop. The returned Transfer tells a
 * complete, short or failed transfer apart.
 */
#include "common/io.h"

#include <cerrno>

#include "platform/platform.h"

namespace upfw {
namespace {

// Runs `call(done)` (moving bytes from position `done` on) until `wanted`
// bytes have moved, as the header describes. Even a transfer of no bytes
// makes its one call, so that a failing descriptor is still noticed.
template <typename Call>
Transfer transfer(std::size_t wanted, int short_errno, Call call) {
    std::size_t done = 0;
    for (;;) {
        const ssize_t n = call(done);
        if (n < 0) {
            // An interrupted call neither counts bytes nor ends the loop, and is simply made
            // again.
            if (errno == EINTR) continue;
            // Nothing has moved yet, so count is -1 and errno stays as the failing call left it.
            if (done == 0) return {-1, wanted};
            errno = short_errno;
            break;
        }
        done += static_cast<std::size_t>(n);
        // This is tested before n == 0, so a zero-byte transfer ends complete after its one call.
        if (done >= wanted) break;
        // For example, with wanted 10, a first call of 6 and a second of 0, the transfer returns
        // {6, 10} with errno set to short_errno.
        if (n == 0) {
            errno = short_errno;
            break;
        }
    }
    return {static_cast<ssize_t>(done), wanted};
}

}  // namespace

Transfer read_exact(int fd, std::span<std::uint8_t> dst, int short_errno) {
    return transfer(dst.size(), short_errno,
                    [&](std::size_t done) { return sys::read(fd, dst.data() + done, dst.size() - done); });
}

Transfer write_all(int fd, std::span<const std::uint8_t> src, int short_errno) {
    return transfer(src.size(), short_errno,
                    [&](std::size_t done) { return sys::write(fd, src.data() + done, src.size() - done); });
}

Transfer write_all(int fd, std::string_view text, int short_errno) {
    return transfer(text.size(), short_errno,
                    [&](std::size_t done) { return sys::write(fd, text.data() + done, text.size() - done); });
}

Transfer pread_exact(int fd, std::span<std::uint8_t> dst, std::int64_t offset, int short_errno) {
    return transfer(dst.size(), short_errno, [&](std::size_t done) {
        // The offset moves with done, so each retry resumes exactly where the previous partial
        // call stopped.
        return sys::pread(fd, dst.data() + done, dst.size() - done, offset + static_cast<std::int64_t>(done));
    });
}

Transfer pwrite_all(int fd, std::span<const std::uint8_t> src, std::int64_t offset, int short_errno) {
    return transfer(src.size(), short_errno, [&](std::size_t done) {
        return sys::pwrite(fd, src.data() + done, src.size() - done, offset + static_cast<std::int64_t>(done));
    });
}

}  // namespace upfw
