/*
 * Checks that work done in a forked child through run_in_child reaches the same simulated device
 * the parent inspects, power cuts included, and then tests the helpers themselves. run_in_child
 * reports the child's exit status together with its captured stdout and stderr, and capture does
 * the same for a callable run in the current process. The env helpers build and parse a one-block
 * environment image: a 4-byte little-endian CRC-32 at the start, NUL-separated name=value text
 * after it and a flag byte in the last position. The fixture's write_env writes both copies of the
 * environment, each with its own flag.
 */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/capture.h"
#include "support/child.h"
#include "support/sim_fixture.h"

namespace upfw::test {
namespace {

class ForkTest : public SimTest {};

TEST_F(ForkTest, ChildChangesToTheDeviceAreVisibleInTheParent) {
    // Block 2 is marked bad before the fork, and the child marks offset 0x30000, which lands in
    // block 3 with 0x10000-byte blocks.
    sim.mark_bad(3, 2);
    // Flash operations are counted before the fork, so the check below can show that the child's
    // page write and bad-block mark add two.
    const int ops = sim.flash_ops();
    ChildResult r = run_in_child([] {
        sys::Fd fd(sys::open("/dev/mtd3", O_RDWR));
        std::vector<std::uint8_t> page(2048, 0x12);
        if (sys::pwrite(fd.get(), page.data(), page.size(), 0) != 2048) return 1;
        std::int64_t offset = 0x30000;
        if (sys::ioctl(fd.get(), MEMSETBADBLOCK, &offset) != 0) return 2;
        sys::Fd bus(sys::open("/dev/i2c-0", O_RDWR));
        (void)sys::ioctl(bus.get(), I2C_SLAVE, reinterpret_cast<void*>(0xA2));  // the write below checks
        // Address byte 3 followed by the data 0x33, which therefore lands at eeprom()[3].
        const std::uint8_t write[] = {3, 0x33};
        if (sys::write(bus.get(), write, 2) != 2) return 3;
        (void)sys::run("reboot");  // counted by the device
        sys::sleep_us(500);
        sys::Fd file(sys::open("/mnt/nand/upfw.log", O_WRONLY | O_CREAT, 0644));
        std::printf("child out\n");
        std::fprintf(stderr, "child err\n");
        // The returned 7 becomes the child's exit status.
        return 7;
    });
    EXPECT_EQ(7, r.status);
    EXPECT_EQ("child out\n", r.out);
    EXPECT_EQ("child err\n", r.err);
    EXPECT_EQ(0x12, sim.flash(3)[0]);
    EXPECT_TRUE(sim.is_bad(3, 2));
    EXPECT_TRUE(sim.is_bad(3, 3));
    EXPECT_EQ(0x33, sim.eeprom()[3]);
    EXPECT_EQ(1u, sim.eeprom_writes().size());
    EXPECT_EQ(std::vector<std::string>{"reboot"}, sim.commands());
    EXPECT_EQ(1, sim.reboots());
    EXPECT_EQ(500u, sim.slept_us());
    EXPECT_EQ(ops + 2, sim.flash_ops());
    EXPECT_TRUE(sim.exists("/mnt/nand/upfw.log"));
}

TEST_F(ForkTest, PowerCutInTheChildLeavesThePowerOff) {
    // Power goes off with the torn write skipped, so the child's page write fails and the flash
    // stays erased at 0xFF.
    sim.cut_power_after(1, sim::Tear::Skipped);
    ChildResult r = run_in_child([] {
        sys::Fd fd(sys::open("/dev/mtd3", O_RDWR));
        std::vector<std::uint8_t> page(2048, 0);
        return sys::pwrite(fd.get(), page.data(), page.size(), 0) < 0 ? 0 : 1;
    });
    EXPECT_EQ(0, r.status);
    // The power-off state set in the child persists in the parent until power_on.
    EXPECT_FALSE(sim.powered());
    EXPECT_EQ(0xFF, sim.flash(3)[0]);
    sim.power_on();
    EXPECT_TRUE(sim.powered());
}

TEST(RunInChild, ExitStatusesAndOutput) {
    ChildResult r = run_in_child([] {
        std::printf("partial line");
        std::cout << " and more";
        // std::exit still flushes buffered stdio text, so the line without a newline is captured.
        std::exit(242);
        return 0;
    });
    EXPECT_EQ(242, r.status);
    EXPECT_EQ("partial line and more", r.out);

    // Only the low eight bits of the returned value survive as the status, so 0x1FF becomes 0xFF.
    r = run_in_child([] { return 0x1FF; });
    EXPECT_EQ(0xFF, r.status);

    r = run_in_child([]() -> int {
        std::fputs("going", stderr);
        ::raise(SIGKILL);
        return 0;
    });
    // A child killed by a signal is reported as 128 plus the signal number, and the stderr text
    // written before the kill is kept.
    EXPECT_EQ(128 + SIGKILL, r.status);
    EXPECT_EQ("going", r.err);
}

TEST(Capture, CollectsBothStreamsInOrderAndRestoresThem) {
    Output o = capture([] {
        std::printf("a");
        std::fprintf(stderr, "b");
        // stdout is flushed before the raw write, so 'c' lands after 'a'.
        std::fflush(stdout);
        (void)sys::write(1, "c", 1);  // the captured text checks
        std::cout << "d";
        std::cerr << "e";
    });
    // stdout and stderr are captured separately, each in call order, across stdio, raw descriptor
    // 1 and iostreams.
    EXPECT_EQ("acd", o.out);
    EXPECT_EQ("be", o.err);
    Output again = capture([] { std::puts("x"); });
    EXPECT_EQ("x\n", again.out);
    // An exception from the callable propagates, and capture still works afterwards.
    EXPECT_THROW(capture([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ("y", capture([] { std::printf("y"); }).out);
}

TEST(EnvImage, LayoutAndCrc) {
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the standard CRC-32 check value for the ASCII digits 1 through 9.
    EXPECT_EQ(0xCBF43926u, reference_crc32(check));
    auto image = make_env_image({{"bootdelay", "1"}, {"sn", "X"}}, 7);
    // The image is one 0x10000-byte block.
    ASSERT_EQ(0x10000u, image.size());
    const char text[] = "bootdelay=1\0sn=X\0";
    EXPECT_EQ(0, std::memcmp(image.data() + 4, text, sizeof text));
    // The byte right after the copied text is also zero.
    EXPECT_EQ(0, image[4 + sizeof text]);
    // The flag byte sits at the last offset, 0xFFFF.
    EXPECT_EQ(7, image[0xFFFF]);
    // The CRC covers everything after its own four bytes, the flag byte included, and is stored
    // least significant byte first.
    std::uint32_t crc = reference_crc32(std::span(image).subspan(4));
    std::uint32_t stored = 0;
    for (unsigned i = 0; i < 4; ++i) stored |= std::uint32_t{image[i]} << (8 * i);
    EXPECT_EQ(crc, stored);
    EnvCopy copy = parse_env_image(image);
    EXPECT_TRUE(copy.crc_ok);
    EXPECT_EQ(7, copy.flag);
    EXPECT_EQ((EnvVars{{"bootdelay", "1"}, {"sn", "X"}}), copy.vars);
    // Flipping one bit of the text makes the parsed copy fail its CRC check.
    image[10] ^= 1;
    EXPECT_FALSE(parse_env_image(image).crc_ok);
}

class EnvFixture : public SimTest {};

TEST_F(EnvFixture, WritesBothCopies) {
    // Writes the same variables to both copies, copy 0 with flag 5 and copy 1 with flag 4.
    write_env({{"bootcmd", "nand read"}}, 5, 4);
    EXPECT_EQ(5, read_env_copy(0).flag);
    EXPECT_EQ(4, read_env_copy(1).flag);
    EXPECT_TRUE(read_env_copy(1).crc_ok);
    EXPECT_EQ("nand read", env_value(1, "bootcmd"));
    EXPECT_EQ(std::nullopt, env_value(0, "bootargs"));
}

}  // namespace
}  // namespace upfw::test
