// The keyed digest the proof pass records of every 64 KiB chunk of every
// image, and the candidate it was chosen against: libsodium's SipHash-2-4
// with a 128-bit result (crypto_shorthash_siphashx24, what the project uses
// through chunk_digest) and keyed BLAKE2b with a 128-bit result
// (crypto_generichash). The ratio is upfw's chunk digest over keyed BLAKE2b
// (above 1: the chosen one is faster).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

#include "bench/test_data.h"
#include "package/image_chunks.h"

namespace {

void BM_ChunkDigest(benchmark::State& state) {
    const auto& bytes = upfw::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
    upfw::ChunkKey key{};
    if (!upfw::draw_chunk_key(key)) state.SkipWithError("libsodium unusable");
    for (auto _ : state) benchmark::DoNotOptimize(upfw::chunk_digest(key, bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_KeyedBlake2b(benchmark::State& state) {
    const auto& bytes = upfw::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
    upfw::ChunkKey key{};
    if (!upfw::draw_chunk_key(key)) state.SkipWithError("libsodium unusable");
    upfw::ChunkDigest digest{};
    for (auto _ : state) {
        (void)crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), key.data(), key.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ChunkDigest)->Name("chunk_digest/upfw")->Arg(static_cast<std::int64_t>(upfw::kImageChunk));
BENCHMARK(BM_KeyedBlake2b)->Name("chunk_digest/blake2b")->Arg(static_cast<std::int64_t>(upfw::kImageChunk));

}  // namespace
