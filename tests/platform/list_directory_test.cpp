// Directory listings through the platform layer: the real backend and the
// simulated device.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace upfw::test {
namespace {

// Takes its argument by value and returns it sorted, so the order of a listing does not affect the
// comparisons.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LinuxBackend, ListsDirectories) {
    char dir[] = "/tmp/upfw-list-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    const std::string base = dir;
    std::filesystem::create_directory(base + "/sub");
    { std::FILE* f = std::fopen((base + "/a.pub").c_str(), "w"); ASSERT_NE(nullptr, f); std::fclose(f); }

    // The stale entry checks that list_directory replaces the vector's contents instead of
    // appending to them.
    std::vector<std::string> names = {"stale"};
    ASSERT_EQ(0, sys::list_directory(dir, names));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"a.pub", "sub"}));

    names = {"stale"};
    // errno is cleared first, so the check sees only the value this call set.
    errno = 0;
    EXPECT_EQ(-1, sys::list_directory((base + "/missing").c_str(), names));
    EXPECT_EQ(ENOENT, errno);
    // On failure the vector is left empty, and the stale entry is not kept.
    EXPECT_TRUE(names.empty());
    errno = 0;
    EXPECT_EQ(-1, sys::list_directory((base + "/a.pub").c_str(), names));
    EXPECT_EQ(ENOTDIR, errno);
    std::filesystem::remove_all(base);
}

class SimListTest : public SimTest {};

TEST_F(SimListTest, ListsDirectoriesUnderTheRoot) {
    sim.make_dir("/etc/keys/sub");
    sim.write_file("/etc/keys/a.pub", "x");
    sim.write_file("/etc/keys/b", "y");
    std::vector<std::string> names;
    ASSERT_EQ(0, sys::list_directory("/etc/keys", names));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"a.pub", "b", "sub"}));
    // Dot-dot and doubled slashes are resolved inside the simulated root, which gives the empty
    // sub directory.
    ASSERT_EQ(0, sys::list_directory("/etc/keys/sub/..//sub", names));
    EXPECT_TRUE(names.empty());
}

TEST_F(SimListTest, Failures) {
    sim.write_file("/etc/file", "x");
    struct Case {
        const char* path;
        int err;
    };
    // Each case starts from a stale vector and a cleared errno: device nodes and /proc/mtd are not
    // directories, and the empty path fails as missing.
    for (const Case& c : {Case{"/etc/missing", ENOENT}, Case{"/etc/file", ENOTDIR}, Case{"/dev/mtd1", ENOTDIR},
                          Case{"/proc/mtd", ENOTDIR}, Case{"", ENOENT}}) {
        std::vector<std::string> names = {"stale"};
        errno = 0;
        EXPECT_EQ(-1, sys::list_directory(c.path, names)) << c.path;
        EXPECT_EQ(c.err, errno) << c.path;
        EXPECT_TRUE(names.empty()) << c.path;
    }
}

TEST_F(SimListTest, FaultsAndPower) {
    sim.make_dir("/etc/keys");
    std::vector<std::string> names;
    // Only the second listing whose path matches keys fails, with EACCES, and the listings before
    // and after it succeed.
    sim.fail_nth(sim::Op::ListDirectory, 2, EACCES, "keys");
    EXPECT_EQ(0, sys::list_directory("/etc/keys", names));
    EXPECT_EQ(-1, sys::list_directory("/etc/keys", names));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(0, sys::list_directory("/etc/keys", names));

    // With power cut after zero further operations, the next listing fails with EIO.
    sim.cut_power_after(0);
    EXPECT_EQ(-1, sys::list_directory("/etc/keys", names));
    EXPECT_EQ(EIO, errno);
}

}  // namespace
}  // namespace upfw::test
