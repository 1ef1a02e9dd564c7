/*
 * Serves package bytes either from the descriptor or, after load, from an in-memory copy; read
 * keeps the pread_exact contract either way, so a writer cannot tell the two apart.
 */
#include "update/image_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/crc32.h"
#include "common/report.h"

namespace upfw {

// The copy replaces the held one only after the whole range was read, so a failed load leaves any
// earlier copy, base and loaded state untouched.
bool ImageSource::load(std::uint32_t offset, std::uint32_t size) {
    std::vector<std::uint8_t> copy(size);
    if (!pread_exact(fd_, copy, offset, ENODATA).complete()) return false;
    memory_ = std::move(copy);
    base_ = offset;
    loaded_ = true;
    return true;
}

Transfer ImageSource::read(std::span<std::uint8_t> dst, std::int64_t offset, int short_errno) const {
    if (!loaded_) return pread_exact(fd_, dst, offset, short_errno);
    // Once loaded, bytes outside the copy are never fetched from the descriptor: with base 0x1000
    // and 0x200 bytes held, 0x100 bytes at 0x1180 yield 0x80, errno becomes short_errno and the
    // transfer is short.
    const std::int64_t begin = offset - base_;
    std::size_t count = 0;
    if (begin >= 0 && static_cast<std::uint64_t>(begin) < memory_.size()) {
        count = std::min(dst.size(), memory_.size() - static_cast<std::size_t>(begin));
        std::memcpy(dst.data(), memory_.data() + begin, count);
    }
    if (count != dst.size()) errno = short_errno;
    return {static_cast<ssize_t>(count), dst.size()};
}

}  // namespace upfw
