// The running bank from the kernel's own state (UBI, the mounted root), the
// command line only when that state tells nothing; every source hostile too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "bootcfg/root_device.h"
#include "bootcfg/running_bank.h"
#include "support/case_table.h"
#include "support/sim_fixture.h"

namespace upfw::test {
namespace {

// The standard layout: mtd3 ker1, mtd4 ker2, mtd5 fs1, mtd6 fs2, mtd7 cfg.
constexpr int kFs1 = 5;
// Bank 1 is fs1 on mtd5 and bank 2 is fs2 on mtd6; cfg on mtd7 belongs to neither bank and stands
// for a data partition.
constexpr int kFs2 = 6;
constexpr int kCfg = 7;

// Lines in the mountinfo form: ids, device major:minor, mount root and mount point, options, then
// after "-" the file system type and source; kUbiRoot mounts ubi0:rootfs on / and kUbi1Root
// ubi1:rootfs.
const std::string kUbiRoot = "15 1 0:13 / / rw,relatime shared:1 - ubifs ubi0:rootfs rw\n";
const std::string kUbi1Root = "15 1 0:13 / / rw,relatime - ubifs ubi1:rootfs rw\n";
// A mount that is not the root, put before a root line so the root must be found by its mount
// point.
const std::string kProc = "22 15 0:5 / /proc rw,nosuid - proc proc rw\n";
// A network root names no MTD device.
const std::string kNfsRoot = "15 1 0:14 / / rw - nfs 10.0.0.1:/srv/nvr rw,vers=3\n";
// Its source /dev/root names nothing, so only the device number 31:6 can lead to mtd6, fs2, as
// RootOnMtdBlockShownAsDevRoot expects.
const std::string kBlockRoot2 = "15 1 31:6 / / ro,relatime - squashfs /dev/root ro\n";
const std::string kLong(5000, 'x');

// One case; a source left nullopt is absent, and bank 0 means no bank could be told.
struct SourcesRow {
    const char* title;
    std::optional<int> ubi0 = {}, ubi1 = {};  // the MTD devices UBI is attached to
    std::optional<std::string> mountinfo = {};
    std::optional<std::string> cmdline = {};
    int bank = 0;
};

// A UBI device on fs1 or fs2 wins over the root and command line; with UBI on both banks the
// mounted root, else the command line, picks one. The root's device wins over the command line,
// and an overlay mounted over / does not hide it. On the command line root=/dev/mtdblockN wins
// over ubi.mtd, which may be a name, number, number with offset or /dev/mtdN; with several
// ubi.mtd, root=ubiN picks the N-th attachment counted from 0.
const SourcesRow kSourcesRows[] = {
    {.title = "NothingTells", .bank = 0},
    // UBI's sysfs, with a command line that names no bank or another one.
    {.title = "UbiOnFs1", .ubi0 = kFs1, .bank = 1},
    {.title = "UbiOnFs2CommandLineNamesNoBank", .ubi0 = kFs2, .cmdline = "console=ttyAMA0 root=ubi0:rootfs rw", .bank = 2},
    {.title = "UbiOnFs1CommandLineInQuotes", .ubi0 = kFs1, .cmdline = "\"ubi.mtd=fs1\" root=ubi0:rootfs", .bank = 1},
    {.title = "UbiStateWinsOverCommandLine", .ubi0 = kFs2, .cmdline = "ubi.mtd=fs1 root=ubi0:rootfs", .bank = 2},
    {.title = "UbiOnADataPartitionOnly", .ubi0 = kCfg, .bank = 0},
    {.title = "OnlyUbi1Attached", .ubi1 = kFs1, .bank = 1},
    {.title = "UbiOnDataAndFs2", .ubi0 = kCfg, .ubi1 = kFs2, .bank = 2},
    {.title = "UbiOnDataFallsToCommandLine", .ubi0 = kCfg, .cmdline = "ubi.mtd=fs2", .bank = 2},
    {.title = "UbiOnNoListedDevice", .ubi0 = 42, .bank = 0},
    {.title = "UbiOnBothBanksRootDecides", .ubi0 = kFs1, .ubi1 = kFs2, .mountinfo = kProc + kUbi1Root, .bank = 2},
    {.title = "UbiOnBothBanksNothingElseTells", .ubi0 = kFs1, .ubi1 = kFs2, .mountinfo = kNfsRoot, .bank = 0},
    {.title = "UbiOnBothBanksCommandLineDecides", .ubi0 = kFs1, .ubi1 = kFs2,
     .cmdline = "ubi.mtd=fs1 ubi.mtd=fs2 root=ubi1:rootfs", .bank = 2},
    // The mounted root.
    {.title = "RootOnMtdBlockShownAsDevRoot", .mountinfo = kProc + kBlockRoot2, .bank = 2},
    {.title = "RootOnMtdBlockBySource", .mountinfo = "15 1 0:2 / / ro - squashfs /dev/mtdblock5 ro\n", .bank = 1},
    {.title = "RootOnUbiVolumeWithoutUbiSysfs", .mountinfo = kUbiRoot, .cmdline = "ubi.mtd=fs2", .bank = 2},
    {.title = "RootOverMountedKeepsTheDevice", .mountinfo = kBlockRoot2 + "30 15 0:20 / / rw - overlay overlay rw\n",
     .bank = 2},
    {.title = "RootMountWinsOverCommandLine", .mountinfo = kBlockRoot2, .cmdline = "root=/dev/mtdblock5", .bank = 2},
    {.title = "NetworkRootFallsToCommandLine", .mountinfo = kNfsRoot, .cmdline = "ubi.mtd=fs1", .bank = 1},
    {.title = "GarbledMountinfo", .mountinfo = "/ / / - ubifs\n\n15 1 31:x / /\n", .bank = 0},
    // The command line only.
    {.title = "RootMtdBlock", .cmdline = "console=ttyAMA0 root=/dev/mtdblock5 rootfstype=squashfs", .bank = 1},
    {.title = "RootMtdBlockWinsOverUbiMtd", .cmdline = "ubi.mtd=fs1 root=/dev/mtdblock6", .bank = 2},
    {.title = "UbiMtdInQuotes", .cmdline = "mem=256M ubi.mtd=\"fs1\" root=ubi0:rootfs", .bank = 1},
    {.title = "QuotedDecoyBefore", .cmdline = "note=\"was=fs2\" ubi.mtd=fs1", .bank = 1},
    {.title = "LongArgumentBefore", .cmdline = "note=" + kLong + " ubi.mtd=fs1", .bank = 1},
    {.title = "UbiMtdNumber", .cmdline = "ubi.mtd=4", .bank = 2},
    {.title = "UbiMtdNumberWithOffset", .cmdline = "ubi.mtd=5,2048", .bank = 1},
    {.title = "UbiMtdDevicePath", .cmdline = "ubi.mtd=/dev/mtd6", .bank = 2},
    {.title = "UbiMtdNumberNotListed", .cmdline = "ubi.mtd=42", .bank = 0},
    {.title = "RootPicksTheSecondAttachment", .cmdline = "ubi.mtd=fs1 ubi.mtd=fs2 root=ubi1:rootfs", .bank = 2},
    {.title = "RootPicksTheFirstAttachment", .cmdline = "ubi.mtd=fs1 ubi.mtd=fs2 root=ubi0:rootfs", .bank = 1},
    {.title = "DataAttachmentBesideTheBank", .cmdline = "ubi.mtd=cfg ubi.mtd=fs2 root=ubi1:rootfs", .bank = 2},
    {.title = "MarksOutsideParameters", .cmdline = "a=fs2 b=fs1 root=/dev/nfs", .bank = 0},
    {.title = "AnotherDigit", .cmdline = "ubi.mtd=fs3", .bank = 0},
    {.title = "InitsArguments", .cmdline = "rw -- ubi.mtd=fs1", .bank = 0},
    {.title = "EmptyCommandLine", .cmdline = "", .bank = 0},
};

// SimTest gives the simulated files each case sets up; the row comes in as the parameter.
class RunningBankSources : public SimTest, public ::testing::WithParamInterface<SourcesRow> {};

TEST_P(RunningBankSources, TheKernelsStateFirst) {
    const SourcesRow& row = GetParam();
    if (row.ubi0) sim.attach_ubi(0, row.ubi0);
    if (row.ubi1) sim.attach_ubi(1, row.ubi1);
    // Absent sources are passed on as the row's nullopt.
    sim.set_mountinfo(row.mountinfo);
    sim.set_kernel_cmdline(row.cmdline);
    EXPECT_EQ(running_bank(), row.bank);
}

INSTANTIATE_TEST_SUITE_P(RunningBank, RunningBankSources, ::testing::ValuesIn(kSourcesRows), ByTitle{});

// A source that cannot be read tells nothing: the next one is asked, and
// none of them is taken for a bank.
struct UnreadableRow {
    const char* title;
    bool ubi_on_fs2, root_on_fs2;  // beside a command line naming fs1
    // The failure armed on one source for the case.
    CallFault fault;
    int bank;
};

// Each row's command line names fs1, so 1 shows that the failing source was passed over and the
// command line answered, and 0 that the command line itself failed. An unreadable /proc/mtd stops
// both the UBI device and the root on fs2 from counting.
const UnreadableRow kUnreadableRows[] = {
    {.title = "CommandLineCannotBeOpened", .ubi_on_fs2 = false, .root_on_fs2 = false,
     .fault = {.op = sim::Op::Open, .path = "/proc/cmdline", .err = EACCES}, .bank = 0},
    {.title = "CommandLineReadFails", .ubi_on_fs2 = false, .root_on_fs2 = false,
     .fault = {.op = sim::Op::Read, .path = "/proc/cmdline"}, .bank = 0},
    {.title = "UbiNumberReadFails", .ubi_on_fs2 = true, .root_on_fs2 = false,
     .fault = {.op = sim::Op::Read, .path = "mtd_num"}, .bank = 1},
    {.title = "PartitionListUnreadable", .ubi_on_fs2 = true, .root_on_fs2 = true,
     .fault = {.op = sim::Op::Open, .path = "/proc/mtd"}, .bank = 1},
    {.title = "MountinfoCannotBeStated", .ubi_on_fs2 = false, .root_on_fs2 = true,
     .fault = {.op = sim::Op::Fstat, .path = "mountinfo"}, .bank = 1},
};

class RunningBankUnreadable : public SimTest, public ::testing::WithParamInterface<UnreadableRow> {};

TEST_P(RunningBankUnreadable, IsNothingTells) {
    const UnreadableRow& row = GetParam();
    if (row.ubi_on_fs2) sim.attach_ubi(0, kFs2);
    if (row.root_on_fs2) sim.set_mountinfo(kBlockRoot2);
    sim.set_kernel_cmdline("ubi.mtd=fs1");
    // Arms the row's fault in the simulation before the bank is read.
    row.fault.arm(sim);
    EXPECT_EQ(running_bank(), row.bank);
}

INSTANTIATE_TEST_SUITE_P(RunningBank, RunningBankUnreadable, ::testing::ValuesIn(kUnreadableRows), ByTitle{});

TEST_F(SimTest, RunningBankReadsNoFileThatIsNotARegularOneOrTooLong) {
    // A FIFO would block a plain read for ever; a directory has no text.
    sim.make_dir("/proc/self");
    ASSERT_EQ(::mkfifo(sim.host_path("/proc/self/mountinfo").c_str(), 0600), 0);
    // A directory stands where the command line file would be, so no source tells and the result
    // is 0.
    sim.make_dir("/proc/cmdline");
    EXPECT_EQ(running_bank(), 0);
    sim.remove("/proc/cmdline");
    // 70 KiB of blanks before ubi.mtd=fs1 make the file too long to be read, so 0; at 60 KiB it is
    // read and gives bank 1.
    sim.set_kernel_cmdline(std::string(70 * 1024, ' ') + "ubi.mtd=fs1");
    EXPECT_EQ(running_bank(), 0);
    sim.set_kernel_cmdline(std::string(60 * 1024, ' ') + "ubi.mtd=fs1");
    EXPECT_EQ(running_bank(), 1);
}

TEST_F(SimTest, RunningBankTakesOnlyUbiDevicesNotTheirVolumes) {
    // A volume entry, the control entry and a plain file under /sys/class/ubi, two of them
    // pointing at mtd5, are not UBI devices and give no bank.
    sim.write_file("/sys/class/ubi/ubi0_0/mtd_num", std::string_view("5\n"));
    sim.write_file("/sys/class/ubi/ubictrl/mtd_num", std::string_view("5\n"));
    sim.write_file("/sys/class/ubi/version", std::string_view("1\n"));
    EXPECT_EQ(running_bank(), 0);
    // A device entry counts whatever its number, here ubi2.
    sim.attach_ubi(2, kFs2);
    EXPECT_EQ(running_bank(), 2);
    // When /sys/class/ubi cannot be listed UBI tells nothing, and with no other source the result
    // is 0.
    sim.fail_nth(sim::Op::ListDirectory, 1, EIO, "/sys/class/ubi");
    EXPECT_EQ(running_bank(), 0);
}

TEST_F(SimTest, RunningBankRefusal) {
    sim.attach_ubi(0, kFs1);
    sim.set_kernel_cmdline("ubi.mtd=fs2");
    // UBI on fs1 wins over the command line naming fs2, so bank 1 is running and a switch to it is
    // refused with this text; the other bank is allowed.
    EXPECT_EQ(running_bank_refusal(1, running_bank()), "bank 1 is running; restart into the new bank first");
    EXPECT_EQ(running_bank_refusal(2, running_bank()), std::nullopt);
    sim.attach_ubi(0, std::nullopt);
    // With no UBI and a network root nothing tells the running bank, running_bank gives 0, and
    // neither bank is refused.
    sim.set_kernel_cmdline("root=/dev/nfs");
    EXPECT_EQ(running_bank_refusal(1, running_bank()), std::nullopt);
    EXPECT_EQ(running_bank_refusal(2, running_bank()), std::nullopt);
}

TEST(RunningBank, PartitionNames) {
    EXPECT_EQ(bank_of_partition("fs1"), 1);
    EXPECT_EQ(bank_of_partition("ker1"), 1);
    EXPECT_EQ(bank_of_partition("fs2"), 2);
    EXPECT_EQ(bank_of_partition("ker2"), 2);
    // Only the exact names count: a leading blank, a longer name or another partition gives 0.
    for (const char* other : {"", "fs", "fs3", "fs12", "cfg", "uboot", " fs1"}) EXPECT_EQ(bank_of_partition(other), 0) << other;
}

// ---- the names of root devices ---------------------------------------------------------------

struct SourceNameRow {
    const char* title;
    const char* source;
    // The device the source names, nullopt when it names none.
    std::optional<RootDevice> device;
};

using Kind = RootDevice::Kind;
// A UBI volume names its device by the number after "ubi", by volume name or by volume number,
// with or without /dev, and "ubi:" without a number means device 0; the volume part is required,
// so "ubi0:", "ubi0" and "/dev/ubi0" name nothing. /dev/mtdblock needs a number that ends the
// text, is not negative and is not too large; /dev/nfs and /dev/root name nothing.
const SourceNameRow kSourceNameRows[] = {
    {.title = "UbiVolumeByName", .source = "ubi0:rootfs", .device = RootDevice{Kind::Ubi, 0}},
    {.title = "UbiVolumeOfDevice3", .source = "ubi3:rootfs", .device = RootDevice{Kind::Ubi, 3}},
    {.title = "UbiVolumeById", .source = "ubi1_0", .device = RootDevice{Kind::Ubi, 1}},
    {.title = "UbiVolumeNode", .source = "/dev/ubi2_1", .device = RootDevice{Kind::Ubi, 2}},
    {.title = "UbiWithoutNumber", .source = "ubi:rootfs", .device = RootDevice{Kind::Ubi, 0}},
    {.title = "MtdBlock", .source = "/dev/mtdblock5", .device = RootDevice{Kind::Mtd, 5}},
    {.title = "UbiVolumeWithoutName", .source = "ubi0:", .device = std::nullopt},
    {.title = "UbiDeviceNode", .source = "/dev/ubi0", .device = std::nullopt},
    {.title = "UbiBare", .source = "ubi0", .device = std::nullopt},
    {.title = "MtdBlockWithoutNumber", .source = "/dev/mtdblock", .device = std::nullopt},
    {.title = "MtdBlockTrailing", .source = "/dev/mtdblock5x", .device = std::nullopt},
    {.title = "MtdBlockHuge", .source = "/dev/mtdblock99999999999", .device = std::nullopt},
    {.title = "MtdBlockNegative", .source = "/dev/mtdblock-1", .device = std::nullopt},
    {.title = "Nfs", .source = "/dev/nfs", .device = std::nullopt},
    {.title = "DevRoot", .source = "/dev/root", .device = std::nullopt},
};

class RootDeviceName : public ::testing::TestWithParam<SourceNameRow> {};

TEST_P(RootDeviceName, ReadsAsTheKernelNamesIt) {
    const SourceNameRow& row = GetParam();
    // root_device_of gives an optional, so kind, number and absence are compared together.
    EXPECT_EQ(root_device_of(row.source), row.device);
}

INSTANTIATE_TEST_SUITE_P(RunningBank, RootDeviceName, ::testing::ValuesIn(kSourceNameRows), ByTitle{});

}  // namespace
}  // namespace upfw::test
