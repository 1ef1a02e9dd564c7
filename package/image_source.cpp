#include "package/image_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace upfw {

// Copies from a span held in memory, with pos and length clamped to its end.
ImageRead MemoryImage::read(std::span<std::uint8_t> dst, std::uint64_t pos) {
    ImageRead r;
    const std::uint64_t size = bytes_.size();
    // Example: on a 100-byte image with pos 90 and 20 bytes asked, 10 are copied, and the read is
    // Failed with short_at 100.
    const std::uint64_t from = std::min(pos, size);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), size - from));
    if (n != 0) std::memcpy(dst.data(), bytes_.data() + from, n);
    r.count = n;
    if (n < dst.size()) {
        r.end = ImageReadEnd::Failed;
        r.error = ENODATA;  // past the image's end, as a file would be
        r.short_at = from + n;
    }
    return r;
}

}  // namespace upfw
