/*
 * Parses minisign public key and signature text strictly, one check per line in file order. A
 * Parser bound to the file name records the first failure as a Verdict with code -1 and a reason
 * prefixed by that name. The line parsers stop at that failure, and the public entry points return
 * it in place of a value. Base64 lines are checked against the padded alphabet before libsodium
 * decodes them into fixed-size blobs, which are then split into algorithm bytes, key id and
 * payload.
 */
#include "package/minisign_format.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <vector>

namespace upfw {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Decoded blob sizes: 2 algorithm bytes and 8 id bytes, then 32 key bytes (42 in all) or 64
// signature bytes (74 in all).
constexpr std::size_t kKeyBlobSize = 2 + kKeyIdSize + kPublicKeySize;
constexpr std::size_t kSignatureBlobSize = 2 + kKeyIdSize + kSignatureSize;

bool base64_digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Padded base64 and nothing else: groups of four alphabet characters, the
// last of which may end in one or two '='.
bool strict_base64(std::string_view line) {
    if (line.empty() || line.size() % 4 != 0) return false;
    std::size_t digits = line.size();
    // At most two '=' are stripped. Any other '=', such as the third of "Q===", stays in the
    // checked range and fails base64_digit; "QQ==" leaves "QQ" to check.
    for (int pad = 0; pad < 2 && line[digits - 1] == '='; ++pad) --digits;
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(digits), base64_digit);
}

// The checks of both files. Each returns false after recording why in
// failure(), as "<file>: ...".
class Parser {
public:
    explicit Parser(std::string_view file) : file_(file) {}

    bool fail(std::string_view what) {
        failure_.code = -1;
        failure_.reason.assign(file_);
        failure_.reason += ": ";
        failure_.reason += what;
        return false;
    }
    bool fail_line(std::size_t number, std::string_view what) {
        return fail("line " + std::to_string(number) + ": " + std::string(what));
    }

    // Splits `text` into exactly `expected` lines, none of them with a NUL.
    bool lines_of(std::string_view text, std::size_t limit, std::size_t expected,
                  std::vector<std::string_view>& lines) {
        // The size bound comes before splitting, so an oversized file is refused without being
        // scanned.
        if (text.size() > limit) return fail("larger than " + std::to_string(limit) + " bytes");
        lines = split_lines(text);
        // Only empty text yields no lines; a lone newline yields one empty line.
        if (lines.empty()) return fail("empty file");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find('\0') != std::string_view::npos) return fail_line(i + 1, "contains a NUL byte");
        }
        if (lines.size() > expected) return fail_line(expected + 1, "unexpected text after the last line");
        return true;
    }

    bool untrusted_comment(std::string_view line) {
        if (line.size() > kMaxUntrustedCommentLine) {
            return fail_line(1, "longer than " + std::to_string(kMaxUntrustedCommentLine) + " bytes");
        }
        if (!line.starts_with(kUntrustedPrefix)) return fail_line(1, "does not start with \"untrusted comment: \"");
        return true;
    }

    // Decodes line `number` into exactly `out.size()` bytes. The line is
    // checked against the base64 alphabet first: the decoder alone takes
    // some bytes outside it (every byte from 0x80 up reads as '/').
    bool base64_line(std::size_t number, std::string_view line, std::span<std::uint8_t> out, std::string_view what) {
        // A line of n characters never decodes to more than n bytes, so the decoder cannot run out
        // of room, and a wrong length reaches the size message below.
        std::vector<std::uint8_t> bytes(line.size() + 1);
        std::size_t length = 0;
        // With no end pointer, libsodium fails unless it consumes the whole line.
        if (!strict_base64(line) ||
            sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0) {
            return fail_line(number, "not valid base64");
        }
        if (length != out.size()) {
            return fail_line(number, std::string(what) + " of " + std::to_string(length) + " bytes, expected " +
                                         std::to_string(out.size()));
        }
        std::copy_n(bytes.begin(), out.size(), out.begin());
        return true;
    }

    Verdict failure() const { return failure_; }

private:
    std::string_view file_;
    Verdict failure_;
};

// The checks of a key file in line order; false with p.failure() set.
bool parse_key_lines(Parser& p, std::string_view text, PublicKey& key) {
    std::vector<std::string_view> lines;
    if (!p.lines_of(text, kMaxPublicKeyFile, 2, lines)) return false;
    if (!p.untrusted_comment(lines[0])) return false;
    if (lines.size() < 2) return p.fail("truncated: no key line");
    std::array<std::uint8_t, kKeyBlobSize> blob{};
    if (!p.base64_line(2, lines[1], blob, "a key")) return false;
    // Key blobs must start with "Ed"; the "ED" pair is accepted only for signatures.
    if (blob[0] != 'E' || blob[1] != 'd') return p.fail_line(2, "not an Ed25519 key (algorithm bytes are not \"Ed\")");
    // Blob layout: bytes 2 to 9 are the id and bytes 10 to 41 the key.
    std::copy_n(blob.begin() + 2, kKeyIdSize, key.id.begin());
    std::copy_n(blob.begin() + 2 + kKeyIdSize, kPublicKeySize, key.key.begin());
    return true;
}

// The checks of a signature file in line order; false with p.failure() set.
bool parse_signature_lines(Parser& p, std::string_view text, SignatureFile& signature) {
    std::vector<std::string_view> lines;
    if (!p.lines_of(text, kMaxSignatureFile, 4, lines)) return false;
    if (!p.untrusted_comment(lines[0])) return false;
    if (lines.size() < 2) return p.fail("truncated: no signature line");

    std::array<std::uint8_t, kSignatureBlobSize> blob{};
    if (!p.base64_line(2, lines[1], blob, "a signature")) return false;
    if (blob[0] == 'E' && blob[1] == 'D') {
        signature.algorithm = SignatureAlgorithm::prehashed;
    } else if (blob[0] == 'E' && blob[1] == 'd') {
        signature.algorithm = SignatureAlgorithm::legacy;
    } else {
        return p.fail_line(2, "unknown signature algorithm (expected \"ED\")");
    }
    // Bytes 2 to 9 are the key id and bytes 10 to 73 the signature.
    std::copy_n(blob.begin() + 2, kKeyIdSize, signature.key_id.begin());
    std::copy_n(blob.begin() + 2 + kKeyIdSize, kSignatureSize, signature.signature.begin());

    if (lines.size() < 3) return p.fail("truncated: no trusted comment line");
    if (!lines[2].starts_with(kTrustedPrefix)) return p.fail_line(3, "does not start with \"trusted comment: \"");
    // The limit applies to the text after the prefix, so the line itself may be longer by the
    // prefix's 17 bytes.
    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    if (comment.size() > kMaxTrustedComment) {
        return p.fail_line(3, "trusted comment longer than " + std::to_string(kMaxTrustedComment) + " bytes");
    }
    if (lines.size() < 4) return p.fail("truncated: no trusted comment signature line");
    if (!p.base64_line(4, lines[3], signature.global_signature, "a trusted comment signature")) return false;
    // Stored last. On any earlier failure the partly filled struct is dropped, because
    // parse_signature_file returns the failure instead.
    signature.trusted_comment.assign(comment);
    return true;
}

}  // namespace

// For example, "a", CR, LF, "b" gives the lines a and b; "a" followed by one newline gives just a;
// empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only one carriage return is dropped, directly before the newline or at the end of the
        // text; one anywhere else stays in the line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Outcome<PublicKey> parse_public_key(std::string_view text, std::string_view file) {
    Parser p(file);
    PublicKey key;
    if (!parse_key_lines(p, text, key)) return p.failure();
    return key;
}

Outcome<SignatureFile> parse_signature_file(std::string_view text, std::string_view file) {
    Parser p(file);
    SignatureFile signature;
    if (!parse_signature_lines(p, text, signature)) return p.failure();
    return signature;
}

std::string key_id_text(const KeyId& id) {
    std::uint64_t number = 0;
    // Reads from index 7 down to 0, so id[7] becomes the top byte: an id of 1 followed by seven
    // zero bytes prints as 0000000000000001.
    for (std::size_t i = kKeyIdSize; i-- > 0;) number = number << 8 | id[i];
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, number);
    return text;
}

}  // namespace upfw
