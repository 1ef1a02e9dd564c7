#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "upfw.h"

namespace upfw::fuzz {

sim::SimDevice& device() {
    static sim::SimDevice* sim = [] {
        // The device's files on a tmpfs when there is one: truncating and
        // rewriting a file on a disk file system costs milliseconds.
        sim::SimDevice* d = nullptr;  // lives as long as the process
        try {
            d = new sim::SimDevice("/dev/shm");
        } catch (const std::exception&) {
            d = new sim::SimDevice();
        }
        d->add_standard_layout();
        // Its root directory goes when the run ends normally (a crash leaves
        // it, as one in /tmp would); not when a forked child exits.
        static const pid_t owner = ::getpid();
        std::atexit([] {
            std::error_code ec;
            if (::getpid() == owner) std::filesystem::remove_all(device().host_path("/"), ec);
        });
        UPFW_set_message_handler([](void*, int, const char*) {}, nullptr);
        return d;
    }();
    return *sim;
}

std::vector<std::uint8_t> env_copy(const Vars& vars, std::uint8_t flag) {
    std::vector<std::uint8_t> image(kEnvCopySize, 0);
    std::size_t at = 4;
    for (const auto& [name, value] : vars) {
        const std::string entry = name + "=" + value;
        if (at + entry.size() + 2 > kEnvCopySize - 1) break;
        std::copy(entry.begin(), entry.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        at += entry.size() + 1;
    }
    image[kEnvCopySize - 1] = flag;
    const auto crc = static_cast<std::uint32_t>(crc32(0, image.data() + 4, kEnvCopySize - 4));
    for (std::size_t i = 0; i < 4; ++i) image[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return image;
}

void load_env(const Vars& vars) {
    // Harnesses load the same variables before every input: the copies are
    // made once.
    static Vars cached_vars;
    static std::vector<std::uint8_t> copy0, copy1;
    if (copy0.empty() || vars != cached_vars) {
        cached_vars = vars;
        copy0 = env_copy(vars, 1);
        copy1 = env_copy(vars, 0);
    }
    sim::SimDevice& sim = device();
    sim.program(kEnvMtd, 0, copy0);
    sim.program(kEnvMtd, kEnvCopySize, copy1);
    env_deinit();
    check(env_init() == 0, "env_init on two good copies");
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace upfw::fuzz
