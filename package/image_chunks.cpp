/*
 * Draws the chunk key for a run and computes the keyed digest of a byte range. ChunkHasher cuts a
 * stream into 64 KiB chunks whatever the sizes of the pieces fed to it.
 */
#include "package/image_chunks.h"

#include <algorithm>

#include "common/blake2b.h"

namespace upfw {

bool draw_chunk_key(ChunkKey& key) {
    // Without a ready libsodium no key is drawn, and the caller gets false.
    if (!sodium_ready()) return false;
    randombytes_buf(key.data(), key.size());
    return true;
}

ChunkDigest chunk_digest(const ChunkKey& key, std::span<const std::uint8_t> bytes) {
    ChunkDigest d{};
    (void)crypto_shorthash_siphashx24(d.data(), bytes.data(), bytes.size(), key.data());
    return d;
}

void ChunkHasher::add(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // A whole chunk is digested in place only when nothing is pending; otherwise its bytes
        // belong to the chunk already begun.
        if (pending_.empty() && bytes.size() >= kImageChunk) {
            digests_.push_back(chunk_digest(key_, bytes.first(kImageChunk)));
            bytes = bytes.subspan(kImageChunk);
            continue;
        }
        // Example: with 40000 bytes pending and a 30000-byte piece, 25536 bytes are taken to
        // finish the chunk, and the 4464 left start the next one.
        const std::size_t take = std::min(bytes.size(), kImageChunk - pending_.size());
        pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (pending_.size() == kImageChunk) {
            digests_.push_back(chunk_digest(key_, pending_));
            pending_.clear();
        }
    }
}

std::vector<ChunkDigest> ChunkHasher::finish() {
    // The last, short chunk is digested as it stands; an empty image yields no digests.
    if (!pending_.empty()) digests_.push_back(chunk_digest(key_, pending_));
    pending_.clear();
    return std::move(digests_);
}

}  // namespace upfw
