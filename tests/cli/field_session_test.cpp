// What a field engineer does at the serial console: build a package, list
// it, update, look at the device, switch back.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "cli/cli_fixture.h"
#include "package/package_builder.h"
#include "support/capture.h"

namespace upfw::test {
namespace {

constexpr int kKer2 = 4;
constexpr int kFs2 = 6;
constexpr int kUboot = 0;

std::vector<std::uint8_t> padded(std::vector<std::uint8_t> image) {
    image.resize((image.size() + 2047) / 2048 * 2048, 0xFF);
    return image;
}

TEST_F(CliTest, FieldEngineerSession) {
    // Bank 1 holds the images its records describe (a 7.x file system, so the
    // update to 9.x leaves the marker); bank 2 was never written.
    EnvVars bank1 = kBank1Env;
    bank1.emplace_back("ker1", "name:ker1\tver:0x49010004\tsize:4096\tdate:0x07e70101 ");
    bank1.emplace_back("fs1", "name:fs1\tver:0x49070012\tsize:8192\tdate:0x07e70101 ");
    write_env(bank1);
    const auto bld = pattern(3000, 0x11), ker = pattern(5000, 0x22), fs = pattern(9000, 0x33);
    const auto cmd = pattern(100, 0x44), jpg = pattern(1000, 0x55), bld2 = pattern(3000, 0x66);
    const std::array<std::pair<const char*, const std::vector<std::uint8_t>*>, 6> inputs{{
        {"/build/uboot_512M", &bld}, {"/build/uImage", &ker}, {"/build/ubifs", &fs},
        {"/build/update", &cmd}, {"/build/boot.jpg", &jpg}, {"/build/uboot_1024M", &bld2},
    }};
    std::array<std::string_view, 7> paths{};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        sim.write_file(inputs[i].first, *inputs[i].second);
        paths[i] = inputs[i].first;
    }
    const Output built = capture([&] { ASSERT_EQ(build_package(paths, kPackage), 0); });
    EXPECT_EQ(built.err, "");

    // 1. List the package.
    ChildResult r = run_update({"-l", kPackage});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 57), "List upfw /dev/shm/updateFM.bin infomation.\nImage info: \n");
    EXPECT_NE(r.out.find("fs: \noffset  = 0x00003000\nsize    = 10 K\naddr    = 0x00000000\n"
                         "flag    = 0x00000001\ndate    = 2024/1/17\n"),
              std::string::npos)
        << r.out;

    // 2. Update: kernel and file system into bank 2, boot loader newer, logo
    //    of another version; the switch is stored last.
    sim.clear_commands();
    r = run_update({"-u", kPackage});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "update success!\n");
    EXPECT_EQ(log_text(), "0\nupdate success!\n");
    EXPECT_EQ(sim.flash_copy(kKer2, 0, 6144), padded(ker));
    EXPECT_EQ(sim.flash_copy(kFs2, 0, 10240), padded(fs));
    EXPECT_EQ(sim.flash_copy(kUboot, 0, 4096), padded(bld));
    EXPECT_EQ(env("bootargs"), "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs");
    EXPECT_EQ(env("bootcmd"), "nand read 0x82000000 ker2 0x400000; bootm 0x82000000");
    EXPECT_EQ(env("ker2"), "name:ker2\tver:0x49010005\tsize:6144\tdate:0x07e80111 ");
    EXPECT_EQ(env("fs2"), "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 ");
    EXPECT_EQ(env("uboot"), "name:uboot\tver:0x4901000a\tsize:4096\tdate:0x07e80111 ");
    EXPECT_TRUE(sim.exists("/mnt/nand/updb.cfg"));
    const auto commands = sim.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "/usr/sbin/flash_erase /dev/mtd4 0 0"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "/usr/sbin/flash_erase /dev/mtd6 0 0"), commands.end());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "echo 3 > /proc/sys/vm/drop_caches"),
              std::count(commands.begin(), commands.end(), "sync"));

    // 3. Show: the new bank is the current one; the MTD list comes in order.
    r = run_update({"--show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 33), "Vantorell update version: 1.0.1 \n");
    EXPECT_NE(r.out.find("ker2:(current)\n\tversion = 73.1.0.5\n\tsize    = 0x00001800 (6 K)\n"
                         "\tdate    = 2024/1/17\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("fs2:(current)\n"), std::string::npos);
    const auto details = r.out.find("\nMore details:\n\nMtd information: \n");
    const auto list = r.out.find("dev:    size   erasesize  name\n");
    const auto vars = r.out.find("bootcmd=nand read 0x82000000 ker2");
    ASSERT_NE(details, std::string::npos);
    EXPECT_LT(details, list);
    EXPECT_LT(list, vars);

    // 4. Switch back to the other bank; the device reboots into it.
    r = run_update({"-S", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\tFilesys will switch to fs1 after reboot!\n");
    EXPECT_EQ(env("bootargs"), kBank1Env[0].second);
    EXPECT_EQ(env("bootcmd"), kBank1Env[1].second);
    EXPECT_EQ(sim.reboots(), 1);
    // The records of the written images stay.
    EXPECT_EQ(env("ker2"), "name:ker2\tver:0x49010005\tsize:6144\tdate:0x07e80111 ");
}

}  // namespace
}  // namespace upfw::test
