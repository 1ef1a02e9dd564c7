// The bank rules, one table per reading of the boot texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bootcfg/bank_rules.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Tests the rules that find, swap and rewrite the bank digit written after a partition mark in the
// kernel's boot arguments and the boot command, each as a parameterized table whose rows are run
// through one TEST_P. The five constant texts are the boot arguments and boot commands for banks 1
// and 2, and a network-root argument line with no bank digit at all. Tests of functions that edit
// text in place copy the row's text first, then check both the return value and the edited text
// against the row.
const std::string kArgsFs1 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs";
const std::string kArgsFs2 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";
// Rows that use this line expect no bank from it: flip_bank_digit returns 0, select_bank_digit
// returns nullopt, and filesys_bank_named falls back to 1.
const std::string kArgsNfs = "mem=256M console=ttyAMA0,115200 root=/dev/nfs nfsroot=10.0.0.1:/srv/nvr rw";
const std::string kCmdKer1 = "nand read 0x82000000 ker1 0x400000; bootm 0x82000000";
const std::string kCmdKer2 = "nand read 0x82000000 ker2 0x400000; bootm 0x82000000";

// ---- the update's strict flip ----------------------------------------------------------

struct FlipRow {
    // In these rows, result is the digit that was found and swapped (1 or 2), 0 when the mark is
    // absent, or -1 when the mark is followed by another digit or ends the text; on 0 and -1 the
    // text is left as it was.
    const char* title;
    std::string text;
    std::string_view mark;
    int result;
    std::string after;
};

// Only digits 1 and 2 are swapped, and only after the first mark: "a=fs1 b=fs1" becomes "a=fs2
// b=fs1".
const FlipRow kFlipRows[] = {
    {.title = "Fs1BecomesFs2", .text = kArgsFs1, .mark = kFilesysMark, .result = 1, .after = kArgsFs2},
    {.title = "Fs2BecomesFs1", .text = kArgsFs2, .mark = kFilesysMark, .result = 2, .after = kArgsFs1},
    {.title = "Ker1BecomesKer2", .text = kCmdKer1, .mark = kKernelMark, .result = 1, .after = kCmdKer2},
    {.title = "Ker2BecomesKer1", .text = kCmdKer2, .mark = kKernelMark, .result = 2, .after = kCmdKer1},
    {.title = "OnlyTheFirstMarkFlips", .text = "a=fs1 b=fs1", .mark = kFilesysMark, .result = 1, .after = "a=fs2 b=fs1"},
    {.title = "NetworkRootHasNoMark", .text = kArgsNfs, .mark = kFilesysMark, .result = 0, .after = kArgsNfs},
    {.title = "EmptyText", .text = "", .mark = kKernelMark, .result = 0, .after = ""},
    {.title = "DigitThreeIsRefused", .text = "ubi.mtd=fs3", .mark = kFilesysMark, .result = -1, .after = "ubi.mtd=fs3"},
    {.title = "DigitZeroIsRefused", .text = "ker0", .mark = kKernelMark, .result = -1, .after = "ker0"},
    {.title = "MarkAtTheEndIsRefused", .text = "ubi.mtd=fs", .mark = kFilesysMark, .result = -1, .after = "ubi.mtd=fs"},
};

class FlipBankDigit : public ::testing::TestWithParam<FlipRow> {};

TEST_P(FlipBankDigit, SwapsOneAndTwoOnly) {
    const FlipRow& row = GetParam();
    // A copy of the row's text, because flip_bank_digit rewrites it in place and the row must stay
    // intact for later comparison.
    std::string text = row.text;
    EXPECT_EQ(flip_bank_digit(text, row.mark), row.result);
    EXPECT_EQ(text, row.after);
}

INSTANTIATE_TEST_SUITE_P(BankRules, FlipBankDigit, ::testing::ValuesIn(kFlipRows), ByTitle{});

// ---- the bank selection's digit change ---------------------------------------------------

struct SelectRow {
    // Bank 0 swaps the digit, any other bank writes its own number, and digit is the character
    // written, or nullopt when the mark is absent.
    const char* title;
    std::string text;
    std::string_view mark;
    int bank;
    std::optional<char> digit;
    std::string after;
};

// The bank 0 rows fit digit = '0' + '3' - old: '1' gives '2' and '3' gives '0', and a mark at the
// end counts old as the terminating zero, giving '3' + '0', which is 'c'. Any nonzero bank writes
// its number even when it is already there or is 9, and appends it after a mark at the end.
const SelectRow kSelectRows[] = {
    {.title = "Bank0SwapsOneToTwo", .text = kCmdKer1, .mark = kKernelMark, .bank = 0, .digit = '2', .after = kCmdKer2},
    {.title = "Bank0SwapsTwoToOne", .text = kArgsFs2, .mark = kFilesysMark, .bank = 0, .digit = '1', .after = kArgsFs1},
    {.title = "Bank0MirrorsThreeToZero", .text = "ker3", .mark = kKernelMark, .bank = 0, .digit = '0', .after = "ker0"},
    {.title = "Bank0AppendsCAfterAFinalMark", .text = "nand read ker", .mark = kKernelMark, .bank = 0, .digit = 'c',
     .after = "nand read kerc"},
    {.title = "Bank2WritesTwo", .text = kCmdKer1, .mark = kKernelMark, .bank = 2, .digit = '2', .after = kCmdKer2},
    {.title = "Bank1WritesOne", .text = kArgsFs2, .mark = kFilesysMark, .bank = 1, .digit = '1', .after = kArgsFs1},
    {.title = "RunningBankIsRewritten", .text = kCmdKer2, .mark = kKernelMark, .bank = 2, .digit = '2',
     .after = kCmdKer2},
    {.title = "Bank9WritesNine", .text = "a=fs1", .mark = kFilesysMark, .bank = 9, .digit = '9', .after = "a=fs9"},
    {.title = "Bank1AppendedAfterAFinalMark", .text = "a=fs", .mark = kFilesysMark, .bank = 1, .digit = '1',
     .after = "a=fs1"},
    {.title = "OnlyTheFirstMarkChanges", .text = "ker1 ker1", .mark = kKernelMark, .bank = 0, .digit = '2',
     .after = "ker2 ker1"},
    {.title = "MissingMarkChangesNothing", .text = "bootm 0x82000000", .mark = kKernelMark, .bank = 1,
     .digit = std::nullopt, .after = "bootm 0x82000000"},
    {.title = "NetworkRootHasNoMark", .text = kArgsNfs, .mark = kFilesysMark, .bank = 0, .digit = std::nullopt,
     .after = kArgsNfs},
};

class SelectBankDigit : public ::testing::TestWithParam<SelectRow> {};

TEST_P(SelectBankDigit, WritesTheSelectedDigit) {
    const SelectRow& row = GetParam();
    std::string text = row.text;
    EXPECT_EQ(select_bank_digit(text, row.mark, row.bank), row.digit);
    EXPECT_EQ(text, row.after);
}

INSTANTIATE_TEST_SUITE_P(BankRules, SelectBankDigit, ::testing::ValuesIn(kSelectRows), ByTitle{});

// ---- partitions of a bank ----------------------------------------------------------------

struct PartitionRow {
    const char* title;
    BankImage image;
    int bank;
    // Its text is compared with the name that g_part_str holds at the index bank_partition
    // returns.
    const char* partition;  // as named in g_part_str
};

const PartitionRow kPartitionRows[] = {
    {.title = "KernelOfBank1", .image = BankImage::Kernel, .bank = 1, .partition = "ker1"},
    {.title = "KernelOfBank2", .image = BankImage::Kernel, .bank = 2, .partition = "ker2"},
    {.title = "FilesysOfBank1", .image = BankImage::Filesys, .bank = 1, .partition = "fs1"},
    {.title = "FilesysOfBank2", .image = BankImage::Filesys, .bank = 2, .partition = "fs2"},
};

class BankPartition : public ::testing::TestWithParam<PartitionRow> {};

TEST_P(BankPartition, IsNamedByImageAndBank) {
    const PartitionRow& row = GetParam();
    EXPECT_STREQ(g_part_str[bank_partition(row.image, row.bank)], row.partition);
}

INSTANTIATE_TEST_SUITE_P(BankRules, BankPartition, ::testing::ValuesIn(kPartitionRows), ByTitle{});

// Only bank 1 maps to 2; 2 and 0 (and so, by this test's claim, any other value) map to 1.
TEST(BankRules, TheOtherBankOfOneIsTwoOfAnythingElseOne) {
    EXPECT_EQ(other_bank(1), 2);
    EXPECT_EQ(other_bank(2), 1);
    EXPECT_EQ(other_bank(0), 1);
}

// ---- the running bank as the version check reads it --------------------------------------

struct NamedBankRow {
    const char* title;
    // filesys_bank_named gives 2 as soon as "fs2" appears anywhere, even inside "rootfs2=x" after
    // a "ubi.mtd=fs1"; otherwise it gives 1, including for a network root and for empty text.
    std::string bootargs;
    int bank;
};

const NamedBankRow kNamedBankRows[] = {
    {.title = "Fs1Root", .bootargs = kArgsFs1, .bank = 1},
    {.title = "Fs2Root", .bootargs = kArgsFs2, .bank = 2},
    {.title = "NetworkRootCountsAsBank1", .bootargs = kArgsNfs, .bank = 1},
    {.title = "Fs2AnywhereCounts", .bootargs = "ubi.mtd=fs1 rootfs2=x", .bank = 2},
    {.title = "EmptyArguments", .bootargs = "", .bank = 1},
};

class FilesysBankNamed : public ::testing::TestWithParam<NamedBankRow> {};

TEST_P(FilesysBankNamed, IsTwoWhenFs2IsMentioned) {
    EXPECT_EQ(filesys_bank_named(GetParam().bootargs), GetParam().bank);
}

INSTANTIATE_TEST_SUITE_P(BankRules, FilesysBankNamed, ::testing::ValuesIn(kNamedBankRows), ByTitle{});

// ---- the device report's marks -------------------------------------------------------------

struct MarkRow {
    const char* title;
    // partition_running is true when the partition name appears in either text, so "cfg" in the
    // arguments counts and an empty name always counts. In these rows,
    // partition_replaced_by_network_root is true only for the filesystem partition under an NFS
    // root.
    std::string bootargs;
    std::string bootcmd;
    const char* partition;
    bool running;
    bool network_root;
};

const MarkRow kMarkRows[] = {
    {.title = "KernelNamedByTheBootCommand", .bootargs = kArgsFs1, .bootcmd = kCmdKer1, .partition = "ker1",
     .running = true, .network_root = false},
    {.title = "OtherKernel", .bootargs = kArgsFs1, .bootcmd = kCmdKer1, .partition = "ker2", .running = false,
     .network_root = false},
    {.title = "FilesysNamedByTheBootArguments", .bootargs = kArgsFs2, .bootcmd = kCmdKer2, .partition = "fs2",
     .running = true, .network_root = false},
    {.title = "OtherFilesys", .bootargs = kArgsFs2, .bootcmd = kCmdKer2, .partition = "fs1", .running = false,
     .network_root = false},
    {.title = "FilesysOnANetworkRoot", .bootargs = kArgsNfs, .bootcmd = kCmdKer1, .partition = "fs1",
     .running = false, .network_root = true},
    {.title = "KernelOnANetworkRoot", .bootargs = kArgsNfs, .bootcmd = kCmdKer1, .partition = "ker1", .running = true,
     .network_root = false},
    {.title = "AnyTextMentionCounts", .bootargs = "console=ttyAMA0 cfg", .bootcmd = "", .partition = "cfg",
     .running = true, .network_root = false},
    {.title = "EmptyNameIsInEveryText", .bootargs = "", .bootcmd = "", .partition = "", .running = true,
     .network_root = false},
};

class PartitionMarks : public ::testing::TestWithParam<MarkRow> {};

TEST_P(PartitionMarks, FollowTheNamesInTheBootTexts) {
    const MarkRow& row = GetParam();
    EXPECT_EQ(partition_running(row.bootargs, row.bootcmd, row.partition), row.running);
    EXPECT_EQ(partition_replaced_by_network_root(row.bootargs, row.partition), row.network_root);
}

INSTANTIATE_TEST_SUITE_P(BankRules, PartitionMarks, ::testing::ValuesIn(kMarkRows), ByTitle{});

// ---- the bank a boot text names ----------------------------------------------------------

struct NamedRow {
    // boot_text_bank reads the arguments only from the ubi.mtd parameter itself, accepting quotes
    // around it or its value and dropping a ",offset", and stops at "--"; the boot command counts
    // only a whole kerN word. The result is 0 for no bank and kBothBanks when both are named;
    // naming the same kernel twice still gives one bank.
    const char* title;
    std::string text;
    BootText kind;
    int bank;
};

// Positional initializers in field order: title, text, kind, bank.
const NamedRow kNamedRows[] = {
    {"ArgsFs1", kArgsFs1, BootText::Bootargs, 1},
    {"ArgsFs2", kArgsFs2, BootText::Bootargs, 2},
    {"NetworkRoot", kArgsNfs, BootText::Bootargs, 0},
    {"DecoyBeforeTheParameter", "mem=256M x=fs1 console=ttyAMA0 ubi.mtd=fs2 root=ubi0:rootfs", BootText::Bootargs, 2},
    {"DecoyInAQuotedValue", "note=\"was ubi.mtd=fs2\" ubi.mtd=fs1", BootText::Bootargs, 1},
    {"QuotedValue", "ubi.mtd=\"fs2\" root=ubi0:rootfs", BootText::Bootargs, 2},
    {"QuotedParameter", "\"ubi.mtd=fs2\" root=ubi0:rootfs", BootText::Bootargs, 2},
    {"WithOffset", "ubi.mtd=fs2,2048 root=ubi0:rootfs", BootText::Bootargs, 2},
    {"AnotherPartition", "ubi.mtd=cfg ubi.mtd=fs1", BootText::Bootargs, 1},
    {"BothFileSystems", "ubi.mtd=fs1 ubi.mtd=fs2", BootText::Bootargs, kBothBanks},
    {"NoParameterOnlyAMark", "root=/dev/mtdblock5 x=fs2", BootText::Bootargs, 0},
    {"AfterTheEndOfTheKernelParameters", "ubi.mtd=fs1 -- ubi.mtd=fs2", BootText::Bootargs, 1},
    {"CmdKer1", kCmdKer1, BootText::Bootcmd, 1},
    {"CmdKer2", kCmdKer2, BootText::Bootcmd, 2},
    {"CmdWithoutBlanksAroundTheSeparator", "nboot 0x82000000 0 ker2;bootm", BootText::Bootcmd, 2},
    {"CmdPartOfAWord", "run bootker1; bootm", BootText::Bootcmd, 0},
    {"CmdBothKernels", "nand read 0x82000000 ker1 0x400000; nand read 0x83000000 ker2", BootText::Bootcmd, kBothBanks},
    {"CmdTheSameKernelTwice", "nand read 0x82000000 ker1; nand read 0x83000000 ker1", BootText::Bootcmd, 1},
    {"FileSystemNameInTheCommand", "ubi part fs2; bootm", BootText::Bootcmd, 0},
    {"Empty", "", BootText::Bootcmd, 0},
};

class BankNamed : public ::testing::TestWithParam<NamedRow> {};

TEST_P(BankNamed, ByTheKernelsParameterOrTheBootCommandsPartition) {
    EXPECT_EQ(boot_text_bank(GetParam().text, GetParam().kind), GetParam().bank);
}

INSTANTIATE_TEST_SUITE_P(BankRules, BankNamed, ::testing::ValuesIn(kNamedRows), ByTitle{});

}  // namespace
}  // namespace upfw::test
