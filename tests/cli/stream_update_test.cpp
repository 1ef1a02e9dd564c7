// `update -u -`, `--test -` and `-l -`: the package from standard input, a
// pipe fed by another process, read once. What a package file gives, a
// stream gives: the same flash, records and boot texts; and for every fault
// the file path's result code, with the new bank left marked not bootable
// and nothing written in place (boot loader, logo) or stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "package/package_header.h"
#include "support/signing_cases.h"

namespace upfw::test {
namespace {

constexpr std::size_t kPage = 2048;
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
                  pattern(1000, 5), pattern(3000, 6), pattern(500, 7)};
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

};

// The file path's standard output as the stream path prints it: the name
// "-", the bank's images in the stream's order (`fs_first`: the file system
// comes first), and the images written in place (boot loader, logo) after
// them, once the whole package is proven.
std::string as_streamed(std::string out, bool fs_first) {
    for (const char* line : {"Begin update ", "Verify image "}) {
        const std::string from = std::string(line) + kPackage + " \n";
        const auto at = out.find(from);
        if (at != std::string::npos) out.replace(at, from.size(), std::string(line) + "- \n");
    }
    // Split at each "Update <part> partition:" block.
    std::vector<std::string> blocks;
    std::size_t at = out.find("Update ");
    const std::string head = out.substr(0, at);
    while (at != std::string::npos) {
        const std::size_t next = out.find("\nUpdate ", at);
        blocks.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
        at = next == std::string::npos ? next : next + 1;
    }
    std::string streamed = head;
    for (const char* kind : {fs_first ? "Update fs" : "Update ker", fs_first ? "Update ker" : "Update fs", ""}) {
        for (const std::string& b : blocks) {
            const bool in_place = !b.starts_with("Update ker") && !b.starts_with("Update fs");
            if (*kind == '\0' ? in_place : b.starts_with(kind)) streamed += b;
        }
    }
    return streamed;
}

// The image read back from the good blocks of `mtd`, from its start.
::testing::AssertionResult good_blocks_hold(sim::SimDevice& sim, int mtd, std::span<const std::uint8_t> image) {
    const auto flash = sim.flash(mtd);
    const std::uint32_t block = sim.geometry(mtd).erasesize;
    std::size_t done = 0;
    for (std::uint32_t b = 0; done < image.size(); ++b) {
        if (std::size_t{b + 1} * block > flash.size()) return ::testing::AssertionFailure() << "mtd" << mtd << " ends";
        if (sim.is_bad(mtd, b)) continue;
        const std::size_t n = std::min<std::size_t>(block, image.size() - done);
        if (!std::equal(image.begin() + static_cast<std::ptrdiff_t>(done),
                        image.begin() + static_cast<std::ptrdiff_t>(done + n), flash.begin() + static_cast<std::ptrdiff_t>(std::size_t{b} * block))) {
            return ::testing::AssertionFailure() << "mtd" << mtd << " differs in block " << b;
        }
        done += n;
    }
    return ::testing::AssertionSuccess();
}

constexpr int kUboot = 0;
constexpr int kLogo = 2;
constexpr int kKer2 = 4;
constexpr int kFs2 = 6;

// A flash fault armed before the update: the writer must go back into the
// bytes it took from the stream.
enum class Fault { None, PageProgramFails, ReadBackFlipped, PageWornOut };

// Where the images lie in the package.
enum class Layout {
    SlotOrder,  // as the builder lays them out
    Reversed,   // the last slot's image first: the stream's order is not the slots'
};

struct TakeCase {
    const char* title;
    Fault fault;
    bool key;
    Layout layout;
};

// The package with its images laid out from the last slot to the first.
std::vector<std::uint8_t> reversed_layout(const std::vector<std::uint8_t>& package) {
    std::vector<std::uint8_t> out(package.begin(), package.begin() + kHeaderSize);
    const auto u32 = [](const std::uint8_t* p) {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    };
    for (std::size_t slot = kSlotCount; slot-- > 0;) {
        std::uint8_t* entry = out.data() + slot * kEntrySize;
        const std::uint32_t offset = u32(entry);
        const std::uint32_t size = u32(entry + 4);
        if (offset == 0 || size == 0) continue;
        const auto at = static_cast<std::uint32_t>(out.size());
        for (int i = 0; i < 4; ++i) entry[i] = static_cast<std::uint8_t>(at >> (8 * i));
        const auto from = package.begin() + static_cast<std::ptrdiff_t>(offset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(size));
    }
    return out;
}

class StreamTakesTest : public StreamUpdateTest, public ::testing::WithParamInterface<TakeCase> {
protected:
    SigningKeys keys;

    void arm(Fault fault) {
        switch (fault) {
        case Fault::None: break;
        // The third page of ker2 fails once: its block passes its test and
        // is programmed again, from the start of the block.
        case Fault::PageProgramFails: sim.fail_page_program(kKer2, 3, EIO); break;
        // A bit of the second block of ker2 reads back flipped once.
        case Fault::ReadBackFlipped: sim.flip_read_bits(kKer2, 0x10000 + 3 * kPage + 500, 0x01); break;
        // A page in fs2's second block is worn out: the block fails its test,
        // is retired, and its data starts again in the next good block.
        case Fault::PageWornOut: sim.wear_out_page(kFs2, 32 + 5); break;
        }
    }
};

// The same flash, records and texts as from the file, and the same
// standard output up to the order of the images written in place.
TEST_P(StreamTakesTest, WritesWhatTheFileWrites) {
    const TakeCase& c = GetParam();
    if (c.layout == Layout::Reversed) {
        bytes = reversed_layout(bytes);
        sim.write_file(kPackage, bytes);
    }
    if (c.key) {
        keys.provision(sim);
        keys.sign(sim, Signing::Good, bytes);
    }
    const std::map<int, std::vector<std::uint8_t>> before = snapshot_flash();
    arm(c.fault);
    const ChildResult file = run_update({"-u", kPackage});
    ASSERT_EQ(log_text(), "0\nupdate success!\n") << file.err;
    const auto file_env = read_env_copy(0).vars;
    const std::map<int, std::vector<std::uint8_t>> file_flash = snapshot_flash();

    sim.clear_faults();
    for (const auto& [mtd, content] : before) std::copy(content.begin(), content.end(), sim.flash(mtd).begin());
    for (int mtd : {kKer2, kFs2}) sim.forget_bad_blocks(mtd);
    sim.remove("/mnt/nand/upfw.log");
    arm(c.fault);
    std::vector<std::string> args = {"-u", "-"};
    if (c.key) args.insert(args.end(), {"--signature", kSigPath});
    const ChildResult streamed = run_streaming(args, bytes);

    EXPECT_EQ(streamed.status, 0);
    EXPECT_EQ(streamed.out, as_streamed(file.out, c.layout == Layout::Reversed));
    EXPECT_EQ(streamed.err, file.err);
    EXPECT_EQ(log_text(), "0\nupdate success!\n");
    // The same variables; the order they are stored in follows the saves.
    auto sorted = [](auto vars) {
        std::sort(vars.begin(), vars.end());
        return vars;
    };
    EXPECT_EQ(sorted(read_env_copy(0).vars), sorted(file_env));
    EXPECT_TRUE(good_blocks_hold(sim, kKer2, images[1]));
    EXPECT_TRUE(good_blocks_hold(sim, kFs2, images[2]));
    for (int mtd : {kUboot, kLogo}) EXPECT_EQ(snapshot_flash()[mtd], file_flash.at(mtd)) << "mtd" << mtd;
    // The fault met the stream's write too.
    if (c.fault == Fault::PageWornOut) {
        EXPECT_TRUE(sim.is_bad(kFs2, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamTakesTest,
    ::testing::Values(TakeCase{"plain", Fault::None, false, Layout::SlotOrder},
                      TakeCase{"signed", Fault::None, true, Layout::SlotOrder},
                      TakeCase{"reversed_signed", Fault::None, true, Layout::Reversed},
                      TakeCase{"page_program_fails", Fault::PageProgramFails, false, Layout::SlotOrder},
                      TakeCase{"read_back_flipped_signed", Fault::ReadBackFlipped, true, Layout::SlotOrder},
                      TakeCase{"page_worn_out_reversed", Fault::PageWornOut, false, Layout::Reversed}),
    [](const auto& param) { return std::string(param.param.title); });

// Where a fault is found: before anything is written (the plan), or at the
// end of the stream, after the bank's images went to flash.
enum class Found { BeforeWrites, AtTheEnd };

struct FaultCase {
    const char* title;
    std::function<void(std::vector<std::uint8_t>&)> change;  // the bytes sent
    Sender sender;
    std::vector<std::string> options;  // after "-u -"
    bool key;
    Signing signing;
    Found found;
    int status;  // the exit status: a refusal of the signature or floor is the file path's
    std::string log;
    std::string err_tail;  // the end of standard error
};

class StreamFaultTest : public StreamUpdateTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    SigningKeys keys;
};

TEST_P(StreamFaultTest, LeavesTheBankNotBootableAndNothingInPlaceWritten) {
    const FaultCase& c = GetParam();
    if (c.key) {
        keys.provision(sim);
        keys.sign(sim, c.signing, bytes);
    }
    std::vector<std::uint8_t> sent = bytes;
    if (c.change) c.change(sent);
    const std::map<int, std::vector<std::uint8_t>> before = snapshot_flash();
    const auto env_before = read_env_copy(0).vars;
    std::vector<std::string> args = {"-u", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    const ChildResult r = run_streaming(args, sent, c.sender);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(log_text(), c.log);
    EXPECT_TRUE(r.err.ends_with(c.err_tail)) << r.err;
    const auto after = snapshot_flash();
    for (int mtd : {kUboot, kLogo}) EXPECT_EQ(after.at(mtd), before.at(mtd)) << "mtd" << mtd << " written";
    EXPECT_EQ(env("bootargs"), kBank1Env[0].second);
    EXPECT_EQ(env("bootcmd"), kBank1Env[1].second);
    if (c.found == Found::BeforeWrites) {
        EXPECT_EQ(read_env_copy(0).vars, env_before);
        for (int mtd : {kKer2, kFs2}) EXPECT_EQ(after.at(mtd), before.at(mtd)) << "mtd" << mtd << " written";
    } else {
        EXPECT_EQ(env("fs2"), kEmptyRecord);
        EXPECT_EQ(env("ker2"), "name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 ");
    }
}

// Offsets in the package built above: the kernel at 0x1800, the file
// system at 0x13000 (196 KiB), the command image at 0x44000.
constexpr std::size_t kFsOffset = 0x13000;

const std::string kVerifyLog = "-2\nverify update firmware faild!\n";
const std::string kSignatureLog = "-15\npackage signature invalid!\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamFaultTest,
    ::testing::Values(
        FaultCase{.title = "file_system_crc",
                  .change = [](auto& b) { b[kFsOffset + 150000] ^= 0x10; },
                  .sender = {},
                  .options = {},
                  .key = false,
                  .signing = Signing::Good,
                  .found = Found::AtTheEnd,
                  .status = 0,
                  .log = kVerifyLog,
                  .err_tail = "check_img_crc fs failed\nVerify update firmware faild!\n" + kVerifyLog.substr(3)},
        FaultCase{.title = "ends_in_the_file_system",
                  .change = {},
                  .sender = {.send = kFsOffset + 70000},
                  .options = {},
                  .key = false,
                  .signing = Signing::Good,
                  .found = Found::AtTheEnd,
                  .status = 0,
                  .log = kVerifyLog,
                  .err_tail = "read output imager: No data available\nVerify update firmware faild!\n" + kVerifyLog.substr(3)},
        FaultCase{.title = "stalls_in_the_file_system",
                  .change = {},
                  .sender = {.send = kFsOffset + 70000, .hold_s = 5},
                  .options = {"--read-timeout", "1"},
                  .key = false,
                  .signing = Signing::Good,
                  .found = Found::AtTheEnd,
                  .status = 0,
                  .log = kVerifyLog,
                  .err_tail = "read output imager: Connection timed out\nVerify update firmware faild!\n" + kVerifyLog.substr(3)},
        FaultCase{.title = "ends_in_the_header",
                  .change = {},
                  .sender = {.send = 1000},
                  .options = {},
                  .key = false,
                  .signing = Signing::Good,
                  .found = Found::BeforeWrites,
                  .status = 242,
                  .log = "-14\nfirmware mismatch!\n",
                  .err_tail = "read output imager: No data available\nfirmware mismatch!\n"},
        // The command image's offset (slot 3, at byte 240) moved into the file system's bytes.
        FaultCase{.title = "images_overlap",
                  .change = [](auto& b) { b[3 * 80 + 1] = 0x30; },
                  .sender = {},
                  .options = {},
                  .key = false,
                  .signing = Signing::Good,
                  .found = Found::BeforeWrites,
                  .status = 0,
                  .log = kVerifyLog,
                  .err_tail = "image 3 (cmd, bytes 0x00043000-0x000437ff) overlaps image 2 (fs, bytes "
                              "0x00013000-0x00043fff): a stream cannot be read back\nVerify update firmware faild!\n" +
                              kVerifyLog.substr(3)},
        FaultCase{.title = "signed_without_signature_option",
                  .change = {},
                  .sender = {},
                  .options = {},
                  .key = true,
                  .signing = Signing::Good,
                  .found = Found::BeforeWrites,
                  .status = 241,
                  .log = kSignatureLog,
                  .err_tail = "-: a package from standard input needs its signature named by --signature FILE\npackage signature "
                              "invalid!\n"},
        FaultCase{.title = "signed_changed_in_the_file_system",
                  .change = [](auto& b) { b[kFsOffset + 150000] ^= 0x10; },
                  .sender = {},
                  .options = {"--signature", kSigPath},
                  .key = true,
                  .signing = Signing::Good,
                  .found = Found::AtTheEnd,
                  .status = 241,
                  .log = kSignatureLog,
                  .err_tail = "-: signature does not match key /etc/upfw/keys/a.pub (package altered or signed with "
                              "another key)\npackage signature invalid!\n"},
        FaultCase{.title = "signed_runs_on",
                  .change = [](auto& b) { b.resize(b.size() + 100000, 0); },
                  .sender = {},
                  .options = {"--signature", kSigPath},
                  .key = true,
                  .signing = Signing::Good,
                  .found = Found::AtTheEnd,
                  .status = 241,
                  .log = kSignatureLog,
                  .err_tail = "-: the stream runs on past the 288768 bytes its header gives\npackage signature invalid!\n"}),
    [](const auto& param) { return std::string(param.param.title); });

// --test - and -l - read the stream whole and say what --test FILE and
// -l FILE say.
struct ReportCase {
    const char* title;
    std::vector<std::string> options;
    bool corrupt;
};

class StreamReportTest : public StreamUpdateTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(StreamReportTest, SaysWhatTheFilePathSays) {
    const ReportCase& c = GetParam();
    if (c.corrupt) {
        bytes[kFsOffset + 150000] ^= 0x10;
        sim.write_file(kPackage, bytes);
    }
    std::vector<std::string> file_args = c.options;
    file_args.push_back(kPackage);
    const ChildResult file = run_update(file_args);
    std::vector<std::string> stream_args = c.options;
    stream_args.push_back("-");
    const ChildResult streamed = run_streaming(stream_args, bytes);

    auto named = [](std::string text) {
        for (std::size_t at; (at = text.find(kPackage)) != std::string::npos;) text.replace(at, std::strlen(kPackage), "-");
        return text;
    };
    EXPECT_EQ(streamed.status, file.status);
    EXPECT_EQ(streamed.out, named(file.out));
    EXPECT_EQ(streamed.err, named(file.err));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamReportTest,
                         ::testing::Values(ReportCase{"test", {"--test"}, false},
                                           ReportCase{"test_corrupt", {"--test"}, true},
                                           ReportCase{"list", {"-l"}, false}),
                         [](const auto& param) { return std::string(param.param.title); });

// A stream whose images overlap is refused for that before any CRC is
// checked: --test - and -u - name the same reason even when an image's CRC
// is wrong as well (--test - reads the whole stream, -u - does not).
TEST_F(StreamUpdateTest, OverlapIsNamedBeforeAWrongCrcByTestAndUpdate) {
    bytes[3 * 80 + 1] = 0x30;            // the command image moved into the file system's bytes
    bytes[kFsOffset + 150000] ^= 0x10;   // and the file system's CRC no longer holds
    const std::string overlap =
        "image 3 (cmd, bytes 0x00043000-0x000437ff) overlaps image 2 (fs, bytes 0x00013000-0x00043fff): a stream "
        "cannot be read back";
    const ChildResult test = run_streaming({"--test", "-"}, bytes);
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(test.err, "update: -: " + overlap + "\n");
    const ChildResult update = run_streaming({"-u", "-"}, bytes);
    EXPECT_NE(update.err.find(overlap + "\nVerify update firmware faild!\n"), std::string::npos) << update.err;
    EXPECT_EQ(update.err.find("check_img_crc"), std::string::npos) << update.err;
    EXPECT_EQ(log_text(), kVerifyLog);
}

// The bytes taken from the stream are reported as the phase "receive",
// against the length the header gives, beside the writers' phases.
TEST_F(StreamUpdateTest, ReportsTheBytesReceived) {
    // A file takes every event (a pipe would need a reader beside the run).
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const ChildResult r = run_streaming({"--progress-fd", std::to_string(::fileno(file)), "-u", "-"}, bytes);
    std::string events;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) events.append(buffer, n);
    std::fclose(file);
    ASSERT_EQ(log_text(), "0\nupdate success!\n") << r.err;

    static const std::regex kLine(R"re(\{"phase":"([a-z-]+)","image":"([a-z0-9-]+)","done":(\d+),"total":(\d+)\})re");
    std::vector<std::uint64_t> received;
    std::vector<std::string> phases;
    std::istringstream lines(events);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        if (m[1] == "receive") {
            EXPECT_EQ(m[2], "-");
            EXPECT_EQ(m[4], std::to_string(bytes.size()));
            received.push_back(std::stoull(m[3]));
        } else if (const std::string phase = std::string(m[2]) + " " + std::string(m[1]);
                   phases.empty() || phases.back() != phase) {
            phases.push_back(phase);
        }
    }
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received.front(), 0u);
    EXPECT_EQ(received.back(), bytes.size());
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(phases, (std::vector<std::string>{"ker2 erase", "ker2 write", "fs2 erase", "fs2 write", "uboot erase",
                                                "uboot write", "uboot read-back", "logo erase", "logo write"}));
}

// A stream is read once: one action takes it.
TEST_F(StreamUpdateTest, OneActionTakesAStream) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-a", "-"}, {"-e", "-"}, {"-u", "-l", "-"}, {"-u", "-a", "-"}}) {
        const ChildResult r = run_streaming(args, bytes);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "update: a package from standard input is read once: take -u, -l or --test alone\n");
        EXPECT_EQ(log_text(), "<no log>");
    }
}

}  // namespace
}  // namespace upfw::test
