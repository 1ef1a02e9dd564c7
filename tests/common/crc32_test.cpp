#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/crc32.h"
#include "common/crc32_clmul.h"
#include "upfw.h"

#ifdef UPFW_TEST_HAVE_ZLIB
// zlib's own CRC under its other name: this program's `crc32` symbol is the
// one under test and takes the place of zlib's, so <zlib.h> is not used and
// zlib is reached through crc32_z, which nothing here defines.
extern "C" unsigned long crc32_z(unsigned long crc, const unsigned char* buf, std::size_t len);
#endif

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t bitwise_crc(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    crc = ~crc;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// The plain table rule, a byte at a time, as the boot loader computes it.
std::uint32_t bytewise_crc(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    crc = ~crc;
    for (std::uint8_t b : bytes) crc = crc32_tab[(crc ^ b) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

TEST(Crc32, TableEntryIsTheRegisterAfterOneByte) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        EXPECT_EQ(crc32_tab[i], c) << "entry " << i;
    }
}

TEST(Crc32, KnownValues) {
    struct Case {
        std::string_view text;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xe8b7be43u},
        {"123456789", 0xcbf43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upfw::crc32_of(bytes_of(c.text)), c.crc) << c.text;
    }
}

TEST(Crc32, ZeroLengthReturnsTheIncomingValue) {
    const std::uint8_t byte = 0x5A;
    for (std::uint32_t crc : {0u, 1u, 0xcbf43926u, 0xFFFFFFFFu}) {
        EXPECT_EQ(crc32(crc, &byte, 0), crc);
        EXPECT_EQ(crc32(crc, nullptr, 0), crc);
        EXPECT_EQ(crc32_no_comp(crc, nullptr, 0), crc);
    }
}

TEST(Crc32, ChainedPiecesGiveTheCrcOfTheWhole) {
    std::mt19937 rng(7);
    const auto data = random_bytes(rng, 1000);
    const unsigned long whole = crc32(0, data.data(), 1000);
    for (std::uint32_t split : {0u, 1u, 3u, 4u, 5u, 500u, 999u, 1000u}) {
        const unsigned long first = crc32(0, data.data(), split);
        EXPECT_EQ(crc32(first, data.data() + split, 1000 - split), whole) << "split " << split;
    }
}

TEST(Crc32, NoCompIsTheUninvertedRegister) {
    std::mt19937 rng(11);
    for (std::uint32_t len : {0u, 1u, 7u, 64u, 333u}) {
        const auto data = random_bytes(rng, len);
        const std::uint32_t seed = static_cast<std::uint32_t>(rng());
        EXPECT_EQ(crc32(seed, data.data(), len), ~crc32_no_comp(~seed, data.data(), len)) << "len " << len;
    }
}

// zlib's declaration and ours must agree to the type, or a C file that
// includes both headers does not compile.
static_assert(std::is_same_v<decltype(&::crc32), unsigned long (*)(unsigned long, const unsigned char*, unsigned int)>);

// Where unsigned long is wider than the register (x86-64), only its low 32
// bits count and the result never exceeds them; on the device both hold
// trivially.
TEST(Crc32, OnlyTheLow32BitsOfTheRegisterCount) {
    std::mt19937 rng(29);
    const auto data = random_bytes(rng, 100);
    const std::uint32_t seed = 0x89ABCDEFu;
    const unsigned long plain = crc32(seed, data.data(), 100);
    EXPECT_EQ(plain, upfw::crc32_of(data, seed));
    if constexpr (sizeof(unsigned long) > 4) {
        const unsigned long high = ~0ul << 16 << 16;
        EXPECT_EQ(crc32(high | seed, data.data(), 100), plain);
        EXPECT_EQ(crc32(high, nullptr, 0), 0ul);
        EXPECT_EQ(crc32(high | 0xFFFFFFFFul, data.data(), 0), 0xFFFFFFFFul);
    }
}

TEST(Crc32, ChunkArgumentOfWdHasNoEffect) {
    std::mt19937 rng(13);
    const auto data = random_bytes(rng, 4097);
    const unsigned long expected = crc32(0x1234u, data.data(), 4097);
    for (std::uint32_t chunk : {0u, 1u, 3u, 4096u, 0xFFFFFFFFu}) {
        EXPECT_EQ(crc32_wd(0x1234u, data.data(), 4097, chunk), expected) << "chunk " << chunk;
    }
}

// The word loops must agree with the byte rule whatever the buffer's
// alignment and however many bytes are left before and after the words.
TEST(Crc32, EveryAlignmentAndTailMatchesTheBitwiseRule) {
    std::mt19937 rng(17);
    const auto data = random_bytes(rng, 300);
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t len = 0; len <= 40; ++len) {
            const auto piece = std::span(data).subspan(start, len);
            EXPECT_EQ(upfw::crc32_of(piece, 0xA5A5A5A5u), bitwise_crc(0xA5A5A5A5u, piece))
                << "start " << start << " len " << len;
        }
    }
}

// The word loop takes groups of words once a buffer is long enough; every
// length up to well past that point, from every start within two 8-byte
// words, must give what the byte rule gives.
TEST(Crc32, EveryLengthTo300AtEveryAlignmentMatchesTheByteRule) {
    std::mt19937 rng(29);
    const auto data = random_bytes(rng, 320);
    const std::uint32_t seeds[] = {0u, 0xFFFFFFFFu, 0x12345678u};
    for (std::size_t start = 0; start < 16; ++start) {
        for (std::size_t len = 0; len <= 300; ++len) {
            const auto piece = std::span(data).subspan(start, len);
            for (const std::uint32_t seed : seeds) {
                ASSERT_EQ(upfw::crc32_of(piece, seed), bytewise_crc(seed, piece))
                    << "start " << start << " len " << len << " seed " << seed;
            }
        }
    }
}

// Where the processor multiplies without carries, long buffers take that
// path and the rest the word loop; where it does not, only the word loop
// runs. Both must give the byte rule's register on every length and start,
// whichever the machine running the tests picks for crc32().
TEST(Crc32, BothPathsMatchTheByteRuleAtEveryLengthAndStart) {
    using namespace upfw::crc32_detail;
    std::mt19937 rng(43);
    const auto data = random_bytes(rng, 1200);
    for (std::size_t start = 0; start < 16; start += 3) {
        for (std::size_t len = 0; len <= 1100; len += (len < 300 ? 1 : 37)) {
            const std::uint8_t* p = data.data() + start;
            const std::uint32_t expected = ~bytewise_crc(0x5EED5EEDu, std::span(p, len));
            ASSERT_EQ(portable_register(~0x5EED5EEDu, p, len), expected) << "start " << start << " len " << len;
            if (clmul_available() && len >= kClmulMinimum) {
                const std::size_t folded = len - len % kClmulStep;
                ASSERT_EQ(portable_register(clmul_register(~0x5EED5EEDu, p, folded), p + folded, len - folded), expected)
                    << "start " << start << " len " << len;
            }
        }
    }
}

// A CRC continued from any split point equals the CRC of the whole, so a
// caller may feed its data in pieces of any size.
TEST(Crc32, EverySplitPointChainsToTheWhole) {
    std::mt19937 rng(31);
    const auto data = random_bytes(rng, 300);
    for (const std::size_t total : {std::size_t{37}, std::size_t{150}, std::size_t{300}}) {
        const auto whole = std::span(data).first(total);
        const std::uint32_t expected = bytewise_crc(0, whole);
        for (std::size_t split = 0; split <= total; ++split) {
            const std::uint32_t first = upfw::crc32_of(whole.first(split));
            ASSERT_EQ(upfw::crc32_of(whole.subspan(split), first), expected) << "total " << total << " split " << split;
        }
    }
}

#ifdef UPFW_TEST_HAVE_ZLIB
TEST(Crc32, EveryLengthTo300AtEveryAlignmentMatchesZlib) {
    std::mt19937 rng(37);
    const auto data = random_bytes(rng, 320);
    for (std::size_t start = 0; start < 16; ++start) {
        for (std::size_t len = 0; len <= 300; ++len) {
            const std::uint8_t* p = data.data() + start;
            const std::uint32_t seed = static_cast<std::uint32_t>(len * 0x9E3779B9u);
            ASSERT_EQ(crc32(seed, p, static_cast<std::uint32_t>(len)), static_cast<std::uint32_t>(crc32_z(seed, p, len)))
                << "start " << start << " len " << len;
        }
    }
}

TEST(Crc32, EverySplitPointOfALargeBufferChainsLikeZlib) {
    std::mt19937 rng(41);
    const auto data = random_bytes(rng, 4096 + 16);
    for (std::size_t start = 0; start < 16; start += 5) {
        const std::uint8_t* p = data.data() + start;
        const std::uint32_t whole = static_cast<std::uint32_t>(crc32_z(0, p, 4096));
        for (std::size_t split = 0; split <= 4096; split += 7) {
            const unsigned long first = crc32(0, p, static_cast<std::uint32_t>(split));
            ASSERT_EQ(first, static_cast<std::uint32_t>(crc32_z(0, p, split))) << "start " << start << " split " << split;
            ASSERT_EQ(crc32(first, p + split, static_cast<std::uint32_t>(4096 - split)), whole)
                << "start " << start << " split " << split;
        }
    }
}

TEST(Crc32, MatchesZlibOverRandomBuffersLengthsAlignmentsAndSeeds) {
    std::mt19937 rng(19);
    const auto data = random_bytes(rng, 70000);
    for (int round = 0; round < 400; ++round) {
        const std::size_t start = rng() % 64;
        const std::size_t len = round < 100 ? rng() % 100 : rng() % (data.size() - start);
        const std::uint32_t seed = round % 3 == 0 ? 0 : static_cast<std::uint32_t>(rng());
        const std::uint8_t* p = data.data() + start;
        EXPECT_EQ(crc32(seed, p, static_cast<std::uint32_t>(len)), static_cast<std::uint32_t>(crc32_z(seed, p, len)))
            << "start " << start << " len " << len << " seed " << seed;
    }
}

TEST(Crc32, ChainingMatchesZlib) {
    std::mt19937 rng(23);
    const auto data = random_bytes(rng, 65532);
    unsigned long ours = 0;
    unsigned long theirs = 0;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t len = std::min<std::size_t>(rng() % 5000, data.size() - at);
        ours = crc32(ours, data.data() + at, static_cast<std::uint32_t>(len));
        theirs = crc32_z(theirs, data.data() + at, len);
        ASSERT_EQ(ours, static_cast<std::uint32_t>(theirs)) << "after " << at + len << " bytes";
        at += len;
    }
}
#endif

}  // namespace
