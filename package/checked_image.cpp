/*
 * Serves later reads of one image in a package file, handing out only bytes whose 64 KiB chunk was
 * read whole and matched the keyed digest the proof pass recorded. read() turns a byte range into
 * chunk indices and calls hold() only when those chunks are not all held already. hold() rebuilds
 * the held buffer, copying chunks it already holds and reading the rest, and stops at the first
 * short read or mismatch. load_all() asks hold() for every chunk. The held window (first_, held_,
 * bytes_) is the only state kept between calls.
 */
#include "package/checked_image.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/io.h"
#include "common/report.h"

namespace upfw {

// Example: a 150000-byte image has chunks of 65536, 65536 and 18928 bytes; chunk 2 starts at
// 131072, so its length is 150000 - 131072.
std::size_t CheckedImage::chunk_length(std::size_t chunk) const {
    const std::uint64_t start = std::uint64_t{chunk} * kImageChunk;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kImageChunk, proof_.size - start));
}

ImageRead CheckedImage::hold(std::size_t first, std::size_t last) {
    ImageRead r;
    // A proof that was not completed, or whose digest count does not fit the size, cannot vouch
    // for any chunk, so nothing is held.
    if (!proof_.checked || proof_.chunks.size() != chunk_count(proof_.size)) {
        held_ = 0;
        // What the pass could not read is not read again: the same failure.
        if (proof_.read_error != 0) {
            r.end = ImageReadEnd::Failed;
            r.error = proof_.read_error;
            return r;
        }
        say_err("Image changed since it was verified: not wholly in the package then\n");
        r.end = ImageReadEnd::Changed;
        return r;
    }
    std::vector<std::uint8_t> next;
    next.reserve((last - first + 1) * kImageChunk);
    std::size_t held = 0;
    for (std::size_t chunk = first; chunk <= last; ++chunk) {
        const std::size_t length = chunk_length(chunk);
        const std::size_t at = next.size();
        next.resize(at + length);
        const std::span<std::uint8_t> dst = std::span(next).subspan(at, length);
        // Chunks already held are copied from the old buffer rather than read again.
        if (chunk >= first_ && chunk < first_ + held_) {
            std::memcpy(dst.data(), bytes_.data() + (chunk - first_) * kImageChunk, length);
            ++held;
            continue;
        }
        const std::uint64_t start = std::uint64_t{chunk} * kImageChunk;
        const Transfer got = pread_exact(fd_, dst, static_cast<std::int64_t>(base_ + start), ENODATA);
        if (!got.complete()) {
            r.end = ImageReadEnd::Failed;
            r.error = errno;
            // The position of the first byte not read: the chunk start plus what was read, where a
            // negative count counts as none.
            r.short_at = start + static_cast<std::uint64_t>(std::max<ssize_t>(got.count, 0));
            next.resize(at);
            break;
        }
        // Compared in constant time, as every digest of this program.
        const ChunkDigest digest = chunk_digest(proof_.chunk_key, dst);
        if (sodium_memcmp(digest.data(), proof_.chunks[chunk].data(), digest.size()) != 0) {
            say_err("Image changed since it was verified: bytes 0x%08llx..0x%08llx differ\n",
                    static_cast<unsigned long long>(start), static_cast<unsigned long long>(start + length - 1));
            r.end = ImageReadEnd::Changed;
            next.resize(at);
            break;
        }
        ++held;
    }
    // The held state is replaced even after a failure, so the chunks before the failing one stay
    // held and read() can still hand them out.
    bytes_ = std::move(next);
    first_ = first;
    held_ = held;
    return r;
}

ImageRead CheckedImage::read(std::span<std::uint8_t> dst, std::uint64_t pos) {
    ImageRead r;
    if (dst.empty()) return r;
    // A range past the image's end is never the image's.
    const std::uint64_t end = std::min<std::uint64_t>(pos + dst.size(), proof_.size);
    if (pos >= end) {
        r.end = ImageReadEnd::Failed;
        r.error = ENODATA;
        r.short_at = pos;
        return r;
    }
    const auto first = static_cast<std::size_t>(pos / kImageChunk);
    // Example: pos 60000 with 10000 bytes gives end 70000, so chunks 0 and 1.
    const auto last = static_cast<std::size_t>((end - 1) / kImageChunk);
    // With nothing held, this test always calls hold().
    if (first < first_ || last >= first_ + held_) r = hold(first, last);
    // Hand out what the held chunks cover from `pos` on.
    const std::uint64_t held_end = (std::uint64_t{first_} * kImageChunk) + bytes_.size();
    // After a failed hold the window may start at the first chunk asked for yet stop early, so
    // only the covered prefix is copied and count says how far it reaches.
    if (held_ != 0 && pos >= std::uint64_t{first_} * kImageChunk && pos < held_end) {
        r.count = static_cast<std::size_t>(std::min<std::uint64_t>(end, held_end) - pos);
        const auto from = static_cast<std::size_t>(pos - std::uint64_t{first_} * kImageChunk);
        std::memcpy(dst.data(), bytes_.data() + from, r.count);
    }
    // A complete hold still covers less than dst when the range ran past the image, and that
    // shortfall is reported here.
    if (r.complete() && r.count != dst.size()) {
        r.end = ImageReadEnd::Failed;
        r.error = ENODATA;
        r.short_at = end;
    }
    return r;
}

ImageRead CheckedImage::load_all() {
    ImageRead r;
    // An empty image has no chunks, so it is complete with a count of zero, and chunk_count minus
    // one is never taken.
    if (proof_.size == 0) return r;
    r = hold(0, chunk_count(proof_.size) - 1);
    // The count is the whole size only when every chunk was held.
    if (r.complete()) r.count = proof_.size;
    return r;
}

}  // namespace upfw
