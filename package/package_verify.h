// Proving a package's images intact before anything is written to flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "package/package_policy.h"
#include "upfw_records.h"

namespace upfw {

// Images are streamed through one buffer of this size, so memory use stays
// the same whatever the package size (packages are many megabytes, the
// device has little free memory). Measured (when the verification had a
// buffer size to choose) with the word-wise CRC-32: 64 KiB runs at about 1.7 times the throughput of
// 8 KiB, whose read calls had come to weigh as much as the CRC; the 56 KiB
// more stay well inside the program's memory budget (docs/performance.md).
inline constexpr std::size_t kVerifyChunk = 65536;

// UPFW_verify itself runs on the proof pass (ProvenPackage::verify_images),
// which reads each image once, in file order, through a buffer of
// kVerifyChunk bytes.

}  // namespace upfw
