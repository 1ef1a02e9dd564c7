// The chunk proofs of an image: the proof pass records a keyed digest of
// every 64 KiB chunk of every image (counted from the image's first byte),
// under a key drawn afresh for each run, so that bytes read again later can
// be checked chunk by chunk before anything uses them. The key never leaves
// the process: a file changed after the pass cannot be made to match.
//
// SipHash-2-4 with a 128-bit result (libsodium's crypto_shorthash_siphashx24)
// is a keyed pseudo-random function, and at 64 KiB it runs several times
// faster than keyed BLAKE2b (docs/performance.md, chunk_digest_bench).
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace upfw {

inline constexpr std::size_t kImageChunk = 64 * 1024;

using ChunkKey = std::array<std::uint8_t, crypto_shorthash_siphashx24_KEYBYTES>;
using ChunkDigest = std::array<std::uint8_t, crypto_shorthash_siphashx24_BYTES>;

// A fresh random key (libsodium's randombytes_buf); false when libsodium
// cannot be used.
bool draw_chunk_key(ChunkKey& key);

ChunkDigest chunk_digest(const ChunkKey& key, std::span<const std::uint8_t> bytes);

// The number of chunks of an image of `size` bytes (the last may be short).
inline std::size_t chunk_count(std::uint64_t size) {
    return static_cast<std::size_t>((size + kImageChunk - 1) / kImageChunk);
}

// Digests an image's bytes fed in order, in pieces of any size, chunk by
// chunk. Whole chunks that arrive in one piece are digested where they lie;
// only chunks split across pieces are gathered first.
class ChunkHasher {
public:
    explicit ChunkHasher(const ChunkKey& key) : key_(key) {}  // the key is copied
    void add(std::span<const std::uint8_t> bytes);
    // The digests of every chunk, the last (short) one included.
    std::vector<ChunkDigest> finish();

private:
    ChunkKey key_;
    std::vector<std::uint8_t> pending_;
    std::vector<ChunkDigest> digests_;
};

}  // namespace upfw
