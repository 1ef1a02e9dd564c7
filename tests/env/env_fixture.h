// The environment store on the simulated device: a fixture that releases the
// store's singleton after every test, and helpers to lay out copies.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env_image.h"
#include "env/env_store.h"
#include "platform/sim/sim_device.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "support/sim_fixture.h"
#include "upfw.h"

namespace upfw::test {

// The kind of flash under the env device, for tests that run on both.
struct Flash {
    const char* title;
    std::uint8_t type;
};
inline constexpr Flash kNor{.title = "Nor", .type = sim::kMtdNor};
inline constexpr Flash kNand{.title = "Nand", .type = sim::kMtdNand};
inline const auto kBothFlashes = ::testing::Values(kNor, kNand);

// The failure a table row injects: the nth call of `op` on /dev/mtd1 (and,
// for ioctl, of `request`) fails with `err`.
struct Fault {
    sim::Op op;
    int nth;
    int err;
    unsigned long request = 0;
};

inline void inject(sim::SimDevice& device, const Fault& fault) {
    device.fail_nth(fault.op, fault.nth, fault.err, "/dev/mtd1", fault.request);
}

inline sim::MtdGeometry env_geometry(std::uint8_t type) {
    return type == sim::kMtdNor ? sim::nor(2 * kEnvCopySize) : sim::nand(2 * kEnvCopySize);
}

// A device with only the env partition (mtd1) on the given kind of flash.
class EnvDeviceTest : public ::testing::Test {
protected:
    explicit EnvDeviceTest(std::uint8_t type = sim::kMtdNand) { sim.add_mtd("env", env_geometry(type), kEnvMtd); }
    void TearDown() override { env_deinit(); }

    void write_copy(int copy, const EnvVars& vars, std::uint8_t flag) {
        sim.program(kEnvMtd, kEnvCopyOffset[copy], make_env_image(vars, flag));
    }
    // Flips one text byte so the copy's CRC no longer matches.
    void spoil_copy(int copy) { sim.flash(kEnvMtd)[kEnvCopyOffset[copy] + 10] ^= 0x01; }
    std::vector<std::uint8_t> copy_bytes(int copy) {
        return sim.flash_copy(kEnvMtd, kEnvCopyOffset[copy], kEnvCopySize);
    }
    EnvCopy read_copy(int copy) { return parse_env_image(copy_bytes(copy)); }
    // Flash operations of writing one copy with its one request: NAND
    // programs it page by page, one operation each.
    int copy_write_ops() const {
        const sim::MtdGeometry& g = sim.geometry(kEnvMtd);
        return g.type == sim::kMtdNand ? static_cast<int>(kEnvCopySize / g.writesize) : 1;
    }
    // Flash operations of one save: the erase and the write of each copy.
    int save_ops() const { return 2 + 2 * copy_write_ops(); }
    std::optional<std::string> env_value(int copy, const std::string& name) {
        for (const auto& [n, v] : read_copy(copy).vars) {
            if (n == name) return v;
        }
        return std::nullopt;
    }

    sim::SimDevice sim;
};

// Loads and returns what it printed.
inline Output load(int expected_result = 0) {
    int result = 0;
    Output out = capture([&] { result = env_init(); });
    EXPECT_EQ(result, expected_result) << out.err;
    return out;
}

inline // The loaded image's list, up to and including its closing empty entry
// (the whole text when the list is not closed).
std::string loaded_list() {
    const auto text = process_env().image()->text();
    const std::string_view all(text.data(), text.size());
    std::size_t pos = 0;
    while (pos < all.size() && all[pos] != '\0') {
        const std::size_t nul = all.find('\0', pos);
        if (nul == std::string_view::npos) return std::string(all);
        pos = nul + 1;
    }
    return std::string(all.substr(0, pos + 1));
}

}  // namespace upfw::test
