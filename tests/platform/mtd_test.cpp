// The typed MTD requests (platform/mtd.h): the ABI spelled out there is the
// kernel's, and each call reaches the device as the raw request would.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/mtd.h"
#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace upfw::test {
namespace {

// Each typed request code and struct layout must equal the kernel header's, so a typed call passes
// the same bytes as the raw ioctl would.
static_assert(mtd::kMemGetInfo == MEMGETINFO);
static_assert(mtd::kMemErase == MEMERASE);
static_assert(mtd::kMemLock == MEMLOCK);
static_assert(mtd::kMemUnlock == MEMUNLOCK);
static_assert(mtd::kMemGetBadBlock == MEMGETBADBLOCK);
static_assert(mtd::kMemSetBadBlock == MEMSETBADBLOCK);
static_assert(sizeof(mtd::Info) == sizeof(mtd_info_user));
static_assert(offsetof(mtd::Info, type) == offsetof(mtd_info_user, type));
static_assert(offsetof(mtd::Info, flags) == offsetof(mtd_info_user, flags));
static_assert(offsetof(mtd::Info, size) == offsetof(mtd_info_user, size));
static_assert(offsetof(mtd::Info, erasesize) == offsetof(mtd_info_user, erasesize));
static_assert(offsetof(mtd::Info, writesize) == offsetof(mtd_info_user, writesize));
static_assert(offsetof(mtd::Info, oobsize) == offsetof(mtd_info_user, oobsize));
static_assert(sizeof(mtd::EraseRange) == sizeof(erase_info_user));
static_assert(offsetof(mtd::EraseRange, length) == offsetof(erase_info_user, length));

// Erase block size in bytes, and the offsets below are multiples of it.
constexpr std::uint32_t kBlock = 0x10000;
constexpr int kNandEnv = 1;  // NAND, 2 blocks
constexpr int kNorBoot = 0;  // NOR
// The kernel's internal ENOTSUPP value, which the user-space errno headers do not define, reported
// here by a device that cannot lock.
constexpr int kENOTSUPP = 524;

class TypedMtdTest : public SimTest {
protected:
    // Opens a simulated MTD device by number through the backend and wraps the descriptor in an
    // Fd.
    sys::Fd open_mtd(int n, int flags = O_RDWR) { return sys::Fd(sys::open(sim.mtd_path(n).c_str(), flags)); }
};

TEST_F(TypedMtdTest, InfoIsTheDevicesGeometry) {
    sys::Fd fd = open_mtd(kNandEnv, O_RDONLY);
    mtd::Info info{};
    ASSERT_EQ(mtd::get_info(fd.get(), info), 0);
    EXPECT_EQ(info.type, MTD_NANDFLASH);
    EXPECT_EQ(info.flags, static_cast<std::uint32_t>(MTD_CAP_NANDFLASH));
    // The env device is two blocks of kBlock bytes.
    EXPECT_EQ(info.size, 2 * kBlock);
    EXPECT_EQ(info.erasesize, kBlock);
    EXPECT_EQ(info.writesize, 2048u);
    EXPECT_EQ(info.oobsize, 64u);
}

TEST_F(TypedMtdTest, BadBlocksAreQueriedAndMarkedAtByteOffsets) {
    sys::Fd fd = open_mtd(kNandEnv);
    EXPECT_EQ(mtd::is_bad(fd.get(), kBlock), 0);
    // An offset inside block 1 marks that whole block bad, as the simulator's per-block view
    // confirms.
    ASSERT_EQ(mtd::mark_bad(fd.get(), kBlock + 10), 0);
    EXPECT_TRUE(sim.is_bad(kNandEnv, 1));
    EXPECT_FALSE(sim.is_bad(kNandEnv, 0));
    EXPECT_EQ(mtd::is_bad(fd.get(), kBlock), 1);
    EXPECT_EQ(mtd::is_bad(fd.get(), 0), 0);
    // The offset is 64 bits wide: one beyond 4 GiB is not folded onto block 0.
    EXPECT_EQ(mtd::is_bad(fd.get(), mtd::Offset{1} << 32), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(TypedMtdTest, EraseAndLockRequestsCarryTheirRange) {
    sim.program(kNorBoot, kBlock, std::vector<std::uint8_t>(4, 0));
    sim.program(kNorBoot, 2 * kBlock, std::vector<std::uint8_t>(4, 0));
    sys::Fd nor = open_mtd(kNorBoot);
    // The range is start and length, so only block 1 is erased to 0xFF while block 2 keeps its
    // programmed zeros.
    ASSERT_EQ(mtd::erase(nor.get(), {kBlock, kBlock}), 0);
    EXPECT_EQ(sim.flash_copy(kNorBoot, kBlock, 4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_EQ(sim.flash_copy(kNorBoot, 2 * kBlock, 4), std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(mtd::unlock(nor.get(), {0, kBlock}), 0);
    EXPECT_EQ(mtd::lock(nor.get(), {0, kBlock}), 0);

    sys::Fd nand = open_mtd(kNandEnv);
    // The NAND device rejects unlock and lock with ENOTSUPP, while the NOR device above accepts
    // both.
    EXPECT_EQ(mtd::unlock(nand.get(), {0, kBlock}), -1);
    EXPECT_EQ(errno, kENOTSUPP);
    EXPECT_EQ(mtd::lock(nand.get(), {0, kBlock}), -1);
    EXPECT_EQ(errno, kENOTSUPP);

    sys::Fd read_only = open_mtd(kNorBoot, O_RDONLY);
    // Erasing needs a descriptor opened for writing, and a read-only one fails with EPERM.
    EXPECT_EQ(mtd::erase(read_only.get(), {0, kBlock}), -1);
    EXPECT_EQ(errno, EPERM);
}

}  // namespace
}  // namespace upfw::test
