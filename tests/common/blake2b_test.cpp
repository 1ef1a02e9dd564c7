// BLAKE2b-512 through libsodium: known answers and streaming.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/blake2b.h"

namespace upfw::test {
namespace {

// Each byte becomes two lowercase digits, high nibble first: 0xba gives "ba".
std::string hex(const Blake2b512::Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// The span views the text's own bytes, with no copy and no terminating null, so the text must
// outlive it.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Blake2b512, KnownAnswers) {
    // Hashing is only tried once libsodium reports itself ready.
    ASSERT_TRUE(sodium_ready());
    Blake2b512 hash;
    // RFC 7693, appendix A.
    hash.update(bytes("abc"));
    EXPECT_EQ(hex(hash.finish()),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    // finish() starts over: nothing given since is the empty message.
    EXPECT_EQ(hex(hash.finish()),
              "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
              "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
}

TEST(Blake2b512, PiecesMakeTheSameDigestAsTheWhole) {
    std::vector<std::uint8_t> data(300000);
    // The bytes mix the index with its 512-byte block number, so the pattern does not repeat
    // within a block.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    Blake2b512::Digest whole{};
    // libsodium's generic hash is BLAKE2b; with a 64-byte output and no key, it gives the digest
    // of the whole buffer in one call.
    crypto_generichash(whole.data(), whole.size(), data.data(), data.size(), nullptr, 0);
    // 128 is BLAKE2b's block size, so 127 and 128 split the input just under and exactly at block
    // boundaries.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{65536}}) {
        Blake2b512 hash;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            // The min cuts the last piece short: with 128-byte pieces, 300000 leaves a final piece
            // of 96 bytes, and with 65536-byte pieces, a final piece of 37856 bytes.
            hash.update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
        }
        EXPECT_EQ(hash.finish(), whole) << piece;
    }
}

}  // namespace
}  // namespace upfw::test
