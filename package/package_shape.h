// Whether a file is an upgrade package at all, before any of its images is
// read: for the hints that tell a person what is wrong with a file.
#pragma once

#include <cstdint>

#include "upfw_records.h"

namespace upfw {

// True when the header, read from a file of `file_size` bytes, has at least
// one present entry (offset and size not 0), and every present entry names
// itself with printable characters and lies within the file after the
// header. Random bytes and text files fail this.
bool looks_like_package(const PackageHeader& header, std::uint64_t file_size);

}  // namespace upfw
