// `update -u -`, `--test -` and `-l -`: the package from standard input, a
// pipe fed by another process, read once. What a package file gives, a
// stream gives: the same flash, records and boot texts; and for every fault
// the file path's result code, with the new bank left marked not bootable
// and nothing written in place (boot loader, logo) or stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "package/package_header.h"
#include "support/signing_cases.h"

namespace upfw::test {
namespace {

constexpr int kLastMtd = 9;
constexpr const char* kEmptyRecord = "name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 ";

// How the process behind the pipe sends the package.
struct Sender {
    std::size_t send = SIZE_MAX;  // bytes sent, then the pipe is closed...
    unsigned hold_s = 0;          // ... after being held open this long
};

class StreamUpdateTest : public CliTest {
protected:
    std::vector<std::uint8_t> bytes;
    std::array<std::vector<std::uint8_t>, 7> images;

    void SetUp() override {
        if (std::getenv("UPFW_TEST_NO_THREADS") != nullptr) GTEST_SKIP() << "no second thread under this emulator";
    }

    StreamUpdateTest() {
        write_env(kBank1Env);
        // A boot loader and a logo newer than the records, a kernel and
        // a file system over several NAND blocks, and a command image.
        images = {pattern(3000, 1), pattern(70000, 2), pattern(200000, 3), pattern(100, 4),
                  pattern(1000, 5), pattern(3000, 6), {}};
        build_package_of(images);
        bytes = sim.read_file(kPackage).value_or(std::vector<std::uint8_t>{});
    }

    // update ARGS with `package` on standard input.
    ChildResult run_streaming(std::vector<std::string> args, const std::vector<std::uint8_t>& package,
                              Sender sender = {}) {
        return run_in_child([&]() -> int {
            ::alarm(60);  // a regression that hangs fails instead
            int fds[2];
            if (::pipe(fds) != 0) return 99;
            const pid_t writer = ::fork();
            if (writer == 0) {
                ::close(fds[0]);
                std::signal(SIGPIPE, SIG_IGN);
                std::size_t at = 0;
                const std::size_t end = std::min(sender.send, package.size());
                while (at < end) {
                    const ssize_t n = ::write(fds[1], package.data() + at, end - at);
                    if (n <= 0) break;
                    at += static_cast<std::size_t>(n);
                }
                if (sender.hold_s != 0) ::sleep(sender.hold_s);
                ::_exit(0);
            }
            ::close(fds[1]);
            ::dup2(fds[0], 0);
            ::close(fds[0]);
            std::vector<std::string> words{"update"};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            optind = 0;
            upfw::update_main(static_cast<int>(words.size()), argv.data());
        });
    }

    std::map<int, std::vector<std::uint8_t>> snapshot_flash() {
        std::map<int, std::vector<std::uint8_t>> all;
        for (int mtd = 0; mtd <= kLastMtd; ++mtd) {
            auto flash = sim.flash(mtd);
            all[mtd].assign(flash.begin(), flash.end());
        }
        return all;
    }
};

TEST_F(StreamUpdateTest, PrintsWhatItDoes) {
    const ChildResult s = run_streaming({"-u", "-"}, bytes);
    std::printf("status %d\n--- out\n%s--- err\n%s--- log\n%s", s.status, s.out.c_str(), s.err.c_str(), log_text().c_str());
}

}  // namespace
}  // namespace upfw::test
