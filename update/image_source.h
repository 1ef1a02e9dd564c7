// Where a writer takes an image's bytes from: the package descriptor the
// whole update reads through, or (for the small images written in place
// outside the A/B banks) a copy in memory that was checked against the
// verified CRC and digest before anything was erased.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/blake2b.h"
#include "common/io.h"
#include "package/image_tally.h"
#include "package/package_policy.h"

namespace upfw {

class ImageSource {
public:
    explicit ImageSource(int package_fd) : fd_(package_fd) {}

    // Reads `size` bytes at `offset` of the package into memory; later reads
    // in that range come from the copy. False (errno set) when they cannot
    // all be read.
    bool load(std::uint32_t offset, std::uint32_t size);
    bool loaded() const { return loaded_; }
    std::span<const std::uint8_t> bytes() const { return memory_; }

    // Like pread_exact on the package.
    Transfer read(std::span<std::uint8_t> dst, std::int64_t offset, int short_errno) const;

private:
    int fd_;
    bool loaded_ = false;
    std::uint32_t base_ = 0;
    std::vector<std::uint8_t> memory_;
};

}  // namespace upfw
