// update --test: the checks of -u without any change to the device, and the
// one-line hints a person at a terminal gets before the usual messages.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "cli/cli_fixture.h"
#include "package/package_builder.h"
#include "support/capture.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

// Fixture shared by the --test checks and the terminal hints; every test reads the flash, the log
// and the marker file through the simulator before and after a run.
class CheckOnlyTest : public CliTest {
protected:
    // Every test starts from the bank 1 environment, so the device runs bank 1 and -u aims at bank
    // 2; the refusal rows that mix the boot texts or the kernel command line change this
    // afterwards.
    CheckOnlyTest() { write_env(kBank1Env); }

    // Six images with distinct patterns and an empty seventh, written to the package path as one
    // complete package that passes every check of -u.
    void build_full() {
        const std::array<std::vector<std::uint8_t>, 7> images{pattern(3000, 1), pattern(5000, 2), pattern(9000, 3),
                                                              pattern(100, 4),  pattern(1000, 5), pattern(3000, 6),
                                                              {}};
        build_package_of(images);
    }

    // Everything --test must leave alone.
    struct DeviceState {
        // One full copy of each of mtd0 through mtd9, taken at the moment of the call.
        std::vector<std::vector<std::uint8_t>> flash;
        std::string log;
        // Whether /mnt/nand/updb.cfg exists, the marker that -u may leave for the application.
        bool marker;
    };
    DeviceState device_state() {
        DeviceState s;
        // All ten partitions are copied whole, the environment's included, so a changed record
        // counts as a change just as a written image does.
        for (int mtd = 0; mtd <= 9; ++mtd) s.flash.push_back(sim.flash_copy(mtd, 0, sim.geometry(mtd).size));
        s.log = log_text();
        s.marker = sim.exists("/mnt/nand/updb.cfg");
        return s;
    }
    // Compares flash byte for byte, the log text and the marker with an earlier state, and
    // requires that no reboot was requested; EXPECT_TRUE keeps a mismatch report to the mtd number
    // instead of printing both vectors.
    void expect_unchanged(const DeviceState& before) {
        const DeviceState after = device_state();
        for (std::size_t mtd = 0; mtd < before.flash.size(); ++mtd) {
            EXPECT_TRUE(after.flash[mtd] == before.flash[mtd]) << "mtd" << mtd << " changed";
        }
        EXPECT_EQ(after.log, before.log);
        EXPECT_EQ(after.marker, before.marker);
        EXPECT_EQ(sim.reboots(), 0);
    }
};

// A valid package: exit 0, nothing on either stream, nothing changed on the device.
TEST_F(CheckOnlyTest, GoodPackageExitsZeroAndChangesNothing) {
    build_full();
    const DeviceState before = device_state();
    const ChildResult r = run_update({"--test", kPackage});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_unchanged(before);
    // expect_unchanged only shows that the log equals what it was before; this also shows that
    // --test never creates one.
    EXPECT_EQ(log_text(), "<no log>");
    // No file system record: the running one counts as 0.x, so -u would
    // leave the marker for the application; --test does not.
    for (const std::string& c : sim.commands()) EXPECT_EQ(c.find("touch"), std::string::npos) << c;
}

// One refusal case: how the package or device is damaged and the exact standard error expected.
struct RefusalRow {
    const char* title;
    // 0: none, 1: flip a byte of the kernel image, 2: text file, 3: no file, 4: no boot loader record,
    // 5: the kernel runs from the bank -u would write, 6: bootargs on fs1 and
    // bootcmd on ker2 with bank 1 marked incomplete, 7: the same with ker1 erased,
    // 8: a kernel image one page larger than ker2
    int damage;
    // The whole standard error, one line ending in a newline; standard output must stay empty in
    // every row.
    std::string err;
};

class CheckOnlyRefusal : public CheckOnlyTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(CheckOnlyRefusal, ExitsOneWithTheReason) {
    const RefusalRow& row = GetParam();
    // Case 3 leaves the package path empty, and case 8 builds its own package below.
    if (row.damage != 3 && row.damage != 8) build_full();
    if (row.damage == 8) {
        // The kernel is 1024 * 1024 + 2048 = 1050624 bytes, one page more than ker2 holds, which
        // is the size the refusal message names.
        build_package_of({pattern(3000, 1), pattern(1024 * 1024 + 2048, 2), pattern(9000, 3), pattern(100, 4),
                          pattern(1000, 5), pattern(3000, 6), {}});
    }
    if (row.damage == 1) {
        auto bytes = *sim.read_file(kPackage);
        bytes[2048 + 3000 + 5000 + 17] ^= 0x40;
        sim.write_file(kPackage, bytes);
    }
    if (row.damage == 2) sim.write_file(kPackage, std::string(4096, 'x'));
    // Only the first two variables of the bank 1 environment remain, so the device has no boot
    // loader record to check the package's platform against.
    if (row.damage == 4) write_env({kBank1Env[0], kBank1Env[1]});
    // The running kernel names fs2, so bank 2 is the running bank and -u would write over it.
    if (row.damage == 5) sim.set_kernel_cmdline("console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw");
    if (row.damage == 6 || row.damage == 7) {
        EnvVars mixed = kBank1Env;
        for (auto& [name, value] : mixed) {
            // bootcmd loads ker2 while bootargs keep naming fs1, so the texts point at different
            // banks.
            if (name == "bootcmd") value = "nand read 0x82000000 ker2 0x400000; bootm 0x82000000";
        }
        // The record an update stores before it erases a bank: version 0, size 0.
        if (row.damage == 6) mixed.push_back({"ker1", "name:ker1\tver:0x00000000\tsize:0\tdate:0x00000000 "});
        write_env(mixed);
        // Erasing the first page of mtd3 leaves ker1 without an image, while its record stays as
        // it was.
        if (row.damage == 7) sim.program(3, 0, std::vector<std::uint8_t>(2048, 0xFF));
    }
    // Taken after the damage, so only what --test itself does is compared.
    const DeviceState before = device_state();
    const ChildResult r = run_update({"--test", kPackage});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    expect_unchanged(before);
}

// ByTitle names each instance after its row's title.
INSTANTIATE_TEST_SUITE_P(
    Rows, CheckOnlyRefusal,
    ::testing::Values(
        RefusalRow{.title = "BadCrc",
                   .damage = 1,
                   .err = "update: /dev/shm/updateFM.bin: image check failed: check_img_crc ker failed\n"},
        RefusalRow{.title = "TextFile",
                   .damage = 2,
                   .err = "update: /dev/shm/updateFM.bin: not an upgrade package\n"},
        RefusalRow{.title = "NoFile",
                   .damage = 3,
                   .err = "update: /dev/shm/updateFM.bin: cannot open package: No such file or directory\n"},
        RefusalRow{.title = "Incompatible",
                   .damage = 4,
                   .err = "update: /dev/shm/updateFM.bin: not accepted by this device: platform dismatch !\n"},
        RefusalRow{.title = "TargetIsTheRunningBank",
                   .damage = 5,
                   .err = "update: /dev/shm/updateFM.bin: bank 2 is running; restart into the new bank first\n"},
        RefusalRow{.title = "MixedTextsIntoAMarkedBank",
                   .damage = 6,
                   .err = "update: /dev/shm/updateFM.bin: bank 1 is not bootable: ker1 was left incomplete by an "
                          "update\n"},
        RefusalRow{.title = "MixedTextsIntoAnEmptyBank",
                   .damage = 7,
                   .err = "update: /dev/shm/updateFM.bin: bank 1 is not bootable: ker1 holds no image\n"},
        RefusalRow{.title = "KernelLargerThanItsPartition",
                   .damage = 8,
                   .err = "update: /dev/shm/updateFM.bin: image 1 (1050624 bytes) does not fit into ker2 (/dev/mtd4)\n"}),
    ByTitle{});

// What lies at the package path, and whether the environment can be read
// (one that reads back blank is no failure: the defaults stand in).
enum class HintSetup { Nothing, TextFile, PackageUnreadableEnvironment };

// One hint case: the arguments, whether standard error looks like a terminal, and the exact
// standard error expected.
struct HintRow {
    const char* title;
    bool terminal;
    std::vector<std::string> args;
    std::string err;
    // Nothing leaves the package path empty unless the arguments name another path.
    HintSetup setup = HintSetup::Nothing;
};

class TerminalHint : public CheckOnlyTest, public ::testing::WithParamInterface<HintRow> {};

TEST_P(TerminalHint, NamesTheCauseOnlyOnATerminal) {
    const HintRow& row = GetParam();
    if (row.setup == HintSetup::TextFile) sim.write_file(kPackage, std::string(4096, 'x'));
    // The package is valid, so the only cause left is the first open of /dev/mtd1 failing with
    // EACCES, which stops the environment from loading.
    if (row.setup == HintSetup::PackageUnreadableEnvironment) {
        build_full();
        sim.fail_nth(sim::Op::Open, 1, EACCES, "/dev/mtd1");
    }
    sim.set_stderr_terminal(row.terminal);
    // These rows run -u or another mode from the arguments, not --test, and only standard error is
    // compared; the exit status is left unchecked.
    const ChildResult r = run_update(row.args);
    EXPECT_EQ(r.err, row.err);
}

// Each terminal row holds the lines of its pipe row plus exactly one line that begins with
// "update:", which comes first except when the environment's own open error is printed before it.
INSTANTIATE_TEST_SUITE_P(
    Rows, TerminalHint,
    ::testing::Values(
        HintRow{.title = "MissingFileOnTerminal",
                .terminal = true,
                .args = {"-u", "/no/such/file"},
                .err = "update: cannot open package /no/such/file: No such file or directory\n"
                       "open output imager: No such file or directory\n"
                       "firmware mismatch!\n"},
        HintRow{.title = "MissingFileThroughPipe",
                .terminal = false,
                .args = {"-u", "/no/such/file"},
                .err = "open output imager: No such file or directory\n"
                       "firmware mismatch!\n"},
        HintRow{.title = "TextFileOnTerminal",
                .terminal = true,
                .args = {"-u", kPackage},
                .err = "update: not an upgrade package: /dev/shm/updateFM.bin\n"
                       "firmware mismatch!\n",
                .setup = HintSetup::TextFile},
        HintRow{.title = "TextFileThroughPipe",
                .terminal = false,
                .args = {"-u", kPackage},
                .err = "firmware mismatch!\n",
                .setup = HintSetup::TextFile},
        HintRow{.title = "UnreadableEnvironmentOnTerminal",
                .terminal = true,
                .args = {"-u", kPackage},
                .err = "Can't open /dev/mtd1: Permission denied\n"
                       "update: boot environment could not be loaded from /dev/mtd1; the package checks below may "
                       "fail for that\n"
                       "firmware mismatch!\n",
                .setup = HintSetup::PackageUnreadableEnvironment},
        HintRow{.title = "UnreadableEnvironmentThroughPipe",
                .terminal = false,
                .args = {"-u", kPackage},
                .err = "Can't open /dev/mtd1: Permission denied\n"
                       "firmware mismatch!\n",
                .setup = HintSetup::PackageUnreadableEnvironment}),
    ByTitle{});

}  // namespace
}  // namespace upfw::test
