/*
 * Judges a decoded header by its entries alone. Entries missing an offset or size are skipped, and
 * a single bad present entry rejects the whole header.
 */
#include "package/package_shape.h"

#include <algorithm>

#include "package/package_header.h"

namespace upfw {

bool looks_like_package(const PackageHeader& header, std::uint64_t file_size) {
    bool any = false;
    for (const PackageEntry& e : header.entries) {
        if (e.offset == 0 || e.size == 0) continue;
        const std::string_view name = entry_name(e);
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
            return false;
        }
        // The sum is taken in 64 bits, so an offset of 0xFFFFFFF0 plus a size of 0x20 cannot wrap
        // below the file size.
        if (e.offset < kHeaderSize || std::uint64_t{e.offset} + e.size > file_size) return false;
        any = true;
    }
    return any;
}

}  // namespace upfw
