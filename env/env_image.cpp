/*
 * Manages the buffer of one environment copy. allocate makes a zero-filled block, and text() views
 * the bytes between the 4-byte CRC and the final flag. seal and crc_matches compute CRC-32 over
 * everything after the CRC word, flag included, so any flag change must be followed by seal.
 */
#include "env/env_image.h"

#include <new>

#include "common/crc32.h"
#include "common/le.h"

namespace upfw {

std::optional<EnvironmentImage> EnvironmentImage::allocate(std::uint32_t size) {
    // Room for the CRC word, the flag and at least the empty list's NUL.
    if (size < kEnvCrcSize + 2) return std::nullopt;
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size]());
    if (!bytes) return std::nullopt;
    return EnvironmentImage(std::move(bytes), size);
}

std::span<char> EnvironmentImage::text() {
    // For a 65536-byte copy this gives 65531 bytes: offsets 4 through 65534, leaving the last byte
    // to the flag.
    return {reinterpret_cast<char*>(bytes_.get()) + kEnvCrcSize, size_ - kEnvCrcSize - 1};
}

std::span<const char> EnvironmentImage::text() const {
    return {reinterpret_cast<const char*>(bytes_.get()) + kEnvCrcSize, size_ - kEnvCrcSize - 1};
}

std::uint32_t EnvironmentImage::stored_crc() const { return load_le32(bytes_.get()); }

bool EnvironmentImage::crc_matches() const { return stored_crc() == crc32_of(data()); }

void EnvironmentImage::seal() { store_le32(bytes_.get(), crc32_of(data())); }

void EnvironmentImage::advance_generation() {
    set_flag(static_cast<std::uint8_t>(flag() + 1));
    seal();
}

}  // namespace upfw
