// MD5 message digest after RFC 1321. Exported for programs on the device that
// link the library; no path of the updater itself uses it. The context layout
// (state, 64-bit bit count as two words, one pending block) is part of the
// exported interface.
#include <cstdint>
#include <cstring>

#include "common/le.h"
#include "upfw.h"

namespace {

// Per-round left rotations and the additive constants floor(|sin(i + 1)| * 2^32).
constexpr unsigned kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr std::uint32_t rotl(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32u - n)); }

// One 64-byte block into the state; words are little-endian by definition.
void transform(std::uint32_t state[4], const unsigned char block[64]) {
    std::uint32_t m[16];
    for (unsigned i = 0; i < 16; ++i) m[i] = upfw::load_le32(block + 4 * i);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t f;
        unsigned g;
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const std::uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

extern "C" {

void MD5Init(MD5Context* ctx) {
    ctx->buf[0] = 0x67452301;
    ctx->buf[1] = 0xefcdab89;
    ctx->buf[2] = 0x98badcfe;
    ctx->buf[3] = 0x10325476;
    ctx->bits[0] = 0;
    ctx->bits[1] = 0;
}

void MD5Update(MD5Context* ctx, const unsigned char* buf, unsigned int len) {
    if (len == 0) return;
    const std::uint64_t count = (std::uint64_t{ctx->bits[1]} << 32) | ctx->bits[0];
    std::size_t pending = static_cast<std::size_t>((count >> 3) & 0x3Fu);
    const std::uint64_t next = count + (std::uint64_t{len} << 3);
    ctx->bits[0] = static_cast<std::uint32_t>(next);
    ctx->bits[1] = static_cast<std::uint32_t>(next >> 32);

    if (pending != 0) {
        const std::size_t room = 64 - pending;
        if (len < room) {
            std::memcpy(ctx->in + pending, buf, len);
            return;
        }
        std::memcpy(ctx->in + pending, buf, room);
        transform(ctx->buf, ctx->in);
        buf += room;
        len -= static_cast<unsigned int>(room);
    }
    while (len >= 64) {
        transform(ctx->buf, buf);
        buf += 64;
        len -= 64;
    }
    std::memcpy(ctx->in, buf, len);
}

void MD5Final(unsigned char digest[16], MD5Context* ctx) {
    const std::uint64_t count = (std::uint64_t{ctx->bits[1]} << 32) | ctx->bits[0];
    std::size_t pending = static_cast<std::size_t>((count >> 3) & 0x3Fu);

    // A 1 bit, zeros up to 56 bytes into a block, then the bit count.
    ctx->in[pending++] = 0x80;
    if (pending > 56) {
        std::memset(ctx->in + pending, 0, 64 - pending);
        transform(ctx->buf, ctx->in);
        pending = 0;
    }
    std::memset(ctx->in + pending, 0, 56 - pending);
    upfw::store_le32(ctx->in + 56, ctx->bits[0]);
    upfw::store_le32(ctx->in + 60, ctx->bits[1]);
    transform(ctx->buf, ctx->in);

    for (unsigned i = 0; i < 4; ++i) upfw::store_le32(digest + 4 * i, ctx->buf[i]);
    // The context held the message's last bytes; leave nothing behind.
    std::memset(ctx, 0, sizeof *ctx);
}

void md5(const unsigned char* data, int len, unsigned char digest[16]) {
    MD5Context ctx;
    MD5Init(&ctx);
    // A negative length names no bytes; it must not become a huge unsigned one.
    if (len > 0) MD5Update(&ctx, data, static_cast<unsigned int>(len));
    MD5Final(digest, &ctx);
}

}  // extern "C"
