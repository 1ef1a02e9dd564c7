// The result log that the device's application reads after we exited.
#include <gtest/gtest.h>

#include "platform/sim/sim_device.h"
#include "support/capture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

class ResultLogTest : public ::testing::Test {
protected:
    ResultLogTest() { sim.make_dir("/mnt/nand"); }
    std::string log_text() {
        auto bytes = sim.read_file("/mnt/nand/upfw.log");
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<no log>");
    }
    sim::SimDevice sim;
};

TEST_F(ResultLogTest, EachCallReplacesTheLog) {
    int first = 0;
    int second = 0;
    const Output o = capture([&] {
        first = UPFW_log(-9, "update filesys partition faild!\n");
        second = UPFW_log(0, "update success!\n");
    });
    EXPECT_EQ(first, 32);
    EXPECT_EQ(second, 16);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "update filesys partition faild!\nupdate success!\n");
    EXPECT_EQ(log_text(), "0\nupdate success!\n");
}

TEST_F(ResultLogTest, EmptyMessageWritesTheCodeLineOnly) {
    int result = -1;
    const Output o = capture([&] { result = UPFW_log(-14, ""); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(log_text(), "-14\n");
}

TEST_F(ResultLogTest, LongMessageIsCutInTheFileOnly) {
    const std::string message(300, 'm');
    int result = -1;
    const Output o = capture([&] { result = UPFW_log(-1, message.c_str()); });
    EXPECT_EQ(result, 255);
    EXPECT_EQ(o.err, message);
    EXPECT_EQ(log_text(), "-1\n" + message.substr(0, 255));
}

TEST_F(ResultLogTest, MissingDataPartitionReportsAndLeavesNoFile) {
    sim.remove("/mnt/nand");
    int result = 0;
    const Output o = capture([&] { result = UPFW_log(0, "update success!\n"); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(o.err, "open /mnt/nand/upfw.log: No such file or directory\n");
    EXPECT_FALSE(sim.exists("/mnt/nand/upfw.log"));
}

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

}  // namespace
}  // namespace upfw::test
