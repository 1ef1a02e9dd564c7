// Output files in shared folders (common/output_file.h): an existing file is
// reused only when it is ours alone and nobody else may write to it;
// anything else is replaced by a fresh file, and a descriptor someone opened
// on the old one never sees what is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "platform/sim/sim_device.h"
#include "support/capture.h"

namespace upfw::test {
namespace {

constexpr const char* kOutput = "/dev/shm/update";

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

struct ModeCase {
    mode_t mode;
    bool reused;
};

class OutputFileTest : public ::testing::TestWithParam<ModeCase> {
protected:
    OutputFileTest() { sim.make_dir("/dev/shm"); }

    struct ::stat host_stat() {
        struct ::stat st {};
        EXPECT_EQ(::lstat(sim.host_path(kOutput).c_str(), &st), 0);
        return st;
    }

    sim::SimDevice sim;
};

TEST_P(OutputFileTest, AnExistingFileIsReusedOnlyWhenNobodyElseMayWriteToIt) {
    const ModeCase& c = GetParam();
    sim.write_file(kOutput, "old content\n");
    const std::string host = sim.host_path(kOutput);
    ASSERT_EQ(::chmod(host.c_str(), c.mode), 0);
    const ino_t old_inode = host_stat().st_ino;
    // Whoever could write to it may have opened it beforehand.
    const int held = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);

    const Output o = capture([&] {
        sys::Fd out = open_output_file(kOutput, 0755);
        ASSERT_TRUE(out.valid()) << std::strerror(errno);
        const std::string text = "new\n";
        ASSERT_EQ(sys::write(out.get(), text.data(), text.size()), 4);
    });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");

    const struct ::stat st = host_stat();
    EXPECT_EQ(st.st_ino == old_inode, c.reused);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    const auto now = sim.read_file(kOutput);
    ASSERT_TRUE(now);
    EXPECT_EQ(std::string(now->begin(), now->end()), "new\n");
    // The held descriptor: the same file when reused, else the old file,
    // untouched and no longer under the name.
    std::vector<char> seen(64);
    const ssize_t got = ::pread(held, seen.data(), seen.size(), 0);
    ::close(held);
    ASSERT_GE(got, 0);
    EXPECT_EQ(std::string(seen.data(), static_cast<std::size_t>(got)), c.reused ? "new\n" : "old content\n");
    if (!c.reused) {
        EXPECT_EQ(st.st_mode & 07777, 0755u & ~current_umask());
    }
}

// Write bits of group or others, alone or with others: each one replaces.
INSTANTIATE_TEST_SUITE_P(Modes, OutputFileTest,
                         ::testing::Values(ModeCase{0600, true}, ModeCase{0644, true}, ModeCase{0755, true},
                                           ModeCase{0400, true}, ModeCase{04755, true}, ModeCase{0620, false},
                                           ModeCase{0602, false}, ModeCase{0622, false}, ModeCase{0664, false},
                                           ModeCase{0666, false}, ModeCase{0777, false}, ModeCase{0772, false},
                                           ModeCase{0020, false}, ModeCase{0002, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& param) {
                             char name[16];
                             std::snprintf(name, sizeof name, "mode_%04o", static_cast<unsigned>(param.param.mode));
                             return std::string(name);
                         });

TEST(OutputFile, AWritableFileThatCannotBeRemovedIsRefused) {
    sim::SimDevice sim;
    sim.write_file(kOutput, "old content\n");
    ASSERT_EQ(::chmod(sim.host_path(kOutput).c_str(), 0666), 0);
    sim.fail_nth(sim::Op::Unlink, 1, EPERM, kOutput);
    int err = 0;
    const Output o = capture([&] {
        sys::Fd out = open_output_file(kOutput, 0755);
        err = errno;
        EXPECT_FALSE(out.valid());
    });
    EXPECT_EQ(err, EPERM);
    EXPECT_EQ(o.err, "Refusing /dev/shm/update: a file that group or others may write to (Operation not permitted)\n");
    const auto kept = sim.read_file(kOutput);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), "old content\n");
}

}  // namespace
}  // namespace upfw::test
