/*
 * Builds and decodes one boot environment copy. The entries go after a four-byte CRC slot and the
 * flag goes in the last byte. Then the CRC of everything after the slot is stored little-endian,
 * and parse_env_image reverses these steps.
 */
#include "support/sim_fixture.h"

#include <stdexcept>

namespace upfw::test {

std::uint32_t reference_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    // Inverting before and after lets an earlier result be passed in to continue a running
    // checksum; a start of 0 gives plain CRC-32.
    crc = ~crc;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<std::uint8_t> make_env_image(const EnvVars& vars, std::uint8_t flag) {
    std::vector<std::uint8_t> image(kEnvCopySize, 0);
    std::size_t at = 4;
    for (const auto& [name, value] : vars) {
        std::string entry = name + "=" + value;
        // The entry, its NUL and the list's closing NUL must end before the flag.
        if (at + entry.size() + 2 > kEnvCopySize - 1) throw std::length_error("environment too large");
        std::copy(entry.begin(), entry.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        at += entry.size() + 1;
    }
    image[kEnvCopySize - 1] = flag;
    // The CRC covers the flag byte too, so it is computed only after the flag is set.
    std::uint32_t crc = reference_crc32(std::span(image).subspan(4));
    for (int i = 0; i < 4; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    return image;
}

EnvCopy parse_env_image(std::span<const std::uint8_t> image) {
    EnvCopy copy;
    // Too short to hold the CRC and the flag; the default copy with crc_ok false is returned.
    if (image.size() < 5) return copy;
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= std::uint32_t{image[static_cast<std::size_t>(i)]} << (8 * i);
    copy.crc_ok = stored == reference_crc32(image.subspan(4));
    copy.flag = image.back();
    // Scanning stops before the last byte, so the flag is never read as entry text.
    std::size_t end = image.size() - 1;
    std::size_t at = 4;
    // An entry that starts with a NUL is the empty entry that ends the list.
    while (at < end && image[at] != 0) {
        std::size_t stop = at;
        while (stop < end && image[stop] != 0) ++stop;
        std::string entry(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(stop));
        std::size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            copy.vars.emplace_back(entry, "");
        } else {
            copy.vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
        at = stop + 1;
    }
    return copy;
}

}  // namespace upfw::test
