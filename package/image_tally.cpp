/*
 * Checks image bytes read again against their proof: add folds each chunk into a running CRC-32
 * and, only if the constructor's proof had a digest, a BLAKE2b-512; matches compares the CRC
 * first, then the digest.
 */
#include "package/image_tally.h"

#include "common/crc32.h"
#include "common/report.h"

namespace upfw {

ImageTally::ImageTally(const ImageProof* proof) {
    if (proof != nullptr && proof->has_digest) digest_.emplace();
}

void ImageTally::add(std::span<const std::uint8_t> bytes) {
    crc_ = crc32_of(bytes, crc_);
    if (digest_) digest_->update(bytes);
}

bool ImageTally::matches(const ImageProof* proof) {
    if (proof == nullptr || !proof->checked) return true;
    if (crc_ != proof->crc) {
        say_err("Image changed since it was verified: crc 0x%08x, verified 0x%08x\n", crc_, proof->crc);
        return false;
    }
    // A proof with a digest fails against a tally that was built without one.
    if (proof->has_digest && (!digest_ || digest_->finish() != proof->digest)) {
        say_err("Image changed since its signature was checked: BLAKE2b-512 differs\n");
        return false;
    }
    return true;
}

}  // namespace upfw
