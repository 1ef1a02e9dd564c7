// Whether a package may be used at all: the signature policy, and what the
// checks proved about each image so that the writers can hold the bytes they
// actually read against it.
//
// With no key file in the key directory nothing changes: every package is
// taken as before. With at least one key (or a key file that is broken),
// every action that writes flash from a package or extracts from it first
// needs a detached minisign signature ("<package>.minisig") that verifies
// against one of the keys; anything else is refused with
// RESULT_SIGNATURE_INVALID before the package is used further.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/blake2b.h"
#include "package/image_chunks.h"
#include "package/package_header.h"
#include "upfw_records.h"

namespace upfw {

// The outcome of the signature policy for one open package.
struct PackageSignature {
    bool required = false;  // keys are provisioned: the package was signed
    Blake2b512::Digest digest{};  // BLAKE2b-512 of the whole package, signed
    std::string key_file;         // the key that matched
    std::uint32_t rollback_index = 0;  // the signed "rollback:N" token (package/rollback_index.h)
};

// What the proof pass proved about one slot's image: its CRC-32 and the
// keyed digest of each of its chunks (package/image_chunks.h), against which
// every byte read again is checked before it is used
// (package/checked_image.h).
struct ImageProof {
    bool checked = false;   // the pass read the whole image
    int read_error = 0;     // else why it could not (ENODATA: the file ended)
    std::uint32_t crc = 0;  // the CRC-32 of the image as the pass read it
    bool signed_package = false;  // the signature was checked: a changed chunk refuses as it does
    std::uint32_t size = 0;
    ChunkKey chunk_key{};
    std::vector<ChunkDigest> chunks;
};

using PackageProofs = std::array<ImageProof, kSlotCount>;

// Whether at least one key file is provisioned (or the key directory is
// unusable): the signature is then required.
bool package_signature_required();

// A slot the verification checks and the update may write: named, with a
// non-zero offset and size. A slot without a name is neither.
bool verified_slot(const PackageEntry& entry);

// The verified slots in the order of their offsets: the order a package
// read once from its start holds them.
std::vector<std::size_t> slots_in_stream_order(const PackageHeader& header);

}  // namespace upfw
