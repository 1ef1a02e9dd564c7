// Option processing: what each option stores, what stops the scan, and the
// exit statuses the device's application relies on.
#include <gtest/gtest.h>

#include "cli/cli_fixture.h"

namespace upfw::test {
namespace {

class OptionsTest : public CliTest {
protected:
    OptionsTest() { write_env(kBank1Env); }
};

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

TEST_F(OptionsTest, QuestionMarkIsRefusedWithHelp) {
    const ChildResult r = run_update({"-?"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "Error: Unknow option\n");
}

TEST_F(OptionsTest, UnknownOptionStopsLaterOptions) {
    const ChildResult r = run_update({"-N", "ABC", "--foo", "-C", "xyz"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "update: unrecognized option '--foo'\nError: Unknow option\n");
    EXPECT_EQ(env("sn"), "ABC");
    EXPECT_EQ(env("bootargs"), kBank1Env[0].second);
}

TEST_F(OptionsTest, MissingArgumentIsRefused) {
    const ChildResult r = run_update({"--bootState"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "update: option '--bootState' requires an argument\nError: Unknow option\n");
    EXPECT_EQ(env("bootState"), "None");
}

TEST_F(OptionsTest, BootStateLongAndShortForms) {
    for (const auto& args : {std::vector<std::string>{"--bootState=1"}, std::vector<std::string>{"-B", "1"},
                             std::vector<std::string>{"--bootS", "1"}}) {
        write_env(kBank1Env);
        const ChildResult r = run_update(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(env("bootState"), "Done") << args[0];
    }
}

struct StoredCase {
    std::vector<std::string> args;
    std::string variable;
    std::string value;
};

class StoredValueTest : public OptionsTest, public ::testing::WithParamInterface<StoredCase> {};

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
        StoredCase{{"-D", "300"}, "bootdelay", "44"}, StoredCase{{"-D", "0x10"}, "bootdelay", "16"},
        StoredCase{{"--delay=010"}, "bootdelay", "8"}, StoredCase{{"-D", "7abc"}, "bootdelay", "7"},
        StoredCase{{"-N", std::string(32, 'S')}, "sn", std::string(32, 'S')},
        StoredCase{{"-N", std::string(32, 'S') + "EXTRAEXT"}, "sn", std::string(32, 'S')},
        StoredCase{{"--pri_file", std::string(40, 'f')}, "bootfile", std::string(32, 'f')},
        StoredCase{{"-C", "console=ttyAMA0 ubi.mtd=fs2"}, "bootargs", "console=ttyAMA0 ubi.mtd=fs2"},
        StoredCase{{"--serverip", "10.0.0.1"}, "serverip", "10.0.0.1"},
        StoredCase{{"-E", "00:11:22:33:44:55"}, "ethaddr", "00:11:22:33:44:55"},
        StoredCase{{"--eth0_ip", "192.168.1.9"}, "ipaddr", "192.168.1.9"},
        StoredCase{{"--eth0_mask", "255.255.255.0"}, "netmask", "255.255.255.0"},
        StoredCase{{"--eth0_gw", "192.168.1.1"}, "gateway", "192.168.1.1"},
        StoredCase{{"-W", "66:77:88:99:aa:bb"}, "wifimac", "66:77:88:99:aa:bb"},
        StoredCase{{"--wifi0_ip", "10.1.1.2"}, "wifiip", "10.1.1.2"},
        StoredCase{{"--wifi0_mask", "255.0.0.0"}, "wifinm", "255.0.0.0"},
        StoredCase{{"--wifi0_gw", "10.1.1.1"}, "wifigw", "10.1.1.1"},
        StoredCase{{"--uboot_ver", "9.1.2.3"}, "uboot", "name:uboot\tver:0x09010203\tsize:65536\tdate:0x07e70101 "}));

TEST_F(OptionsTest, OptionsWithoutStorageChangeNothing) {
    const auto before = sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize);
    const ChildResult r = run_update({"--auto_boot", "1", "--auto_dl", "1", "--pri_addr", "0x82000000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize), before);
}

TEST_F(OptionsTest, NonNumericBankSwapsAndReboots) {
    const ChildResult r = run_update({"-S", "abc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\tFilesys will switch to fs2 after reboot!\n");
    EXPECT_EQ(env("bootargs"), "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs");
    EXPECT_EQ(env("bootcmd"), "nand read 0x82000000 ker2 0x400000; bootm 0x82000000");
    EXPECT_EQ(sim.reboots(), 1);
    EXPECT_EQ(sim.slept_us(), 3000000u);
}

TEST_F(OptionsTest, FailedBankSwitchDoesNotRebootAndFails) {
    write_env({{"bootargs", "ubi.mtd=fs1"}, {"bootcmd", "bootm"}});
    const ChildResult r = run_update({"-S", "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "Can't find kernel partition!\nswitch system faild.\n");
    EXPECT_EQ(sim.reboots(), 0);
    EXPECT_EQ(sim.slept_us(), 0u);
}

TEST_F(OptionsTest, MalformedBootLoaderVersionIsRefusedAndKeepsTheRecord) {
    const ChildResult r = run_update({"--uboot_ver", "abc", "-D", "3"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "uboot version format invalid, eg: xx.xx.xx.xx\n" + kHelp);
    EXPECT_EQ(r.err, "update uboot version faild.\n");
    EXPECT_EQ(env("uboot"), kBank1Env[3].second);
    EXPECT_EQ(env("bootdelay"), "3");  // later options still run
}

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

TEST_F(OptionsTest, OverlongPackagePathIsRefused) {
    const ChildResult r = run_update({"-l", "/dev/shm/" + std::string(119, 'p')});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "package path too long\n");
}

TEST_F(OptionsTest, ExtraWordsAreIgnored) {
    const ChildResult r = run_update({"-l", "a.bin", "b.bin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "List upfw /dev/shm/updateFM.bin infomation.\n");
    EXPECT_EQ(r.err,
              "open output imager: No such file or directory\n"
              "List upfw /dev/shm/updateFM.bin infomation failed!\n");
}

}  // namespace
}  // namespace upfw::test
