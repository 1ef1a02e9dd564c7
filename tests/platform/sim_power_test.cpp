/*
 * Checks how the simulator counts flash operations and cuts power partway through them.
 * cut_power_after(n, tear) lets the counted operations before the nth finish and applies the tear
 * to the nth: None completes it, Partial completes the first half, Skipped does none of it. After
 * the cut the simulated system stays off, with flash, file and shell calls failing, until
 * power_on; descriptors opened before do not survive, flash contents do. One operation is counted
 * per erased block, per programmed page and per bad-block mark, while reads and bad-block queries
 * cost nothing.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace upfw::test {
namespace {

using sim::Tear;

// Erase block and NAND page sizes of the standard layout.
constexpr std::uint32_t kBlock = 0x10000;
constexpr std::uint32_t kPage = 2048;

class PowerTest : public SimTest {};

// Three block erases, two one-page writes and one bad-block mark advance the counter by six; the
// pread and bad-block query afterwards leave it at six.
TEST_F(PowerTest, FlashOperationsAreCounted) {
    sys::Fd fd(sys::open("/dev/mtd3", O_RDWR));
    std::vector<std::uint8_t> page(kPage, 0);
    const int start = sim.flash_ops();
    erase_info_user e{0, 3 * kBlock};
    ASSERT_EQ(0, sys::ioctl(fd.get(), MEMERASE, &e));
    EXPECT_EQ(start + 3, sim.flash_ops());
    ASSERT_EQ(kPage, sys::pwrite(fd.get(), page.data(), kPage, 0));
    ASSERT_EQ(kPage, sys::write(fd.get(), page.data(), kPage));
    std::int64_t bad = kBlock;
    ASSERT_EQ(0, sys::ioctl(fd.get(), MEMSETBADBLOCK, &bad));
    EXPECT_EQ(start + 6, sim.flash_ops());
    std::uint8_t buf[16];
    ASSERT_EQ(16, sys::pread(fd.get(), buf, 16, 0));
    ASSERT_EQ(1, sys::ioctl(fd.get(), MEMGETBADBLOCK, &bad));
    EXPECT_EQ(start + 6, sim.flash_ops());
}

TEST_F(PowerTest, TornPageWrite) {
    struct Row {
        Tear tear;
        ssize_t result;
        std::size_t programmed;
    };
    // With the cut on the second operation, None still returns the full page count while Partial
    // and Skipped fail the write; programmed is how many leading bytes of page 0 become 0x00.
    const Row rows[] = {{Tear::None, kPage, kPage}, {Tear::Partial, -1, kPage / 2}, {Tear::Skipped, -1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.tear));
        // Both pages are set back to 0xFF each pass so one row's programming cannot leak into the
        // next.
        sim.program(3, 0, std::vector<std::uint8_t>(2 * kPage, 0xFF));
        sys::Fd fd(sys::open("/dev/mtd3", O_RDWR));
        std::vector<std::uint8_t> page(kPage, 0x00);
        sim.cut_power_after(2, r.tear);
        ASSERT_EQ(kPage, sys::pwrite(fd.get(), page.data(), kPage, kPage));  // first op: complete
        EXPECT_TRUE(sim.powered());
        EXPECT_EQ(r.result, sys::pwrite(fd.get(), page.data(), kPage, 0));
        EXPECT_FALSE(sim.powered());
        auto flash = sim.flash_copy(3, 0, 2 * kPage);
        for (std::size_t i = 0; i < kPage; ++i) ASSERT_EQ(i < r.programmed ? 0x00 : 0xFF, flash[i]) << i;
        for (std::size_t i = kPage; i < 2 * kPage; ++i) ASSERT_EQ(0x00, flash[i]) << i;
        // Nothing works any more, and nothing changes.
        std::uint8_t buf[4];
        // While off, pread and open fail with EIO, the write at page 4 leaves flash untouched, run
        // returns -1 and popen_read gives null.
        EXPECT_EQ(-1, sys::pread(fd.get(), buf, 4, 0));
        EXPECT_EQ(EIO, errno);
        EXPECT_EQ(-1, sys::pwrite(fd.get(), page.data(), kPage, 4 * kPage));
        EXPECT_EQ(0xFF, sim.flash(3)[4 * kPage]);
        EXPECT_EQ(-1, sys::open("/dev/shm/x", O_WRONLY | O_CREAT, 0644));
        EXPECT_EQ(EIO, errno);
        EXPECT_EQ(-1, sys::run("sync"));
        EXPECT_EQ(nullptr, sys::popen_read("qvchip_update"));
        sim.power_on();
        EXPECT_TRUE(sim.powered());
        // Descriptors did not survive; the flash did.
        EXPECT_EQ(-1, sys::pread(fd.get(), buf, 4, 0));
        EXPECT_EQ(EBADF, errno);
        (void)fd.release();  // the device dropped it already
        // Byte 0 shows what survived the cut: 0x00 when any of page 0 was programmed, 0xFF when
        // the tear skipped it.
        EXPECT_EQ(r.programmed ? 0x00 : 0xFF, sim.flash(3)[0]);
    }
}

// NAND programs a request of several pages page by page, each page one
// operation: a cut at the third of four pages leaves the two before it
// programmed, the third as the tear says, the fourth erased.
TEST_F(PowerTest, TornMultiPageWrite) {
    struct Row {
        Tear tear;
        std::size_t third_page_programmed;
    };
    const Row rows[] = {{Tear::None, kPage}, {Tear::Partial, kPage / 2}, {Tear::Skipped, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.tear));
        sim.program(3, 0, std::vector<std::uint8_t>(4 * kPage, 0xFF));
        sys::Fd fd(sys::open("/dev/mtd3", O_RDWR));
        const std::vector<std::uint8_t> pages(4 * kPage, 0x00);
        const int start = sim.flash_ops();
        // Cutting at the third operation stops the four-page request with EIO after exactly three
        // counted operations, whatever the tear.
        sim.cut_power_after(3, r.tear);
        EXPECT_EQ(-1, sys::pwrite(fd.get(), pages.data(), pages.size(), 0));
        EXPECT_EQ(EIO, errno);
        EXPECT_FALSE(sim.powered());
        EXPECT_EQ(start + 3, sim.flash_ops());
        const auto flash = sim.flash_copy(3, 0, 4 * kPage);
        for (std::size_t i = 0; i < 4 * kPage; ++i) {
            // E.g. for Partial, bytes below 2 * 2048 + 1024 = 5120 are 0x00 and the rest 0xFF.
            const bool programmed = i < 2 * kPage + r.third_page_programmed;
            ASSERT_EQ(programmed ? 0x00 : 0xFF, flash[i]) << i;
        }
        sim.power_on();
    }
    // Uncut, the same request is four operations.
    sim.program(3, 0, std::vector<std::uint8_t>(4 * kPage, 0xFF));
    sys::Fd fd(sys::open("/dev/mtd3", O_RDWR));
    const std::vector<std::uint8_t> pages(4 * kPage, 0x00);
    const int start = sim.flash_ops();
    EXPECT_EQ(static_cast<ssize_t>(pages.size()), sys::pwrite(fd.get(), pages.data(), pages.size(), 0));
    EXPECT_EQ(start + 4, sim.flash_ops());
}

// A page that fails to program ends the request there: the pages before it
// are programmed, it and the rest are not.
TEST_F(PowerTest, AFailingPageEndsAMultiPageWrite) {
    sim.program(3, 0, std::vector<std::uint8_t>(4 * kPage, 0xFF));
    sys::Fd fd(sys::open("/dev/mtd3", O_RDWR));
    const std::vector<std::uint8_t> pages(4 * kPage, 0x00);
    // With this page fault injected, only bytes below 2048 end up 0x00 and the request returns -1
    // with EIO while power stays on.
    sim.fail_page_program(3, 2, EIO);
    EXPECT_EQ(-1, sys::pwrite(fd.get(), pages.data(), pages.size(), 0));
    EXPECT_EQ(EIO, errno);
    const auto flash = sim.flash_copy(3, 0, 4 * kPage);
    for (std::size_t i = 0; i < 4 * kPage; ++i) ASSERT_EQ(i < kPage ? 0x00 : 0xFF, flash[i]) << i;
    // The fault is spent: the same request now goes through.
    EXPECT_EQ(static_cast<ssize_t>(pages.size()), sys::pwrite(fd.get(), pages.data(), pages.size(), 0));
    EXPECT_TRUE(sim.powered());
}

TEST_F(PowerTest, TornEraseRequest) {
    struct Row {
        Tear tear;
        int result;
        std::uint8_t first_half, second_half;
    };
    // Erasing two zeroed NOR blocks with the cut on the second: block 0 always ends 0xFF; block 1
    // is fully erased under None, only its first 32768 bytes under Partial, untouched under
    // Skipped; block 2 is never reached.
    const Row rows[] = {{Tear::None, 0, 0xFF, 0xFF}, {Tear::Partial, -1, 0xFF, 0x00}, {Tear::Skipped, -1, 0x00, 0x00}};
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.tear));
        sim.program(0, 0, std::vector<std::uint8_t>(3 * kBlock, 0x00));
        sys::Fd fd(sys::open("/dev/mtd0", O_RDWR));
        sim.cut_power_after(2, r.tear);
        erase_info_user e{0, 2 * kBlock};
        EXPECT_EQ(r.result, sys::ioctl(fd.get(), MEMERASE, &e));
        EXPECT_FALSE(sim.powered());
        EXPECT_EQ(0xFF, sim.flash(0)[kBlock - 1]);
        EXPECT_EQ(r.first_half, sim.flash(0)[kBlock]);
        EXPECT_EQ(r.first_half, sim.flash(0)[kBlock + kBlock / 2 - 1]);
        EXPECT_EQ(r.second_half, sim.flash(0)[kBlock + kBlock / 2]);
        EXPECT_EQ(0x00, sim.flash(0)[2 * kBlock]);
        sim.power_on();
    }
}

TEST_F(PowerTest, CutInTheMiddleOfARequestFailsIt) {
    sys::Fd fd(sys::open("/dev/mtd0", O_RDWR));
    sim.program(0, 0, std::vector<std::uint8_t>(3 * kBlock, 0x00));
    // A None tear still fails the request when further blocks remain: block 0 is erased, block 1
    // keeps 0x00, and the call returns EIO.
    sim.cut_power_after(1, Tear::None);
    erase_info_user e{0, 3 * kBlock};
    EXPECT_EQ(-1, sys::ioctl(fd.get(), MEMERASE, &e));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(0xFF, sim.flash(0)[0]);
    EXPECT_EQ(0x00, sim.flash(0)[kBlock]);
}

TEST_F(PowerTest, EraseCommandIsCutBetweenBlocks) {
    // flash_erase counts one operation per block; with the second skipped, block 0 is erased,
    // block 1 keeps its zeros and the command returns -1, while a rerun after power_on erases
    // through the last block.
    sim.program(7, 0, std::vector<std::uint8_t>(4 * kBlock, 0x00));
    const int start = sim.flash_ops();
    sim.cut_power_after(2, Tear::Skipped);
    EXPECT_EQ(-1, sys::run("/usr/sbin/flash_erase /dev/mtd7 0 0"));
    EXPECT_EQ(start + 2, sim.flash_ops());
    EXPECT_EQ(0xFF, sim.flash(7)[0]);
    EXPECT_EQ(0x00, sim.flash(7)[kBlock]);
    sim.power_on();
    EXPECT_EQ(0, sys::run("/usr/sbin/flash_erase /dev/mtd7 0 0"));
    EXPECT_EQ(0xFF, sim.flash(7)[3 * kBlock]);
}

TEST_F(PowerTest, MarkingABadBlockCanBeLost) {
    sys::Fd fd(sys::open("/dev/mtd5", O_RDWR));
    // A skipped tear on the marking operation leaves block 1 unmarked, so a failed MEMSETBADBLOCK
    // after a cut has not marked anything.
    sim.cut_power_after(1, Tear::Skipped);
    std::int64_t offset = kBlock;
    EXPECT_EQ(-1, sys::ioctl(fd.get(), MEMSETBADBLOCK, &offset));
    EXPECT_FALSE(sim.is_bad(5, 1));
}

TEST_F(PowerTest, ZeroCutsAtOnce) {
    // A count of zero turns power off at once, with no operation needed, so even open fails until
    // power_on.
    sim.cut_power_after(0);
    EXPECT_FALSE(sim.powered());
    EXPECT_EQ(-1, sys::open("/dev/mtd1", O_RDONLY));
    sim.power_on();
    sys::Fd fd(sys::open("/dev/mtd1", O_RDONLY));
    EXPECT_TRUE(fd.valid());
}

}  // namespace
}  // namespace upfw::test
