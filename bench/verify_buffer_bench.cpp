// How the size of verification's streaming buffer affects its speed: one
// image of a realistic size (a root file system of some MiB) checked through
// buffers of 1 KiB up to 64 KiB, on the Linux backend with the file in the
// page cache (the package was just downloaded).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/test_data.h"
#include "package/package_verify.h"
#include "platform/platform.h"
#include "upfw.h"

namespace {

constexpr std::uint32_t kImageSize = 16u << 20;

struct ImageFile {
    std::string path;
    PackageEntry entry{};

    ImageFile() {
        char name[] = "/tmp/upfw_verify_bench_XXXXXX";
        const int fd = ::mkstemp(name);
        path = name;
        const std::vector<std::uint8_t>& bytes = upfw::bench::random_bytes(kImageSize);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        ::close(fd);
        entry.offset = 0;
        entry.size = kImageSize;
        entry.crc = static_cast<std::uint32_t>(crc32(0, bytes.data(), kImageSize));
    }
    ~ImageFile() { ::unlink(path.c_str()); }
};

void BM_CheckImageCrc(benchmark::State& state) {
    static ImageFile image;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(state.range(0)));
    upfw::sys::Fd fd(upfw::sys::open(image.path.c_str(), O_RDONLY));
    for (auto _ : state) {
        if (upfw::check_img_crc(fd.get(), image.entry, buffer) != 0) state.SkipWithError("CRC mismatch");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageSize);
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("verify_chunk/upfw", BM_CheckImageCrc)
        ->RangeMultiplier(2)
        ->Range(1024, 65536)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
