/*
 * Checks the md5() one-shot digest and the MD5Init, MD5Update and MD5Final streaming calls against
 * the RFC 1321 test suite, and against each other for lengths around the 64-byte block boundary.
 * hex() turns each 16-byte digest into 32 lowercase hex digits so results compare as strings.
 * in_pieces() drives the streaming calls with a context it initialises first and finishes last. A
 * negative length must digest as the empty message, and when OpenSSL is built in, random inputs
 * are compared with its MD5.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "upfw.h"

#ifdef UPFW_TEST_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

std::string hex(const unsigned char digest[16]) {
    std::string out;
    char two[3];
    for (int i = 0; i < 16; ++i) {
        // snprintf writes two hex digits and a NUL, hence the 3-byte buffer.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

std::string one_shot(std::string_view text) {
    unsigned char digest[16];
    md5(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), digest);
    return hex(digest);
}

// Feeds `data` in pieces of the given sizes (cycled), then finishes.
std::string in_pieces(const std::vector<unsigned char>& data, const std::vector<unsigned>& sizes) {
    MD5Context ctx;
    MD5Init(&ctx);
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        // Sizes are cycled and the last piece is cut to what is left: for 80 bytes with {3, 61,
        // 64, 7}, the pieces are 3, 61 and 16.
        const unsigned n = std::min<unsigned>(sizes[i % sizes.size()], static_cast<unsigned>(data.size() - at));
        MD5Update(&ctx, data.data() + at, n);
        at += n;
    }
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    return hex(digest);
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        std::string_view message;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_shot(c.message), c.digest) << '"' << c.message << '"';
        const std::vector<unsigned char> bytes(c.message.begin(), c.message.end());
        EXPECT_EQ(in_pieces(bytes, {1}), c.digest) << "byte by byte: \"" << c.message << '"';
        EXPECT_EQ(in_pieces(bytes, {3, 61, 64, 7}), c.digest) << "uneven pieces: \"" << c.message << '"';
    }
}

// Padding takes a second block when fewer than 9 bytes are left in the last.
TEST(Md5, LengthsAroundTheBlockBoundaryAgreeInPiecesAndAtOnce) {
    std::mt19937 rng(29);
    // 55 bytes plus the 0x80 byte and the 8-byte length fill one 64-byte block exactly, so 56
    // needs a second block, and 120 likewise needs a third.
    for (std::size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::vector<unsigned char> data(len);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        unsigned char digest[16];
        md5(data.data(), static_cast<int>(len), digest);
        EXPECT_EQ(in_pieces(data, {1}), hex(digest)) << "len " << len;
        // Alternating 63 and 2 bytes ends pieces at 63, 65, 128, 130, ..., on both sides of the
        // 64-byte edges.
        EXPECT_EQ(in_pieces(data, {63, 2}), hex(digest)) << "len " << len;
    }
}

TEST(Md5, NegativeLengthDigestsNothing) {
    const unsigned char byte = 'x';
    unsigned char digest[16];
    md5(&byte, -1, digest);
    // The expected value is the digest of the empty message from the suite above.
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

#ifdef UPFW_TEST_HAVE_OPENSSL
std::string openssl_md5(const std::vector<unsigned char>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    // EVP_Digest reports the digest size in length; hex() reads the first 16 bytes of the larger
    // buffer.
    EXPECT_EQ(length, 16u);
    return hex(digest);
}

TEST(Md5, MatchesOpenSslOverRandomInputs) {
    std::mt19937 rng(31);
    for (int round = 0; round < 200; ++round) {
        // The first 150 rounds stay under 300 bytes, and the last 50 reach up to 99999.
        const std::size_t len = round < 150 ? rng() % 300 : rng() % 100000;
        std::vector<unsigned char> data(len);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        const std::string expected = openssl_md5(data);
        unsigned char digest[16];
        md5(data.data(), static_cast<int>(len), digest);
        EXPECT_EQ(hex(digest), expected) << "len " << len;
        EXPECT_EQ(in_pieces(data, {static_cast<unsigned>(1 + rng() % 200)}), expected) << "len " << len;
    }
}
#endif

}  // namespace
