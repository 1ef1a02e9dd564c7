// The progress lines of a real update: verification, the SPI and the NAND
// writers draw them on a terminal; through a pipe standard error stays
// empty, and standard output is the same either way.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "update_fixture.h"

namespace upfw::test {
namespace {

class TerminalProgress : public UpdateTest {
protected:
    Output update(bool terminal) {
        install_device(standard_env());
        Slots slots;
        slots[0] = SlotImage{pattern(5000, 70), 0x4901000A};
        slots[1] = SlotImage{pattern(3 * kPage + 100, 71), 0x49010005, 0};
        slots[2] = SlotImage{pattern(5 * kPage, 72), 0x49090013, 1};
        lay_package(make_package(slots));
        sim.set_stderr_terminal(terminal);
        sim.set_monotonic_clock(0, 50);
        return capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), 0); });
    }
};

// The progress lines in `err`: each label in the order its line began,
// with "=100%" when it was drawn complete. Anything on `err` that is neither
// a drawing nor a wipe of the line fails the test.
std::vector<std::string> progress_lines(std::string err) {
    static const std::regex kDraw(R"(^\r([a-z0-9]+ [a-z-]+): (\d+)/(\d+) KiB +(\d+)% \d+ KiB/s)");
    static const std::string kWipe = "\r\033[K";
    std::vector<std::string> lines;
    std::string label;
    std::smatch m;
    while (!err.empty()) {
        if (err.starts_with(kWipe)) {
            err.erase(0, kWipe.size());
            continue;
        }
        if (!std::regex_search(err, m, kDraw)) {
            ADD_FAILURE() << "not a progress line: " << err.substr(0, 40);
            break;
        }
        if (m[1] != label) {
            label = m[1];
            lines.push_back(label);
        }
        if (m[4] == "100" && m[2] == m[3]) lines.back() = label + "=100%";
        err.erase(0, static_cast<std::size_t>(m.length(0)));
    }
    return lines;
}

TEST_F(TerminalProgress, DrawnOnATerminalOnly) {
    const Output piped = update(false);
    const Output shown = update(true);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(shown.out, piped.out);
    // The erase phases run as a whole: they show their start and their end.
    EXPECT_EQ(progress_lines(shown.err),
              (std::vector<std::string>{"bld verify=100%", "ker verify=100%", "fs verify=100%", "uboot erase=100%",
                                        "uboot write=100%", "uboot read-back=100%", "ker2 erase=100%", "ker2 write=100%",
                                        "fs2 erase=100%", "fs2 write=100%"}));
    EXPECT_TRUE(shown.err.ends_with("\r\033[K"));
}

}  // namespace
}  // namespace upfw::test
