// Folding by carry-less multiplication (the reflected form, polynomial
// 0xEDB88320): four 128-bit accumulators take 64 bytes a step, each
// multiplied forward by x^(512±64) mod P and added to the next data, then
// folded into one, into 64 bits, and reduced to 32 by Barrett's method.
// The constants are powers of x modulo the CRC polynomial, bit-reflected
// and shifted one place as the reflected multiply needs; the tests check
// every length against the byte rule, so a wrong constant cannot pass.
#include "common/crc32_clmul.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define UPFW_CRC32_CLMUL 1
#else
#define UPFW_CRC32_CLMUL 0
#endif

namespace upfw::crc32_detail {

#if UPFW_CRC32_CLMUL

bool clmul_available() {
    // Resolved once: the processor does not change under the program. The
    // explicit init makes the answer right also when the first CRC runs in a
    // static constructor, before the runtime's own initialisation.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    }();
    return available;
}

namespace {

alignas(16) constexpr std::uint64_t kFold512[2] = {0x0154442bd4, 0x01c6e41596};  // x^(4*128+32), x^(4*128-32)
alignas(16) constexpr std::uint64_t kFold128[2] = {0x01751997d0, 0x00ccaa009e};  // x^(128+32), x^(128-32)
alignas(16) constexpr std::uint64_t kFold64[2] = {0x0163cd6124, 0};              // x^64
alignas(16) constexpr std::uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};  // P', mu

__attribute__((target("pclmul,sse2"))) inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// acc * (x^hi, x^lo) + next: one accumulator carried across the distance
// the constants stand for.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

}  // namespace

__attribute__((target("pclmul,sse2"))) std::uint32_t clmul_register(std::uint32_t crc, const std::uint8_t* buf,
                                                                    std::size_t len) {
    __m128i x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(buf + 16);
    __m128i x3 = load(buf + 32);
    __m128i x4 = load(buf + 48);
    buf += 64;
    len -= 64;

    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
    while (len >= 64) {
        x1 = fold(x1, k, load(buf));
        x2 = fold(x2, k, load(buf + 16));
        x3 = fold(x3, k, load(buf + 32));
        x4 = fold(x4, k, load(buf + 48));
        buf += 64;
        len -= 64;
    }

    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    while (len >= 16) {
        x1 = fold(x1, k, load(buf));
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

#else

bool clmul_available() { return false; }
std::uint32_t clmul_register(std::uint32_t crc, const std::uint8_t*, std::size_t) { return crc; }

#endif

}  // namespace upfw::crc32_detail
