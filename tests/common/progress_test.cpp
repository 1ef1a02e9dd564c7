// The progress line: drawn on a terminal only, redrawn at most every
// 100 ms of the platform clock, wiped at the end and before any message.
#include "common/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/report.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "support/sim_fixture.h"

namespace upfw::test {
namespace {

struct ProgressRow {
    const char* title;
    bool terminal;
    std::vector<std::uint64_t> done;  // set_done values in order
    bool message_between;             // a say_err after the first step
    std::string err;
};

class ProgressLine : public SimTest, public ::testing::WithParamInterface<ProgressRow> {};

TEST_P(ProgressLine, ExactBytes) {
    const ProgressRow& row = GetParam();
    sim.set_stderr_terminal(row.terminal);
    sim.set_monotonic_clock(0, 50);  // every reading 50 ms after the last
    const Output o = capture([&] {
        ProgressMeter meter;
        meter.begin("fs2", "write", 10240);
        for (std::size_t i = 0; i < row.done.size(); ++i) {
            meter.set_done(row.done[i]);
            if (i == 0 && row.message_between) say_err("Bad block at 0\n");
        }
        meter.end();
    });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, row.err);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgressLine,
    ::testing::Values(
        ProgressRow{.title = "Terminal",
                    .terminal = true,
                    .done = {2048, 4096, 10240},
                    .message_between = false,
                    .err = "\rfs2 write: 0/10 KiB   0% 0 KiB/s"
                           "\rfs2 write: 4/10 KiB  40% 40 KiB/s"
                           "\rfs2 write: 10/10 KiB 100% 66 KiB/s"
                           "\r\033[K"},
        ProgressRow{.title = "MessageWipesTheLine",
                    .terminal = true,
                    .done = {2048, 10240},
                    .message_between = true,
                    .err = "\rfs2 write: 0/10 KiB   0% 0 KiB/s"
                           "\r\033[KBad block at 0\n"
                           "\rfs2 write: 10/10 KiB 100% 100 KiB/s"
                           "\r\033[K"},
        ProgressRow{.title = "Pipe",
                    .terminal = false,
                    .done = {2048, 4096, 10240},
                    .message_between = true,
                    .err = "Bad block at 0\n"}),
    ByTitle{});

}  // namespace
}  // namespace upfw::test
