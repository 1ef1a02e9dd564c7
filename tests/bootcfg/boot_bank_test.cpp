/*
 * Tests bank selection, switching with a reboot, boot-state marking and memory-size rewriting on a
 * simulated flash device. Each test loads an environment through the BootcfgTest fixture and calls
 * one library function inside capture, which records stdout and stderr. It then checks the return
 * code, the messages, the simulator's flash operation count, its sleeps and commands, and what
 * both stored environment copies hold. The parameterised suites take their cases from constant
 * tables and name each case by its title. The power-cut fixture first runs a change cleanly to
 * count its flash operations, then repeats the change with power cut after each one.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "bootcfg/partition_table.h"
#include "bootcfg_fixture.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Bank 2 counterparts of the fixture's bank 1 texts. The cases expect set_env_boot to turn one
// into the other by changing only the digit after ker and the digit after =fs.
const std::string kBootcmdKer2 = "nand read 0x82000000 ker2 0x400000; bootm 0x82000000";
const std::string kBootargsFs2 =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";
// A network root names no fs partition, so it has no =fs mark. The cases expect the whole text to
// be replaced by a default one.
const std::string kNfsBootargs = "mem=256M console=ttyAMA0,115200 root=/dev/nfs nfsroot=10.0.0.1:/srv/nvr rw";
// Texts expected in place of a network root text, for bank 1 and for bank 2. They equal
// kBootargsFs1 and kBootargsFs2 character for character.
const std::string kDefaultBootargs =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs";
const std::string kDefaultBootargsFs2 =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";

// Both banks hold complete images: every switch below is to a bootable bank
// (bank_state_test.cpp has the refusals).
EnvVars with_banks(const EnvVars& vars) {
    // The four records go first and the caller's variables after them. Tests can then compare
    // stored() with with_banks of the expected variables, which also checks that the records come
    // back unchanged.
    EnvVars all;
    for (const char* name : {"ker1", "ker2", "fs1", "fs2"}) {
        // Every record has the same size, version and date; only the name differs.
        all.emplace_back(name, format_partition_record(record(name, 4096, 0x49010005, 0x07e80111)));
    }
    all.insert(all.end(), vars.begin(), vars.end());
    return all;
}

// ---- selecting a bank ------------------------------------------------------------------

struct BankCase {
    const char* title;
    std::string bootcmd, bootargs;
    // 0 swaps to the bank other than the one bootcmd names; 1 or 2 selects that bank, even when it
    // is already running.
    int bank;
    std::string want_bootcmd, want_bootargs;
    // The digit the notice line prints. With mixed banks, as in DigitsSwapIndependently, it
    // follows the new file system digit, not the kernel digit.
    char notice_digit;
};

// Worked example, OnlyTheFirstMarkCounts: with bank 0, bootcmd "ker1 xker1" becomes "ker2 xker1"
// because only the digit after the first ker changes. Likewise only the first =fs in bootargs
// changes.
const BankCase kBankCases[] = {
    {.title = "SwapFrom1", .bootcmd = kBootcmdKer1, .bootargs = kBootargsFs1, .bank = 0,
     .want_bootcmd = kBootcmdKer2, .want_bootargs = kBootargsFs2, .notice_digit = '2'},
    {.title = "SwapBackFrom2", .bootcmd = kBootcmdKer2, .bootargs = kBootargsFs2, .bank = 0,
     .want_bootcmd = kBootcmdKer1, .want_bootargs = kBootargsFs1, .notice_digit = '1'},
    {.title = "Select2", .bootcmd = kBootcmdKer1, .bootargs = kBootargsFs1, .bank = 2,
     .want_bootcmd = kBootcmdKer2, .want_bootargs = kBootargsFs2, .notice_digit = '2'},
    {.title = "Select1", .bootcmd = kBootcmdKer2, .bootargs = kBootargsFs2, .bank = 1,
     .want_bootcmd = kBootcmdKer1, .want_bootargs = kBootargsFs1, .notice_digit = '1'},
    {.title = "SelectTheRunningBank", .bootcmd = kBootcmdKer2, .bootargs = kBootargsFs2, .bank = 2,
     .want_bootcmd = kBootcmdKer2, .want_bootargs = kBootargsFs2, .notice_digit = '2'},
    {.title = "DigitsSwapIndependently", .bootcmd = kBootcmdKer2, .bootargs = kBootargsFs1, .bank = 0,
     .want_bootcmd = kBootcmdKer1, .want_bootargs = kBootargsFs2, .notice_digit = '2'},
    {.title = "NetworkRootSelect1", .bootcmd = kBootcmdKer1, .bootargs = kNfsBootargs, .bank = 1,
     .want_bootcmd = kBootcmdKer1, .want_bootargs = kDefaultBootargs, .notice_digit = '1'},
    {.title = "NetworkRootSwap", .bootcmd = kBootcmdKer1, .bootargs = kNfsBootargs, .bank = 0,
     .want_bootcmd = kBootcmdKer2, .want_bootargs = kDefaultBootargsFs2, .notice_digit = '2'},
    {.title = "OnlyTheFirstMarkCounts", .bootcmd = "ker1 xker1", .bootargs = "a=fs1 b=fs1", .bank = 0,
     .want_bootcmd = "ker2 xker1", .want_bootargs = "a=fs2 b=fs1", .notice_digit = '2'},
};

// Gives each parameterised case its title in test output instead of a byte dump.
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.title; }

class SelectBank : public BootcfgTest, public ::testing::WithParamInterface<BankCase> {};

TEST_P(SelectBank, SetsBothBankDigits) {
    const BankCase& c = GetParam();
    // bootdelay is loaded last but expected first: the store puts the two variables that
    // set_env_boot rewrites after the ones it leaves alone.
    load(with_banks({{"bootargs", c.bootargs}, {"bootcmd", c.bootcmd}, {"bootdelay", "1"}}));
    const int ops = sim.flash_ops();
    int result = -1;
    // capture collects everything the call prints, so the notice and an empty stderr can be
    // compared exactly.
    const Output output = capture([&] { result = set_env_boot(c.bank); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.out, std::string("\tFilesys will switch to fs") + c.notice_digit + " after reboot!\n");
    EXPECT_EQ(output.err, "");
    EXPECT_GT(sim.flash_ops(), ops);  // stored even when nothing changed
    EXPECT_EQ(stored(), with_banks({{"bootdelay", "1"}, {"bootargs", c.want_bootargs}, {"bootcmd", c.want_bootcmd}}));
}

INSTANTIATE_TEST_SUITE_P(BootBank, SelectBank, ::testing::ValuesIn(kBankCases), ByTitle{});

TEST_F(BootcfgTest, ABootCommandWithoutKernelMarkChangesNothing) {
    // One environment has a bootcmd without any ker mark and the other has no bootcmd at all; both
    // must fail before anything is written.
    for (const EnvVars& vars : {EnvVars{{"bootargs", kBootargsFs1}, {"bootcmd", "bootm 0x82000000"}},
                                EnvVars{{"bootargs", kBootargsFs1}}}) {
        load(vars);
        const int ops = sim.flash_ops();
        int result = 0;
        const Output output = capture([&] { result = set_env_boot(0); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, "Can't find kernel partition!\n");
        EXPECT_EQ(sim.flash_ops(), ops);
        // Released before the next pass loads again; TearDown only releases the last one.
        env_deinit();
    }
}

// ---- switching and rebooting -----------------------------------------------------------

TEST_F(BootcfgTest, SwitchingStoresWaitsThreeSecondsAndReboots) {
    load(with_banks({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}}));
    int result = -1;
    const Output output = capture([&] { result = set_switch_filesys(2); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.out, "\tFilesys will switch to fs2 after reboot!\n");
    EXPECT_EQ(stored_value("bootcmd"), kBootcmdKer2);
    EXPECT_EQ(stored_value("bootargs"), kBootargsFs2);
    // The wait before the reboot is recorded as a single sleep of 3000000, which the test name
    // counts as three seconds.
    EXPECT_EQ(sim.sleeps(), std::vector<unsigned>{3000000});
    EXPECT_EQ(sim.commands(), std::vector<std::string>{"reboot"});
    EXPECT_EQ(sim.reboots(), 1);
}

TEST_F(BootcfgTest, SwitchingHandsBackTheRebootCommandsStatus) {
    load(with_banks({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}}));
    // The reboot command reports status 1. That status, not -1, is passed back, so a caller can
    // tell a failed reboot from a failed switch.
    sim.set_command_status("reboot", 1);
    int result = 0;
    capture([&] { result = set_switch_filesys(0); });
    EXPECT_EQ(result, 1);
}

TEST_F(BootcfgTest, AnUnknownBankIndexIsRefusedWithoutReboot) {
    const EnvVars before = {{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}};
    load(before);
    const int ops = sim.flash_ops();
    // 3 is the first index past both banks. UINT_MAX shows that a huge unsigned index gets the
    // same refusal.
    for (unsigned index : {3u, UINT_MAX}) {
        int result = 0;
        const Output output = capture([&] { result = set_switch_filesys(index); });
        EXPECT_EQ(result, -1) << index;
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, "Unknown fs index, please choose 1 or 2\n");
    }
    // Checked once after the loop: neither refusal may touch flash, run a command or sleep.
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_TRUE(sim.commands().empty());
    EXPECT_TRUE(sim.sleeps().empty());
}

TEST_F(BootcfgTest, AFailedSwitchNeitherWaitsNorReboots) {
    // bootcmd has no ker mark, so selection fails and the switch must stop before its wait and
    // reboot.
    load({{"bootargs", kBootargsFs1}, {"bootcmd", "bootm 0x82000000"}});
    int result = 0;
    const Output output = capture([&] { result = set_switch_filesys(1); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, "Can't find kernel partition!\n");
    EXPECT_TRUE(sim.commands().empty());
    EXPECT_TRUE(sim.sleeps().empty());
    EXPECT_EQ(sim.reboots(), 0);
}

TEST_F(BootcfgTest, ASwitchWhoseStoreFailsDoesNotReboot) {
    load(with_banks({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}}));
    // The first open of /dev/mtd1 fails with EACCES, so storing fails. Both error lines must
    // appear, and nothing that follows the store may run.
    sim.fail_nth(sim::Op::Open, 1, EACCES, "/dev/mtd1");
    int result = 0;
    const Output output = capture([&] { result = set_switch_filesys(0); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, "Can't open /dev/mtd1: Permission denied\nError: can't write fw_env to flash\n");
    EXPECT_TRUE(sim.commands().empty());
    EXPECT_TRUE(sim.sleeps().empty());
}

// ---- power cuts while the bank changes ------------------------------------------------

// The bank a text names: the digit after its first mark.
char bank_of(const char* text, std::string_view mark) {
    // A missing variable reads as empty, which gives '?'.
    const std::string_view t = text != nullptr ? text : "";
    const std::size_t at = t.find(mark);
    // The result is also '?' when the mark ends the text with no character after it. Example:
    // bank_of("a ker2 b", "ker") finds ker at 2 and returns t[5], '2'.
    return at != std::string_view::npos && at + mark.size() < t.size() ? t[at + mark.size()] : '?';
}

class BankPowerCutTest : public BootcfgTest {
protected:
    // Cuts the power at every flash operation of `change`, with every kind
    // of tear; after each cut the device must boot one bank, old or new,
    // with kernel and root file system from the same bank.
    void expect_one_bank_after_every_cut(const std::function<int()>& change) {
        const EnvVars before = with_banks({{"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}, {"bootdelay", "1"}});
        load(before);
        // A clean run counts the flash operations the change makes; that total bounds the cut
        // points tried below.
        const int start = sim.flash_ops();
        capture([&] { ASSERT_EQ(change(), 0); });
        const int total = sim.flash_ops() - start;
        // Released so each cut run below starts from its own env_init.
        env_deinit();
        ASSERT_GT(total, 0);

        std::set<char> banks_seen;
        // Each tear kind is tried at every cut point, so there are three times total runs.
        for (sim::Tear tear : {sim::Tear::None, sim::Tear::Partial, sim::Tear::Skipped}) {
            for (int n = 1; n <= total; ++n) {
                SCOPED_TRACE("cut at flash operation " + std::to_string(n) + " of " + std::to_string(total) +
                             ", tear " + std::to_string(static_cast<int>(tear)));
                load(before);
                sim.cut_power_after(n, tear);
                // The result of the interrupted change is ignored; only what is on flash
                // afterwards counts.
                capture([&] { change(); });
                // power_on followed by a fresh env_init acts as the reboot: the loader must load
                // from whatever the cut left on flash.
                sim.power_on();
                env_deinit();
                int loaded = -1;
                capture([&] { loaded = env_init(); });
                // Whichever copy survives the cut, loading must still succeed.
                ASSERT_EQ(loaded, 0);
                const char kernel = bank_of(hs_getenv("bootcmd"), "ker");
                const char filesys = bank_of(hs_getenv("bootargs"), "=fs");
                EXPECT_TRUE(kernel == '1' || kernel == '2') << kernel;
                // Matching digits are the point of the check: a kernel from one bank with the root
                // of the other would be a mixed boot.
                EXPECT_EQ(kernel, filesys);
                banks_seen.insert(kernel);
                env_deinit();
            }
        }
        // Early cuts keep the old bank, late ones already have the new one.
        EXPECT_EQ(banks_seen, (std::set<char>{'1', '2'}));
    }
};

TEST_F(BankPowerCutTest, SelectingABank) {
    // Bank 0 swaps from the loaded bank 1 to bank 2.
    expect_one_bank_after_every_cut([] { return set_env_boot(0); });
}

TEST_F(BankPowerCutTest, StoringTheBootTexts) {
    expect_one_bank_after_every_cut([] {
        // The table is zeroed, so only bootargs and bootcmd are filled in, both naming bank 2.
        PartitionTable table{};
        copy_to_field(table.bootargs, kBootargsFs2);
        copy_to_field(table.bootcmd, kBootcmdKer2);
        return set_env_cmdline(&table);
    });
}

// ---- boot state ------------------------------------------------------------------------

struct StateCase {
    const char* title;
    // nullopt means there is no bootState variable, before or after the call.
    std::optional<std::string> before;
    int state;
    std::optional<std::string> after;
    // Whether flash must be written: a value that stays the same must not be stored again.
    bool written;
};

// Only a value containing None or Done can move. For example, "was None once" with state 1 becomes
// Done, while "unknown" and an absent variable stay as they are.
const StateCase kStateCases[] = {
    {.title = "NoneToDone", .before = "None", .state = 1, .after = "Done", .written = true},
    {.title = "DoneStaysDone", .before = "Done", .state = 1, .after = "Done", .written = false},
    {.title = "AnyNonZeroStateIsDone", .before = "None", .state = 7, .after = "Done", .written = true},
    {.title = "DoneToNone", .before = "Done", .state = 0, .after = "None", .written = true},
    {.title = "NoneStaysNone", .before = "None", .state = 0, .after = "None", .written = false},
    // Any value containing the word counts.
    {.title = "ValueContainingNone", .before = "was None once", .state = 1, .after = "Done", .written = true},
    {.title = "UnknownValueKeptForDone", .before = "unknown", .state = 1, .after = "unknown", .written = false},
    {.title = "UnknownValueKeptForNone", .before = "unknown", .state = 0, .after = "unknown", .written = false},
    {.title = "AbsentStaysAbsentForDone", .before = std::nullopt, .state = 1, .after = std::nullopt, .written = false},
    {.title = "AbsentStaysAbsentForNone", .before = std::nullopt, .state = 0, .after = std::nullopt, .written = false},
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.title; }

class BootState : public BootcfgTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(BootState, MovesBetweenNoneAndDoneOnly) {
    const StateCase& c = GetParam();
    EnvVars vars = {{"bootdelay", "1"}};
    if (c.before) vars.emplace_back("bootState", *c.before);
    load(vars);
    const int ops = sim.flash_ops();
    // The call returns 0 even when it leaves an unknown or absent value alone.
    EXPECT_EQ(set_boot_state(c.state), 0);
    EXPECT_EQ(stored_value("bootState"), c.after);
    EXPECT_EQ(sim.flash_ops() > ops, c.written);
}

INSTANTIATE_TEST_SUITE_P(BootBank, BootState, ::testing::ValuesIn(kStateCases), ByTitle{});

TEST_F(BootcfgTest, AFailedBootStateStoreIsReported) {
    load({{"bootState", "None"}});
    // A store that fails at the open of /dev/mtd1 must come back as -1.
    sim.fail_nth(sim::Op::Open, 1, EACCES, "/dev/mtd1");
    int result = 0;
    capture([&] { result = set_boot_state(1); });
    EXPECT_EQ(result, -1);
}

// ---- memory size -----------------------------------------------------------------------

struct MemoryCase {
    const char* title;
    std::string bootargs;
    // 148 and 256 are written as given; every other size in the table, 512 and 0 among them,
    // becomes 128.
    int megabytes;
    std::string want;
};

// The three characters after mem= are overwritten in place. "mem=1024M" with 148 gives "mem=1484M"
// and keeps the fourth digit, while "mem=1" at the end of the text grows to "mem=256".
const MemoryCase kMemoryCases[] = {
    {.title = "Size148", .bootargs = "mem=256M console=ttyAMA0,115200", .megabytes = 148,
     .want = "mem=148M console=ttyAMA0,115200"},
    {.title = "UnknownSizeGives128", .bootargs = "mem=256M console=ttyAMA0,115200", .megabytes = 512,
     .want = "mem=128M console=ttyAMA0,115200"},
    {.title = "Size256", .bootargs = "mem=128M console=ttyAMA0,115200", .megabytes = 256,
     .want = "mem=256M console=ttyAMA0,115200"},
    {.title = "ZeroGives128", .bootargs = "mem=256M console=ttyAMA0,115200", .megabytes = 0,
     .want = "mem=128M console=ttyAMA0,115200"},
    {.title = "FourDigitSizeKeepsItsLastDigit", .bootargs = "console=ttyAMA0 mem=1024M", .megabytes = 148,
     .want = "console=ttyAMA0 mem=1484M"},
    {.title = "ShortTextIsExtended", .bootargs = "console=ttyAMA0 mem=1", .megabytes = 256,
     .want = "console=ttyAMA0 mem=256"},
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.title; }

class MemorySize : public BootcfgTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemorySize, OverwritesThreeCharactersAfterMem) {
    const MemoryCase& c = GetParam();
    load({{"bootargs", c.bootargs}, {"bootcmd", kBootcmdKer1}});
    EXPECT_EQ(set_cmdline_memory(c.megabytes), 0);
    EXPECT_EQ(stored(), (EnvVars{{"bootargs", c.want}, {"bootcmd", kBootcmdKer1}}));
}

INSTANTIATE_TEST_SUITE_P(BootBank, MemorySize, ::testing::ValuesIn(kMemoryCases), ByTitle{});

TEST_F(BootcfgTest, MemorySizeNeedsAMemArgument) {
    // Without a mem= argument the call fails with its message and writes nothing.
    load({{"bootargs", "console=ttyAMA0,115200"}, {"bootcmd", kBootcmdKer1}});
    const int ops = sim.flash_ops();
    int result = 0;
    const Output output = capture([&] { result = set_cmdline_memory(148); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, "unknow memory of env!\n");
    EXPECT_EQ(sim.flash_ops(), ops);
}

TEST_F(BootcfgTest, MemorySizeNeverWritesPastTheBootArgumentsField) {
    // mem= ends a 511-character text, so three digits would not fit. The expected store is the
    // unchanged text, and the call still returns 0.
    const std::string args = std::string(507, 'a') + "mem=";  // 511 characters
    load({{"bootargs", args}, {"bootcmd", kBootcmdKer1}});
    EXPECT_EQ(set_cmdline_memory(148), 0);
    EXPECT_EQ(stored(), (EnvVars{{"bootargs", args}, {"bootcmd", kBootcmdKer1}}));
}

}  // namespace
}  // namespace upfw::test
