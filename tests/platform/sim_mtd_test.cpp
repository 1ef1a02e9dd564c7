/*
 * Checks the simulated MTD flash devices behind sys::open, read, write, lseek, ioctl and close
 * against the behaviour of the Linux MTD character interface. The standard layout has ten
 * partitions listed in /proc/mtd, NOR and NAND; tests reach a device through open_mtd, act on it
 * with the MTD ioctls, then compare raw contents, geometry, bad-block marks and the operation
 * counter that sim exposes. Fault hooks such as mark_bad, wear_out_page, wear_out_erase and
 * flip_read_bits are set before the call they should affect.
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

using sim::SimDevice;

// Erase block size of every partition in the standard layout, 64 KiB, as each /proc/mtd line below
// shows.
constexpr std::uint32_t kBlock = 0x10000;
// NAND page size in bytes; NAND writes must cover whole pages of this size.
constexpr std::uint32_t kPage = 2048;

class MtdTest : public SimTest {
protected:
    // Resolves the device path through sim so tests name partitions by number; flags default to
    // read-write.
    sys::Fd open_mtd(int n, int flags = O_RDWR) { return sys::Fd(sys::open(sim.mtd_path(n).c_str(), flags)); }
    // Issues MEMERASE over start to start + length and returns the ioctl result, -1 with errno
    // when the erase is rejected or fails.
    int erase(int fd, std::uint32_t start, std::uint32_t length) {
        erase_info_user e{start, length};
        return sys::ioctl(fd, MEMERASE, &e);
    }
    // MEMGETBADBLOCK takes a pointer to a 64-bit offset and returns 1 for a bad block, 0 for a
    // good one, -1 on error.
    int get_bad(int fd, std::int64_t offset) { return sys::ioctl(fd, MEMGETBADBLOCK, &offset); }
};

TEST_F(MtdTest, GeometryOfTheStandardLayout) {
    struct Row {
        int mtd;
        std::uint8_t type;
        std::uint32_t size, erasesize, writesize, oobsize, flags;
    };
    // NOR reports a write size of 1 and no spare area, NAND a 2048-byte page with 64 spare bytes;
    // each device must also stat as a character device.
    const Row rows[] = {
        {0, MTD_NORFLASH, 512 * 1024, kBlock, 1, 0, MTD_CAP_NORFLASH},
        {1, MTD_NANDFLASH, 128 * 1024, kBlock, kPage, 64, MTD_CAP_NANDFLASH},
        {6, MTD_NANDFLASH, 2 * 1024 * 1024, kBlock, kPage, 64, MTD_CAP_NANDFLASH},
        {9, MTD_NANDFLASH, 256 * 1024, kBlock, kPage, 64, MTD_CAP_NANDFLASH},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mtd);
        sys::Fd fd = open_mtd(r.mtd, O_RDONLY);
        ASSERT_TRUE(fd.valid());
        mtd_info_user info{};
        ASSERT_EQ(0, sys::ioctl(fd.get(), MEMGETINFO, &info));
        EXPECT_EQ(r.type, info.type);
        EXPECT_EQ(r.flags, info.flags);
        EXPECT_EQ(r.size, info.size);
        EXPECT_EQ(r.erasesize, info.erasesize);
        EXPECT_EQ(r.writesize, info.writesize);
        EXPECT_EQ(r.oobsize, info.oobsize);
        struct ::stat st {};
        ASSERT_EQ(0, sys::fstat(fd.get(), &st));
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

TEST_F(MtdTest, ProcMtdListsDevicesInNumberOrder) {
    // Sizes and erase sizes are eight hex digits, e.g. 00080000 is 512 KiB for uboot, matching the
    // geometry row for mtd0.
    EXPECT_EQ(
        "dev:    size   erasesize  name\n"
        "mtd0: 00080000 00010000 \"uboot\"\n"
        "mtd1: 00020000 00010000 \"env\"\n"
        "mtd2: 00060000 00010000 \"logo\"\n"
        "mtd3: 00100000 00010000 \"ker1\"\n"
        "mtd4: 00100000 00010000 \"ker2\"\n"
        "mtd5: 00200000 00010000 \"fs1\"\n"
        "mtd6: 00200000 00010000 \"fs2\"\n"
        "mtd7: 00040000 00010000 \"cfg\"\n"
        "mtd8: 00040000 00010000 \"oem\"\n"
        "mtd9: 00040000 00010000 \"rsd\"\n",
        sim.proc_mtd());
    // set_proc_mtd replaces the whole text verbatim, and nullopt restores the generated listing.
    sim.set_proc_mtd("dev:    size   erasesize  name\nmtd12: 00200000 00010000 \"fs2\"\n");
    EXPECT_EQ("dev:    size   erasesize  name\nmtd12: 00200000 00010000 \"fs2\"\n", sim.proc_mtd());
    sim.set_proc_mtd(std::nullopt);
    EXPECT_NE(std::string::npos, sim.proc_mtd().find("mtd9:"));
}

// Programming only turns 1 bits into 0: 0xF0 then 0x3C gives 0x30, 0x0F then 0xFF stays 0x0F, 0xFF
// then 0x00 gives 0x00; only erasing the block restores 0xFF.
TEST_F(MtdTest, ProgrammingOnlyClearsBitsUntilErased) {
    sys::Fd fd = open_mtd(0);
    const std::uint8_t first[] = {0xF0, 0x0F, 0xFF};
    const std::uint8_t second[] = {0x3C, 0xFF, 0x00};
    ASSERT_EQ(3, sys::pwrite(fd.get(), first, 3, 100));
    ASSERT_EQ(3, sys::pwrite(fd.get(), second, 3, 100));
    EXPECT_EQ((std::vector<std::uint8_t>{0x30, 0x0F, 0x00}), sim.flash_copy(0, 100, 3));
    ASSERT_EQ(0, erase(fd.get(), 0, kBlock));
    EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}), sim.flash_copy(0, 100, 3));
}

TEST_F(MtdTest, NandWritesMustBeWholeAlignedPages) {
    const std::uint32_t size = sim.geometry(7).size;
    struct Row {
        std::int64_t offset;
        std::size_t count;
        ssize_t result;
        int err;
    };
    // Covers one and two aligned pages, a misaligned offset, short and overlong counts, a start at
    // the end (ENOSPC), a two-page request on the last page that writes only that page and returns
    // 2048, a negative offset, and a zero-length write that does nothing.
    const Row rows[] = {
        {0, kPage, kPage, 0},
        {kPage, 2 * kPage, 2 * kPage, 0},
        {1, kPage, -1, EINVAL},
        {0, 100, -1, EINVAL},
        {0, kPage + 1, -1, EINVAL},
        {size, kPage, -1, ENOSPC},
        {size - kPage, 2 * kPage, kPage, 0},  // short at the device end
        {-2048, kPage, -1, EINVAL},
        {0, 0, 0, 0},
    };
    std::vector<std::uint8_t> data(2 * kPage, 0x5A);
    sys::Fd fd = open_mtd(7);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.offset);
        // Cleared so a failing row must set errno itself rather than pass on the previous row's
        // value.
        errno = 0;
        EXPECT_EQ(r.result, sys::pwrite(fd.get(), data.data(), r.count, r.offset));
        if (r.result < 0) {
            EXPECT_EQ(r.err, errno);
        }
    }
    // Only the short write at the end touched the last page, so this checks it really programmed
    // the one page it reported.
    EXPECT_EQ(std::vector<std::uint8_t>(kPage, 0x5A), sim.flash_copy(7, size - kPage, kPage));
}

// Two 2048-byte writes advance the position to 4096; seeking to 1024 and reading 2048 spans both
// pages, 0x11 first and 0x22 last, and leaves the position at 3072.
TEST_F(MtdTest, SequentialAccessFollowsTheFilePosition) {
    sys::Fd fd = open_mtd(3);
    std::vector<std::uint8_t> page(kPage, 0x11);
    ASSERT_EQ(kPage, sys::write(fd.get(), page.data(), kPage));
    page.assign(kPage, 0x22);
    ASSERT_EQ(kPage, sys::write(fd.get(), page.data(), kPage));
    EXPECT_EQ(0x22, sim.flash(3)[kPage]);
    ASSERT_EQ(kPage / 2, sys::lseek(fd.get(), kPage / 2, SEEK_SET));
    std::uint8_t buf[kPage];
    ASSERT_EQ(kPage, sys::read(fd.get(), buf, kPage));
    EXPECT_EQ(0x11, buf[0]);
    EXPECT_EQ(0x22, buf[kPage - 1]);
    EXPECT_EQ(3 * kPage / 2, sys::lseek(fd.get(), 0, SEEK_CUR));
    const std::int64_t size = sim.geometry(3).size;
    EXPECT_EQ(size, sys::lseek(fd.get(), 0, SEEK_END));
    // At the device end read returns 0, seeking past the end fails with EINVAL, and pread is
    // shortened to what remains, 100 bytes when it starts 100 before the end.
    EXPECT_EQ(0, sys::read(fd.get(), buf, kPage));
    EXPECT_EQ(-1, sys::lseek(fd.get(), 1, SEEK_END));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(100, sys::pread(fd.get(), buf, kPage, size - 100));
    EXPECT_EQ(0, sys::pread(fd.get(), buf, kPage, size));
}

TEST_F(MtdTest, EraseRequestsMustBeBlockAligned) {
    sys::Fd fd = open_mtd(2);
    const std::uint32_t size = sim.geometry(2).size;
    struct Row {
        std::uint32_t start, length;
        int result, err;
    };
    // Start and length must be multiples of 64 KiB and stay inside the device; a length
    // overrunning the end and a start at the end both give EINVAL, and a zero length is accepted.
    const Row rows[] = {
        {0, kBlock, 0, 0},       {kBlock, 2 * kBlock, 0, 0}, {1, kBlock, -1, EINVAL},
        {0, kBlock + 1, -1, EINVAL}, {0, size + kBlock, -1, EINVAL}, {size, kBlock, -1, EINVAL},
        {0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.start);
        SCOPED_TRACE(r.length);
        errno = 0;
        EXPECT_EQ(r.result, erase(fd.get(), r.start, r.length));
        if (r.result < 0) {
            EXPECT_EQ(r.err, errno);
        }
    }
}

TEST_F(MtdTest, NandEraseStopsWithEioAtABadBlock) {
    // Three blocks are zeroed and block 1 marked bad; the erase clears block 0, stops at block 1
    // with EIO, and counts only the one completed block erase.
    sim.program(5, 0, std::vector<std::uint8_t>(3 * kBlock, 0));
    sim.mark_bad(5, 1);
    sys::Fd fd = open_mtd(5);
    const int before = sim.flash_ops();
    EXPECT_EQ(-1, erase(fd.get(), 0, 3 * kBlock));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(0xFF, sim.flash(5)[kBlock - 1]);      // erased before the bad block
    EXPECT_EQ(0x00, sim.flash(5)[kBlock]);          // the bad block is untouched
    EXPECT_EQ(0x00, sim.flash(5)[2 * kBlock]);      // so is everything after it
    EXPECT_EQ(before + 1, sim.flash_ops());
}

// Worn flash fails for good, where an injected fault fails once.
TEST_F(MtdTest, AWornPageFailsEveryProgramAndAWornBlockEveryErase) {
    // Page 1 covers bytes 2048 to 4095, so a two-page write from 0 programs page 0 and fails on
    // page 1, the same on both attempts.
    sim.wear_out_page(5, 1);
    sys::Fd fd = open_mtd(5);
    const std::vector<std::uint8_t> zeros(2 * kPage, 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        errno = 0;
        EXPECT_EQ(-1, sys::pwrite(fd.get(), zeros.data(), zeros.size(), 0));
        EXPECT_EQ(EIO, errno);
        EXPECT_EQ(0x00, sim.flash(5)[kPage - 1]);  // the page before it is programmed
        EXPECT_EQ(0xFF, sim.flash(5)[kPage]);      // the worn one is not
    }

    sim.program(5, 0, std::vector<std::uint8_t>(3 * kBlock, 0));
    // Erase wear on block 1 makes MEMERASE there fail each time and keep its zeros, while
    // flash_erase over the whole device erases blocks 0 and 2 around it.
    sim.wear_out_erase(5, 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        errno = 0;
        EXPECT_EQ(-1, erase(fd.get(), kBlock, kBlock));
        EXPECT_EQ(EIO, errno);
        EXPECT_EQ(0x00, sim.flash(5)[kBlock]);
    }
    // The erase command passes over it and still succeeds.
    EXPECT_EQ(0, sys::run("/usr/sbin/flash_erase /dev/mtd5 0 0"));
    EXPECT_EQ(0xFF, sim.flash(5)[0]);
    EXPECT_EQ(0x00, sim.flash(5)[kBlock]);
    EXPECT_EQ(0xFF, sim.flash(5)[2 * kBlock]);

    // After clear_faults the worn block erases again and takes a two-page write at its start.
    sim.clear_faults();
    EXPECT_EQ(0, erase(fd.get(), kBlock, kBlock));
    EXPECT_EQ(static_cast<ssize_t>(zeros.size()), sys::pwrite(fd.get(), zeros.data(), zeros.size(), kBlock));
}

TEST_F(MtdTest, BadBlockRequests) {
    // Any offset inside a bad block reports it, e.g. 3 * 65536 + 5 still lands in block 3; an
    // offset equal to the size or negative gives EINVAL.
    sim.mark_bad(4, 3);
    sys::Fd nand = open_mtd(4);
    const std::int64_t size = sim.geometry(4).size;
    EXPECT_EQ(1, get_bad(nand.get(), 3 * kBlock));
    EXPECT_EQ(1, get_bad(nand.get(), 3 * kBlock + 5));
    EXPECT_EQ(0, get_bad(nand.get(), 2 * kBlock));
    EXPECT_EQ(-1, get_bad(nand.get(), size));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, get_bad(nand.get(), -1));
    EXPECT_EQ(EINVAL, errno);

    std::int64_t offset = 5 * kBlock;
    // MEMSETBADBLOCK on block 5 is visible at once both in sim and to MEMGETBADBLOCK.
    EXPECT_EQ(0, sys::ioctl(nand.get(), MEMSETBADBLOCK, &offset));
    EXPECT_TRUE(sim.is_bad(4, 5));
    EXPECT_EQ(1, get_bad(nand.get(), offset));

    // The marker goes into the first page's spare area: a worn first page
    // refuses it, a worn later page does not.
    sim.wear_out_page(4, 6 * kBlock / kPage);
    sim.wear_out_page(4, 7 * kBlock / kPage + 1);
    for (const std::uint32_t block : {6u, 7u}) {
        offset = block * kBlock;
        errno = 0;
        const bool refused = block == 6;
        EXPECT_EQ(refused ? -1 : 0, sys::ioctl(nand.get(), MEMSETBADBLOCK, &offset)) << block;
        EXPECT_EQ(refused ? EIO : 0, errno) << block;
        EXPECT_EQ(!refused, sim.is_bad(4, block)) << block;
    }

    // NOR answers MEMGETBADBLOCK with 0 but refuses marking with EOPNOTSUPP.
    sys::Fd nor = open_mtd(0);
    EXPECT_EQ(0, get_bad(nor.get(), 0));
    EXPECT_EQ(-1, sys::ioctl(nor.get(), MEMSETBADBLOCK, &offset));
    EXPECT_EQ(EOPNOTSUPP, errno);
}

// The NAND partition fails both lock requests with errno 524, while NOR accepts them.
TEST_F(MtdTest, LockingIsRefusedByNandOnly) {
    erase_info_user e{0, kBlock};
    sys::Fd nand = open_mtd(1);
    EXPECT_EQ(-1, sys::ioctl(nand.get(), MEMUNLOCK, &e));
    EXPECT_EQ(524, errno);
    EXPECT_EQ(-1, sys::ioctl(nand.get(), MEMLOCK, &e));
    EXPECT_EQ(524, errno);
    sys::Fd nor = open_mtd(0);
    EXPECT_EQ(0, sys::ioctl(nor.get(), MEMUNLOCK, &e));
    EXPECT_EQ(0, sys::ioctl(nor.get(), MEMLOCK, &e));
}

// A read-only descriptor refuses writes with EBADF but erases with EPERM, still answers bad-block
// queries, and gives ENOTTY for an unknown request number; a write-only one refuses reads with
// EBADF.
TEST_F(MtdTest, AccessModeIsEnforced) {
    sys::Fd ro = open_mtd(1, O_RDONLY);
    std::uint8_t page[kPage] = {};
    EXPECT_EQ(-1, sys::pwrite(ro.get(), page, kPage, 0));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, erase(ro.get(), 0, kBlock));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(0, get_bad(ro.get(), 0));
    EXPECT_EQ(-1, sys::ioctl(ro.get(), 0x4D99, nullptr));
    EXPECT_EQ(ENOTTY, errno);
    sys::Fd wo = open_mtd(1, O_WRONLY);
    EXPECT_EQ(-1, sys::read(wo.get(), page, 1));
    EXPECT_EQ(EBADF, errno);
}

// A missing device gives ENOENT and the directory gives EISDIR; simulated descriptors start at
// 10000 or above, and once closed a number fails a second close with EBADF, like a number never
// opened.
TEST_F(MtdTest, MissingDevicesAndStaleDescriptors) {
    EXPECT_EQ(-1, sys::open("/dev/mtd10", O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, sys::open("/dev/", O_RDWR));
    EXPECT_EQ(EISDIR, errno);
    int fd = sys::open("/dev/mtd1", O_RDONLY);
    ASSERT_GE(fd, 10000);
    EXPECT_EQ(0, sys::close(fd));
    sys::Fd next(sys::open("/dev/mtd1", O_RDONLY));
    EXPECT_NE(fd, next.get());  // numbers are not reused
    EXPECT_EQ(-1, sys::close(fd));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, sys::close(12345));
    EXPECT_EQ(EBADF, errno);
}

TEST_F(MtdTest, RamDeviceHasNoBadBlocksAndNoLocks) {
    // add_mtd takes the next number, 10, and adds a /proc/mtd line where 4 * 65536 appears as
    // 00040000; the RAM type reports no bad blocks, refuses marking, accepts locks, and erasing
    // block 0 turns the "abc" written at 7 back to 0xFF.
    const int n = sim.add_mtd("ram", sim::MtdGeometry{sim::kMtdRam, 4 * kBlock, kBlock, 1, 0});
    EXPECT_EQ(10, n);
    EXPECT_NE(std::string::npos, sim.proc_mtd().find("mtd10: 00040000 00010000 \"ram\"\n"));
    sys::Fd fd = open_mtd(n);
    mtd_info_user info{};
    ASSERT_EQ(0, sys::ioctl(fd.get(), MEMGETINFO, &info));
    EXPECT_EQ(MTD_RAM, info.type);
    EXPECT_EQ(3, sys::pwrite(fd.get(), "abc", 3, 7));
    EXPECT_EQ(0, get_bad(fd.get(), 0));
    std::int64_t offset = 0;
    EXPECT_EQ(-1, sys::ioctl(fd.get(), MEMSETBADBLOCK, &offset));
    EXPECT_EQ(EOPNOTSUPP, errno);
    erase_info_user e{0, kBlock};
    EXPECT_EQ(0, sys::ioctl(fd.get(), MEMLOCK, &e));
    EXPECT_EQ(0, sys::ioctl(fd.get(), MEMERASE, &e));
    EXPECT_EQ(0xFF, sim.flash(n)[7]);
}

TEST_F(MtdTest, FlippedBitsAffectOnlyTheGivenNumberOfReads) {
    // Clears bit 0x01 of offset 10 in the next two reads covering it: 0xFE twice, then 0xFF, with
    // neighbouring bytes unaffected.
    sim.flip_read_bits(1, 10, 0x01, 2);
    sys::Fd fd = open_mtd(1, O_RDONLY);
    std::uint8_t buf[16];
    for (int expected : {0xFE, 0xFE, 0xFF}) {
        ASSERT_EQ(16, sys::pread(fd.get(), buf, 16, 0));
        EXPECT_EQ(expected, buf[10]);
        EXPECT_EQ(0xFF, buf[9]);
    }
    ASSERT_EQ(4, sys::pread(fd.get(), buf, 4, 0));  // not covering offset 10
    // The stored byte is still 0xFF, so the flips exist only in the data returned to the reader.
    EXPECT_EQ(0xFF, sim.flash(1)[10]);
}

}  // namespace
}  // namespace upfw::test
