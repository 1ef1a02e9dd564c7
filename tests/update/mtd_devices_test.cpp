// Finding the device of each partition in the kernel's partition list, and
// the cache flush around flash writes.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/case_table.h"
#include "support/sim_fixture.h"
#include "update_fixture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

using Entries = std::array<MtdDeviceEntry, UPFW_PART_COUNT>;

// Runs get_mtd_info against the simulated device and its partition list.
class MtdDevicesTest : public SimTest {
protected:
    // Entries are prefilled with "junk" and value 7, so a test can see which fields get_mtd_info
    // overwrote or cleared. It also checks the call's return value and that nothing reached
    // stdout, and keeps stderr in last_err.
    Entries discover(int expected = 0) {
        Entries entries;
        entries.fill(MtdDeviceEntry{"junk", "junk", 7});
        Output output = capture([&] { EXPECT_EQ(get_mtd_info(entries.data()), expected); });
        last_err = output.err;
        EXPECT_EQ(output.out, "");
        return entries;
    }
    std::string last_err;
};

// Partition names in the standard layout order; kTen[i] is the expected part_name of entry i.
const char* const kTen[] = {"uboot", "env", "logo", "ker1", "ker2", "fs1", "fs2", "cfg", "oem", "rsd"};

TEST_F(MtdDevicesTest, MapsEveryPartitionOfTheStandardLayoutFromOneInProcessRead) {
    Entries entries = discover();
    for (std::size_t i = 0; i < UPFW_PART_COUNT; ++i) {
        EXPECT_EQ(std::string(entries[i].dev_path), "/dev/mtd" + std::to_string(i));
        EXPECT_STREQ(entries[i].part_name, kTen[i]);
        EXPECT_EQ(entries[i].value, 0u);
    }
    // No command was run, so the list was read in process, not through a shell command.
    EXPECT_EQ(sim.commands(), std::vector<std::string>{});
    EXPECT_EQ(last_err, "");
}

// title names the instance through ByTitle, and index picks the one entry whose dev_path is
// checked against the given proc_mtd text.
struct ListCase {
    const char* title;
    const char* proc_mtd;
    int index;
    const char* dev_path;
};

class MtdListTest : public MtdDevicesTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(MtdListTest, ResolvesTheDevicePath) {
    sim.set_proc_mtd(GetParam().proc_mtd);
    Entries entries = discover();
    // Only the entry at index is checked; the other entries are left unasserted in these cases.
    EXPECT_STREQ(entries[static_cast<std::size_t>(GetParam().index)].dev_path, GetParam().dev_path);
    EXPECT_STREQ(entries[static_cast<std::size_t>(GetParam().index)].part_name, kTen[GetParam().index]);
}

// A partition with no line keeps "/dev/" with nothing after it. Per the expectations, a line
// naming fs10 is taken for fs1 when it comes first. A device name is accepted up to 26 characters.
INSTANTIATE_TEST_SUITE_P(
    Lists, MtdListTest,
    ::testing::Values(
        ListCase{.title = "fs2_on_mtd12",
                 .proc_mtd = "dev:    size   erasesize  name\nmtd12: 00200000 00010000 \"fs2\"\n",
                 .index = 6,
                 .dev_path = "/dev/mtd12"},
        ListCase{.title = "missing_rsd",
                 .proc_mtd = "dev:    size   erasesize  name\nmtd0: 00080000 00010000 \"uboot\"\n",
                 .index = 9,
                 .dev_path = "/dev/"},
        ListCase{.title = "fs1_listed_before_fs10",
                 .proc_mtd = "mtd5: 00200000 00010000 \"fs1\"\nmtd10: 00200000 00010000 \"fs10\"\n",
                 .index = 5,
                 .dev_path = "/dev/mtd5"},
        ListCase{.title = "fs10_listed_before_fs1",
                 .proc_mtd = "mtd10: 00200000 00010000 \"fs10\"\nmtd5: 00200000 00010000 \"fs1\"\n",
                 .index = 5,
                 .dev_path = "/dev/mtd10"},
        // 27 characters do not fit behind "/dev/" in the 32-byte field.
        ListCase{.title = "name_too_long",
                 .proc_mtd = "mtd123456789012345678901234: 00040000 00010000 \"cfg\"\n",
                 .index = 7,
                 .dev_path = "/dev/"},
        ListCase{.title = "longest_name_that_fits",
                 .proc_mtd = "mtd12345678901234567890123: 00040000 00010000 \"cfg\"\n",
                 .index = 7,
                 .dev_path = "/dev/mtd12345678901234567890123"}),
    ByTitle{});

// The device path goes to open() and into the erase command line: a line of
// the partition list whose device is not "mtd<N>" leaves its partition
// without a device, as a missing line does, and nothing is run with it.
struct HostileCase {
    // Instance name used by ByTitle.
    const char* title;
    const char* line;    // the line naming fs1
    const char* shown;   // the device name as the refusal quotes it
};

class HostileListTest : public MtdDevicesTest, public ::testing::WithParamInterface<HostileCase> {};

// Only the fs1 entry loses its device. It keeps its name, the uboot line still resolves, one
// refusal line quoting the device appears on stderr, and nothing is run.
TEST_P(HostileListTest, RefusesDevicesOtherThanMtdN) {
    const HostileCase& c = GetParam();
    // The good uboot line comes first, so the refusal is seen to affect only the entry it
    // concerns.
    sim.set_proc_mtd(std::string("mtd0: 00080000 00010000 \"uboot\"\n") + c.line);
    Entries entries = discover();
    EXPECT_STREQ(entries[5].dev_path, "/dev/");
    EXPECT_STREQ(entries[5].part_name, "fs1");
    EXPECT_STREQ(entries[0].dev_path, "/dev/mtd0");
    EXPECT_EQ(last_err, std::string("Refusing device \"") + c.shown + "\" of partition fs1: not an MTD device\n");
    EXPECT_TRUE(sim.commands().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HostileListTest,
    ::testing::Values(
        HostileCase{.title = "shell_command", .line = "mtd5;reboot: 00200000 00010000 \"fs1\"\n", .shown = "mtd5;reboot"},
        HostileCase{.title = "other_directory", .line = "../tmp/x: 00200000 00010000 \"fs1\"\n", .shown = "../tmp/x"},
        HostileCase{.title = "block_device", .line = "mtdblock5: 00200000 00010000 \"fs1\"\n", .shown = "mtdblock5"},
        HostileCase{.title = "no_number", .line = "mtd: 00200000 00010000 \"fs1\"\n", .shown = "mtd"},
        HostileCase{.title = "blank_in_name", .line = "mtd5 -x: 00200000 00010000 \"fs1\"\n", .shown = "mtd5 -x"},
        HostileCase{.title = "sign", .line = "mtd+5: 00200000 00010000 \"fs1\"\n", .shown = "mtd+5"}),
    ByTitle{});

// Failing the first open of /proc/mtd makes get_mtd_info return -1 with a "popen" message. Only
// entry 0's name is set; every other prefilled field comes back empty or zero.
TEST_F(MtdDevicesTest, AListThatCannotBeOpenedEndsTheDiscoveryAtTheFirstName) {
    sim.fail_nth(upfw::sim::Op::Open, 1, EMFILE, "/proc/mtd");
    Entries entries = discover(-1);
    EXPECT_EQ(last_err, "popen /proc/mtd: Too many open files\n");
    EXPECT_STREQ(entries[0].dev_path, "");
    EXPECT_STREQ(entries[0].part_name, "uboot");
    for (std::size_t i = 1; i < UPFW_PART_COUNT; ++i) {
        EXPECT_STREQ(entries[i].dev_path, "");
        EXPECT_STREQ(entries[i].part_name, "");
        EXPECT_EQ(entries[i].value, 0u);
    }
}

// The flush writes "3\n" to /proc/sys/vm/drop_caches in process and runs no command.
TEST_F(MtdDevicesTest, CacheFlushDropsThenSyncs) {
    Output output = capture([] { EXPECT_EQ(clean_memory_and_sync(), 0); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(sim.commands(), std::vector<std::string>{});
    EXPECT_EQ(sim.read_file("/proc/sys/vm/drop_caches"), (std::vector<std::uint8_t>{'3', '\n'}));
}

// When drop_caches cannot be opened, the result is -1, "clean memory error!" goes to stderr, and
// the file stays empty.
TEST_F(MtdDevicesTest, CacheThatCannotBeDroppedIsReportedAndNotSynced) {
    sim.fail_nth(upfw::sim::Op::Open, 1, EACCES, "/proc/sys/vm/drop_caches");
    Output output = capture([] { EXPECT_EQ(clean_memory_and_sync(), -1); });
    EXPECT_EQ(output.err, "clean memory error!\n");
    EXPECT_EQ(sim.commands(), std::vector<std::string>{});
    EXPECT_EQ(sim.read_file("/proc/sys/vm/drop_caches"), std::vector<std::uint8_t>{});
}

}  // namespace
}  // namespace upfw::test
