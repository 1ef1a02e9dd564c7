// The environment partition as one image: what `upfw-env build` writes for
// the factory, and what `upfw-env dump` reads from a device's dump. The
// bytes are the device's own: each copy is laid out, sealed and flagged by
// the environment code in env/, and a dump is read as the device's load
// reads it.
//
//   0                copy 0 (64 KiB)
//   64 KiB           copy 1 (64 KiB)
//   128 KiB ... end  erased (0xFF)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pack/env_listing.h"

namespace upfw {

struct EnvGeometry {
    std::uint64_t partition_size = 0;
    std::uint64_t erase_size = 0;
};

// Why the device could not keep its environment in such a partition, or
// nothing when it can: the erase block a power of two from 512 bytes to the
// copy size (a copy is erased on its own, and begins on a block boundary),
// the partition a whole number of blocks that holds both copies, and at most
// 64 MiB.
std::optional<std::string> env_geometry_problem(const EnvGeometry& geometry);

// Bytes of a copy the variables take (each entry, its NUL, the list's
// closing NUL), and the most a copy holds.
std::size_t env_listing_bytes(const std::vector<EnvVariable>& variables);
std::size_t env_copy_capacity();

// The partition image for a sane geometry and variables that fit: both
// copies hold the variables in the order given, zero filler after them,
// sealed as the device's first save leaves an erased partition: copy 1
// written first with flag 0, then copy 0 with flag 1 (the copy in use).
// Empty when memory is short.
std::optional<std::vector<std::uint8_t>> build_env_partition(const std::vector<EnvVariable>& variables,
                                                             const EnvGeometry& geometry);

// What a dump holds: the entries of the copy the device's load takes (the
// intact copy; of two, the one with the newer flag), or why there are none.
struct EnvDump {
    std::size_t copy = 0;
    std::vector<std::string> entries;  // "name=value", as stored
    std::optional<std::string> error;
};
EnvDump read_env_partition(std::span<const std::uint8_t> image);

}  // namespace upfw
