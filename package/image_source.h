// Where a writer takes an image's bytes from: a CheckedImage (a package
// file, every chunk checked against the proof pass), a StreamImage (a
// package read once from a pipe, the bytes taken in order) or a
// MemoryImage (an image held whole, taken from a stream before it is
// written in place). The writers ask for ranges by image position and may
// ask for a range again (a block programmed once more).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace upfw {

enum class ImageReadEnd {
    Complete,  // every byte asked for was handed out
    Failed,    // a chunk could not be read whole: `error`, `short_at`
    Changed,   // a chunk differs from what the pass read (reported on standard error)
};

struct ImageRead {
    std::size_t count = 0;  // bytes handed out, all from checked chunks, from the start of the range
    ImageReadEnd end = ImageReadEnd::Complete;
    int error = 0;              // Failed: the errno (ENODATA: the file ended)
    std::uint64_t short_at = 0;  // Failed: the image position where the read fell short

    bool complete() const { return end == ImageReadEnd::Complete; }
};

class ImageSource {
public:
    virtual ~ImageSource() = default;
    // Copies the image bytes from image position `pos` into `dst`, as far
    // as they can be had.
    virtual ImageRead read(std::span<std::uint8_t> dst, std::uint64_t pos) = 0;
    // Holds the whole image, read and checked, before a writer erases the
    // flash of an image written in place.
    virtual ImageRead load_all() = 0;
    // The image's CRC-32 once every byte of it was handed out.
    virtual std::uint32_t crc() const = 0;
};

// An image held whole in memory (not owned).
class MemoryImage final : public ImageSource {
public:
    MemoryImage(std::span<const std::uint8_t> bytes, std::uint32_t crc) : bytes_(bytes), crc_(crc) {}
    ImageRead read(std::span<std::uint8_t> dst, std::uint64_t pos) override;
    ImageRead load_all() override { return {.count = bytes_.size()}; }
    std::uint32_t crc() const override { return crc_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint32_t crc_;
};

}  // namespace upfw
