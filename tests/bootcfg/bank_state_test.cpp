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
#include "bootcfg/partition_table.h"
#include "bootcfg_fixture.h"
#include "env/env_store.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

const std::string kBootcmdKer2 = "nand read 0x82000000 ker2 0x400000; bootm 0x82000000";
const std::string kBootargsFs2 =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";

std::string complete(const char* name) { return format_partition_record(record(name, 4096, 0x49010005, 0x07e80111)); }
const std::string kNotBootable2[] = {"name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 ",
                                     "name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 "};

// ---- what is bootable -------------------------------------------------------------------

struct BootableCase {
    const char* title;
    std::uint32_t ker_size, fs_size;
    bool bootable;
    std::optional<std::size_t> incomplete;
};

TEST(BankState, ABankIsBootableWhenBothItsRecordsDescribeAnImage) {
    const BootableCase cases[] = {
        {"both", 4096, 8192, true, std::nullopt},
        {"no kernel", 0, 8192, false, kPartKer2},
        {"no file system", 4096, 0, false, kPartFs2},
        {"neither, the kernel named first", 0, 0, false, kPartKer2},
    };
    for (const BootableCase& c : cases) {
        SCOPED_TRACE(c.title);
        PartitionTable table{};
        table.records[kPartKer2] = record("ker2", c.ker_size, 1, 1);
        table.records[kPartFs2] = record("fs2", c.fs_size, 1, 1);
        EXPECT_EQ(bank_is_bootable(table, 2), c.bootable);
        EXPECT_EQ(incomplete_partition(table, 2), c.incomplete);
        // The other bank has no records at all.
        EXPECT_FALSE(bank_is_bootable(table, 1));
        EXPECT_EQ(incomplete_partition(table, 1), kPartKer1);
    }
    PartitionTable all{};
    for (PartitionRecord& r : all.records) r.size = 1;
    for (int bank : {0, 3, -1}) {
        EXPECT_FALSE(bank_is_bootable(all, bank)) << bank;
        EXPECT_EQ(incomplete_partition(all, bank), std::nullopt) << bank;
    }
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
    EXPECT_EQ(sim.flash_ops() - ops, 2 * (1 + 32));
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
    EXPECT_EQ(mark_bank_not_bootable(process_env(), 0), -1);
}

// ---- switching ------------------------------------------------------------------------------

struct SwitchCase {
    const char* title;
    EnvVars bank2;  // bank 2's records
    const char* partition;
};

class RefusedSwitch : public BootcfgTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    EnvVars before() const {
        EnvVars vars = {{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}, {"ker1", complete("ker1")},
                        {"fs1", complete("fs1")}};
        for (const auto& v : GetParam().bank2) vars.push_back(v);
        return vars;
    }
    std::string cause() const {
        return std::string("bank 2 is not bootable: ") + GetParam().partition + " holds no complete image\n";
    }
};

const SwitchCase kSwitchCases[] = {
    {"NeverWritten", {}, "ker2"},
    {"MarkedByAnUpdate", {{"ker2", kNotBootable2[0]}, {"fs2", kNotBootable2[1]}}, "ker2"},
    {"FileSystemNotWritten", {{"ker2", complete("ker2")}, {"fs2", kNotBootable2[1]}}, "fs2"},
    {"FileSystemRecordUnreadable", {{"ker2", complete("ker2")}, {"fs2", "garbage"}}, "fs2"},
};

TEST_P(RefusedSwitch, NothingIsStoredAndNothingReboots) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        load(before());
        sim.set_stderr_terminal(terminal);
        const int ops = sim.flash_ops();
        int result = 0;
        const Output output = capture([&] { result = set_switch_filesys(0); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, terminal ? cause() : "");
        EXPECT_EQ(sim.flash_ops(), ops);
        EXPECT_EQ(sim.reboots(), 0);
        EXPECT_TRUE(sim.sleeps().empty());
        env_deinit();
    }
}

TEST_P(RefusedSwitch, EveryOtherPathThatNamesTheBankIsRefusedToo) {
    load(before());
    sim.set_stderr_terminal(true);
    const int ops = sim.flash_ops();
    PartitionTable texts{};
    copy_to_field(texts.bootargs, kBootargsFs2);
    copy_to_field(texts.bootcmd, kBootcmdKer2);
    PartitionTable only_command{};
    copy_to_field(only_command.bootcmd, kBootcmdKer2);
    const std::vector<std::pair<const char*, std::function<int()>>> paths = {
        {"set_env_boot(2)", [] { return set_env_boot(2); }},
        {"set_switch_filesys(2)", [] { return set_switch_filesys(2); }},
        {"set_env_cmdline", [&] { return set_env_cmdline(&texts); }},
        {"set_env_cmdline, boot command only", [&] { return set_env_cmdline(&only_command); }},
        {"set_ptb_cmdline", [] { return set_ptb_cmdline(kBootargsFs2.c_str()); }},
        {"activate_bank", [&] { return activate_bank(process_env(), texts); }},
    };
    for (const auto& [what, path] : paths) {
        int result = 0;
        const Output output = capture([&] { result = path(); });
        EXPECT_EQ(result, -1) << what;
        EXPECT_EQ(output.out, "") << what;
        EXPECT_EQ(output.err, cause()) << what;
    }
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_EQ(sim.reboots(), 0);
}

INSTANTIATE_TEST_SUITE_P(BankState, RefusedSwitch, ::testing::ValuesIn(kSwitchCases), ByTitle{});

TEST_F(BootcfgTest, TextsThatKeepTheirBankAreStoredWhateverTheOtherBankHolds) {
    // Bank 2 was never written; bank 1 runs without records of its own.
    load({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}});
    sim.set_stderr_terminal(true);
    const std::string more_memory = "mem=512M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs";
    const Output output = capture([&] {
        EXPECT_EQ(set_ptb_cmdline(more_memory.c_str()), 0);
        EXPECT_EQ(set_cmdline_memory(256), 0);
        EXPECT_EQ(set_env_boot(1), 0);
        EXPECT_EQ(set_ptb_cmdline("console=ttyAMA0 root=/dev/nfs"), 0);
    });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(stored_value("bootargs"), "console=ttyAMA0 root=/dev/nfs");
    env_deinit();

    // A first setting on an environment without boot texts switches nothing.
    load({{"bootdelay", "1"}});
    EXPECT_EQ(set_ptb_cmdline(kBootargsFs2.c_str()), 0);
    EXPECT_EQ(stored_value("bootargs"), kBootargsFs2);
}

TEST_F(BootcfgTest, ActivationStoresTheTextsAndTheExtraVariablesInOneSave) {
    load({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}, {"ker2", complete("ker2")}, {"fs2", complete("fs2")}});
    PartitionTable texts{};
    copy_to_field(texts.bootargs, kBootargsFs2);
    copy_to_field(texts.bootcmd, kBootcmdKer2);
    const EnvSetting extra[] = {{"floor", "73.9.0.19"}};
    const int ops = sim.flash_ops();
    EXPECT_EQ(activate_bank(process_env(), texts, extra), 0);
    EXPECT_EQ(sim.flash_ops() - ops, 2 * (1 + 32));
    EXPECT_EQ(stored(), (EnvVars{{"ker2", complete("ker2")},
                                 {"fs2", complete("fs2")},
                                 {"bootargs", kBootargsFs2},
                                 {"bootcmd", kBootcmdKer2},
                                 {"floor", "73.9.0.19"}}));
}

}  // namespace
}  // namespace upfw::test
