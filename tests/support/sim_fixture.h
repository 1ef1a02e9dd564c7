// A test fixture with the simulated device in the usual flash layout, and
// helpers that build and inspect boot environment copies on its flash.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim_device.h"

namespace upfw::test {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Where the boot loader keeps its environment: two 64 KiB copies on mtd1.
constexpr int kEnvMtd = 1;
constexpr std::uint32_t kEnvCopySize = 0x10000;
constexpr std::uint32_t kEnvCopyOffset[2] = {0, 0x10000};

// Plain CRC-32 (zlib's), computed independently of the code under test.
std::uint32_t reference_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// One environment copy as it lies on flash: little-endian CRC-32 of bytes
// 4..65535, the entries "name=value" each ended by a NUL, the empty entry
// ending the list, zero filler, the flag in the last byte.
std::vector<std::uint8_t> make_env_image(const EnvVars& vars, std::uint8_t flag);

// What a copy holds, decoded.
struct EnvCopy {
    bool crc_ok = false;
    std::uint8_t flag = 0;
    EnvVars vars;  // in stored order; entries without '=' keep an empty value
};
EnvCopy parse_env_image(std::span<const std::uint8_t> image);

class SimTest : public ::testing::Test {
protected:
    SimTest() { sim.add_standard_layout(); }

    // Both copies with the same variables; copy 0 is newer by default.
    void write_env(const EnvVars& vars, std::uint8_t flag0 = 1, std::uint8_t flag1 = 0) {
        write_env_copy(0, vars, flag0);
        write_env_copy(1, vars, flag1);
    }
    void write_env_copy(int copy, const EnvVars& vars, std::uint8_t flag) {
        sim.program(kEnvMtd, kEnvCopyOffset[copy], make_env_image(vars, flag));
    }
    EnvCopy read_env_copy(int copy) {
        return parse_env_image(sim.flash(kEnvMtd).subspan(kEnvCopyOffset[copy], kEnvCopySize));
    }
    // A variable's value in a copy on flash.
    std::optional<std::string> env_value(int copy, const std::string& name) {
        for (const auto& [n, v] : read_env_copy(copy).vars) {
            if (n == name) return v;
        }
        return std::nullopt;
    }

    upfw::sim::SimDevice sim;
};

}  // namespace upfw::test
