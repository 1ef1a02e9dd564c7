// MD5 throughput against OpenSSL's, from a short buffer to a large image.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bench/reference.h"
#include "bench/test_data.h"
#include "upfw.h"

namespace {

// Sizes of 2 KiB, 64 KiB and 16 MiB; each is registered for both implementations, so
// "md5/upfw/2048" pairs with "md5/openssl/2048" in the ratio table.
constexpr std::int64_t kSizes[] = {2048, 64 << 10, 16 << 20};

void run_ours(benchmark::State& state) {
    const auto& data = upfw::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
    std::array<unsigned char, 16> digest{};
    for (auto _ : state) {
        // This md5 takes an int length, so the size is narrowed; 16 MiB fits easily.
        md5(data.data(), static_cast<int>(data.size()), digest.data());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void run_openssl(benchmark::State& state) {
    const auto& data = upfw::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
    std::array<std::uint8_t, 16> digest{};
    for (auto _ : state) {
        upfw::bench::openssl_md5(data.data(), data.size(), digest.data());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Both implementations are registered size by size, so the two sides of each ratio run next to
// each other.
[[maybe_unused]] const bool registered = [] {
    for (const std::int64_t size : kSizes) {
        benchmark::RegisterBenchmark("md5/upfw", run_ours)->Arg(size);
        benchmark::RegisterBenchmark("md5/openssl", run_openssl)->Arg(size);
    }
    return true;
}();

}  // namespace
