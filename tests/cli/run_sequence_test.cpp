// The fixed order of the package actions, the result log they leave and the
// exit statuses, with packages made by the project's own builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "cli/cli_fixture.h"
#include "package/package_builder.h"
#include "support/capture.h"

namespace upfw::test {
namespace {


std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RunSequenceTest : public CliTest {
protected:
    RunSequenceTest() { write_env(kBank1Env); }

    // Builds a package from the given slot images (empty = slot left out).
    void build(const std::array<std::vector<std::uint8_t>, 7>& images) {
        std::array<std::string, 7> paths;
        std::array<std::string_view, 7> inputs;
        for (std::size_t i = 0; i < 7; ++i) {
            if (images[i].empty()) continue;
            paths[i] = "/build/slot" + std::to_string(i);
            sim.write_file(paths[i], images[i]);
            inputs[i] = paths[i];
        }
        sim.make_dir("/build");
        const Output o = capture([&] { ASSERT_EQ(build_package(inputs, kPackage), 0); });
        (void)o;
    }
    void build_full() {
        build({pattern(3000, 1), pattern(5000, 2), pattern(9000, 3), pattern(100, 4), pattern(1000, 5),
               pattern(3000, 6), {}});
    }
};

TEST_F(RunSequenceTest, HelpThenUpdate) {
    build_full();
    const ChildResult r = run_update({"--help", "-u", kPackage});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, kHelp.size()), kHelp);
    EXPECT_NE(r.out.find("Begin update /dev/shm/updateFM.bin \n"), std::string::npos);
    EXPECT_EQ(r.err, "update success!\n");
    EXPECT_EQ(log_text(), "0\nupdate success!\n");
}

TEST_F(RunSequenceTest, OemFlagSkipsTheCheckAndAnalysisChecksOnce) {
    build_full();
    ChildResult r = run_update({"-e", "-u", kPackage});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, "version = 9.0.19\n"), 0u);
    EXPECT_EQ(count(r.out, "Analysis image /dev/shm/updateFM.bin \n"), 1u);
    EXPECT_EQ(log_text(), "0\nupdate success!\n");
    EXPECT_TRUE(sim.exists("/dev/shm/update"));

    sim.remove("/dev/shm/update");
    r = run_update({"-a", "-u", kPackage});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, "version = 9.0.19\n"), 1u);
    const auto check = r.out.find("version = 9.0.19\n");
    const auto extract = r.out.find("Analysis image /dev/shm/updateFM.bin \n");
    const auto update = r.out.find("Begin update /dev/shm/updateFM.bin \n");
    EXPECT_LT(check, extract);
    EXPECT_LT(extract, update);
    EXPECT_NE(update, std::string::npos);
    EXPECT_TRUE(sim.exists("/dev/shm/update"));
}

// The policy's note for the application: -u leaves it once its plan is
// accepted, before the first erase; with -a as well it is left once, by the
// extraction's check.
TEST_F(RunSequenceTest, TheNoteForTheApplicationIsLeftOnceAndBeforeTheFirstErase) {
    build_full();
    const std::string touch = "touch /mnt/nand/updb.cfg";
    for (const bool extract : {false, true}) {
        write_env(kBank1Env);  // running 0.x again: the note is due
        sim.remove("/mnt/nand/updb.cfg");
        sim.clear_commands();
        const ChildResult r = run_update(extract ? std::vector<std::string>{"-a", "-u", kPackage}
                                                 : std::vector<std::string>{"-u", kPackage});
        EXPECT_EQ(r.err, "update success!\n");
        const auto commands = sim.commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), touch), 1) << extract;
        const auto first_erase = std::find_if(commands.begin(), commands.end(),
                                              [](const std::string& c) { return c.starts_with("/usr/sbin/flash_erase"); });
        EXPECT_LT(std::find(commands.begin(), commands.end(), touch), first_erase) << extract;
        EXPECT_TRUE(sim.exists("/mnt/nand/updb.cfg"));
    }
}

TEST_F(RunSequenceTest, ListingFailureEndsBeforeExtraction) {
    build_full();
    sim.fail_nth(sim::Op::Fstat, 1, EIO, kPackage);
    const ChildResult r = run_update({"-l", "-a", kPackage});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("version = 9.0.19\n"), std::string::npos);  // the check passed
    EXPECT_EQ(r.out.find("Analysis image"), std::string::npos);
    EXPECT_EQ(r.err,
              "fstat output imager: Input/output error\n"
              "List upfw /dev/shm/updateFM.bin infomation failed!\n");
    EXPECT_FALSE(sim.exists("/dev/shm/update"));
}

TEST_F(RunSequenceTest, FailedUpdateExitsZeroWithItsCodeInTheLog) {
    build({pattern(3000, 1), pattern(5000, 2), {}, {}, {}, {}, {}});
    const auto fs2_before = sim.flash_copy(6, 0, 4096);
    const ChildResult r = run_update({"-e", "-u", kPackage});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log_text(), "-9\nupdate filesys partition faild!\n");
    const std::string tail = "No filesys image!\nupdate filesys partition faild!\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(sim.flash_copy(6, 0, 4096), fs2_before);
    EXPECT_EQ(env("bootargs"), kBank1Env[0].second);
}

TEST_F(RunSequenceTest, RefusedPackageExits242WhateverTheAction) {
    build_full();
    // Without a boot loader record the device's platform byte is 0.
    const EnvVars no_uboot = {kBank1Env[0], kBank1Env[1]};
    for (const auto& args : {std::vector<std::string>{"-a", kPackage}, std::vector<std::string>{"-u", kPackage},
                             std::vector<std::string>{"-a", "-u", kPackage}}) {
        write_env(no_uboot);
        const ChildResult r = run_update(args);
        EXPECT_EQ(r.status, 242) << args[0];
        EXPECT_EQ(r.out, "version = 9.0.19\nplatform dismatch !\n") << args[0];
        EXPECT_EQ(r.err, "firmware mismatch!\n") << args[0];
        EXPECT_EQ(log_text(), "-14\nfirmware mismatch!\n") << args[0];
        EXPECT_FALSE(sim.exists("/dev/shm/update"));
    }
}

TEST_F(RunSequenceTest, FailedExtractionIsLoggedAndEndsTheRun) {
    const ChildResult r = run_update({"-e", "-u", kPackage});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out,
              "Analysis image /dev/shm/updateFM.bin \n"
              "==============name /dev/shm/updateFM.bin=\n");
    EXPECT_EQ(r.err,
              "open output imager: No such file or directory\n"
              "Analysis /dev/shm/updateFM.bin faild!\n");
    EXPECT_EQ(log_text(), "-1\nAnalysis /dev/shm/updateFM.bin faild!\n");
}

}  // namespace
}  // namespace upfw::test

namespace upfw::test {
namespace {

// The kernel's partition list is read once for an update's plan: the MTD
// devices and the running bank come from the same text, so a second read
// that would fail (or differ) cannot hide the running bank.
TEST_F(CliTest, TheUpdateReadsThePartitionListOnce) {
    write_env(kBank1Env);
    build_package_of({pattern(3000, 1), pattern(5000, 2), pattern(9000, 3), {}, {}, {}, {}});
    sim.attach_ubi(0, 6);  // UBI runs on fs2 (mtd6): bank 2, which -u would write
    sim.fail_nth(sim::Op::Open, 2, EIO, "/proc/mtd");
    const auto fs2_before = sim.flash_copy(6, 0, 0x10000);

    const ChildResult r = run_update({"-u", kPackage});

    EXPECT_EQ(log_text(), "-4\nupdate ptb partition faild!\n") << r.err;
    EXPECT_EQ(sim.flash_copy(6, 0, 0x10000), fs2_before);
}

}  // namespace
}  // namespace upfw::test
