// The minisign text parsers: the input is handed whole to the public key
// parser and to the signature file parser.
// Invariants: a refusal is one line that starts with the file's name; an
// accepted file has the line layout it promises, and each base64 line is
// exactly the padded base64 of the bytes it decoded to (nothing outside the
// alphabet, no second spelling of the same bytes); the trusted comment is
// the third line's text after its prefix.
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/minisign_format.h"

namespace {

// As upfw::fuzz::check, without the simulated device this target does not
// need (so it also builds from the parser alone).
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

constexpr std::string_view kFile = "/etc/upfw/keys/fuzz.pub";

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

void check_refusal(const std::string& reason) {
    check(reason.starts_with(std::string(kFile) + ": "), "a refusal starts with the file's name");
    check(reason.find('\n') == std::string::npos, "a refusal is one line");
}

template <typename... Parts>
std::vector<std::uint8_t> joined(const Parts&... parts) {
    std::vector<std::uint8_t> all;
    (all.insert(all.end(), std::begin(parts), std::end(parts)), ...);
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check(sodium_init() >= 0, "libsodium initialises");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> lines = upfw::split_lines(text);

    if (const auto parsed = upfw::parse_public_key(text, kFile); parsed) {
        const upfw::PublicKey& key = *parsed;
        check(size <= upfw::kMaxPublicKeyFile, "a key file is bounded");
        check(lines.size() == 2 && lines[0].starts_with("untrusted comment: "), "a key file has its two lines");
        const std::uint8_t algorithm[2] = {'E', 'd'};
        check(lines[1] == base64(joined(algorithm, key.id, key.key)), "the key line is the key's exact base64");
    } else {
        check_refusal(parsed.reason());
    }

    if (const auto parsed = upfw::parse_signature_file(text, kFile); parsed) {
        const upfw::SignatureFile& signature = *parsed;
        check(size <= upfw::kMaxSignatureFile, "a signature file is bounded");
        check(lines.size() == 4 && lines[0].starts_with("untrusted comment: ") &&
                  lines[2].starts_with("trusted comment: "),
              "a signature file has its four lines");
        const std::uint8_t algorithm[2] = {'E', signature.algorithm == upfw::SignatureAlgorithm::prehashed
                                                    ? std::uint8_t{'D'}
                                                    : std::uint8_t{'d'}};
        check(lines[1] == base64(joined(algorithm, signature.key_id, signature.signature)),
              "the signature line is the signature's exact base64");
        check(lines[2].substr(17) == signature.trusted_comment, "the trusted comment is the third line's text");
        check(signature.trusted_comment.find('\0') == std::string::npos, "the trusted comment holds no NUL");
        check(lines[3] == base64(signature.global_signature), "the last line is the global signature's exact base64");
    } else {
        check_refusal(parsed.reason());
    }
    return 0;
}
