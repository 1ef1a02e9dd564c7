// Option processing: what each option stores, what stops the scan, and the
// exit statuses the device's application relies on.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

// Each test starts from the kBank1Env environment, written by the fixture's write_env.
class OptionsTest : public CliTest {
protected:
    OptionsTest() { write_env(kBank1Env); }
};

// With no arguments the program exits 0 without output and without creating the result log.
TEST_F(OptionsTest, NoArgumentsPrintsNothingAndSucceeds) {
    const ChildResult r = run_update({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(sim.exists("/mnt/nand/upfw.log"));
}

TEST_F(OptionsTest, HelpAloneEndsWithStatusZero) {
    const ChildResult r = run_update({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "");
}

// -? is treated as an unknown option: help goes to standard output, the error line to standard
// error, and the status is 255.
TEST_F(OptionsTest, QuestionMarkIsRefusedWithHelp) {
    const ChildResult r = run_update({"-?"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "Error: Unknow option\n");
}

// Options before the unknown one have already taken effect (sn is ABC), while -C after it never
// runs, so bootargs keeps bank 1's value.
TEST_F(OptionsTest, UnknownOptionStopsLaterOptions) {
    const ChildResult r = run_update({"-N", "ABC", "--foo", "-C", "xyz"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "update: unrecognized option '--foo'\nError: Unknow option\n");
    EXPECT_EQ(env("sn"), "ABC");
    EXPECT_EQ(env("bootargs"), kBank1Env[0].second);
}

// A required argument missing at the end of the line is refused the same way, and bootState keeps
// the None it had.
TEST_F(OptionsTest, MissingArgumentIsRefused) {
    const ChildResult r = run_update({"--bootState"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "update: option '--bootState' requires an argument\nError: Unknow option\n");
    EXPECT_EQ(env("bootState"), "None");
}

// The = form, the short form and an abbreviation with a separate value all reach the same option,
// and the value 1 stores Done.
TEST_F(OptionsTest, BootStateLongAndShortForms) {
    for (const auto& args : {std::vector<std::string>{"--bootState=1"}, std::vector<std::string>{"-B", "1"},
                             std::vector<std::string>{"--bootS", "1"}}) {
        // The environment is rewritten on each pass, so a value stored by the previous pass cannot
        // make this one pass.
        write_env(kBank1Env);
        const ChildResult r = run_update(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(env("bootState"), "Done") << args[0];
    }
}

// One setter case: the arguments, the environment variable they change and the exact text it must
// hold afterwards.
struct StoredCase {
    const char* title;
    std::vector<std::string> args;
    std::string variable;
    std::string value;
};

// Derives from OptionsTest, so each case starts from the bank 1 environment.
class StoredValueTest : public OptionsTest, public ::testing::WithParamInterface<StoredCase> {};

// The test expects status 0 with empty standard error, then compares the stored text exactly;
// r.err is printed on failure to show the refusal.
TEST_P(StoredValueTest, SettingOptionStoresItsValue) {
    const StoredCase& c = GetParam();
    const ChildResult r = run_update(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(env(c.variable), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Options, StoredValueTest,
    ::testing::Values(
        StoredCase{.title = "delay_300_kept_in_a_byte", .args = {"-D", "300"}, .variable = "bootdelay", .value = "44"},
        StoredCase{.title = "delay_hex", .args = {"-D", "0x10"}, .variable = "bootdelay", .value = "16"},
        StoredCase{.title = "delay_octal_long_form", .args = {"--delay=010"}, .variable = "bootdelay", .value = "8"},
        StoredCase{.title = "delay_trailing_letters", .args = {"-D", "7abc"}, .variable = "bootdelay", .value = "7"},
        StoredCase{.title = "serial_32_characters", .args = {"-N", std::string(32, 'S')}, .variable = "sn",
                   .value = std::string(32, 'S')},
        StoredCase{.title = "serial_cut_at_32", .args = {"-N", std::string(32, 'S') + "EXTRAEXT"}, .variable = "sn",
                   .value = std::string(32, 'S')},
        StoredCase{.title = "boot_file_cut_at_32", .args = {"--pri_file", std::string(40, 'f')}, .variable = "bootfile",
                   .value = std::string(32, 'f')},
        StoredCase{.title = "boot_arguments", .args = {"-C", "console=ttyAMA0 ubi.mtd=fs1 rw"}, .variable = "bootargs",
                   .value = "console=ttyAMA0 ubi.mtd=fs1 rw"},
        StoredCase{.title = "server_ip", .args = {"--serverip", "10.0.0.1"}, .variable = "serverip",
                   .value = "10.0.0.1"},
        StoredCase{.title = "ethernet_mac", .args = {"-E", "00:11:22:33:44:55"}, .variable = "ethaddr",
                   .value = "00:11:22:33:44:55"},
        StoredCase{.title = "ethernet_ip", .args = {"--eth0_ip", "192.168.1.9"}, .variable = "ipaddr",
                   .value = "192.168.1.9"},
        StoredCase{.title = "ethernet_mask", .args = {"--eth0_mask", "255.255.255.0"}, .variable = "netmask",
                   .value = "255.255.255.0"},
        StoredCase{.title = "ethernet_gateway", .args = {"--eth0_gw", "192.168.1.1"}, .variable = "gateway",
                   .value = "192.168.1.1"},
        StoredCase{.title = "wifi_mac", .args = {"-W", "66:77:88:99:aa:bb"}, .variable = "wifimac",
                   .value = "66:77:88:99:aa:bb"},
        StoredCase{.title = "wifi_ip", .args = {"--wifi0_ip", "10.1.1.2"}, .variable = "wifiip", .value = "10.1.1.2"},
        StoredCase{.title = "wifi_mask", .args = {"--wifi0_mask", "255.0.0.0"}, .variable = "wifinm",
                   .value = "255.0.0.0"},
        StoredCase{.title = "wifi_gateway", .args = {"--wifi0_gw", "10.1.1.1"}, .variable = "wifigw",
                   .value = "10.1.1.1"},
        StoredCase{.title = "boot_loader_version", .args = {"--uboot_ver", "9.1.2.3"}, .variable = "uboot",
                   .value = "name:uboot\tver:0x09010203\tsize:65536\tdate:0x07e70101 "}),
    ByTitle{});

// These three options are accepted but store nothing: both environment copies, compared byte for
// byte over 2 * kEnvCopySize from the start of kEnvMtd, are unchanged.
TEST_F(OptionsTest, OptionsWithoutStorageChangeNothing) {
    const auto before = sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize);
    const ChildResult r = run_update({"--auto_boot", "1", "--auto_dl", "1", "--pri_addr", "0x82000000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize), before);
}

// Reports read the partition records; a boot loader record without a minor
// version is completed from the "ver" text for the listing only: reading
// again and again writes nothing.
struct ReportCase {
    const char* title;
    std::string uboot;  // the stored record, empty: none
};

// Makes a failing case print only its title instead of its fields.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.title; }

// Derives from CliTest, not OptionsTest, because each case writes its own environment.
class RepeatedReportTest : public CliTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(RepeatedReportTest, ReportsAndListingsEraseNothing) {
    const ReportCase& c = GetParam();
    EnvVars vars = {kBank1Env[0], kBank1Env[1], {"ver", "U-Boot 2010.06 (Jan 01 2019) 73.1.0.3 hi3536c"}};
    if (!c.uboot.empty()) vars.emplace_back("uboot", c.uboot);
    write_env(vars);

    // Flash contents and the operation count are taken after setup, so only the runs below are
    // measured.
    const auto stored = sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize);
    const int ops = sim.flash_ops();
    ChildResult r = run_update({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Whatever record is stored, or none, the listing shows 73.1.0.3.
    EXPECT_NE(r.out.find("uboot:\n\tversion = 73.1.0.3\n"), std::string::npos) << r.out;
    // Four more reports alternate --version and --show, so any write left pending by an earlier
    // listing would show up in a later run.
    for (const char* option : {"--version", "--show", "--version", "--show"}) {
        r = run_update({option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.err, "") << option;
    }
    // The test expects no flash operation at all, identical environment bytes, and no flash_erase
    // among the commands the simulator recorded.
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_EQ(sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize), stored);
    for (const std::string& command : sim.commands()) EXPECT_EQ(command.find("flash_erase"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RepeatedReportTest,
    ::testing::Values(
        ReportCase{.title = "RecordAlreadyCompleted", .uboot = "name:uboot\tver:0x49010003\tsize:0\tdate:0x00000000 "},
        ReportCase{.title = "RecordWithoutMinorVersion",
                   .uboot = "name:uboot\tver:0x49010000\tsize:0\tdate:0x00000000 "},
        ReportCase{.title = "NoRecord", .uboot = ""}),
    ByTitle{});

// A bank argument that is not a number still switches, here from bank 1 to bank 2, where the ker2
// and fs2 records are present: bootargs and bootcmd are rewritten to name fs2 and ker2, then the
// program sleeps 3000000 microseconds, that is 3 seconds, and reboots once.
TEST_F(OptionsTest, NonNumericBankSwapsAndReboots) {
    EnvVars vars = kBank1Env;
    vars.emplace_back("ker2", "name:ker2\tver:0x49010005\tsize:6144\tdate:0x07e80111 ");
    vars.emplace_back("fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 ");
    write_env(vars);
    const ChildResult r = run_update({"-S", "abc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\tFilesys will switch to fs2 after reboot!\n");
    EXPECT_EQ(env("bootargs"), "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs");
    EXPECT_EQ(env("bootcmd"), "nand read 0x82000000 ker2 0x400000; bootm 0x82000000");
    EXPECT_EQ(sim.reboots(), 1);
    EXPECT_EQ(sim.slept_us(), 3000000u);
}

// With no ker name in bootcmd the switch stops: status 255 with help, and no sleep or reboot.
TEST_F(OptionsTest, FailedBankSwitchDoesNotRebootAndFails) {
    write_env({{"bootargs", "ubi.mtd=fs1"}, {"bootcmd", "bootm"}});
    const ChildResult r = run_update({"-S", "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "Can't find kernel partition!\nswitch system faild.\n");
    EXPECT_EQ(sim.reboots(), 0);
    EXPECT_EQ(sim.slept_us(), 0u);
}

TEST_F(OptionsTest, ASwitchToABankThatHoldsNoCompleteImageFailsWithoutReboot) {
    // Bank 2's kernel was written, its file system was not (a failed update).
    EnvVars vars = kBank1Env;
    vars.emplace_back("ker2", "name:ker2\tver:0x49010005\tsize:6144\tdate:0x07e80111 ");
    vars.emplace_back("fs2", "name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 ");
    write_env(vars);
    const auto before = sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize);
    // The test runs twice: the detailed reason is written only when standard error is a terminal,
    // the summary line always, and the environment snapshot must match after each run.
    for (bool terminal : {false, true}) {
        sim.set_stderr_terminal(terminal);
        const ChildResult r = run_update({"-S", "2"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kHelp);
        EXPECT_EQ(r.err, std::string(terminal ? "bank 2 is not bootable: fs2 was left incomplete by an update\n" : "") +
                             "switch system faild.\n");
        EXPECT_EQ(sim.reboots(), 0);
        EXPECT_EQ(sim.slept_us(), 0u);
        EXPECT_EQ(sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize), before);
    }
}

// A malformed version is refused with its hint on standard output before the help, and the stored
// record stays kBank1Env[3]'s text; the status is 255 even though -D 3 is applied.
TEST_F(OptionsTest, MalformedBootLoaderVersionIsRefusedAndKeepsTheRecord) {
    const ChildResult r = run_update({"--uboot_ver", "abc", "-D", "3"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "uboot version format invalid, eg: xx.xx.xx.xx\n" + kHelp);
    EXPECT_EQ(r.err, "update uboot version faild.\n");
    EXPECT_EQ(env("uboot"), kBank1Env[3].second);
    EXPECT_EQ(env("bootdelay"), "3");  // later options still run
}

// Three consecutive opens of /dev/mtd1 fail with EIO; r.err is searched rather than matched, since
// other error lines may come before the setter's.
TEST_F(OptionsTest, SetterFailureOnUnwritableFlashReportsEachOption) {
    sim.fail_nth(sim::Op::Open, 1, EIO, "/dev/mtd1");
    sim.fail_nth(sim::Op::Open, 2, EIO, "/dev/mtd1");
    sim.fail_nth(sim::Op::Open, 3, EIO, "/dev/mtd1");
    const ChildResult r = run_update({"-N", "X"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    // The load failed, so the store refuses every change.
    EXPECT_NE(r.err.find("update sn faild.\n"), std::string::npos) << r.err;
    EXPECT_EQ(env("sn"), "<absent>");
}

// "/dev/shm/" is 9 characters, so the path is 128 characters long and is refused with status 255.
TEST_F(OptionsTest, OverlongPackagePathIsRefused) {
    const ChildResult r = run_update({"-l", "/dev/shm/" + std::string(119, 'p')});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "package path too long\n");
}

// The word after a.bin is dropped without error; the listing names /dev/shm/updateFM.bin, which is
// absent in the simulator, so it fails with 255.
TEST_F(OptionsTest, ExtraWordsAreIgnored) {
    const ChildResult r = run_update({"-l", "a.bin", "b.bin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "List upfw /dev/shm/updateFM.bin infomation.\n");
    EXPECT_EQ(r.err,
              "open output imager: No such file or directory\n"
              "List upfw /dev/shm/updateFM.bin infomation failed!\n");
}

// The options the help does not list are reached through their
// abbreviations too, by getopt_long's rules: "--j..." and "--pro..." were
// unknown options before and now name them; "--pr" stays ambiguous.
TEST_F(OptionsTest, AbbreviationsOfJsonStatusPrintTheStatus) {
    // The full name must succeed and begin with a JSON object; the ASSERTs stop the test here,
    // since comparing the abbreviations' output would mean nothing otherwise.
    const ChildResult full = run_update({"--json-status"});
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(full.out.rfind("{\n", 0), 0u) << full.out;
    for (const char* abbreviation : {"--j", "--json"}) {
        const ChildResult r = run_update({abbreviation});
        EXPECT_EQ(r.status, 0) << abbreviation;
        EXPECT_EQ(r.out, full.out) << abbreviation;
        EXPECT_EQ(r.err, "") << abbreviation;
    }
}

// One abbreviation case: the arguments and the exact standard error expected.
struct AbbreviationRow {
    const char* title;
    std::vector<std::string> args;
    std::string err;
};

class ProgressFdAbbreviation : public OptionsTest, public ::testing::WithParamInterface<AbbreviationRow> {};

// A descriptor that is not open is refused by --progress-fd's own check:
// the abbreviation reached that option.
TEST_P(ProgressFdAbbreviation, IsTheOptionItAbbreviates) {
    const ChildResult r = run_update(GetParam().args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, GetParam().err);
}

// 987 is a descriptor that is not open. --pr matches --pri_addr, --pri_file and --progress-fd, so
// getopt_long lists all three and the scan stops as it does for any unknown option.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProgressFdAbbreviation,
    ::testing::Values(
        AbbreviationRow{"ProWithValue", {"--pro=987"}, "progress-fd: descriptor 987: Bad file descriptor\n"},
        AbbreviationRow{"ProgressFWithSeparateValue", {"--progress-f", "987"},
                        "progress-fd: descriptor 987: Bad file descriptor\n"},
        AbbreviationRow{"PrStaysAmbiguous", {"--pr=987"},
                        "update: option '--pr=987' is ambiguous; possibilities: '--pri_addr' '--pri_file' "
                        "'--progress-fd'\nError: Unknow option\n"}),
    ByTitle{});

}  // namespace
}  // namespace upfw::test
