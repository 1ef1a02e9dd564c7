// The one way image bytes are read again after the proof pass: a writer or
// the extraction asks for any range of an image, and gets bytes only from
// chunks that were read whole and whose keyed digest matched the one the
// pass recorded (package/image_chunks.h). The chunks of the last request
// are kept, so sequential reads read each chunk once; load_all() keeps the
// whole image (the images written in place, checked before their erase).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "package/image_source.h"
#include "package/package_policy.h"

namespace upfw {

// What an image that changed ends with: RESULT_SIGNATURE_INVALID when the
// package's signature was checked, else -1 (the caller's own failure).
inline int changed_image_result(const ImageProof& proof) {
    return proof.signed_package ? RESULT_SIGNATURE_INVALID : -1;
}

class CheckedImage final : public ImageSource {
public:
    // The image `proof` describes, at `image_offset` of the open package.
    CheckedImage(int package_fd, std::uint64_t image_offset, const ImageProof& proof)
        : fd_(package_fd), base_(image_offset), proof_(proof) {}

    // Copies the image bytes from image position `pos` into `dst`, as far
    // as the chunks holding them read whole and match.
    ImageRead read(std::span<std::uint8_t> dst, std::uint64_t pos) override;
    // The CRC-32 the proof pass computed: every byte handed out matched it.
    std::uint32_t crc() const override { return proof_.crc; }
    // Reads and checks every chunk and keeps them all.
    ImageRead load_all() override;

private:
    std::size_t chunk_length(std::size_t chunk) const;
    // Makes the chunks [first, last] the ones held; those before the first
    // that cannot be held stay. The end of the attempt.
    ImageRead hold(std::size_t first, std::size_t last);

    int fd_;
    std::uint64_t base_;
    const ImageProof& proof_;
    std::size_t first_ = 0;  // the first chunk held
    std::size_t held_ = 0;   // chunks held
    std::vector<std::uint8_t> bytes_;  // their bytes
};

}  // namespace upfw
