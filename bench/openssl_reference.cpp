// OpenSSL's MD5 (see reference.h). The algorithm is fetched once, as a
// program hashing many buffers would do; the old MD5() call is deprecated.
#include <openssl/evp.h>

#include <cstdlib>

#include "reference.h"

namespace upfw::bench {

void openssl_md5(const std::uint8_t* data, std::size_t len, std::uint8_t digest[16]) {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    unsigned int size = 0;
    if (md == nullptr || EVP_Digest(data, len, digest, &size, md, nullptr) != 1 || size != 16) std::abort();
}

}  // namespace upfw::bench
