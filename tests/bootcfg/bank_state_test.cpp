// Bank state: which bank can be booted, the mark an update stores before it
// erases a bank, and the refusal of every switch to a bank that holds no
// complete image.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bootcfg/bank_state.h"
#include "bootcfg/kernel_image.h"
#include "bootcfg/partition_table.h"
#include "platform/mtd.h"
#include "bootcfg_fixture.h"
#include "env/env_store.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Checks the bank state against the simulated device from BootcfgTest: load() stores environment
// variables, erase_kernel and put_kernel shape the flash of ker2 (device 4), and sim.flash_ops()
// counts flash-modifying operations. Each test loads the environment, shapes the flash, reads the
// table with get_env_mtd_table, and then queries bank_state, bank_is_bootable and
// not_bootable_reason, or tries a switch. A switch that names a bank without a complete image must
// fail with -1, store nothing, not reboot, and print its cause only when stderr is a terminal. A
// successful mark or activation must cost one save of the environment.
const std::string kBootcmdKer2 = "nand read 0x82000000 ker2 0x400000; bootm 0x82000000";
const std::string kBootargsFs2 =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";

// A record with a nonzero size, version and date, formatted as the environment stores it, so it
// reads as a complete image.
std::string complete(const char* name) { return format_partition_record(record(name, 4096, 0x49010005, 0x07e80111)); }
// The all-zero records, each with its trailing blank, that mark_bank_not_bootable stores for ker2
// and fs2; MarkingABankStoresBothRecordsInOneSave expects these exact strings.
const std::string kNotBootable2[] = {"name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 ",
                                     "name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 "};

// ---- what is bootable -------------------------------------------------------------------

struct StateCase {
    const char* title;
    EnvVars bank2;            // bank 2's records
    bool kernel;              // ker2's first good page holds data
    std::uint32_t bad_block;  // of ker2 (0: none), the data then in the block after it
    // By the table: both records complete gives Recorded; a record that is missing, single or
    // unreadable gives NoRecord; a zero record for either partition gives Marked; an erased ker2
    // gives NoKernelImage even when both records are complete.
    BankState state;
    // Recorded and NoRecord both count as bootable, so only Marked and NoKernelImage carry a
    // reason.
    const char* reason;       // empty when bootable
};

class BankStateOfBank2 : public BootcfgTest, public ::testing::WithParamInterface<StateCase> {};

const StateCase kStateCases[] = {
    {"Recorded", {{"ker2", complete("ker2")}, {"fs2", complete("fs2")}}, true, 0, BankState::Recorded, ""},
    {"NoRecords", {}, true, 0, BankState::NoRecord, ""},
    {"OneRecord", {{"ker2", complete("ker2")}}, true, 0, BankState::NoRecord, ""},
    {"RecordUnreadable", {{"ker2", complete("ker2")}, {"fs2", "garbage"}}, true, 0, BankState::NoRecord, ""},
    {"KernelAfterABadBlock", {}, true, 1, BankState::NoRecord, ""},
    {"Marked",
     {{"ker2", kNotBootable2[0]}, {"fs2", kNotBootable2[1]}},
     true,
     0,
     BankState::Marked,
     "bank 2 is not bootable: ker2 was left incomplete by an update"},
    {"FileSystemMarked",
     {{"ker2", complete("ker2")}, {"fs2", kNotBootable2[1]}},
     true,
     0,
     BankState::Marked,
     "bank 2 is not bootable: fs2 was left incomplete by an update"},
    {"NeverWritten", {}, false, 0, BankState::NoKernelImage, "bank 2 is not bootable: ker2 holds no image"},
    {"RecordedButErased",
     {{"ker2", complete("ker2")}, {"fs2", complete("fs2")}},
     false,
     0,
     BankState::NoKernelImage,
     "bank 2 is not bootable: ker2 holds no image"},
    {"ErasedAfterABadBlock", {}, false, 1, BankState::NoKernelImage, "bank 2 is not bootable: ker2 holds no image"},
};

TEST_P(BankStateOfBank2, FromItsRecordsAndItsKernelPartition) {
    const StateCase& c = GetParam();
    EnvVars vars = {{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}};
    for (const auto& v : c.bank2) vars.push_back(v);
    load(vars);
    // Start from an erased ker2, so only the kernel data the case writes can make it look written.
    erase_kernel(2);
    if (c.bad_block != 0) {
        sim.mark_bad(4, 0);
        // Data in the bad block itself does not count.
        put_kernel(2, 0);
    }
    // With bad_block 1, the data goes to the start of block 1, the first good block. With kernel
    // false only the bad block 0 holds data, and the state is still NoKernelImage.
    if (c.kernel) put_kernel(2, c.bad_block * sim.geometry(4).erasesize);
    PartitionTable table;
    ASSERT_EQ(get_env_mtd_table(&table), 0);
    const int reads = sim.flash_ops();
    EXPECT_EQ(bank_state(table, 2), c.state);
    EXPECT_EQ(sim.flash_ops(), reads);  // read-only
    // Bootability is tied to the reason: bootable exactly when the expected reason is empty.
    EXPECT_EQ(bank_is_bootable(table, 2), *c.reason == '\0');
    EXPECT_EQ(not_bootable_reason(table, 2).value_or(""), c.reason);
}

INSTANTIATE_TEST_SUITE_P(BankState, BankStateOfBank2, ::testing::ValuesIn(kStateCases), ByTitle{});

// A kernel partition whose first page cannot be read tells nothing: the
// records decide. Each way it fails is named by the reason handed up.
TEST_F(BootcfgTest, AKernelPartitionThatCannotBeReadLeavesTheRecordsToDecide) {
    load({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}});
    erase_kernel(2);
    PartitionTable table;
    ASSERT_EQ(get_env_mtd_table(&table), 0);
    // Number of erase blocks in ker2, used by the NoGoodBlock case to mark all of them bad.
    const std::uint32_t blocks = sim.geometry(4).size / sim.geometry(4).erasesize;
    // ker1 was written by load(), so this read serves as a control: an unfaulted read reports
    // Written.
    const Outcome<KernelPage> written = kernel_first_page("ker1");
    ASSERT_TRUE(written.ok()) << written.reason();
    EXPECT_EQ(*written, KernelPage::Written);
    EXPECT_EQ(bank_state(table, 2), BankState::NoKernelImage) << "read as erased when nothing fails";

    struct Case {
        const char* title;
        std::function<void()> fault;
        const char* reason;
    };
    // Each case breaks one step of finding and reading ker2's first page, and reason is the
    // message kernel_first_page passes back for that step.
    const Case cases[] = {
        {"NoPartitionList", [&] { sim.fail_nth(sim::Op::Open, 1, ENOENT, "/proc/mtd"); },
         "/proc/mtd: No such file or directory"},
        {"PartitionNotListed",
         [&] { sim.set_proc_mtd("dev:    size   erasesize  name\nmtd4: 00100000 00010000 \"ker20\"\n"); },
         "/proc/mtd names no partition \"ker2\""},
        {"DeviceNotOpened", [&] { sim.fail_nth(sim::Op::Open, 1, EACCES, "/dev/mtd4"); },
         "/dev/mtd4: cannot open: Permission denied"},
        {"GeometryNotGiven", [&] { sim.fail_nth(sim::Op::Ioctl, 1, EIO, "/dev/mtd4", mtd::kMemGetInfo); },
         "/dev/mtd4: cannot get MTD information: Input/output error"},
        {"PageNotRead", [&] { sim.fail_nth(sim::Op::Pread, 1, EIO, "/dev/mtd4"); },
         "/dev/mtd4: read error: Input/output error"},
        {"NoGoodBlock", [&] { for (std::uint32_t b = 0; b < blocks; ++b) sim.mark_bad(4, b); },
         "/dev/mtd4: no good block"},
    };
    for (const Case& c : cases) {
        // fail_nth with a count of 1 is consumed by the first matching call, so the fault is armed
        // again before bank_state.
        c.fault();
        const Outcome<KernelPage> page = kernel_first_page("ker2");
        ASSERT_FALSE(page.ok()) << c.title;
        EXPECT_EQ(page.reason(), c.reason) << c.title;
        c.fault();
        // An unreadable kernel gives NoRecord here, not NoKernelImage: with no records for bank 2,
        // the records decide.
        EXPECT_EQ(bank_state(table, 2), BankState::NoRecord) << c.title;
        sim.clear_faults();
        // Faults and the partition list are reset between cases, but the bad-block marks from
        // NoGoodBlock remain.
        sim.set_proc_mtd(std::nullopt);
    }
    // Every block of ker2 is bad now: still the records.
    EXPECT_EQ(bank_state(table, 2), BankState::NoRecord);
    // A zero fs2 record turns the state to Marked, even though the kernel partition still cannot
    // be read.
    table.records[kPartFs2] = record("fs2", 0, 0, 0);
    EXPECT_EQ(bank_state(table, 2), BankState::Marked);
    // Banks other than 1 and 2 are never bootable and yield no reason.
    for (int bank : {0, 3, -1}) {
        EXPECT_FALSE(bank_is_bootable(table, bank)) << bank;
        EXPECT_EQ(not_bootable_reason(table, bank), std::nullopt) << bank;
    }
}

TEST(KernelImage, ThePartitionListLineWhoseQuotedNameIsExactlyThePartition) {
    const std::string list =
        "dev:    size   erasesize  name\n"
        "mtd3: 00100000 00010000 \"ker1\"\n"
        "mtd40: 00100000 00010000 \"ker20\"\n"
        "bad; reboot: 00100000 00010000 \"fs1\"\n"
        "mtd4: 00100000 00010000 \"ker2\"";
    // A line matches only when its quoted name equals the partition exactly, so "ker20" on mtd40
    // is not ker2 and "ker" matches nothing. The fs1 line fails because its first field is not a
    // device name.
    EXPECT_EQ(partition_device_in_list(list, "ker1"), "/dev/mtd3");
    EXPECT_EQ(partition_device_in_list(list, "ker2"), "/dev/mtd4");
    EXPECT_EQ(partition_device_in_list(list, "ker"), std::nullopt);
    EXPECT_EQ(partition_device_in_list(list, "fs1"), std::nullopt);
    EXPECT_EQ(partition_device_in_list(list, "fs2"), std::nullopt);
    EXPECT_EQ(partition_device_in_list("", "ker1"), std::nullopt);
}

// ---- the mark -----------------------------------------------------------------------------

TEST_F(BootcfgTest, MarkingABankStoresBothRecordsInOneSave) {
    const EnvVars before = {{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}, {"ker1", complete("ker1")},
                            {"ker2", complete("ker2")},  {"fs1", complete("fs1")},     {"fs2", complete("fs2")}};
    load(before);
    // One save: erase and 32 pages per copy.
    const int ops = sim.flash_ops();
    int result = -1;
    const Output output = capture([&] { result = mark_bank_not_bootable(process_env(), 2); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    // One save is an erase plus 32 page programs, done for two copies: 2 × (1 + 32) = 66
    // operations for both records together.
    EXPECT_EQ(sim.flash_ops() - ops, 2 * (1 + 32));
    // The two rewritten records now come after the untouched variables, which shows the order in
    // which the store keeps variables.
    EXPECT_EQ(stored(), (EnvVars{{"bootargs", kBootargsFs1},
                                 {"bootcmd", kBootcmdKer1},
                                 {"ker1", complete("ker1")},
                                 {"fs1", complete("fs1")},
                                 {"ker2", kNotBootable2[0]},
                                 {"fs2", kNotBootable2[1]}}));
    PartitionTable table;
    ASSERT_EQ(get_env_mtd_table(&table), 0);
    EXPECT_FALSE(bank_is_bootable(table, 2));
    EXPECT_TRUE(bank_is_bootable(table, 1));
    // Bank 0 is not a bank that can be marked, so the call fails with -1.
    EXPECT_EQ(mark_bank_not_bootable(process_env(), 0), -1);
}

// ---- switching ------------------------------------------------------------------------------

struct SwitchCase {
    const char* title;
    EnvVars bank2;  // bank 2's records
    bool kernel;    // ker2 holds data
    const char* cause;
};

class RefusedSwitch : public BootcfgTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    // Loads the boot texts for bank 1 followed by the case's bank 2 records; ker2 is erased only
    // when the case has no kernel.
    void load_case() {
        EnvVars vars = {{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}};
        for (const auto& v : GetParam().bank2) vars.push_back(v);
        load(vars);
        if (!GetParam().kernel) erase_kernel(2);
    }
    // The cause as the refusal prints it on stderr, with its newline.
    std::string cause() const { return std::string(GetParam().cause) + "\n"; }
};

const SwitchCase kSwitchCases[] = {
    {"NeverWritten", {}, false, "bank 2 is not bootable: ker2 holds no image"},
    {"MarkedByAnUpdate",
     {{"ker2", kNotBootable2[0]}, {"fs2", kNotBootable2[1]}},
     true,
     "bank 2 is not bootable: ker2 was left incomplete by an update"},
    {"FileSystemNotWritten",
     {{"ker2", complete("ker2")}, {"fs2", kNotBootable2[1]}},
     true,
     "bank 2 is not bootable: fs2 was left incomplete by an update"},
};

TEST_P(RefusedSwitch, NothingIsStoredAndNothingReboots) {
    // The same refusal runs with stderr as a pipe and as a terminal; env_deinit ends each round so
    // that load_case can load again.
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        load_case();
        sim.set_stderr_terminal(terminal);
        const int ops = sim.flash_ops();
        int result = 0;
        // With bank 1 running, the argument 0 makes set_switch_filesys target bank 2, the bank
        // these cases make unbootable.
        const Output output = capture([&] { result = set_switch_filesys(0); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, terminal ? cause() : "");
        EXPECT_EQ(sim.flash_ops(), ops);
        EXPECT_EQ(sim.reboots(), 0);
        // No sleeps either, so the refusal comes before any wait that would lead to a reboot.
        EXPECT_TRUE(sim.sleeps().empty());
        env_deinit();
    }
}

TEST_P(RefusedSwitch, EveryPathThatStoresATextNamingTheBankIsRefused) {
    load_case();
    sim.set_stderr_terminal(true);
    const int ops = sim.flash_ops();
    PartitionTable texts{};
    copy_to_field(texts.bootargs, kBootargsFs2);
    copy_to_field(texts.bootcmd, kBootcmdKer2);
    PartitionTable only_command{};
    copy_to_field(only_command.bootcmd, kBootcmdKer2);
    // "x=fs1" is another parameter's value: the kernel attaches fs2.
    const std::string decoy = "mem=256M x=fs1 console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw";
    const std::string quoted = "mem=256M console=ttyAMA0,115200 \"ubi.mtd=fs2\" root=ubi0:rootfs rw";
    // Eight routes that would store a text naming bank 2, including a bare boot command, a decoy
    // parameter and a quoted parameter; each must fail and print the cause.
    const std::vector<std::pair<const char*, std::function<int()>>> paths = {
        {"set_env_boot(2)", [] { return set_env_boot(2); }},
        {"set_switch_filesys(2)", [] { return set_switch_filesys(2); }},
        {"set_env_cmdline", [&] { return set_env_cmdline(&texts); }},
        {"set_env_cmdline, boot command only", [&] { return set_env_cmdline(&only_command); }},
        {"set_ptb_cmdline", [] { return set_ptb_cmdline(kBootargsFs2.c_str()); }},
        {"set_ptb_cmdline, decoy", [&] { return set_ptb_cmdline(decoy.c_str()); }},
        {"set_ptb_cmdline, quoted", [&] { return set_ptb_cmdline(quoted.c_str()); }},
        {"activate_bank", [&] { return activate_bank(process_env(), texts); }},
    };
    for (const auto& [what, path] : paths) {
        int result = 0;
        const Output output = capture([&] { result = path(); });
        EXPECT_EQ(result, -1) << what;
        EXPECT_EQ(output.out, "") << what;
        EXPECT_EQ(output.err, cause()) << what;
    }
    // Across all eight attempts, not one flash operation and not one reboot.
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_EQ(sim.reboots(), 0);
}

TEST_P(RefusedSwitch, ATextIsRefusedWhateverTheStoredOneNamed) {
    load_case();
    // A network root names no bank; the text after it names bank 2.
    EXPECT_EQ(set_ptb_cmdline("console=ttyAMA0 root=/dev/nfs"), 0);
    const int ops = sim.flash_ops();
    // The refusal keeps the network-root text stored just before it.
    EXPECT_EQ(set_ptb_cmdline(kBootargsFs2.c_str()), -1);
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_EQ(stored_value("bootargs"), "console=ttyAMA0 root=/dev/nfs");
    env_deinit();

    // An environment without boot texts: a first setting naming bank 2.
    EnvVars no_texts = GetParam().bank2;
    no_texts.push_back({"bootdelay", "1"});
    write_env(no_texts);
    ASSERT_EQ(env_init(), 0);
    // With no bootargs stored yet, the first setting is still checked, and nothing is created.
    EXPECT_EQ(set_ptb_cmdline(kBootargsFs2.c_str()), -1);
    EXPECT_EQ(stored_value("bootargs"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(BankState, RefusedSwitch, ::testing::ValuesIn(kSwitchCases), ByTitle{});

TEST_F(BootcfgTest, ATextNamingBothBanksIsRefused) {
    load({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}});
    sim.set_stderr_terminal(true);
    PartitionTable two_kernels{};
    copy_to_field(two_kernels.bootcmd, "nand read 0x82000000 ker1 0x400000; nand read 0x83000000 ker2 0x400000");
    const Output output = capture([&] {
        EXPECT_EQ(set_ptb_cmdline("mem=256M ubi.mtd=fs1 ubi.mtd=fs2 root=ubi0:rootfs"), -1);
        EXPECT_EQ(set_env_cmdline(&two_kernels), -1);
    });
    // Each text gets its own message, in call order, and both stored texts keep their earlier
    // values.
    EXPECT_EQ(output.err, "bootargs names both banks\nbootcmd names both banks\n");
    EXPECT_EQ(stored_value("bootargs"), kBootargsFs1);
    EXPECT_EQ(stored_value("bootcmd"), kBootcmdKer1);
}

TEST_F(BootcfgTest, TextsNamingABootableBankAreStored) {
    // Bank 2 was never written; bank 1 runs without records of its own.
    load({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}});
    erase_kernel(2);
    sim.set_stderr_terminal(true);
    // Only the memory size changes, so the text still names bank 1 and is accepted.
    const std::string more_memory = "mem=512M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs";
    const Output output = capture([&] {
        EXPECT_EQ(set_ptb_cmdline(more_memory.c_str()), 0);
        // This call is expected to succeed, yet the stored text checked at the end is the last one
        // set.
        EXPECT_EQ(set_cmdline_memory(256), 0);
        EXPECT_EQ(set_env_boot(1), 0);
        EXPECT_EQ(set_ptb_cmdline("console=ttyAMA0 root=/dev/nfs"), 0);
        // "=fs2" in another parameter's value names no bank.
        EXPECT_EQ(set_ptb_cmdline("console=ttyAMA0 root=/dev/nfs note=fs2"), 0);
    });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(stored_value("bootargs"), "console=ttyAMA0 root=/dev/nfs note=fs2");
}

TEST_F(BootcfgTest, ActivationStoresTheTextsAndTheExtraVariablesInOneSave) {
    load({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}, {"ker2", complete("ker2")}, {"fs2", complete("fs2")}});
    PartitionTable texts{};
    copy_to_field(texts.bootargs, kBootargsFs2);
    copy_to_field(texts.bootcmd, kBootcmdKer2);
    // The extra variable travels in the same save as the texts.
    const EnvSetting extra[] = {{"floor", "73.9.0.19"}};
    const int ops = sim.flash_ops();
    EXPECT_EQ(activate_bank(process_env(), texts, extra), 0);
    // 66 operations, the same single save as a mark, for the texts and the extra variable
    // together.
    EXPECT_EQ(sim.flash_ops() - ops, 2 * (1 + 32));
    // ker2 and fs2, which were not rewritten, now come first, and the rewritten texts and the new
    // variable follow them.
    EXPECT_EQ(stored(), (EnvVars{{"ker2", complete("ker2")},
                                 {"fs2", complete("fs2")},
                                 {"bootargs", kBootargsFs2},
                                 {"bootcmd", kBootcmdKer2},
                                 {"floor", "73.9.0.19"}}));
}

}  // namespace
}  // namespace upfw::test
