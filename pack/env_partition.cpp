/*
 * Checks a flash geometry, measures a listing against a copy, and builds or reads back the
 * partition image, using the env/ image and text code for the bytes. build_env_partition fills one
 * 64 KiB copy through env_text_set, then copies it twice into an erased buffer, advancing the flag
 * before each copy. read_env_partition loads both copies, checks their CRCs, lets env_choose_copy
 * pick one and walks that copy's entries.
 */
#include "pack/env_partition.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "env/env_devices.h"
#include "env/env_image.h"
#include "env/env_store.h"
#include "env/env_vars.h"

namespace upfw {

namespace {

// The smallest erase block env_geometry_problem accepts; the largest is the copy size itself.
constexpr std::uint64_t kMinEraseSize = 512;
constexpr std::uint64_t kMaxPartitionSize = 64u << 20;
constexpr std::uint64_t kBothCopies = 2 * std::uint64_t{kEnvCopySize};
// The flag byte of an erased copy: what the load of a blank partition
// leaves in the image that the first save then advances.
constexpr std::uint8_t kErasedFlag = 0xFF;
// Fill for the whole partition buffer, so everything outside the two copies reads as erased flash.
constexpr std::uint8_t kErased = 0xFF;

// Zero is excluded. n & (n - 1) clears the lowest set bit, so 4096 gives 0 and 4097 does not.
bool power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

// The checks run in order and the first failure is returned. Erase 4096 with partition 131072
// passes. Partition 200000 with erase 4096 fails the whole-block test, since 200000 = 48 × 4096 +
// 3392.
std::optional<std::string> env_geometry_problem(const EnvGeometry& g) {
    const std::string erase = std::to_string(g.erase_size);
    const std::string size = std::to_string(g.partition_size);
    if (!power_of_two(g.erase_size) || g.erase_size < kMinEraseSize || g.erase_size > kEnvCopySize) {
        return "erase-block size " + erase + ": the device erases each 65536-byte copy on its own, so the block "
               "must be a power of two from 512 to 65536 bytes";
    }
    if (g.partition_size < kBothCopies) {
        return "partition size " + size + ": smaller than the two 65536-byte copies (131072 bytes)";
    }
    if (g.partition_size % g.erase_size != 0) {
        return "partition size " + size + ": not a whole number of " + erase + "-byte erase blocks";
    }
    if (g.partition_size > kMaxPartitionSize) {
        return "partition size " + size + ": larger than 64 MiB, no environment partition is";
    }
    return std::nullopt;
}

std::size_t env_listing_bytes(const std::vector<EnvVariable>& variables) {
    // For example, "bootdelay" with value "3" counts 9 + 1 + 1 + 1 = 12, so that one variable
    // needs 13 bytes in all; an empty listing needs 1.
    std::size_t bytes = 1;  // the closing empty entry
    for (const EnvVariable& v : variables) bytes += v.name.size() + 1 + v.value.size() + 1;
    return bytes;
}

std::size_t env_copy_capacity() { return kEnvCopySize - kEnvCrcSize - 1; }  // the flag byte is not text

std::optional<std::vector<std::uint8_t>> build_env_partition(const std::vector<EnvVariable>& variables,
                                                             const EnvGeometry& geometry) {
    auto image = EnvironmentImage::allocate(kEnvCopySize);
    if (!image) return std::nullopt;
    // Each entry is laid out by the device's own setter, in the order given.
    for (const EnvVariable& v : variables) {
        // Any refusal by the setter yields no image at all, never a partial copy.
        if (env_text_set(image->text(), v.name, v.value).refused()) return std::nullopt;
    }
    // Requires a geometry that env_geometry_problem accepted, so both 64 KiB offsets fit. The
    // copies overwrite only the first 131072 bytes.
    std::vector<std::uint8_t> partition(static_cast<std::size_t>(geometry.partition_size), kErased);
    // As a save does (env/env_copy.cpp): the copy not in use first, then the
    // copy in use, each with the flag one step on.
    image->set_flag(kErasedFlag);
    // The same text is written twice, and only the flag changes between the writes, so copy 0 ends
    // one step ahead of copy 1.
    for (const std::uint32_t offset : {kEnvCopySize, 0u}) {
        image->advance_generation();
        const auto bytes = image->bytes();
        std::copy(bytes.begin(), bytes.end(), partition.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return partition;
}

EnvDump read_env_partition(std::span<const std::uint8_t> image) {
    EnvDump dump;
    // Only the first 131072 bytes are examined; anything past the two copies is ignored.
    if (image.size() < kBothCopies) {
        dump.error = std::to_string(image.size()) +
                     " bytes: an environment partition holds two 65536-byte copies (131072 bytes at least)";
        return dump;
    }
    std::array<std::optional<EnvironmentImage>, 2> copies;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        copies[i] = EnvironmentImage::allocate(kEnvCopySize);
        if (!copies[i]) {
            dump.error = "out of memory";
            return dump;
        }
        const auto from = image.subspan(i * kEnvCopySize, kEnvCopySize);
        std::copy(from.begin(), from.end(), copies[i]->bytes().begin());
    }
    // Each copy's CRC is checked on its own, and one intact copy is enough to go on.
    const bool good0 = copies[0]->crc_matches();
    const bool good1 = copies[1]->crc_matches();
    if (!good0 && !good1) {
        dump.error = "neither copy is intact (both CRCs differ): the device would start with its built-in environment";
        return dump;
    }
    // The device's own choice (env/env_store.cpp).
    dump.copy = env_choose_copy(good0, copies[0]->flag(), good1, copies[1]->flag());
    const auto text = copies[dump.copy]->text();
    const auto end = env_walk(std::string_view(text.data(), text.size()), [&](std::string_view entry, std::size_t) {
        dump.entries.emplace_back(entry);
        return true;
    });
    // When the text has no terminating entry, the entries gathered so far are dropped, so a
    // partial list is never reported.
    if (!end) {
        dump.entries.clear();
        dump.error = "copy " + std::to_string(dump.copy) + ", the one in use, has no end to its variable list";
    }
    return dump;
}

}  // namespace upfw
