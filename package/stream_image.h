// One image of a package read from a stream, taken in order. Its bytes come
// from the stream once; at least the last `window` bytes stay, so that a writer can
// read its current block again (a page to program once more, a block
// retired and its data started again in the next good one). The CRC-32 of
// the image is computed as its bytes are taken; whether it matches the
// header is known only once the last byte was taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "package/image_source.h"
#include "package/package_stream.h"

namespace upfw {

class StreamImage final : public ImageSource {
public:
    // The next `size` bytes of `stream` are the image. A writer may go back
    // at most `window` bytes behind the furthest byte it read, and never
    // asks for more than `window` bytes at once.
    StreamImage(PackageStream& stream, std::uint64_t size, std::size_t window);

    // Copies the image bytes from image position `pos` into `dst`, taking
    // more from the stream as needed. Failed with ESPIPE for a position
    // that is no longer held; with the stream's reason when it stopped
    // (ENODATA: it ended; ETIMEDOUT: it stalled; EFBIG: longer than its
    // header said).
    ImageRead read(std::span<std::uint8_t> dst, std::uint64_t pos) override;
    // A stream image is never held whole (the writers of images written in
    // place get a MemoryImage): Failed with ESPIPE.
    ImageRead load_all() override;
    // Takes what is left of the image from the stream without keeping it.
    ImageRead take_rest();

    std::uint64_t taken() const { return taken_; }
    bool complete() const { return taken_ == size_; }
    // CRC-32 of the bytes taken so far: the image's once complete().
    std::uint32_t crc() const override { return crc_; }

private:
    // Takes bytes from the stream until `end` (an image position) is held.
    ImageRead take_until(std::uint64_t end);
    ImageRead stream_failure() const;

    PackageStream& stream_;
    const std::uint64_t size_;
    const std::size_t window_;
    std::uint64_t taken_ = 0;
    std::uint64_t base_ = 0;  // image position of held_[0]
    std::vector<std::uint8_t> held_;
    std::uint32_t crc_ = 0;
};

}  // namespace upfw
