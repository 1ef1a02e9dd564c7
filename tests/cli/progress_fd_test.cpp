// `update --progress-fd N` through a pipe, as an application that starts the
// program reads it: one JSON object per line for every phase, while
// standard output, standard error and the result log stay byte for byte
// what they are without it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/progress_fd.h"
#include "common/progress.h"
#include "package/package_builder.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

class ProgressFdTest : public CliTest {
protected:
    ProgressFdTest() {
        write_env(kBank1Env);
        const std::array<std::vector<std::uint8_t>, 7> images = {
            pattern(3000, 1), pattern(5000, 2), pattern(90000, 3), pattern(100, 4), pattern(1000, 5), {}, {}};
        build_package_of(images);
    }

    struct Run {
        ChildResult result;
        std::string log;
        std::string progress;
    };

    // An update from the same starting state, with or without a pipe.
    Run update(bool with_pipe) {
        write_env(kBank1Env);
        sim.remove("/mnt/nand/upfw.log");
        std::array<int, 2> pipe_fds{-1, -1};
        std::vector<std::string> args{"-u", kPackage};
        if (with_pipe) {
            EXPECT_EQ(::pipe(pipe_fds.data()), 0);
            args = {"--progress-fd", std::to_string(pipe_fds[1]), "-u", kPackage};
        }
        Run run;
        run.result = run_update(args);
        run.log = log_text();
        if (with_pipe) {
            ::close(pipe_fds[1]);
            std::array<char, 4096> buffer{};
            ssize_t n;
            while ((n = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0) run.progress.append(buffer.data(), static_cast<std::size_t>(n));
            ::close(pipe_fds[0]);
        }
        return run;
    }
};

TEST_F(ProgressFdTest, JsonLinesAndNothingElseChanges) {
    const Run plain = update(false);
    const Run piped = update(true);
    EXPECT_EQ(piped.result.status, plain.result.status);
    EXPECT_EQ(piped.result.out, plain.result.out);
    EXPECT_EQ(piped.result.err, plain.result.err);
    EXPECT_EQ(piped.log, plain.log);
    EXPECT_EQ(plain.log, "0\nupdate success!\n");

    // Every line one object; the phases in order, each from 0 to its total.
    static const std::regex kLine(R"re(\{"phase":"([a-z-]+)","image":"([a-z0-9]+)","done":(\d+),"total":(\d+)\})re");
    std::vector<std::string> phases;
    std::string text = piped.progress;
    std::size_t lines = 0;
    std::string last_done, last_total;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        ASSERT_NE(end, std::string::npos) << "unterminated line: " << text;
        const std::string line = text.substr(0, end);
        text.erase(0, end + 1);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        ++lines;
        const std::string phase = std::string(m[2]) + " " + std::string(m[1]);
        if (phases.empty() || phases.back() != phase) {
            if (!phases.empty()) {
                EXPECT_EQ(last_done, last_total) << phases.back() << " did not end complete";
            }
            EXPECT_EQ(m[3], "0") << line;
            phases.push_back(phase);
        }
        last_done = m[3];
        last_total = m[4];
    }
    EXPECT_EQ(last_done, last_total);
    EXPECT_EQ(phases, (std::vector<std::string>{"bld verify", "ker verify", "fs verify", "cmd verify", "jpg verify",
                                                "uboot erase", "uboot write", "uboot read-back", "ker2 erase",
                                                "ker2 write", "fs2 erase", "fs2 write", "logo erase", "logo write"}));
    EXPECT_LE(lines, phases.size() * 101);
    EXPECT_EQ(progress_line(UPFW_PROGRESS_WRITE, "fs2", 65536, 90112),
              "{\"phase\":\"write\",\"image\":\"fs2\",\"done\":65536,\"total\":90112}\n");
}

// A reader that has gone: the update runs to its end as without the pipe.
TEST_F(ProgressFdTest, ClosedReaderDoesNotStopTheUpdate) {
    std::array<int, 2> pipe_fds{-1, -1};
    ASSERT_EQ(::pipe(pipe_fds.data()), 0);
    ::close(pipe_fds[0]);
    write_env(kBank1Env);
    const ChildResult r = run_update({"--progress-fd", std::to_string(pipe_fds[1]), "-u", kPackage});
    ::close(pipe_fds[1]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "update success!\n");
    EXPECT_EQ(log_text(), "0\nupdate success!\n");
}

// A reader that stays but stops reading: the pipe is full before the run
// starts. The update must not wait for room: it runs to its end with the
// same output and log as without the pipe; the events that did not fit are
// lost. Once the reader reads again, the last event held is sent at the
// next chance, here the end of the run. The alarm turns a hang into a
// failure.
TEST_F(ProgressFdTest, StalledReaderLosesEventsButNeverStopsTheUpdate) {
    const Run plain = update(false);
    std::array<int, 2> pipe_fds{-1, -1};
    ASSERT_EQ(::pipe(pipe_fds.data()), 0);
    // Fill it without waiting, then hand it over blocking, as a pipe
    // normally is.
    const int flags = ::fcntl(pipe_fds[1], F_GETFL);
    ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(pipe_fds[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
    ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, flags), 0);

    write_env(kBank1Env);
    sim.remove("/mnt/nand/upfw.log");
    const ChildResult r = run_update_guarded({"--progress-fd", std::to_string(pipe_fds[1]), "-u", kPackage}, 60);
    ::close(pipe_fds[1]);
    EXPECT_EQ(r.status, plain.result.status);
    EXPECT_EQ(r.out, plain.result.out);
    EXPECT_EQ(r.err, plain.result.err);
    EXPECT_EQ(log_text(), plain.log);
    std::string read_back;
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0;) read_back.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    EXPECT_EQ(read_back, std::string(filled, 'x'));
}

// Room comes back in the middle of a run: each phase the reader missed still
// shows its last event, in order, before the events that follow. Driven
// through the handler directly, with the pipe emptied between phases.
TEST_F(ProgressFdTest, TheLastEventOfEachPhaseIsSentOnceThereIsRoom) {
    std::array<int, 2> pipe_fds{-1, -1};
    ASSERT_EQ(::pipe(pipe_fds.data()), 0);
    const int flags = ::fcntl(pipe_fds[1], F_GETFL);
    ASSERT_EQ(::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK), 0);
    ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    while (::write(pipe_fds[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, flags), 0);
    const auto drain = [&] {
        std::string text;
        std::array<char, 4096> buffer{};
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), static_cast<std::size_t>(n));
        return text;
    };

    report_progress_to(pipe_fds[1]);
    {
        ProgressMeter meter;
        // Full: nothing of ker2's erase goes out, its last event is held.
        meter.begin("ker2", "erase", 100);
        meter.set_done(50);
        meter.set_done(100);
        // Still full: the write's events are held behind it, each
        // replacing the one before.
        meter.begin("ker2", "write", 200);
        meter.set_done(100);
        EXPECT_EQ(drain().find('{'), std::string::npos);
        // Room again: the held ones first, in order, then the new one.
        meter.set_done(200);
        EXPECT_EQ(drain(), progress_line(UPFW_PROGRESS_ERASE, "ker2", 100, 100) +
                               progress_line(UPFW_PROGRESS_WRITE, "ker2", 100, 200) +
                               progress_line(UPFW_PROGRESS_WRITE, "ker2", 200, 200));
    }
    report_progress_to(-1);
    UPFW_set_progress_handler(nullptr, nullptr);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

struct BadFdRow {
    const char* title;
    std::string argument;
    std::string err;
};

class BadProgressFd : public ProgressFdTest, public ::testing::WithParamInterface<BadFdRow> {};

TEST_P(BadProgressFd, RefusedLikeAnyBadOption) {
    const ChildResult r = run_update({"--progress-fd", GetParam().argument, "-u", kPackage});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_FALSE(sim.exists("/mnt/nand/upfw.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadProgressFd,
    ::testing::Values(BadFdRow{"NotANumber", "x3", "progress-fd: not a descriptor number: x3\n"},
                      BadFdRow{"Negative", "-4", "progress-fd: not a descriptor number: -4\n"},
                      BadFdRow{"StandardOutput", "1", "progress-fd: descriptors 0, 1 and 2 are not for progress\n"},
                      BadFdRow{"NotOpen", "987", "progress-fd: descriptor 987: Bad file descriptor\n"}),
    ByTitle{});

}  // namespace
}  // namespace upfw::test
