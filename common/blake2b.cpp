/*
 * Streams an unkeyed BLAKE2b-512 digest through libsodium, where update feeds bytes and finish
 * returns the digest and restarts the object for a new hash.
 */
#include "common/blake2b.h"

namespace upfw {

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

Blake2b512::Blake2b512() { start(); }

// Wipes the hash state so it does not linger after destruction.
Blake2b512::~Blake2b512() { sodium_memzero(&state_, sizeof state_); }

void Blake2b512::start() {
    // Makes sure libsodium is initialised before the first hash.
    sodium_ready();
    crypto_generichash_init(&state_, nullptr, 0, kDigestSize);
}

void Blake2b512::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

Blake2b512::Digest Blake2b512::finish() {
    Digest digest{};
    crypto_generichash_final(&state_, digest.data(), digest.size());
    start();
    return digest;
}

}  // namespace upfw
