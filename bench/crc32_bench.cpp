// CRC-32 throughput against zlib's, on the sizes the system checks: a NAND
// page (2 KiB), an environment copy (64 KiB) and a large image (64 MiB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/reference.h"
#include "bench/test_data.h"
#include "common/crc32.h"
#include "common/crc32_clmul.h"
#include "upfw.h"

namespace {

constexpr std::int64_t kSizes[] = {2048, 64 << 10, 64 << 20};

void run_ours(benchmark::State& state) {
    const auto& data = upfw::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
    std::uint32_t crc = 0;
    for (auto _ : state) {
        crc = upfw::crc32_of(data, crc);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The portable word loop alone: what runs where the processor cannot
// multiply without carries (the device, the system-test VM), measured here
// beside the path the host takes.
void run_portable(benchmark::State& state) {
    const auto& data = upfw::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
    std::uint32_t crc = 0;
    for (auto _ : state) {
        crc = upfw::crc32_detail::portable_register(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void run_zlib(benchmark::State& state) {
    const auto& data = upfw::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
    std::uint32_t crc = 0;
    for (auto _ : state) {
        crc = upfw::bench::zlib_crc32(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Ours and zlib's alternate size by size, so that a disturbance on the
// machine hits both sides of a ratio alike.
[[maybe_unused]] const bool registered = [] {
    for (const std::int64_t size : kSizes) {
        benchmark::RegisterBenchmark("crc32/upfw", run_ours)->Arg(size);
        benchmark::RegisterBenchmark("crc32/zlib", run_zlib)->Arg(size);
        benchmark::RegisterBenchmark("crc32/portable", run_portable)->Arg(size);
    }
    return true;
}();

}  // namespace
