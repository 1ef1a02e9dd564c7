// The CRC-32 lookup tables, computed by the compiler.
//
// They live in a translation unit of their own on purpose. Where the loop in
// crc32.cpp can see the tables, GCC knows they lie side by side and, on the
// 32-bit device, addresses every lookup as "first table + offset", one add
// more per byte than keeping one address per table in a register (ARM has
// no register + scaled index + offset addressing). Seen only through the
// pointers below, the tables are unrelated and each stays in a register:
// bench/crc32_bench measured 0.73 against 0.99 of zlib's speed for the same
// loop under qemu.
#include "common/crc32_tables.h"

#include <utility>

namespace upfw::crc32_detail {
namespace {

// after_zeros(m)[i]: the register after byte value i followed by m zero
// bytes, for the reflected polynomial 0xEDB88320.
constexpr Table after_zeros(std::size_t m) {
    Table t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (std::size_t bit = 0; bit < 8 * (m + 1); ++bit) c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

// Byte k of a word followed by `then` more bytes has kWordBytes - 1 - k
// bytes of its own word after it.
template <std::size_t... K>
constexpr TableSet word_tables(std::size_t then, std::index_sequence<K...>) {
    return {after_zeros(then + kWordBytes - 1 - K)...};
}

static_assert(word_tables(0, std::make_index_sequence<kWordBytes>{})[kWordBytes - 1][1] == 0x77073096u,
              "the word's last byte: the byte table");
static_assert(after_zeros(4)[1] == 0x3d6029b0u, "byte 1 followed by four zero bytes");

template <std::size_t... K>
constexpr WordTables pointers(const TableSet& tables, std::index_sequence<K...>) {
    return {{tables[K].data()...}};
}

}  // namespace

constinit const TableSet kIntoRegisterSet = word_tables(0, std::make_index_sequence<kWordBytes>{});
constinit const TableSet kAcrossGroupSet = word_tables(kGroupBytes - kWordBytes, std::make_index_sequence<kWordBytes>{});
const WordTables kIntoRegister = pointers(kIntoRegisterSet, std::make_index_sequence<kWordBytes>{});
const WordTables kAcrossGroup = pointers(kAcrossGroupSet, std::make_index_sequence<kWordBytes>{});

}  // namespace upfw::crc32_detail
