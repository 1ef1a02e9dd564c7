// Trial boot through the command line: --mark-good, -u and --test refused
// during a trial, and the trial in --json-status.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

// The boot arguments name fs2 as the root file system, which is bank 2's file system, and the boot
// command loads ker2, bank 2's kernel.
const std::string kBootargsFs2 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";
const std::string kBootcmdKer2 = "nand read 0x82000000 ker2 0x400000; bootm 0x82000000";

// After an update from bank 1: bank 2 named, on trial, two starts left.
EnvVars on_trial() {
    // Two starts left out of three, and the fallback values are bank 1's own bootargs and bootcmd,
    // so a fall back restores exactly the environment the update began from.
    return {{"bootargs", kBootargsFs2},
            {"bootcmd", kBootcmdKer2},
            {"upfw_trial_starts", "3"},
            {"upfw_trial", "2"},
            {"upfw_trial_left", "2"},
            {"upfw_fallback_bootargs", kBank1Env[0].second},
            {"upfw_fallback_bootcmd", kBank1Env[1].second}};
}

// The environment that ending the trial should leave: every trial variable is removed except
// upfw_trial_starts, which is kept. The NoTrial row also starts from it, so that row expects no
// change.
EnvVars without_trial() {
    return {{"bootargs", kBootargsFs2}, {"bootcmd", kBootcmdKer2}, {"upfw_trial_starts", "3"}};
}

// A case for marking the running bank good. The cmdline's ubi.mtd names the running bank. When
// ends is true, the saved environment must become without_trial(); otherwise it must stay as
// written.
struct MarkCase {
    const char* title;
    EnvVars env;
    const char* cmdline;  // /proc/cmdline
    int status;
    const char* err;
    bool ends;
};

// The rows cover three outcomes: the trial is ended, there is no trial, and the running bank is
// not the one on trial. Only the last of these exits with status 1.
const MarkCase kMarkCases[] = {
    {.title = "Ends", .env = on_trial(), .cmdline = "ubi.mtd=fs2 root=ubi0:rootfs\n", .status = 0,
     .err = "update: bank 2 is on trial (2 starts left, falls back to bank 1): marked good, the trial ended\n",
     .ends = true},
    {.title = "NoTrial", .env = without_trial(), .cmdline = "ubi.mtd=fs2 root=ubi0:rootfs\n", .status = 0,
     .err = "update: no bank is on trial; nothing written\n", .ends = false},
    {.title = "RunningTheOtherBank", .env = on_trial(), .cmdline = "ubi.mtd=fs1 root=ubi0:rootfs\n", .status = 1,
     .err = "update: bank 1 is running, not the bank on trial: bank 2 is on trial (2 starts left, falls back to "
            "bank 1); nothing written\n",
     .ends = false},
};

class MarkGoodCliTest : public CliTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkGoodCliTest, EndsTheTrialOrSaysWhyNot) {
    const MarkCase& c = GetParam();
    write_env(c.env);
    // /proc/cmdline is written once, because neither run changes it.
    sim.write_file("/proc/cmdline", std::string_view(c.cmdline));
    // The count is taken before both option spellings run. The check after the loop therefore
    // covers both runs together.
    const int ops = sim.flash_ops();
    // "--m" is the option's shortest abbreviation: no other begins with "m".
    for (const char* option : {"--mark-good", "--m"}) {
        SCOPED_TRACE(option);
        // The environment is written again for each spelling, because the first run of the Ends
        // row removes the trial, and the second run must start from the same state.
        write_env(c.env);
        const ChildResult r = run_update({option});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_env_copy(0).vars, c.ends ? without_trial() : c.env);
        // Both copies of the environment must hold the same variables after each run, whether or
        // not it saved.
        EXPECT_EQ(read_env_copy(1).vars, read_env_copy(0).vars);
    }
    if (!c.ends) {
        EXPECT_EQ(sim.flash_ops(), ops + 0) << "nothing written";
    }
    // Marking good neither writes the update log nor reboots.
    EXPECT_EQ(log_text(), "<no log>");
    EXPECT_EQ(sim.reboots(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, MarkGoodCliTest, ::testing::ValuesIn(kMarkCases), ByTitle{});

// A damaged environment loads as the default one, which holds no trial; an
// environment device that cannot be opened loads none.
TEST_F(CliTest, MarkGoodWithoutAnEnvironmentWritesNothing) {
    // Zeroing both copies breaks their CRCs, so the default environment is loaded, and it holds no
    // trial.
    sim.program(kEnvMtd, 0, std::vector<std::uint8_t>(2 * kEnvCopySize, 0));
    const int ops = sim.flash_ops();
    ChildResult r = run_update({"--mark-good"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Warning: Bad CRC, using default environment\n"
              "update: no bank is on trial; nothing written\n");
    // Failing the first open of the environment device makes the run load no environment at all,
    // and exit with status 2.
    sim.fail_nth(sim::Op::Open, 1, EACCES, "/dev/mtd1");
    r = run_update({"--mark-good"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.ends_with("update: boot environment could not be loaded from /dev/mtd1; nothing written\n"))
        << r.err;
    EXPECT_EQ(sim.flash_ops(), ops);
}

TEST_F(CliTest, MarkGoodWhoseSaveFailsSaysSo) {
    write_env(on_trial());
    // The first write to the environment device fails with EIO, so the save fails and the run
    // exits with status 2.
    sim.fail_nth(sim::Op::Write, 1, EIO, "/dev/mtd1");
    const ChildResult r = run_update({"--mark-good"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.ends_with("update: the trial could not be ended: the environment save failed\n")) << r.err;
    EXPECT_EQ(read_env_copy(0).vars, on_trial()) << "the copy in use keeps the trial";
}

// ---- -u and --test during a trial --------------------------------------------------------

class TrialRefusalTest : public CliTest {
protected:
    void build() {
        // Only the first four slots hold images; the last three are empty.
        build_package_of({pattern(3000, 1), pattern(5000, 2), pattern(9000, 3), pattern(100, 4), {}, {}, {}});
    }
};

TEST_F(TrialRefusalTest, UpdateIsRefusedBeforeAnythingIsWritten) {
    write_env(on_trial());
    build();
    std::vector<std::vector<std::uint8_t>> before;
    // Every device from mtd0 to mtd9 is copied whole, so any write anywhere shows up.
    for (int mtd = 0; mtd <= 9; ++mtd) before.push_back(sim.flash_copy(mtd, 0, sim.geometry(mtd).size));
    const ChildResult r = run_update({"-u", kPackage});
    // The refusal still exits with 0. It shows only in the log's -4 code and its text, while
    // standard output ends by naming fs2 and ker2 as current.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log_text(), "-4\nupdate ptb partition faild!\n");
    EXPECT_TRUE(r.out.ends_with("  current is fs2 \n  current is ker2 \n")) << r.out;
    EXPECT_EQ(r.err, "update ptb partition faild!\n");
    for (int mtd = 0; mtd <= 9; ++mtd) {
        EXPECT_TRUE(sim.flash_copy(mtd, 0, sim.geometry(mtd).size) == before[static_cast<std::size_t>(mtd)])
            << "mtd" << mtd;
    }
    EXPECT_EQ(sim.reboots(), 0);
}

TEST_F(TrialRefusalTest, CheckOnlySaysTheSame) {
    write_env(on_trial());
    build();
    const ChildResult r = run_update({"--test", kPackage});
    // --test exits with 1. It names the package path, the trial, and the two ways out of it.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "update: /dev/shm/updateFM.bin: bank 2 is on trial (2 starts left, falls back to bank 1); run update "
              "--mark-good on it first, or let it fall back\n");
}

// ---- --json-status -----------------------------------------------------------------------

TEST_F(CliTest, JsonStatusShowsTheTrial) {
    write_env(on_trial());
    ChildResult r = run_update({"--json-status"});
    EXPECT_EQ(r.status, 0);
    // All the trial variables are present and readable, so the trial is reported complete, with
    // its numbers.
    EXPECT_NE(r.out.find("  \"trial_starts\": 3,\n"
                         "  \"trial\": {\n"
                         "    \"bank\": 2,\n"
                         "    \"starts_left\": 2,\n"
                         "    \"fallback_bank\": 1,\n"
                         "    \"complete\": true\n"
                         "  },\n"
                         "  \"keys\": {\n"),
              std::string::npos)
        << r.out;
    // With no upfw_trial, no upfw_trial_starts and a left count that is not a number, each field
    // shows null or "unknown" and the trial is reported not complete.
    write_env({{"bootargs", kBootargsFs2}, {"bootcmd", kBootcmdKer2}, {"upfw_trial_left", "x"}});
    r = run_update({"--json-status"});
    EXPECT_NE(r.out.find("  \"trial_starts\": null,\n"
                         "  \"trial\": {\n"
                         "    \"bank\": \"unknown\",\n"
                         "    \"starts_left\": null,\n"
                         "    \"fallback_bank\": \"unknown\",\n"
                         "    \"complete\": false\n"
                         "  },\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace upfw::test
