/*
 * Presents one image's part of a package stream as an ImageSource that only moves forward. read
 * pulls bytes through take_until, which appends them to held_, folds them into the running CRC and
 * advances taken_, while base_ marks where the retained tail starts. take_rest drains whatever
 * remains without keeping it, so that once it succeeds the stream sits past the image and crc()
 * covers the whole image.
 */
#include "package/stream_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/crc32.h"

namespace upfw {

// A zero window is raised to 1, so that one-byte reads still pass the size check in read.
StreamImage::StreamImage(PackageStream& stream, std::uint64_t size, std::size_t window)
    : stream_(stream), size_(size), window_(std::max<std::size_t>(1, window)) {}

ImageRead StreamImage::stream_failure() const {
    ImageRead r;
    r.end = ImageReadEnd::Failed;
    r.short_at = taken_;
    const StreamState s = stream_.state();
    // A failed stream that recorded no error is reported as EIO. An open or ended stream that fell
    // short means the data ran out.
    switch (s.end) {
    case StreamEnd::Stalled: r.error = ETIMEDOUT; break;
    case StreamEnd::TooLong: r.error = EFBIG; break;
    case StreamEnd::Failed: r.error = s.error != 0 ? s.error : EIO; break;
    case StreamEnd::Open:
    case StreamEnd::Ended: r.error = ENODATA; break;
    }
    return r;
}

ImageRead StreamImage::take_until(std::uint64_t end) {
    while (taken_ < end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - taken_, PackageStream::kStreamBuffer));
        const std::size_t at = held_.size();
        held_.resize(at + want);
        const std::size_t got = stream_.read(std::span(held_).subspan(at, want));
        held_.resize(at + got);
        crc_ = crc32_of(std::span<const std::uint8_t>(held_).subspan(at, got), crc_);
        taken_ += got;
        if (got < want) return stream_failure();
    }
    // At least the window behind the furthest byte stays; the bytes before
    // it are dropped once they are a window's worth, so that each byte is
    // moved down once, not once for every read.
    if (held_.size() > 2 * window_) {
        // Example: with a window of 4096, 8200 held bytes starting at base 0 lose 4104, which
        // leaves 4096 held starting at base 4104.
        const std::size_t drop = held_.size() - window_;
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ += drop;
    }
    return {};
}

ImageRead StreamImage::read(std::span<std::uint8_t> dst, std::uint64_t pos) {
    ImageRead r;
    // pos equal to size_ passes here. It fails below, with ENODATA, only when dst is not empty.
    if (pos < base_ || dst.size() > window_ || pos > size_) {
        r.end = ImageReadEnd::Failed;
        r.error = ESPIPE;
        r.short_at = pos;
        return r;
    }
    // Taking stops at the image's end. Example: size 100, pos 90 and 20 bytes wanted give an end
    // of 100, so ten bytes are copied, count is 10, and the result is Failed with ENODATA at 100.
    const std::uint64_t end = std::min<std::uint64_t>(pos + dst.size(), size_);
    const ImageRead taking = take_until(end);
    // Hand out what is held from `pos` on, up to `end`.
    const std::uint64_t held_end = base_ + held_.size();
    const std::uint64_t upto = std::min(end, held_end);
    if (upto > pos) {
        const std::size_t n = static_cast<std::size_t>(upto - pos);
        std::memcpy(dst.data(), held_.data() + (pos - base_), n);
        r.count = n;
    }
    if (!taking.complete()) {
        r.end = taking.end;
        r.error = taking.error;
        r.short_at = taking.short_at;
        return r;
    }
    if (pos + dst.size() > size_) {
        // Past the image's end, as a file would be.
        r.end = ImageReadEnd::Failed;
        r.error = ENODATA;
        r.short_at = size_;
    }
    return r;
}

ImageRead StreamImage::load_all() {
    ImageRead r;
    r.end = ImageReadEnd::Failed;
    r.error = ESPIPE;
    return r;
}

ImageRead StreamImage::take_rest() {
    // base_ moves to taken_ before each chunk and held_ is emptied after it. Memory therefore
    // stays near one stream buffer, and later reads of earlier positions fail with ESPIPE.
    held_.clear();
    while (taken_ < size_) {
        base_ = taken_;
        const ImageRead r = take_until(std::min<std::uint64_t>(size_, taken_ + PackageStream::kStreamBuffer));
        held_.clear();
        if (!r.complete()) return r;
    }
    base_ = taken_;
    return {};
}

}  // namespace upfw
