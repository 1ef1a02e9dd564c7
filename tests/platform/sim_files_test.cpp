/*
 * Exercises the file side of the simulated device: paths mapped under a private host directory,
 * descriptors, read-only mappings, /proc/mtd, counted fault injection, a simulated clock and
 * teardown. Each fixture test runs with a SimDevice installed as the backend, so the sys:: calls
 * go to it, and results are checked both through those calls and through the simulator's own
 * inspection methods. fail_nth fails one counted call of one operation among those whose path
 * matches the given text, and for ioctls the match can also require a request number. The last
 * test shows that destroying the SimDevice removes its root and leaves a backend that is not a
 * SimDevice.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace upfw::test {
namespace {

using sim::Op;

class FilesTest : public SimTest {};

TEST_F(FilesTest, PathsLiveUnderThePrivateRoot) {
    for (const char* dir : {"/dev/shm", "/mnt/nand", "/mnt/nand2", "/opt/app/bin", "/proc/sys/vm"}) {
        // The fixture creates these directories inside its root on the host.
        EXPECT_TRUE(std::filesystem::is_directory(sim.host_path(dir))) << dir;
    }
    EXPECT_TRUE(sim.exists("/proc/sys/vm/drop_caches"));
    // host_path maps device paths into a directory under /tmp.
    EXPECT_EQ(0u, sim.host_path("/dev/shm/x").rfind("/tmp/", 0));
    // Leading .. components cannot climb above the root, so both paths map to the same host file.
    EXPECT_EQ(sim.host_path("/etc/passwd"), sim.host_path("/../../etc/passwd"));

    sys::Fd fd(sys::open("/dev/shm/updateFM.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.valid());
    // Descriptors handed out by the simulator are numbered at 10000 or above.
    EXPECT_GE(fd.get(), 10000);
    ASSERT_EQ(5, sys::write(fd.get(), "hello", 5));
    ASSERT_EQ(0, fd.close());
    EXPECT_EQ((std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}), sim.read_file("/dev/shm/updateFM.bin"));
    struct ::stat st {};
    ASSERT_EQ(0, sys::stat("/dev/shm/updateFM.bin", &st));
    EXPECT_EQ(5, st.st_size);
    EXPECT_EQ(0, sys::access("/dev/shm/updateFM.bin", R_OK));
    EXPECT_EQ(0, sys::unlink("/dev/shm/updateFM.bin"));
    EXPECT_FALSE(sim.exists("/dev/shm/updateFM.bin"));
    EXPECT_EQ(-1, sys::access("/dev/shm/updateFM.bin", F_OK));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(FilesTest, OpenFlagsReachTheRealCall) {
    sim.write_file("/mnt/nand/target", "data");
    ASSERT_EQ(0, ::symlink(sim.host_path("/mnt/nand/target").c_str(), sim.host_path("/mnt/nand/link").c_str()));
    // O_NOFOLLOW on a symlink gives ELOOP, which shows the flags reach the host open.
    EXPECT_EQ(-1, sys::open("/mnt/nand/link", O_WRONLY | O_NOFOLLOW));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ(-1, sys::open("/mnt/nand/target", O_WRONLY | O_CREAT | O_EXCL, 0644));
    EXPECT_EQ(EEXIST, errno);
    sys::Fd fd(sys::open("/mnt/nand/target", O_WRONLY | O_TRUNC));
    ASSERT_TRUE(fd.valid());
    // O_TRUNC empties the existing file as soon as it is opened.
    EXPECT_EQ(0u, sim.read_file("/mnt/nand/target")->size());
}

TEST_F(FilesTest, ReadOnlyMapping) {
    sim.write_file("/dev/shm/pkg", "0123456789");
    sys::Fd fd(sys::open("/dev/shm/pkg", O_RDONLY));
    auto map = sys::map_readonly(fd.get(), 10);
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(0, std::memcmp(map->data(), "0123456789", 10));
    EXPECT_EQ(10u, map->size());
    // A zero-length mapping is refused with EINVAL.
    EXPECT_EQ(nullptr, sys::map_readonly(fd.get(), 0));
    EXPECT_EQ(EINVAL, errno);
    sim.fail_nth(Op::Map, 1, ENOMEM);
    EXPECT_EQ(nullptr, sys::map_readonly(fd.get(), 10));
    EXPECT_EQ(ENOMEM, errno);
    sys::Fd mtd(sys::open("/dev/mtd1", O_RDONLY));
    // A descriptor for a device node such as /dev/mtd1 cannot be mapped.
    EXPECT_EQ(nullptr, sys::map_readonly(mtd.get(), 10));
}

TEST_F(FilesTest, ProcMtdCanBeReadAsAFile) {
    sys::Fd fd(sys::open("/proc/mtd", O_RDONLY));
    ASSERT_TRUE(fd.valid());
    std::string text(4096, '\0');
    ssize_t n = sys::read(fd.get(), text.data(), text.size());
    ASSERT_GT(n, 0);
    text.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(sim.proc_mtd(), text);
    // /proc/mtd opens for reading only.
    EXPECT_EQ(-1, sys::open("/proc/mtd", O_RDWR));
}

TEST_F(FilesTest, NthCallFaultsHonourPathAndRequest) {
    sim.write_file("/dev/shm/a", "a");
    // Fails only the second open whose path matches /dev/shm/, and opens of other paths are not
    // counted.
    sim.fail_nth(Op::Open, 2, EACCES, "/dev/shm/");
    sys::Fd first(sys::open("/dev/shm/a", O_RDONLY));
    EXPECT_TRUE(first.valid());
    sys::Fd other(sys::open("/dev/mtd1", O_RDONLY));  // does not count
    EXPECT_TRUE(other.valid());
    EXPECT_EQ(-1, sys::open("/dev/shm/a", O_RDONLY));
    EXPECT_EQ(EACCES, errno);
    sys::Fd third(sys::open("/dev/shm/a", O_RDONLY));
    EXPECT_TRUE(third.valid());

    // Descriptor calls match the path the descriptor was opened with.
    sim.fail_nth(Op::Pread, 1, EIO, "/dev/mtd1");
    char c;
    // The first descriptor was opened from /dev/shm, so this read does not count toward the
    // /dev/mtd1 fault.
    EXPECT_EQ(1, sys::pread(first.get(), &c, 1, 0));
    EXPECT_EQ(-1, sys::pread(other.get(), &c, 1, 0));
    EXPECT_EQ(EIO, errno);

    // The empty path matches any descriptor, and the request number limits the fault to
    // MEMGETINFO.
    sim.fail_nth(Op::Ioctl, 1, EIO, "", MEMGETINFO);
    std::int64_t offset = 0;
    // MEMGETBADBLOCK is not counted, so the first MEMGETINFO fails and the next one succeeds.
    EXPECT_EQ(0, sys::ioctl(other.get(), MEMGETBADBLOCK, &offset));
    std::uint8_t info[32];
    EXPECT_EQ(-1, sys::ioctl(other.get(), MEMGETINFO, info));
    EXPECT_EQ(0, sys::ioctl(other.get(), MEMGETINFO, info));

    sim.fail_nth(Op::Close, 1, EIO);
    // release takes the number out of the Fd, so the test can close it twice by hand.
    int fd = third.release();
    // The injected failure still frees the descriptor, so the second close reports EBADF.
    EXPECT_EQ(-1, sys::close(fd));
    EXPECT_EQ(-1, sys::close(fd));  // released anyway
    EXPECT_EQ(EBADF, errno);

    sim.fail_nth(Op::Read, 1, EIO);
    // clear_faults drops the pending read fault, so this read succeeds.
    sim.clear_faults();
    EXPECT_EQ(1, sys::read(first.get(), &c, 1));
}

TEST_F(FilesTest, ClockIsSimulated) {
    // sys::now starts from a fixed simulated value, which set_time can replace.
    EXPECT_EQ(1767323045, sys::now());
    struct tm t = sys::localtime(sys::now());
    EXPECT_EQ(126, t.tm_year);
    EXPECT_EQ(0, t.tm_mon);
    EXPECT_EQ(2, t.tm_mday);
    EXPECT_EQ(3, t.tm_hour);
    sim.set_time(0);
    EXPECT_EQ(0, sys::now());
    sys::sleep_us(12000);
    sys::sleep_us(3);
    // The device totals the requested microseconds and also keeps each request in call order.
    EXPECT_EQ(12003u, sim.slept_us());
    EXPECT_EQ((std::vector<unsigned int>{12000, 3}), sim.sleeps());
}

TEST(SimLifetime, DestructionRestoresTheBackendAndRemovesTheRoot) {
    std::string root;
    {
        // Constructing a SimDevice installs it as the backend for as long as it lives.
        sim::SimDevice sim;
        root = sim.host_path("/");
        EXPECT_EQ(&sim, &sys::backend());
        EXPECT_TRUE(std::filesystem::exists(root));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(nullptr, dynamic_cast<sim::SimDevice*>(&sys::backend()));
}

}  // namespace
}  // namespace upfw::test
