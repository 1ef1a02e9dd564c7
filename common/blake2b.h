// BLAKE2b-512 over a stream of bytes (libsodium's crypto_generichash, no
// key), for the package signature check and for callers that digest the
// bytes they write as they go.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace upfw {

// Initialises libsodium on first use (thread-safe, once per process);
// false when the library cannot be used, in which case nothing that needs
// it may run.
bool sodium_ready();

class Blake2b512 {
public:
    static constexpr std::size_t kDigestSize = 64;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything given since construction or the last
    // finish(); the object then starts a new, empty hash.
    Digest finish();

private:
    void start();

    crypto_generichash_state state_;
};

static_assert(Blake2b512::kDigestSize == crypto_generichash_BYTES_MAX);

}  // namespace upfw
