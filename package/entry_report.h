// How a package entry is shown: the listing and verification print the same
// lines and differ only in how the size is written.
#pragma once

#include "upfw_records.h"

namespace upfw {

class Transcript;

enum class SizeStyle {
    Kib,        // "size    = %d K"
    HexAndKib,  // "size    = 0x%08X (%d K)"
};

// The name line, then (when `details`) offset, size, address, flag, date and
// CRC, then the version line: added to `lines`, or printed.
void entry_lines(Transcript& lines, const PackageEntry& entry, SizeStyle size_style, bool details);
void print_entry(const PackageEntry& entry, SizeStyle size_style, bool details);

}  // namespace upfw
