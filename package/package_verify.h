// Proving a package's images intact before anything is written to flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "package/package_policy.h"
#include "upfw.h"

namespace upfw {

// Images are streamed through one buffer of this size, so memory use stays
// the same whatever the package size (packages are many megabytes, the
// device has little free memory). Measured (bench/verify_buffer_bench): 8 KiB
// takes about a third less CPU than 1 KiB reads, within a few percent of
// what any larger buffer gains; the CRC itself is then most of the cost.
inline constexpr std::size_t kVerifyChunk = 8192;

// Recomputes the CRC-32 of `entry`'s `size` bytes at `offset` of the open
// package, reading through `buffer`, and compares it with the stored one.
// Reports "lseek output imager", "read output imager" (also for an image
// running past the end of the file) or the mismatch line; 0 or -1.
int check_img_crc(int package, const PackageEntry& entry, std::span<std::uint8_t> buffer);

// UPFW_verify on the open package: the CRC of every slot that
// verified_slot() accepts, in slot order, with the same lines; each slot
// checked is marked in `proofs` with its verified CRC. 0 or -1.
int verify_package(int package, const PackageHeader& header, PackageProofs& proofs);

}  // namespace upfw
