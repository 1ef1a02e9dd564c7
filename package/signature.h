// Checking a package against its detached minisign signature
// ("<package>.minisig" beside it) with the trusted keys.
//
// Only the prehashed form is accepted: the Ed25519 signature covers the
// BLAKE2b-512 digest of the whole package. The signature file's key id must
// name a trusted key, and its trusted comment must carry a valid signature
// too (over the 64 signature bytes followed by the comment text), so the
// comment that is shown or logged cannot be swapped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/blake2b.h"
#include "package/trusted_keys.h"

namespace upfw {

inline constexpr std::string_view kSignatureSuffix = ".minisig";

struct SignatureCheck {
    bool ok = false;
    // Why the package is refused: one line naming the file concerned.
    std::string reason;
    // BLAKE2b-512 of the package, once it has been read through.
    Blake2b512::Digest digest{};
    // On success: the signed trusted comment and the key file that matched.
    std::string trusted_comment;
    std::string key_file;
};

// The checks that need no package bytes: the keys, "<package_path>.minisig"
// (read through the platform layer), its key and its trusted comment. On
// success (ok, nothing else filled in) `pending` holds what the package's
// digest is then checked against.
struct PendingSignature {
    std::array<std::uint8_t, kSignatureSize> signature{};
    PublicKey key{};
    std::string key_file;
    std::string trusted_comment;
};
// `signature_path` names the signature file when it is not beside the
// package (a package read from a stream has no name to put it beside).
SignatureCheck prepare_package_signature(const TrustedKeys& keys, std::string_view package_path,
                                         PendingSignature& pending, std::string_view signature_path = {});

// The last check: the package's BLAKE2b-512 `digest` against the pending
// signature.
SignatureCheck finish_package_signature(const PendingSignature& pending, std::string_view package_path,
                                        const Blake2b512::Digest& digest);

}  // namespace upfw
