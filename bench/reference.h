// The reference implementations the benchmarks compare against, reached
// under names of their own: the library exports `crc32` too, so zlib's
// header cannot meet upfw.h in one translation unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace upfw::bench {

// zlib's crc32_z.
std::uint32_t zlib_crc32(std::uint32_t crc, const std::uint8_t* buf, std::size_t len);

// OpenSSL's MD5 through EVP (EVP_MD_fetch once, then EVP_Digest).
void openssl_md5(const std::uint8_t* data, std::size_t len, std::uint8_t digest[16]);

}  // namespace upfw::bench
