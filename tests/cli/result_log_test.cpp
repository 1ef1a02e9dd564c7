// The result log that the device's application reads after we exited.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/sim_device.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Each test gets a fresh simulated device whose data partition directory /mnt/nand already exists,
// so the log can be created unless a test removes that directory.
class ResultLogTest : public ::testing::Test {
protected:
    ResultLogTest() { sim.make_dir("/mnt/nand"); }
    // A missing file reads as "<no log>", so it can be told apart from a log that exists but is
    // empty.
    std::string log_text() {
        auto bytes = sim.read_file("/mnt/nand/upfw.log");
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<no log>");
    }
    sim::SimDevice sim;
};

// UPFW_log returns the number of message bytes it wrote and echoes the message to stderr only. The
// file holds just the last call's code line and message, so the second call's content replaces the
// first's.
TEST_F(ResultLogTest, EachCallReplacesTheLog) {
    int first = 0;
    int second = 0;
    const Output o = capture([&] {
        first = UPFW_log(-9, "update filesys partition faild!\n");
        second = UPFW_log(0, "update success!\n");
    });
    // 32 and 16 are the lengths of the two messages, newline included.
    EXPECT_EQ(first, 32);
    EXPECT_EQ(second, 16);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "update filesys partition faild!\nupdate success!\n");
    EXPECT_EQ(log_text(), "0\nupdate success!\n");
}

// With an empty message there is nothing to echo and nothing to count, so the result is 0 and only
// "-14\n" is written.
TEST_F(ResultLogTest, EmptyMessageWritesTheCodeLineOnly) {
    int result = -1;
    const Output o = capture([&] { result = UPFW_log(-14, ""); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(log_text(), "-14\n");
}

// The 300-byte message reaches stderr whole, but the file keeps only its first 255 bytes, and the
// return value counts those 255 and not 300.
TEST_F(ResultLogTest, LongMessageIsCutInTheFileOnly) {
    const std::string message(300, 'm');
    int result = -1;
    const Output o = capture([&] { result = UPFW_log(-1, message.c_str()); });
    EXPECT_EQ(result, 255);
    EXPECT_EQ(o.err, message);
    EXPECT_EQ(log_text(), "-1\n" + message.substr(0, 255));
}

// Without the directory the open fails. The result is -1, and the error names the full path and
// the system's text for the error.
TEST_F(ResultLogTest, MissingDataPartitionReportsAndLeavesNoFile) {
    sim.remove("/mnt/nand");
    int result = 0;
    const Output o = capture([&] { result = UPFW_log(0, "update success!\n"); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(o.err, "open /mnt/nand/upfw.log: No such file or directory\n");
    EXPECT_FALSE(sim.exists("/mnt/nand/upfw.log"));
}

// The first failing write is the code line: nothing is echoed and the file stays empty. When the
// second write fails instead, the message has already been echoed, and "-4\n" stays in the file.
TEST_F(ResultLogTest, FailedWritesAreReported) {
    sim.fail_nth(sim::Op::Write, 1, ENOSPC, "upfw.log");
    Output o = capture([&] { EXPECT_EQ(UPFW_log(-4, "x\n"), -1); });
    EXPECT_EQ(o.err, "write /mnt/nand/upfw.log: No space left on device\n");
    EXPECT_EQ(log_text(), "");

    sim.fail_nth(sim::Op::Write, 2, ENOSPC, "upfw.log");
    o = capture([&] { EXPECT_EQ(UPFW_log(-4, "x\n"), -1); });
    EXPECT_EQ(o.err, "x\nwrite upfw.log: No space left on device\n");
    EXPECT_EQ(log_text(), "-4\n");
}

// A full data partition takes part of a line and then nothing: the part
// written must not count as a result.
TEST_F(ResultLogTest, ShortWritesOnAFullPartitionAreFailures) {
    // With room for 2 bytes, "-14\n" is cut to "-1". Running out of room mid-line is reported as
    // ENOSPC and yields -1.
    sim.limit_file_size("upfw.log", 2);
    Output o = capture([&] { EXPECT_EQ(UPFW_log(-14, "x\n"), -1); });
    EXPECT_EQ(o.err, "write /mnt/nand/upfw.log: No space left on device\n");
    EXPECT_EQ(log_text(), "-1");

    sim.clear_faults();
    // With 6 bytes, "-4\n" takes 3 and the message gets "upd". The partly written message still
    // counts as a failure.
    sim.limit_file_size("upfw.log", 6);
    o = capture([&] { EXPECT_EQ(UPFW_log(-4, "update faild\n"), -1); });
    EXPECT_EQ(o.err, "update faild\nwrite upfw.log: No space left on device\n");
    EXPECT_EQ(log_text(), "-4\nupd");
}

// The log lies where other users may write. A link planted under its name
// is not followed, a second name of a file of ours or another user's file
// does not receive the result: the result goes into a new file of ours.
struct PlantedLogCase {
    const char* title;
    // The kind of file planted under the log's name before UPFW_log runs.
    enum { Symlink, HardLink, OtherUsersFile, WritableOwnFile } planted;
    const char* err;  // all of stderr
    const char* log;  // the log afterwards; null: still the planted link
};
// Makes gtest print a case by its title.
void PrintTo(const PlantedLogCase& c, std::ostream* os) { *os << c.title; }

class PlantedLogTest : public ResultLogTest, public ::testing::WithParamInterface<PlantedLogCase> {};

TEST_P(PlantedLogTest, TheResultNeverGoesElsewhere) {
    const PlantedLogCase& c = GetParam();
    // The victim holds known text, so any write that went through a link to it would show.
    const std::string victim = sim.host_path("/mnt/nand/victim");
    sim.write_file("/mnt/nand/victim", "precious\n");
    const std::string log = sim.host_path("/mnt/nand/upfw.log");
    switch (c.planted) {
    case PlantedLogCase::Symlink: std::filesystem::create_symlink(victim, log); break;
    case PlantedLogCase::HardLink: std::filesystem::create_hard_link(victim, log); break;
    case PlantedLogCase::OtherUsersFile:
        sim.write_file("/mnt/nand/upfw.log", "planted\n");
        // Raising the simulated effective uid makes the planted file belong to a different user.
        sim.set_euid(::geteuid() + 1000);
        break;
    case PlantedLogCase::WritableOwnFile:
        // Ours, but others may write to it and so may hold it open.
        sim.write_file("/mnt/nand/upfw.log", "planted\n");
        // Mode 0666 lets other users write the file, and so hold it open.
        EXPECT_EQ(::chmod(log.c_str(), 0666), 0);
        break;
    }
    // Opened before the call. It later shows what a reader of the old file would see.
    const int held = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    int result = 0;
    const Output o = capture([&] { result = UPFW_log(0, "update success!\n"); });
    EXPECT_EQ(o.err, c.err);
    // -1 when the symlink is refused. Otherwise 16, the length of "update success!\n".
    EXPECT_EQ(result, c.log == nullptr ? -1 : 16);
    auto kept = sim.read_file("/mnt/nand/victim");
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), "precious\n");
    if (c.log != nullptr) {
        EXPECT_EQ(log_text(), c.log);
        // One name and no symlink: the result went into a file that no other name reaches.
        EXPECT_EQ(std::filesystem::hard_link_count(log), 1u);
        EXPECT_FALSE(std::filesystem::is_symlink(log));
    } else {
        // In the symlink case the link is left in place and nothing is written through it.
        EXPECT_TRUE(std::filesystem::is_symlink(log));
    }
    // Whoever opened the old file before sees none of the result.
    if (held >= 0) {
        std::vector<char> seen(64);
        // Reads from offset 0 of the file opened before the call. Only the planted text or the
        // victim's text may appear, so the result went to a different file and not into the old
        // one.
        const ssize_t got = ::pread(held, seen.data(), seen.size(), 0);
        ::close(held);
        ASSERT_GE(got, 0);
        const std::string text(seen.data(), static_cast<std::size_t>(got));
        EXPECT_TRUE(text == "planted\n" || text == "precious\n") << text;
    }
}

// Only the symlink case fails: the open reports the link as an error, and the message is never
// echoed. The other three cases succeed with the normal log.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLogTest,
    ::testing::Values(
        PlantedLogCase{.title = "Symlink",
                       .planted = PlantedLogCase::Symlink,
                       .err = "open /mnt/nand/upfw.log: Too many levels of symbolic links\n",
                       .log = nullptr},
        PlantedLogCase{.title = "HardLink", .planted = PlantedLogCase::HardLink, .err = "update success!\n",
                       .log = "0\nupdate success!\n"},
        PlantedLogCase{.title = "OtherUsersFile", .planted = PlantedLogCase::OtherUsersFile, .err = "update success!\n",
                       .log = "0\nupdate success!\n"},
        PlantedLogCase{.title = "WritableOwnFile", .planted = PlantedLogCase::WritableOwnFile,
                       .err = "update success!\n", .log = "0\nupdate success!\n"}),
    ByTitle{});

}  // namespace
}  // namespace upfw::test
