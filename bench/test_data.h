// Input for the benchmarks: pseudo-random bytes, the same on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace upfw::bench {

// `size` bytes of xorshift output; made once per size and kept.
inline const std::vector<std::uint8_t>& random_bytes(std::size_t size) {
    static std::map<std::size_t, std::vector<std::uint8_t>> made;
    auto& bytes = made[size];
    if (bytes.size() != size) {
        bytes.resize(size);
        std::uint32_t x = 2463534242u;
        for (auto& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
    }
    return bytes;
}

}  // namespace upfw::bench
