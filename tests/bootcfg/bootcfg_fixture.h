// A device with the usual flash layout whose environment a test sets up
// before loading it, and a few ways to look at what was stored.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "support/sim_fixture.h"
#include "upfw.h"

inline bool operator==(const PartitionRecord& a, const PartitionRecord& b) {
    return std::strncmp(a.name, b.name, sizeof a.name) == 0 &&
           std::tie(a.size, a.version, a.date) == std::tie(b.size, b.version, b.date);
}

inline void PrintTo(const PartitionRecord& r, std::ostream* os) {
    *os << "{\"" << std::string(r.name, strnlen(r.name, sizeof r.name)) << "\", size " << r.size << ", ver 0x"
        << std::hex << r.version << ", date 0x" << r.date << std::dec << "}";
}

namespace upfw::test {

inline PartitionRecord record(const char* name, std::uint32_t size = 0, std::uint32_t version = 0,
                              std::uint32_t date = 0) {
    PartitionRecord r{};
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.size = size;
    r.version = version;
    r.date = date;
    return r;
}

// Boot texts of a device running bank 1 from flash.
inline const std::string kBootcmdKer1 = "nand read 0x82000000 ker1 0x400000; bootm 0x82000000";
inline const std::string kBootargsFs1 =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs";

class BootcfgTest : public SimTest {
protected:
    // Both banks hold a kernel, as on a device that left the factory and
    // was updated once; a test of a bank without one erases it.
    BootcfgTest() {
        put_kernel(1);
        put_kernel(2);
    }

    void TearDown() override { env_deinit(); }

    // Puts `vars` on flash in both copies and loads them.
    void load(const EnvVars& vars) {
        write_env(vars);
        ASSERT_EQ(env_init(), 0);
    }

    // The variables as stored on flash; both copies must agree.
    EnvVars stored() {
        const EnvCopy copy0 = read_env_copy(0);
        const EnvCopy copy1 = read_env_copy(1);
        EXPECT_TRUE(copy0.crc_ok);
        EXPECT_TRUE(copy1.crc_ok);
        EXPECT_EQ(copy0.vars, copy1.vars);
        return copy0.vars;
    }

    // The first bytes of a kernel image (a uImage header's magic) in the
    // kernel partition of `bank`, at `offset`: the bank holds an image.
    void put_kernel(int bank, std::uint32_t offset = 0) {
        const std::uint8_t magic[] = {0x27, 0x05, 0x19, 0x56};
        sim.program(bank == 1 ? 3 : 4, offset, magic);  // mtd3 ker1, mtd4 ker2
    }

    // The kernel partition of `bank` as never written (all 0xFF).
    void erase_kernel(int bank) {
        const std::span<std::uint8_t> flash = sim.flash(bank == 1 ? 3 : 4);
        std::fill(flash.begin(), flash.end(), std::uint8_t{0xFF});
    }

    std::optional<std::string> stored_value(const std::string& name) {
        for (const auto& [n, v] : stored()) {
            if (n == name) return v;
        }
        return std::nullopt;
    }
};

}  // namespace upfw::test
