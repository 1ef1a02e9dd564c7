/*
 * Tests say_out, say_err and report_errno with and without a message handler. Without one, they go
 * through stdio to stdout and stderr. With one, each formatted message is handed over whole with
 * its stream, and neither stream sees it. In both cases report_errno leaves errno as it found it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/report.h"
#include "support/capture.h"
#include "upfw.h"

namespace {

using upfw::test::capture;

// Bytes that have reached descriptor fd, taken as the size of the file behind it, or -1 when fstat
// fails.
off_t written_to(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Without a handler the messages are stdio writes to stdout and stderr,
// byte for byte, interleaved with the program's own writes in call order.
TEST(Messages, WithoutAHandlerTheyAreWrittenToTheStandardStreams) {
    const auto output = capture([] {
        std::fputs("a", stdout);
        upfw::say_out("%d-%s\n", 1, "b");
        std::fputs("c\n", stdout);
        upfw::say_err("e%u\n", 2u);
        std::fputs("f\n", stderr);
        errno = ENOENT;
        upfw::report_errno("open x");
        EXPECT_EQ(errno, ENOENT);
    });
    EXPECT_EQ(output.out, "a1-b\nc\n");
    EXPECT_EQ(output.err, "e2\nf\nopen x: No such file or directory\n");
}

// ... and through the same stdout buffer: nothing reaches the descriptor
// before stdout is flushed, as with printf.
TEST(Messages, WithoutAHandlerStandardOutputKeepsItsBuffering) {
    off_t before_flush = -1;
    off_t after_flush = -1;
    capture([&] {
        upfw::say_out("x");
        // The byte is still in stdout's stdio buffer, so the descriptor holds none yet.
        before_flush = written_to(1);
        std::fflush(stdout);
        after_flush = written_to(1);
    });
    EXPECT_EQ(before_flush, 0);
    EXPECT_EQ(after_flush, 1);
}

struct Received {
    std::vector<std::pair<int, std::string>> messages;
};

void receive(void* ctx, int stream, const char* text) {
    static_cast<Received*>(ctx)->messages.emplace_back(stream, text);
    // Changing errno here lets the test check that report_errno restores errno after the handler
    // returns.
    errno = EIO;
}

TEST(Messages, AHandlerGetsEachMessageWholeAndNothingIsWritten) {
    Received received;
    const auto output = capture([&] {
        UPFW_set_message_handler(receive, &received);
        upfw::say_out("%s: %08X\n", "crc", 0xCBF43926u);
        upfw::say_err("line one\nline two\n");
        errno = EFAULT;
        upfw::report_errno("read");
        EXPECT_EQ(errno, EFAULT);
        // Clearing the handler sends later messages to the standard streams again.
        UPFW_set_message_handler(nullptr, nullptr);
        upfw::say_out("back\n");
    });
    EXPECT_EQ(output.out, "back\n");
    EXPECT_EQ(output.err, "");
    const std::vector<std::pair<int, std::string>> expected = {
        {UPFW_MESSAGE_STDOUT, "crc: CBF43926\n"},
        {UPFW_MESSAGE_STDERR, "line one\nline two\n"},
        {UPFW_MESSAGE_STDERR, "read: Bad address\n"},
    };
    EXPECT_EQ(received.messages, expected);
}

}  // namespace
