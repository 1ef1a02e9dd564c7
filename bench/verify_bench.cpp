// Verifying a 32 MiB package (a 4 MiB kernel and a 28 MiB file system) with
// the library's entry point, against the least any verification must do:
// read the file and compute its CRC with zlib. The package is built by the
// library's builder in a directory under /tmp on the real Linux backend, so
// after the first pass it is read from the page cache; the ratio is the
// library's overhead on top of reading and checksumming.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/quiet_stdout.h"
#include "bench/reference.h"
#include "bench/test_data.h"
#include "package/package_builder.h"
#include "package/package_verify.h"
#include "platform/platform.h"
#include "upfw.h"

namespace {

constexpr std::size_t kKernelSize = 4u << 20;
constexpr std::size_t kFsSize = 28u << 20;
constexpr std::int64_t kPackageSize = UPFW_HEADER_SIZE + kKernelSize + kFsSize;

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    upfw::sys::Fd fd(upfw::sys::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    while (size > 0) {
        const ssize_t put = upfw::sys::write(fd.get(), data, size);
        if (put <= 0) std::abort();
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    if (fd.close() != 0) std::abort();
}

class Package {
public:
    Package() {
        char dir[] = "/tmp/upfw_verify_bench_XXXXXX";
        if (::mkdtemp(dir) == nullptr) std::abort();
        dir_ = dir;
        const auto& bytes = upfw::bench::random_bytes(kKernelSize + kFsSize);
        const std::string kernel = dir_ + "/kernel";
        const std::string fs = dir_ + "/rootfs";
        write_file(kernel, bytes.data(), kKernelSize);
        write_file(fs, bytes.data() + kKernelSize, kFsSize);
        path_ = dir_ + "/update.img";
        const std::array<std::string_view, UPFW_SLOT_COUNT> inputs = {"", kernel, fs, "", "", "", ""};
        upfw::bench::QuietStdout quiet;
        if (upfw::build_package(inputs, path_.c_str()) != 0) std::abort();
    }
    ~Package() { std::filesystem::remove_all(dir_); }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const char* path() const { return path_.c_str(); }

private:
    std::string dir_;
    std::string path_;
};

const Package& package() {
    static const Package made;
    return made;
}

void run_ours(benchmark::State& state) {
    const char* path = package().path();
    upfw::bench::QuietStdout quiet;  // the entry lines UPFW_verify prints
    for (auto _ : state) {
        if (UPFW_verify(path, nullptr) != 0) state.SkipWithError("verification failed");
    }
    state.SetBytesProcessed(state.iterations() * kPackageSize);
}

void run_floor(benchmark::State& state) {
    const char* path = package().path();
    std::vector<std::uint8_t> buffer(upfw::kVerifyChunk);
    for (auto _ : state) {
        upfw::sys::Fd fd(upfw::sys::open(path, O_RDONLY));
        std::uint32_t crc = 0;
        ssize_t got = 0;
        while ((got = upfw::sys::read(fd.get(), buffer.data(), buffer.size())) > 0) {
            crc = upfw::bench::zlib_crc32(crc, buffer.data(), static_cast<std::size_t>(got));
        }
        if (got < 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * kPackageSize);
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("verify/upfw/package_32MiB", run_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("verify/floor/package_32MiB", run_floor)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
