// Lines held as data: what the steps of a decision add is kept in order,
// with its stream, reaches no stream and no handler while it is held, and is
// printed later with the same bytes; terminal notes only on a terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/report.h"
#include "common/transcript.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw::test {
namespace {

using Received = std::vector<std::pair<int, std::string>>;

void collect(void* ctx, int stream, const char* text) { static_cast<Received*>(ctx)->emplace_back(stream, text); }

class TranscriptTest : public ::testing::Test {
protected:
    TranscriptTest() { UPFW_set_message_handler(&collect, &received); }
    ~TranscriptTest() override { UPFW_set_message_handler(nullptr, nullptr); }
    Received received;
};

TEST_F(TranscriptTest, HoldsEveryLineInOrderAndPrintsItLaterWithTheSameBytes) {
    Transcript held;
    held.out("Get old ptb information!\n");
    errno = EINTR;
    held.err_errno("popen /proc/mtd", ENOENT);
    EXPECT_EQ(errno, EINTR);  // the line is built from the error given, errno is not asked
    Transcript step;
    step.err("%s faild!\n", "get_mtd_info");
    held.append(step);
    EXPECT_TRUE(received.empty());
    say_out("after\n");
    held.print();
    EXPECT_EQ(received, (Received{{UPFW_MESSAGE_STDOUT, "after\n"},
                                  {UPFW_MESSAGE_STDOUT, "Get old ptb information!\n"},
                                  {UPFW_MESSAGE_STDERR, "popen /proc/mtd: No such file or directory\n"},
                                  {UPFW_MESSAGE_STDERR, "get_mtd_info faild!\n"}}));
}

TEST_F(TranscriptTest, ATerminalNoteIsLeftOutWhenStandardErrorIsNoTerminal) {
    Transcript held;
    held.err("set_env_cmdline faild!\n");
    held.terminal_note("bank 1 is not bootable: ker1 holds no image");
    held.out("%d%s", 7, "\n");
    if (sys::isatty(2) == 1) GTEST_SKIP() << "standard error is a terminal";
    held.print();
    EXPECT_EQ(received, (Received{{UPFW_MESSAGE_STDERR, "set_env_cmdline faild!\n"}, {UPFW_MESSAGE_STDOUT, "7\n"}}));
    ASSERT_EQ(held.lines().size(), 3u);
    EXPECT_TRUE(held.lines()[1].terminal_only);
    EXPECT_EQ(held.lines()[1].text, "bank 1 is not bootable: ker1 holds no image\n");
}

}  // namespace
}  // namespace upfw::test
