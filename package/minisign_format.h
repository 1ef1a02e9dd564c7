// The two minisign text files the updater reads: a public key (".pub") and
// a detached signature (".minisig"). Parsing is strict: fixed line order,
// bounded line lengths, base64 lines of padded base64 alphabet only, exact
// decoded sizes, known algorithm bytes. Every refusal is one line that
// starts with the file's name.
//
//   public key:  untrusted comment: <text>
//                base64("Ed" || key id[8] || Ed25519 public key[32])
//   signature:   untrusted comment: <text>
//                base64(algorithm[2] || key id[8] || signature[64])
//                trusted comment: <text>
//                base64(signature over (signature[64] || <text>))
//
// The algorithm is "ED" (the signature covers the BLAKE2b-512 digest of the
// file) or the legacy "Ed" (it covers the file itself).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"
#include "common/text_file.h"  // read_text_file, for the callers of these parsers

namespace upfw {

inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

// Longest accepted untrusted comment line (the whole line) and trusted
// comment text; the files as a whole are bounded by these.
inline constexpr std::size_t kMaxUntrustedCommentLine = 1024;
inline constexpr std::size_t kMaxTrustedComment = 8192;
inline constexpr std::size_t kMaxPublicKeyFile = 2048;
inline constexpr std::size_t kMaxSignatureFile = 16384;

using KeyId = std::array<std::uint8_t, kKeyIdSize>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, kPublicKeySize> key{};
};

enum class SignatureAlgorithm { prehashed, legacy };

struct SignatureFile {
    SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, kSignatureSize> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, kSignatureSize> global_signature{};
};

// The lines of a key or signature file's `text`: split at '\n', a carriage
// return before it dropped, a final line end optional.
std::vector<std::string_view> split_lines(std::string_view text);

// `text` is the whole file, `file` its name for the reason: the key or
// signature it holds, or the failure whose reason says why, as
// "<file>: ...".
Outcome<PublicKey> parse_public_key(std::string_view text, std::string_view file);
Outcome<SignatureFile> parse_signature_file(std::string_view text, std::string_view file);

// The key id as 16 upper-case hexadecimal digits of the id read as a
// little-endian number: minisign's notation (its public key comment leaves
// out leading zeros).
std::string key_id_text(const KeyId& id);

}  // namespace upfw
