// zlib's CRC-32 under another name (see reference.h).
#include <zlib.h>

#include "reference.h"

namespace upfw::bench {

std::uint32_t zlib_crc32(std::uint32_t crc, const std::uint8_t* buf, std::size_t len) {
    return static_cast<std::uint32_t>(::crc32_z(crc, buf, len));
}

}  // namespace upfw::bench
