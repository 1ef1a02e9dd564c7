// Holding image bytes read again from the package against what the proof
// pass proved of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/blake2b.h"
#include "package/package_policy.h"

namespace upfw {

// CRC-32 and, when the proof has one, BLAKE2b-512 of an image's bytes as
// they were read, fed in file order.
class ImageTally {
public:
    explicit ImageTally(const ImageProof* proof);
    void add(std::span<const std::uint8_t> bytes);
    std::uint32_t crc() const { return crc_; }
    // True when there is no proof to hold the bytes against, or when they
    // match it; otherwise prints why on standard error.
    bool matches(const ImageProof* proof);

private:
    std::uint32_t crc_ = 0;
    std::optional<Blake2b512> digest_;
};

}  // namespace upfw
