// The boot environment on the simulated device (NAND, two 64 KiB copies on
// /dev/mtd1, a realistic 2 KiB of variables): loading it, setting one
// variable (which saves) and saving alone. Throughput counts the bytes of
// both copies, the work every load and save does.
//
// Load and save stand next to their floor on the same simulated flash: for
// a load, reading both copies and computing their CRCs with zlib; for a
// save, erasing and writing both copies. The simulation is not the device's
// flash, so only the ratios mean something: how much the store adds to the
// least its job needs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/reference.h"
#include "env/env_store.h"
#include "platform/platform.h"
#include "platform/sim/sim_device.h"
#include "upfw.h"

namespace {

constexpr int kEnvMtd = 1;
constexpr std::uint32_t kCopySize = 0x10000;
constexpr std::uint32_t kCopyOffset[2] = {0, kCopySize};
constexpr std::int64_t kBothCopies = 2 * kCopySize;

// A boot loader's environment of the usual size: boot command, arguments,
// the partition records and the settings around them.
std::vector<std::uint8_t> env_copy(std::uint8_t flag) {
    std::string text;
    const auto add = [&](const std::string& entry) { text += entry + '\0'; };
    add("bootargs=mem=200M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rootfstype=ubifs "
        "mtdparts=hinand:512K(uboot),128K(env),384K(logo),6M(ker1),6M(ker2),48M(fs1),48M(fs2),8M(cfg),"
        "4M(oem),2M(rsd)");
    add("bootcmd=nand read 0x82000000 0x100000 0x600000; bootm 0x82000000");
    add("bootdelay=1");
    add("baudrate=115200");
    add("ethaddr=00:11:32:aa:bb:cc");
    add("ipaddr=192.168.1.100");
    add("serverip=192.168.1.1");
    add("netmask=255.255.255.0");
    add("serial#=Q21CA00123");
    add("ver=73.9.0.19");
    for (int i = 0; i < 10; ++i) {
        add("ptb" + std::to_string(i) + "=name=part" + std::to_string(i) + ",offset=0x" + std::to_string(0x100000 * i) +
            ",size=0x600000,version=9.0.19,date=20240117,crc=0x1234abcd,flag=1");
    }
    for (int i = 0; i < 30; ++i) add("setting" + std::to_string(i) + "=value of setting number " + std::to_string(i));
    text += '\0';

    std::vector<std::uint8_t> copy(kCopySize, 0);
    std::memcpy(copy.data() + 4, text.data(), text.size());
    copy.back() = flag;
    const std::uint32_t crc = upfw::bench::zlib_crc32(0, copy.data() + 4, kCopySize - 4);
    for (std::size_t i = 0; i < 4; ++i) copy[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return copy;
}

// One simulated device for the whole program, with the environment loaded.
upfw::sim::SimDevice& device() {
    static const std::unique_ptr<upfw::sim::SimDevice> sim = [] {
        auto made = std::make_unique<upfw::sim::SimDevice>();
        made->add_mtd("env", upfw::sim::nand(2 * kCopySize), kEnvMtd);
        made->program(kEnvMtd, kCopyOffset[0], env_copy(1));
        made->program(kEnvMtd, kCopyOffset[1], env_copy(0));
        if (env_init() != 0) std::abort();
        return made;
    }();
    return *sim;
}

std::string env_path() { return device().mtd_path(kEnvMtd); }

void load_ours(benchmark::State& state) {
    device();
    for (auto _ : state) {
        if (env_init() != 0) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(state.iterations() * kBothCopies);
}

void load_floor(benchmark::State& state) {
    const std::string path = env_path();
    std::vector<std::uint8_t> copy(kCopySize);
    for (auto _ : state) {
        upfw::sys::Fd fd(upfw::sys::open(path.c_str(), O_RDONLY));
        for (const std::uint32_t offset : kCopyOffset) {
            if (upfw::sys::pread(fd.get(), copy.data(), kCopySize, offset) != kCopySize) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(upfw::bench::zlib_crc32(0, copy.data() + 4, kCopySize - 4));
        }
    }
    state.SetBytesProcessed(state.iterations() * kBothCopies);
}

void set_ours(benchmark::State& state) {
    device();
    const char* values[] = {"73.9.0.19", "73.9.0.20"};
    std::size_t n = 0;
    for (auto _ : state) {
        if (hs_setenv("ver", values[n++ % 2]) != 0) state.SkipWithError("set failed");
    }
    state.SetBytesProcessed(state.iterations() * kBothCopies);
}

void save_ours(benchmark::State& state) {
    device();
    for (auto _ : state) {
        if (upfw::process_env().save().refused()) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * kBothCopies);
}

void save_floor(benchmark::State& state) {
    const std::string path = env_path();
    std::vector<std::uint8_t> copy = env_copy(2);
    for (auto _ : state) {
        upfw::sys::Fd fd(upfw::sys::open(path.c_str(), O_RDWR));
        for (const std::uint32_t offset : kCopyOffset) {
            const std::uint32_t crc = upfw::bench::zlib_crc32(0, copy.data() + 4, kCopySize - 4);
            for (std::size_t i = 0; i < 4; ++i) copy[i] = static_cast<std::uint8_t>(crc >> (8 * i));
            erase_info_user erase{offset, kCopySize};
            if (upfw::sys::ioctl(fd.get(), MEMERASE, &erase) != 0 ||
                upfw::sys::pwrite(fd.get(), copy.data(), kCopySize, offset) != kCopySize) {
                state.SkipWithError("write failed");
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * kBothCopies);
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("env/upfw/load", load_ours);
    benchmark::RegisterBenchmark("env/floor/load", load_floor);
    benchmark::RegisterBenchmark("env/upfw/save", save_ours);
    benchmark::RegisterBenchmark("env/floor/save", save_floor);
    benchmark::RegisterBenchmark("env/upfw/set", set_ours);
    return true;
}();

}  // namespace
