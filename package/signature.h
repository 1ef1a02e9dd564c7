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
#include "common/outcome.h"
#include "package/trusted_keys.h"

namespace upfw {

inline constexpr std::string_view kSignatureSuffix = ".minisig";

// The checks that need no package bytes: the keys, "<package_path>.minisig"
// (read through the platform layer), its key and its trusted comment. What
// the package's digest is then checked against.
struct PendingSignature {
    std::array<std::uint8_t, kSignatureSize> signature{};
    PublicKey key{};
    std::string key_file;
    std::string trusted_comment;
};

// A package whose signature matched.
struct SignedPackage {
    Blake2b512::Digest digest{};  // BLAKE2b-512 of the whole package
    std::string trusted_comment;  // signed with it
    std::string key_file;         // the trusted key that matched
};

// The first step, or the refusal: one line naming the file concerned.
// `signature_path` names the signature file when it is not beside the
// package (a package read from a stream has no name to put it beside).
Outcome<PendingSignature> read_package_signature(const TrustedKeys& keys, std::string_view package_path,
                                                 std::string_view signature_path = {});

// The last check: the package's BLAKE2b-512 `digest` against the pending
// signature.
Outcome<SignedPackage> verify_package_digest(const PendingSignature& pending, std::string_view package_path,
                                             const Blake2b512::Digest& digest);

}  // namespace upfw
