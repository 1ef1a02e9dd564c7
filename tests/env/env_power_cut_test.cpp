// Power cuts during saves. A sequence of saves walks the generation flag
// through all 256 values; every save is interrupted at each of its
// flash-modifying operations in turn, with the operation completed, torn
// (half programmed, half erased) or not reached. After every cut the next
// load must give the complete environment from before the save or the
// complete one after it: never the default, never a mix. A save made from
// that state must then come out right as well. The sequence runs once with
// both copies intact before each save and once with the other copy damaged
// (a save that failed earlier, a worn block), where the copy in use is the
// only good one until the save has rewritten the other.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "env/env_store.h"
#include "env_fixture.h"
#include "support/power_cut_sweep.h"

namespace upfw::test {
namespace {

struct CutCase {
    const char* title;
    Flash flash;
    std::size_t current;
    bool other_damaged;
};

const CutCase kCutCases[] = {
    {.title = "NorCurrentCopy0", .flash = kNor, .current = 0, .other_damaged = false},
    {.title = "NorCurrentCopy1", .flash = kNor, .current = 1, .other_damaged = false},
    {.title = "NandCurrentCopy0", .flash = kNand, .current = 0, .other_damaged = false},
    {.title = "NandCurrentCopy1", .flash = kNand, .current = 1, .other_damaged = false},
    {.title = "NandCurrentCopy0OtherDamaged", .flash = kNand, .current = 0, .other_damaged = true},
    {.title = "NandCurrentCopy1OtherDamaged", .flash = kNand, .current = 1, .other_damaged = true},
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.title; }

class PowerCut : public EnvDeviceTest, public ::testing::WithParamInterface<CutCase> {
protected:
    PowerCut() : EnvDeviceTest(GetParam().flash.type) {}

    std::vector<std::uint8_t> flash_now() { return sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize); }
    void restore(const std::vector<std::uint8_t>& bytes) { sim.program(kEnvMtd, 0, bytes); }
    // A fresh process after a reboot.
    bool reboot_and_load() {
        sim.power_on();
        env_deinit();
        return env_init() == 0;
    }
    // After a cut: the load gives the old or the new environment (whose
    // "counter" is `old_counter` or `new_counter`), and the state the cut
    // left carries on: the next save wins. Empty when all holds.
    std::string old_or_new_carries_on(const std::string& old_list, const std::string& new_list,
                                      const std::string& old_counter, const std::string& new_counter) {
        if (!reboot_and_load()) return "the load failed";
        const std::string got = loaded_list();
        const bool is_old = got == old_list;
        if (!is_old && got != new_list) return "neither the old nor the new environment";
        if (hs_setenv("after", "cut") != 0 || !reboot_and_load() || hs_getenv("after") == nullptr ||
            std::string(hs_getenv("counter")) != (is_old ? old_counter : new_counter)) {
            return "the next save after the cut did not come out right";
        }
        return "";
    }
};

TEST_P(PowerCut, EveryCutLeavesTheOldOrTheNewEnvironment) {
    const auto [name, flash, current, other_damaged] = GetParam();
    const int cur = static_cast<int>(current);
    // Start near the wrap so that it is crossed early on.
    const std::uint8_t start_flag = 240;
    const EnvVars vars = {{"bootargs", "mem=200M console=ttyAMA0,115200 root=ubi0:fs1"},
                          {"bootcmd", "nand read 0x82000000 ker1; bootm"},
                          {"counter", "0"}};
    write_copy(cur, vars, start_flag);
    write_copy(1 - cur, vars, static_cast<std::uint8_t>(start_flag - 1));

    std::vector<std::string> faults;
    int cut_points = 0;
    std::vector<bool> flags_seen(256, false);

    // Everything the code prints goes to the capture; findings are collected
    // and asserted afterwards.
    capture([&] {
        for (int save = 0; save < 128 && faults.size() < 10; ++save) {
            if (other_damaged) spoil_copy(1 - cur);
            const auto before = flash_now();
            if (!reboot_and_load() || process_env().current() != current) {
                faults.push_back("save " + std::to_string(save) + ": the starting state does not load as it should");
                return;
            }
            const std::string old_list = loaded_list();
            const std::string value = std::to_string(save + 1);
            const int ops_start = sim.flash_ops();
            if (hs_setenv("counter", value.c_str()) != 0) {
                faults.push_back("save " + std::to_string(save) + " failed without a cut");
                return;
            }
            const int ops = sim.flash_ops() - ops_start;
            const std::string new_list = loaded_list();
            const auto after = flash_now();
            flags_seen[after[kEnvCopySize - 1]] = true;
            flags_seen[after[2 * kEnvCopySize - 1]] = true;

            cut_points += sweep_power_cuts(
                sim, ops, "save " + std::to_string(save) + ", ",
                {.start =
                     [&] {
                         restore(before);
                         reboot_and_load();
                     },
                 .action = [&] { hs_setenv("counter", value.c_str()); },
                 .check = [&] { return old_or_new_carries_on(old_list, new_list, std::to_string(save), value); }},
                faults);
            restore(after);
        }
    });

    for (std::size_t i = 0; i < faults.size(); ++i) ADD_FAILURE() << faults[i];
    EXPECT_TRUE(faults.empty());
    for (unsigned f = 0; f < 256; ++f) EXPECT_TRUE(flags_seen[f]) << "flag " << f << " was never written";
    // Per save the erase and write of each copy, three ways to tear each
    // operation, 128 saves.
    EXPECT_EQ(cut_points, 128 * save_ops() * 3);
    RecordProperty("cut_points", cut_points);
    std::printf("power cut points tried: %d\n", cut_points);
}

// A save whose write of the other copy fails stops there: the copy in use
// is not touched, so it is still intact when the power fails during the
// next save. The failed save and the save that follows it are cut at each
// of their flash-modifying operations; every cut must leave the environment
// from before them or the new one, and a save must then come out right.
TEST_P(PowerCut, AFailedWriteOfTheOtherCopyPutsNothingAtRisk) {
    const auto [name, flash, current, other_damaged] = GetParam();
    const int cur = static_cast<int>(current);
    const std::uint8_t start_flag = 253;  // the wrap is crossed on the way
    const EnvVars vars = {{"bootargs", "mem=200M console=ttyAMA0,115200 root=ubi0:fs1"},
                          {"bootcmd", "nand read 0x82000000 ker1; bootm"},
                          {"counter", "0"}};
    write_copy(cur, vars, start_flag);
    write_copy(1 - cur, vars, static_cast<std::uint8_t>(start_flag - 1));
    const auto fail_first_write = [&] { sim.fail_nth(sim::Op::Write, 1, EIO, "/dev/mtd1"); };

    constexpr int kSaves = 4;
    std::vector<std::string> faults;
    int cut_points = 0;
    capture([&] {
        for (int save = 0; save < kSaves && faults.size() < 10; ++save) {
            const std::string at = "save " + std::to_string(save) + ": ";
            if (other_damaged) spoil_copy(1 - cur);
            const auto before = flash_now();
            if (!reboot_and_load() || process_env().current() != current) {
                faults.push_back(at + "the starting state does not load as it should");
                return;
            }
            const std::string old_list = loaded_list();
            const std::string value = std::to_string(save + 1);

            // Without a cut: the failed save leaves the old environment in
            // use, the one after it stores the new one.
            const int ops_start = sim.flash_ops();
            fail_first_write();
            if (hs_setenv("counter", value.c_str()) != -1 || process_env().current() != current) {
                faults.push_back(at + "the write fault did not fail the save as it should");
                return;
            }
            const auto copy_start = before.begin() + static_cast<std::ptrdiff_t>(kEnvCopyOffset[cur]);
            if (copy_bytes(cur) !=
                std::vector<std::uint8_t>(copy_start, copy_start + static_cast<std::ptrdiff_t>(kEnvCopySize))) {
                faults.push_back(at + "the failed save changed the copy in use");
            }
            if (hs_setenv("counter", value.c_str()) != 0) {
                faults.push_back(at + "the save after the failed one failed");
                return;
            }
            const int ops = sim.flash_ops() - ops_start;
            const std::string new_list = loaded_list();
            const auto after = flash_now();
            // The failed save's erase, then the erase and write of each copy.
            const int expected_ops = 1 + save_ops();
            if (ops != expected_ops) {
                faults.push_back(at + "expected " + std::to_string(expected_ops) + " flash operations, not " +
                                 std::to_string(ops));
            }

            cut_points += sweep_power_cuts(
                sim, ops, at,
                {.start =
                     [&] {
                         restore(before);
                         reboot_and_load();
                         fail_first_write();
                     },
                 .action =
                     [&] {
                         (void)hs_setenv("counter", value.c_str());
                         (void)hs_setenv("counter", value.c_str());
                     },
                 .check = [&] { return old_or_new_carries_on(old_list, new_list, std::to_string(save), value); }},
                faults);
            restore(after);
        }
    });

    for (const std::string& fault : faults) ADD_FAILURE() << fault;
    EXPECT_TRUE(faults.empty());
    // The failed save erases the other copy (1 operation), the next one
    // erases and writes both; three ways to tear each.
    EXPECT_EQ(cut_points, kSaves * (1 + save_ops()) * 3);
}

INSTANTIATE_TEST_SUITE_P(EnvSave, PowerCut, ::testing::ValuesIn(kCutCases), ByTitle{});

}  // namespace
}  // namespace upfw::test
