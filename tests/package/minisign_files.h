// Test data in minisign's file formats, made with libsodium directly so the
// signature tests never depend on the minisign program: key pairs from
// fixed seeds, public key files and signature files (prehashed "ED" or
// legacy "Ed").
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace upfw::test {

inline std::string base64(std::span<const std::uint8_t> bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminator
    return text;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct TestKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};

    // Deterministic: the seed is 32 bytes of `seed`, the id 8 bytes of `id_byte`.
    static TestKey make(std::uint8_t seed, std::uint8_t id_byte) {
        if (sodium_init() < 0) return {};
        TestKey key;
        std::array<std::uint8_t, 32> seed_bytes;
        seed_bytes.fill(seed);
        crypto_sign_seed_keypair(key.pk.data(), key.sk.data(), seed_bytes.data());
        key.id.fill(id_byte);
        return key;
    }

    // The key id as minisign prints it (the id is little-endian).
    std::string id_text() const {
        static const char hex[] = "0123456789ABCDEF";
        std::string text;
        for (std::size_t i = id.size(); i-- > 0;) {
            text += hex[id[i] >> 4];
            text += hex[id[i] & 0xF];
        }
        return text;
    }

    std::string key_line() const {
        std::vector<std::uint8_t> blob{'E', 'd'};
        blob.insert(blob.end(), id.begin(), id.end());
        blob.insert(blob.end(), pk.begin(), pk.end());
        return base64(blob);
    }

    std::string pub_file() const { return "untrusted comment: minisign public key " + id_text() + "\n" + key_line() + "\n"; }

    std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const {
        std::array<std::uint8_t, 64> sig{};
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
        return sig;
    }
};

inline std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    return digest;
}

// The four lines of a signature file, each without its newline.
struct SigLines {
    std::string untrusted = "untrusted comment: signature from minisign secret key";
    std::string signature;
    std::string trusted;
    std::string global;

    std::string text() const { return untrusted + "\n" + signature + "\n" + trusted + "\n" + global + "\n"; }
};

// `legacy`: the signature covers the data itself ("Ed"), else its digest ("ED").
inline SigLines sign_file(const TestKey& key, std::span<const std::uint8_t> data,
                          std::string_view trusted_comment = "timestamp:1767323045\tfile:updateFM.bin\thashed",
                          bool legacy = false) {
    const std::array<std::uint8_t, 64> sig = legacy ? key.sign(data) : key.sign(blake2b512(data));
    std::vector<std::uint8_t> blob{'E', static_cast<std::uint8_t>(legacy ? 'd' : 'D')};
    blob.insert(blob.end(), key.id.begin(), key.id.end());
    blob.insert(blob.end(), sig.begin(), sig.end());
    std::vector<std::uint8_t> global(sig.begin(), sig.end());
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    SigLines lines;
    lines.signature = base64(blob);
    lines.trusted = "trusted comment: " + std::string(trusted_comment);
    lines.global = base64(key.sign(global));
    return lines;
}

}  // namespace upfw::test
