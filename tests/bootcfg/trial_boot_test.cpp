// Trial boot over the environment: the state read back, the variables a
// bank switch adds to its save, mark-good, and power cuts during both saves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootcfg/partition_table.h"
#include "bootcfg/trial_boot.h"
#include "bootcfg_fixture.h"
#include "env/env_store.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "support/power_cut_sweep.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Checks trial boot as it shows in the environment, which the tests load into a simulated flash.
// It covers the state that trial_state and the C entry UPFW_get_trial_state read back, the
// variables that set_env_boot adds to the one save of a bank switch, and when UPFW_mark_good ends
// a trial. It also checks that a power cut at any point of either save leaves a loadable
// environment equal to the state before or after that save. Each test loads variables through the
// fixture's load or write_env, calls the code under test, and compares what stored() or the raw
// flash copies hold. The two constants are bank 2's boot texts, paired with the fixture's bank 1
// texts kBootargsFs1 and kBootcmdKer1.
const std::string kBootcmdKer2 = "nand read 0x82000000 ker2 0x400000; bootm 0x82000000";
const std::string kBootargsFs2 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";

// Builds one formatted partition record for each of ker1, ker2, fs1 and fs2, all with the same
// size and the same two numeric fields, so the switch and mark-good environments carry a record
// for each bank.
EnvVars records() {
    EnvVars all;
    for (const char* name : {"ker1", "ker2", "fs1", "fs2"}) {
        all.emplace_back(name, format_partition_record(record(name, 4096, 0x49010005, 0x07e80111)));
    }
    return all;
}

// Appends more after vars and returns the result, so argument order is variable order; this
// matters because the switch test compares stored order and whole flash images.
EnvVars plus(EnvVars vars, const EnvVars& more) {
    vars.insert(vars.end(), more.begin(), more.end());
    return vars;
}

// Bank 2 on trial after an update from bank 1, two starts left.
const EnvVars kTrialOn2 = {{"upfw_trial", "2"},
                           {"upfw_trial_left", "2"},
                           {"upfw_fallback_bootargs", kBootargsFs1},
                           {"upfw_fallback_bootcmd", kBootcmdKer1}};

// ---- the state read back -----------------------------------------------------------------

struct StateCase {
    const char* title;
    EnvVars vars;
    // Members left out of a designated initializer are zero or false, so a want of {} means trial
    // boot off and no trial.
    TrialState want;
};

// Going by the rows, upfw_trial_starts turns trial boot on only as a single nonzero digit with
// nothing after it: 0, 10 and "3 " all read as off. A trial is complete only with upfw_trial_left,
// a bank of 1 or 2 and both fallback texts. The fallback bank is read from the fallback boot
// command, even when that command is the only variable present.
const StateCase kStateCases[] = {
    {.title = "Off", .vars = {}, .want = {}},
    {.title = "OnNoTrial", .vars = {{"upfw_trial_starts", "3"}}, .want = {.starts = 3}},
    {.title = "LimitZeroIsOff", .vars = {{"upfw_trial_starts", "0"}}, .want = {}},
    {.title = "LimitOfTwoDigitsIsOff", .vars = {{"upfw_trial_starts", "10"}}, .want = {}},
    {.title = "LimitNotANumberIsOff", .vars = {{"upfw_trial_starts", "3 "}}, .want = {}},
    {.title = "Complete", .vars = plus({{"upfw_trial_starts", "3"}}, kTrialOn2),
     .want = {.starts = 3, .present = true, .complete = true, .bank = 2, .starts_left = 2, .fallback_bank = 1}},
    // A trial stored while trial boot is off is still a trial.
    {.title = "CompleteWhileOff", .vars = kTrialOn2,
     .want = {.starts = 0, .present = true, .complete = true, .bank = 2, .starts_left = 2, .fallback_bank = 1}},
    {.title = "NoStartsLeft", .vars = {{"upfw_trial", "1"}, {"upfw_trial_left", "0"},
                                       {"upfw_fallback_bootargs", kBootargsFs2},
                                       {"upfw_fallback_bootcmd", kBootcmdKer2}},
     .want = {.present = true, .complete = true, .bank = 1, .starts_left = 0, .fallback_bank = 2}},
    {.title = "LeftMissing", .vars = {{"upfw_trial", "2"}, {"upfw_fallback_bootargs", kBootargsFs1},
                                      {"upfw_fallback_bootcmd", kBootcmdKer1}},
     .want = {.present = true, .bank = 2, .fallback_bank = 1}},
    {.title = "BankNotOneOrTwo", .vars = {{"upfw_trial", "3"}, {"upfw_trial_left", "1"},
                                          {"upfw_fallback_bootargs", kBootargsFs1},
                                          {"upfw_fallback_bootcmd", kBootcmdKer1}},
     .want = {.present = true, .starts_left = 1, .fallback_bank = 1}},
    {.title = "FallbackCommandOnly", .vars = {{"upfw_fallback_bootcmd", kBootcmdKer1}},
     .want = {.present = true, .fallback_bank = 1}},
};

class TrialStateTest : public BootcfgTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(TrialStateTest, ReadsTheStoredTrial) {
    // Bank 2's live boot texts come first under every row, so a row's trial variables are always
    // read next to running texts that differ from the fallback texts.
    load(plus({{"bootargs", kBootargsFs2}, {"bootcmd", kBootcmdKer2}}, GetParam().vars));
    const TrialState got = trial_state(process_env());
    const TrialState& want = GetParam().want;
    EXPECT_EQ(got.starts, want.starts);
    EXPECT_EQ(got.present, want.present);
    EXPECT_EQ(got.complete, want.complete);
    EXPECT_EQ(got.bank, want.bank);
    EXPECT_EQ(got.starts_left, want.starts_left);
    EXPECT_EQ(got.fallback_bank, want.fallback_bank);

    // The C entry must report the same state, with present mapped to on_trial and both flags given
    // as 0 or 1.
    BootTrialState c{};
    ASSERT_EQ(UPFW_get_trial_state(&c), 0);
    EXPECT_EQ(c.starts, want.starts);
    EXPECT_EQ(c.on_trial, want.present ? 1 : 0);
    EXPECT_EQ(c.complete, want.complete ? 1 : 0);
    EXPECT_EQ(c.bank, want.bank);
    EXPECT_EQ(c.starts_left, want.starts_left);
    EXPECT_EQ(c.fallback_bank, want.fallback_bank);
}

INSTANTIATE_TEST_SUITE_P(Rows, TrialStateTest, ::testing::ValuesIn(kStateCases), ByTitle{});

// Without a fixture no environment is loaded, so both C entries return -1; a null destination gets
// the same -1.
TEST(TrialStateEntry, WithoutAnEnvironmentOrARecordFails) {
    BootTrialState state{};
    EXPECT_EQ(UPFW_get_trial_state(&state), -1);
    EXPECT_EQ(UPFW_get_trial_state(nullptr), -1);
    EXPECT_EQ(UPFW_mark_good(), -1);
}

// ---- a bank switch (-S, set_env_boot) ----------------------------------------------------

struct SwitchCase {
    const char* title;
    EnvVars before;  // after the records and the texts of bank `from`
    // Picks whose texts are loaded last, after the records and the row's before variables.
    int from;
    int bank;        // set_env_boot's argument
    EnvVars after;   // after the records
};

const EnvVars kBank1Texts = {{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}};
const EnvVars kBank2Texts = {{"bootargs", kBootargsFs2}, {"bootcmd", kBootcmdKer2}};

// With upfw_trial_starts absent, a switch only rewrites bootargs and bootcmd and leaves any stored
// trial as it is. With it at 3, a switch from bank 1 to bank 2 also writes upfw_trial as 2,
// upfw_trial_left equal to the limit 3, and bank 1's texts as the fallback. Going from bank 2 on
// trial with argument 0 drops all four trial variables and stores bank 1's texts. In every row the
// rewritten variables come after the ones left in place.
const SwitchCase kSwitchCases[] = {
    // Off: the save is today's, byte for byte (the whole image is compared).
    {.title = "OffSwitches", .before = {}, .from = 1, .bank = 2, .after = kBank2Texts},
    {.title = "OffKeepsAStoredTrial", .before = kTrialOn2, .from = 2, .bank = 1,
     .after = plus(kTrialOn2, kBank1Texts)},
    // On: the bank switched to goes on trial, the former texts its fallback.
    {.title = "OnPutsTheNewBankOnTrial", .before = {{"upfw_trial_starts", "3"}}, .from = 1, .bank = 2,
     .after = plus({{"upfw_trial_starts", "3"}},
                   plus(kBank2Texts, {{"upfw_trial", "2"}, {"upfw_trial_left", "3"},
                                      {"upfw_fallback_bootargs", kBootargsFs1},
                                      {"upfw_fallback_bootcmd", kBootcmdKer1}}))},
    // Back to the trial's fallback bank: the person chose the bank known to work.
    {.title = "OnBackToTheFallbackEndsTheTrial", .before = plus({{"upfw_trial_starts", "3"}}, kTrialOn2), .from = 2,
     .bank = 0, .after = plus({{"upfw_trial_starts", "3"}}, kBank1Texts)},
    // The bank already named: the trial goes on with its fallback.
    {.title = "OnSameBankKeepsTheTrial", .before = plus({{"upfw_trial_starts", "3"}}, kTrialOn2), .from = 2,
     .bank = 2, .after = plus(plus({{"upfw_trial_starts", "3"}}, kTrialOn2), kBank2Texts)},
};

class TrialSwitchTest : public BootcfgTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(TrialSwitchTest, StoresTheTrialInTheSwitchSave) {
    const SwitchCase& c = GetParam();
    // Records first, then the row's variables, then the texts of bank from: the order the expected
    // lists assume.
    load(plus(plus(records(), c.before), c.from == 1 ? kBank1Texts : kBank2Texts));
    // Counting starts after the load, so only the switch's own flash operations are measured.
    const int ops = sim.flash_ops();
    int result = -100;
    // The result starts at -100 so that a call that never ran cannot pass as 0.
    capture([&] { result = set_env_boot(c.bank); });
    EXPECT_EQ(result, 0);
    // 2 * (1 + 32) is the operation count this file takes as one save; a second save would change
    // it.
    EXPECT_EQ(sim.flash_ops() - ops, 2 * (1 + 32)) << "one save";
    const EnvVars want = plus(records(), c.after);
    EXPECT_EQ(stored(), want);
    // Exactly the image today's code stores: the variables in this order,
    // the rest of each copy cleared.
    for (int copy : {0, 1}) {
        // Each of the two raw copies must equal an image built from want, so a stale copy or
        // leftover bytes after the variables fail here.
        const auto bytes = sim.flash_copy(kEnvMtd, kEnvCopyOffset[copy], kEnvCopySize);
        EXPECT_TRUE(bytes == make_env_image(want, bytes.back())) << "copy " << copy;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TrialSwitchTest, ::testing::ValuesIn(kSwitchCases), ByTitle{});

// ---- mark-good ---------------------------------------------------------------------------

struct MarkCase {
    const char* title;
    EnvVars trial;
    const char* cmdline;  // /proc/cmdline; null: none, the running bank unknown
    int want_result;      // UPFW_mark_good
    bool ends;            // the four variables go, in one save
};

// Mark-good returns 0 and drops the four trial variables in one save when the running bank is the
// trial bank or cannot be told. It returns -2 without writing when the command line names the
// fallback's filesystem, fs1, and 1 without writing when there is no trial.
const MarkCase kMarkCases[] = {
    {.title = "RunningTheBankOnTrial", .trial = kTrialOn2, .cmdline = "ubi.mtd=fs2 root=ubi0:rootfs\n",
     .want_result = 0, .ends = true},
    {.title = "RunningBankUnknown", .trial = kTrialOn2, .cmdline = nullptr, .want_result = 0, .ends = true},
    {.title = "RunningTheFallbackBank", .trial = kTrialOn2, .cmdline = "ubi.mtd=fs1 root=ubi0:rootfs\n",
     .want_result = -2, .ends = false},
    {.title = "NoTrial", .trial = {}, .cmdline = "ubi.mtd=fs2 root=ubi0:rootfs\n", .want_result = 1, .ends = false},
    // One left behind by hand: ended whole, whichever bank runs.
    {.title = "IncompleteTrial", .trial = {{"upfw_trial_left", "1"}}, .cmdline = "ubi.mtd=fs1 root=ubi0:rootfs\n",
     .want_result = 0, .ends = true},
};

class MarkGoodTest : public BootcfgTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkGoodTest, EndsTheTrialOfTheRunningBankOnly) {
    const MarkCase& c = GetParam();
    // What must remain once a trial ends: the records, trial boot on at 3, and bank 2's texts.
    const EnvVars base = plus(plus(records(), {{"upfw_trial_starts", "3"}}), kBank2Texts);
    load(plus(base, c.trial));
    // The running bank is told from ubi.mtd in this file; with no file written, it stays unknown.
    if (c.cmdline != nullptr) sim.write_file("/proc/cmdline", std::string_view(c.cmdline));
    const int ops = sim.flash_ops();
    int result = -100;
    const Output out = capture([&] { result = UPFW_mark_good(); });
    EXPECT_EQ(result, c.want_result);
    // None of these paths prints anything, not even the refusals.
    EXPECT_EQ(out.out + out.err, "");
    // Either exactly one save that leaves base, or no flash operation at all with the trial left
    // untouched.
    EXPECT_EQ(sim.flash_ops() - ops, c.ends ? 2 * (1 + 32) : 0);
    EXPECT_EQ(stored(), c.ends ? base : plus(base, c.trial));
}

INSTANTIATE_TEST_SUITE_P(Rows, MarkGoodTest, ::testing::ValuesIn(kMarkCases), ByTitle{});

// ---- power cuts --------------------------------------------------------------------------

// After every cut of mark-good's save and of a switch's save with trial boot
// on, the environment loads, the boot texts name a bootable bank, and the
// trial is absent or complete: exactly the state before or after the save.
class TrialPowerCutTest : public BootcfgTest {
protected:
    // Copies the whole environment device out of the simulator so each run of the sweep can
    // restore it.
    std::vector<std::uint8_t> env_flash() {
        const auto bytes = sim.flash(kEnvMtd);
        return {bytes.begin(), bytes.end()};
    }

    // Writes before and snapshots the flash, then hands start, action and check to
    // sweep_power_cuts. start restores that snapshot and reloads before each run, and check powers
    // on again and judges the result. Each fault string returned becomes a separate test failure.
    void sweep(const EnvVars& before, const EnvVars& after, const std::function<void()>& action) {
        write_env(before);
        const std::vector<std::uint8_t> start = env_flash();
        std::vector<std::string> faults;
        int cuts = 0;
        capture([&] {
            cuts = sweep_power_cuts(sim, 2 * (1 + 32), "",
                                    {.start =
                                         [&] {
                                             // Deinit comes before power-on and reprogramming so
                                             // the next run loads the restored flash, not the
                                             // previous load.
                                             env_deinit();
                                             sim.power_on();
                                             sim.program(kEnvMtd, 0, start);
                                             ASSERT_EQ(env_init(), 0);
                                         },
                                     .action = action,
                                     .check = [&]() -> std::string {
                                         env_deinit();
                                         sim.power_on();
                                         if (env_init() != 0) return "the environment does not load";
                                         // Takes the variables of the copy the loader now uses;
                                         // they are compared whole with before and after.
                                         EnvVars now = read_env_copy(static_cast<int>(process_env().current())).vars;
                                         const TrialState trial = trial_state(process_env());
                                         // A trial must never be left with only part of its
                                         // variables.
                                         if (trial.present && !trial.complete) return "an incomplete trial";
                                         PartitionTable table{};
                                         if (get_env_mtd_table(&table) != 0) return "no partition table";
                                         // Any mention of ker2 in the boot command means bank 2;
                                         // otherwise the bank is taken as 1.
                                         const int bank = field_text(table.bootcmd).find("ker2") != std::string_view::npos ? 2 : 1;
                                         if (!bank_is_bootable(table, bank)) return "the boot texts name a bank that is not bootable";
                                         // EnvVars compare whole, so a reordered or partial list
                                         // fails as well.
                                         if (now != before && now != after) return "neither the old nor the new environment";
                                         return std::string();
                                     }},
                                    faults);
        });
        for (const std::string& fault : faults) ADD_FAILURE() << fault;
        // Three times one save's operation count; a save doing more or fewer operations changes
        // the number of cuts.
        EXPECT_EQ(cuts, 3 * 2 * (1 + 32));
    }
};

// Cuts during mark-good's save of bank 2's complete trial must leave either that trial or base.
TEST_F(TrialPowerCutTest, MarkGoodLeavesTheTrialOrItsEnd) {
    const EnvVars base = plus(plus(records(), {{"upfw_trial_starts", "3"}}), kBank2Texts);
    sweep(plus(base, kTrialOn2), base, [] { UPFW_mark_good(); });
}

// Cuts during a switch from bank 1 to bank 2 must leave bank 1's texts without a trial, or bank
// 2's texts with the whole trial and bank 1 as its fallback.
TEST_F(TrialPowerCutTest, ASwitchLeavesTheOldTextsOrTheNewBankOnTrial) {
    const EnvVars base = plus(records(), {{"upfw_trial_starts", "3"}});
    sweep(plus(base, kBank1Texts),
          plus(base, plus(kBank2Texts, {{"upfw_trial", "2"}, {"upfw_trial_left", "3"},
                                        {"upfw_fallback_bootargs", kBootargsFs1},
                                        {"upfw_fallback_bootcmd", kBootcmdKer1}})),
          [] { set_env_boot(2); });
}

}  // namespace
}  // namespace upfw::test
