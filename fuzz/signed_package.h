// The signed package of the signature policy target, shared with the seed
// generator so that its seeds are valid signature files of this very
// package: six small images built by the library's builder, signed
// (prehashed) by a key made from a fixed seed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "package/package_builder.h"
#include "tests/package/minisign_files.h"

namespace upfw::fuzz {

struct SignedPackage {
    std::vector<std::uint8_t> package;
    std::vector<std::uint8_t> cmd;  // the updater command image, as in the package
    std::string public_key;         // the key's ".pub" file
    std::string signature;          // the package's valid ".minisig"
};

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
    }
    return bytes;
}

// Builds the package at `path` on the device; empty package on failure.
inline SignedPackage make_signed_package(const char* path) {
    sim::SimDevice& sim = device();
    const std::array<std::vector<std::uint8_t>, 7> images = {
        pattern(3000, 1), pattern(5000, 2), pattern(9000, 3), pattern(100, 4), pattern(1000, 5), pattern(3000, 6), {}};
    std::array<std::string, 7> paths;
    std::array<std::string_view, 7> inputs;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].empty()) continue;
        paths[i] = "/tmp/slot" + std::to_string(i);
        sim.write_file(paths[i], images[i]);
        inputs[i] = paths[i];
    }
    SignedPackage s;
    if (build_package(inputs, path) != 0) return s;
    s.package = sim.read_file(path).value_or(std::vector<std::uint8_t>{});
    // The command as the package holds it (the builder pads images): slot
    // 3's offset and size, little-endian at the start of its entry.
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t{s.package[at]} | std::uint32_t{s.package[at + 1]} << 8 |
               std::uint32_t{s.package[at + 2]} << 16 | std::uint32_t{s.package[at + 3]} << 24;
    };
    if (s.package.size() < 2048) return {};
    const std::uint32_t offset = le32(3 * 80), size = le32(3 * 80 + 4);
    if (std::uint64_t{offset} + size > s.package.size()) return {};
    s.cmd.assign(s.package.begin() + offset, s.package.begin() + offset + size);
    const test::TestKey key = test::TestKey::make(1, 0xA1);
    s.public_key = key.pub_file();
    s.signature = test::sign_file(key, s.package, "release 9.0.19").text();
    return s;
}

}  // namespace upfw::fuzz
