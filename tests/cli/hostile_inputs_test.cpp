// Inputs chosen to hang the program or keep it reading for ever: something
// other than a regular file under the package's name (a FIFO nobody writes
// to, a device that never ends, a directory), and a package that grows or
// shrinks while the proof pass reads it. Every action ends, on its existing
// failure path, with one line saying what stood under the name; nothing is
// written. Each run has an alarm: a regression fails instead of hanging.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "../package/minisign_files.h"
#include "cli/cli_fixture.h"
#include "package/package_builder.h"
#include "support/capture.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

constexpr const char* kKeyDir = "/etc/upfw/keys";
constexpr const char* kSigPath = "/dev/shm/updateFM.bin.minisig";
const std::string kP = kPackage;

// Replaces `what` in `text` by `with`, everywhere.
std::string fill(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

class HostileInputTest : public CliTest {
protected:
    TestKey key = TestKey::make(1, 0xA1);

    HostileInputTest() { write_env(kBank1Env); }

    std::vector<std::uint8_t> build_package_file() {
        const std::array<std::vector<std::uint8_t>, 7> images{pattern(3000, 1), pattern(70000, 2), pattern(90000, 3),
                                                              pattern(100, 4), {}, {}, {}};
        build_package_of(images);
        return *sim.read_file(kPackage);
    }

    void provision_key(const std::vector<std::uint8_t>& package) {
        sim.make_dir(kKeyDir);
        sim.write_file(std::string(kKeyDir) + "/a.pub", key.pub_file());
        sim.write_file(kSigPath, sign_file(key, package).text());
    }

    std::vector<std::vector<std::uint8_t>> all_flash() {
        std::vector<std::vector<std::uint8_t>> flash;
        for (int mtd = 0; mtd <= 9; ++mtd) flash.push_back(sim.flash_copy(mtd, 0, sim.geometry(mtd).size));
        return flash;
    }
};

// ---- something else under the package's name -------------------------------------------------

enum class Planted { Fifo, Endless, Directory };

struct PlantedKind {
    Planted planted;
    const char* what;   // the line's words for it
    const char* error;  // the open failure's system error
};

constexpr std::array<PlantedKind, 3> kPlantedKinds{{
    {Planted::Fifo, "not a regular file (a FIFO)", "Invalid argument"},
    {Planted::Endless, "not a regular file (a character device)", "Invalid argument"},
    {Planted::Directory, "Is a directory", "Is a directory"},
}};

// What each action prints for it; WHAT and ERROR stand for the kind's words,
// P for the package's path.
struct PlantedRow {
    const char* title;
    std::vector<std::string> args;
    bool with_key;
    int status;
    std::string out;
    std::string err;
    std::string log;
};

class PlantedPackage : public HostileInputTest, public ::testing::WithParamInterface<PlantedRow> {
protected:
    void plant(Planted planted) {
        const std::string host = sim.host_path(kPackage);
        switch (planted) {
        case Planted::Fifo: ASSERT_EQ(::mkfifo(host.c_str(), 0644), 0); break;
        case Planted::Endless: std::filesystem::create_symlink("/dev/zero", host); break;
        case Planted::Directory: sim.make_dir(kPackage); break;
        }
    }
};

TEST_P(PlantedPackage, RefusedOnTheActionsOpenFailurePath) {
    const PlantedRow& row = GetParam();
    if (row.with_key) provision_key(build_package_file());
    sim.remove(kPackage);
    const auto flash_before = all_flash();
    for (const PlantedKind& kind : kPlantedKinds) {
        SCOPED_TRACE(kind.what);
        std::filesystem::remove_all(sim.host_path(kPackage));
        sim.remove("/mnt/nand/upfw.log");
        plant(kind.planted);
        const ChildResult r = run_update_guarded(row.args);
        const auto expand = [&](const std::string& text) {
            return fill(fill(fill(text, "WHAT", kind.what), "ERROR", kind.error), "P", kP);
        };
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, expand(row.out));
        EXPECT_EQ(r.err, expand(row.err));
        EXPECT_EQ(log_text(), expand(row.log));
        EXPECT_TRUE(all_flash() == flash_before);
        EXPECT_FALSE(sim.exists("/dev/shm/update"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlantedPackage,
    ::testing::Values(
        PlantedRow{.title = "List", .args = {"-l", kPackage}, .with_key = false, .status = 255,
                   .out = "List upfw P infomation.\n",
                   .err = "P: WHAT\nopen output imager: ERROR\nList upfw P infomation failed!\n", .log = "<no log>"},
        PlantedRow{.title = "Test", .args = {"--test", kPackage}, .with_key = false, .status = 1, .out = "",
                   .err = "update: P: cannot open package: WHAT\n", .log = "<no log>"},
        PlantedRow{.title = "Update", .args = {"-u", kPackage}, .with_key = false, .status = 242, .out = "",
                   .err = "P: WHAT\nopen output imager: ERROR\nfirmware mismatch!\n",
                   .log = "-14\nfirmware mismatch!\n"},
        PlantedRow{.title = "Analysis", .args = {"-a", kPackage}, .with_key = false, .status = 242, .out = "",
                   .err = "P: WHAT\nopen output imager: ERROR\nfirmware mismatch!\n",
                   .log = "-14\nfirmware mismatch!\n"},
        PlantedRow{.title = "Oem", .args = {"-e", kPackage}, .with_key = false, .status = 255,
                   .out = "Analysis image P \n==============name P=\n",
                   .err = "P: WHAT\nopen output imager: ERROR\nAnalysis P faild!\n", .log = "-1\nAnalysis P faild!\n"},
        PlantedRow{.title = "UpdateWithKey", .args = {"-u", kPackage}, .with_key = true, .status = 241, .out = "",
                   .err = "P: WHAT\npackage signature invalid!\n", .log = "-15\npackage signature invalid!\n"},
        PlantedRow{.title = "ListWithKey", .args = {"-l", kPackage}, .with_key = true, .status = 255,
                   .out = "List upfw P infomation.\n",
                   .err = "P: WHAT\nopen output imager: ERROR\nList upfw P infomation failed!\n", .log = "<no log>"}),
    ByTitle{});

// ---- a package whose size changes under the proof pass ---------------------------------------

struct ResizeRow {
    const char* title;
    std::int64_t delta;  // bytes added (or cut) after the first read of the package
    bool every_read;     // again after every read: a package that never ends
    std::vector<std::string> args;
    bool with_key;
    int status;
    std::string out;  // SIZE: the package's size; NOW: its size after the change
    std::string err;
    std::string log;
};

class ResizedPackage : public HostileInputTest, public ::testing::WithParamInterface<ResizeRow> {};

TEST_P(ResizedPackage, RefusedAsChanged) {
    const ResizeRow& row = GetParam();
    const std::vector<std::uint8_t> package = build_package_file();
    if (row.with_key) provision_key(package);
    sim.remove("/mnt/nand/upfw.log");
    const auto flash_before = all_flash();
    sim.resize_file_after_reads(kPackage, 1, row.delta, row.every_read);
    const ChildResult r = run_update_guarded(row.args);
    const std::string size = std::to_string(package.size());
    const std::string now = std::to_string(static_cast<std::int64_t>(package.size()) + row.delta);
    const auto expand = [&](const std::string& text) { return fill(fill(fill(text, "SIZE", size), "NOW", now), "P", kP); };
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, expand(row.out));
    std::string err = r.err;
    if (row.every_read) {
        // How far it has grown by the end of the pass depends on how many
        // reads the pass made; only that it grew is asserted.
        const std::size_t from = err.find("opened, ") + 8;
        const std::size_t to = err.find(" now", from);
        ASSERT_NE(to, std::string::npos) << err;
        EXPECT_GT(std::stoll(err.substr(from, to - from)), static_cast<long long>(package.size()));
        err.replace(from, to - from, now);
    }
    EXPECT_EQ(err, expand(row.err));
    EXPECT_EQ(log_text(), expand(row.log));
    EXPECT_TRUE(all_flash() == flash_before);
    EXPECT_FALSE(sim.exists("/dev/shm/update"));
}

// -u without a key: the check passes, the verification stops at the first
// image with the line that says why.
const std::string kUpdateUntilVerify =
    "version = 9.0.19\nBegin update P \nGet old ptb information!\nVerify image P \nbld: \n"
    "offset  = 0x00000800\nsize    = 0x00001000 (4 K)\naddr    = 0x00000000\nflag    = 0x00000000\n"
    "date    = 2024/1/17\ncrc32   = 0x08434A05\nversion = 73.1.0.10\n";
const std::string kVerifyFailed = "Verify update firmware faild!\nverify update firmware faild!\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, ResizedPackage,
    ::testing::Values(
        ResizeRow{.title = "GrowsWithKey", .delta = 4096, .every_read = false, .args = {"-u", kPackage},
                  .with_key = true, .status = 241, .out = "",
                  .err = "P: changed while it was read: SIZE bytes when opened, NOW now\npackage signature invalid!\n",
                  .log = "-15\npackage signature invalid!\n"},
        ResizeRow{.title = "NeverEndsWithKey", .delta = 65536, .every_read = true, .args = {"-a", kPackage},
                  .with_key = true, .status = 241, .out = "",
                  .err = "P: changed while it was read: SIZE bytes when opened, NOW now\npackage signature invalid!\n",
                  .log = "-15\npackage signature invalid!\n"},
        ResizeRow{.title = "ShrinksWithKey", .delta = -4096, .every_read = false, .args = {"-u", kPackage},
                  .with_key = true, .status = 241, .out = "",
                  .err = "P: changed while it was read: it ended after NOW of its SIZE bytes\npackage signature invalid!\n",
                  .log = "-15\npackage signature invalid!\n"},
        ResizeRow{.title = "Grows", .delta = 4096, .every_read = false, .args = {"-u", kPackage}, .with_key = false,
                  .status = 0, .out = kUpdateUntilVerify,
                  .err = "P: changed while it was read: SIZE bytes when opened, NOW now\n" + kVerifyFailed,
                  .log = "-2\nverify update firmware faild!\n"},
        ResizeRow{.title = "Shrinks", .delta = -4096, .every_read = false, .args = {"-u", kPackage},
                  .with_key = false, .status = 0, .out = kUpdateUntilVerify,
                  .err = "P: changed while it was read: it ended after NOW of its SIZE bytes\n" + kVerifyFailed,
                  .log = "-2\nverify update firmware faild!\n"},
        ResizeRow{.title = "GrowsAnalysis", .delta = 4096, .every_read = false, .args = {"-a", kPackage},
                  .with_key = false, .status = 255,
                  .out = "version = 9.0.19\nAnalysis image P \n==============name P=\nCreate file: /dev/shm/update \n",
                  // The image reached past the size at open, so the pass
                  // could not read it whole: the extraction reports that read.
                  .err = "read input imager: No data available\n"
                         "write /dev/shm/update faild\nAnalysis P faild!\n",
                  .log = "-1\nAnalysis P faild!\n"}),
    ByTitle{});

}  // namespace
}  // namespace upfw::test
