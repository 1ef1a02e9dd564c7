/*
 * Exercises the text form of a partition record and its parser, the boot loader version text, and
 * the reading and storing of the partition table and boot texts in the environment. The
 * BootcfgTest cases seed the environment with load, then read the table with get_env_mtd_table or
 * store through set_env_mtd_table, set_env_partition, store_partition_record and set_env_cmdline.
 * sim.flash_ops is sampled around a call to show that reads never touch flash and that a set of
 * changes costs one save, and capture collects what is printed to check each message.
 * store_boot_loader_record is the separate step that writes back a version the read derived from
 * the "ver" variable.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bootcfg/partition_table.h"
#include "env/env_store.h"
#include "bootcfg_fixture.h"
#include "support/capture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// ---- the text form of a record ----------------------------------------------

TEST(PartitionRecordText, IsTabSeparatedWithFixedWidthHexAndATrailingBlank) {
    // record takes name, size, version and date in that order; both hex fields are padded to eight
    // digits, size is decimal, and a blank follows the date.
    EXPECT_EQ(format_partition_record(record("ker1", 4194304, 0x01020304, 0x07e30101)),
              "name:ker1\tver:0x01020304\tsize:4194304\tdate:0x07e30101 ");
    // Fields left out of record are zero yet still print at full width.
    EXPECT_EQ(format_partition_record(record("x")), "name:x\tver:0x00000000\tsize:0\tdate:0x00000000 ");
}

TEST(PartitionRecordText, ReadsBackWhatItWrites) {
    // 31 characters is the longest name kept; longer names are cut to it when parsed.
    const std::string longest(31, 'n');
    for (const PartitionRecord& original : {record("uboot", 1536, 0x49010203, 0x07e30c1f),
                                             record(longest.c_str(), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
                                             record("fs2", 0, 0, 0)}) {
        const std::string text = format_partition_record(original);
        // 84 is the longest text: "name:" 5, name 31, "\tver:0x" 7 and 8 digits, "\tsize:" 6 and
        // 10 digits for 0xFFFFFFFF, "\tdate:0x" 8 and 8 digits, the trailing blank 1, summing to
        // 84.
        EXPECT_LE(text.size(), 84u);
        PartitionRecord back{};
        // Only the record is compared, not any result of the call.
        parse_partition_record(text, back);
        EXPECT_EQ(back, original) << text;
    }
}

struct ParseCase {
    std::string text;
    PartitionRecord expected;
};

// Parsing stops at the first text that does not match and keeps what was read; later fields stay
// zero. Any white space separates fields, blanks after "0x" and "size:" are skipped, and hex stops
// after eight digits: "0x123456789" gives 0x12345678 and the leftover "9" breaks " size:", so size
// stays 0. "size:-" keeps version 1 but drops the well formed date after it, and 99999999999 is
// held at 0xFFFFFFFF.
TEST(PartitionRecordText, KeepsTheFieldsReadBeforeTheFirstMismatch) {
    const std::vector<ParseCase> cases = {
        {"name:fs1 ver:0x00000102", record("fs1", 0, 0x102)},
        {"", record("")},
        {"nam:fs1\tver:0x1", record("")},
        {" name:fs1\tver:0x1", record("")},  // the literal start admits no blank
        {"name:", record("")},
        {"name:fs1\tver:0xzz\tsize:5", record("fs1")},
        {"name:fs1\tver:0x1\tsize:-\tdate:0x2", record("fs1", 0, 1)},
        {"name:fs1\tver:0x1\tsize:5\tdat:0x2", record("fs1", 5, 1)},
        {"name:fs1ver:0x10", record("fs1ver:0x10")},  // the name runs to the first white space
        {"name:" + std::string(40, 'a') + "\tver:0x1", record(std::string(31, 'a').c_str())},
        {"name:fs1 ver:0x123456789 size:5", record("fs1", 0, 0x12345678)},  // eight hex digits at most
        {"name:fs1\n\tver:0xABCDEF01   size:7\r\ndate:0x0", record("fs1", 7, 0xABCDEF01, 0)},
        {"name:fs1 ver:0x  1f size:  9 date:0x  3", record("fs1", 9, 0x1f, 3)},
        {"name:fs1 ver:0x1 size:99999999999 date:0x2", record("fs1", 0xFFFFFFFF, 1, 2)},
    };
    for (const ParseCase& c : cases) {
        PartitionRecord parsed{};
        parse_partition_record(c.text, parsed);
        // The text is printed with a failure, as these cases have no names.
        EXPECT_EQ(parsed, c.expected) << "text: " << c.text;
    }
}

// Records are copied out whole through the C interface: no byte of one that
// was parsed may be left from before, the name field's tail included.
struct ZeroCase {
    const char* title;
    std::string text;
    PartitionRecord expected;
};

TEST(PartitionRecordText, ZeroesTheWholeRecordBeforeParsing) {
    // Each case needs every byte rewritten: a complete record, one that stops after the version,
    // one that matches nothing and one whose name fills its field.
    const ZeroCase cases[] = {
        {.title = "complete", .text = "name:fs1\tver:0x1\tsize:5\tdate:0x2 ", .expected = record("fs1", 5, 1, 2)},
        {.title = "up to the version", .text = "name:fs1 ver:0x00000102", .expected = record("fs1", 0, 0x102)},
        {.title = "no record", .text = "nam:fs1", .expected = record("")},
        {.title = "longest name", .text = "name:" + std::string(40, 'a'), .expected = record(std::string(31, 'a').c_str())},
    };
    for (const ZeroCase& c : cases) {
        SCOPED_TRACE(c.title);
        PartitionRecord parsed;
        // The 0xAA fill marks every byte, padding and the name's unused bytes too, so memcmp
        // against the expected record finds any byte the parser left alone.
        std::memset(&parsed, 0xAA, sizeof parsed);
        parse_partition_record(c.text, parsed);
        EXPECT_EQ(std::memcmp(&parsed, &c.expected, sizeof parsed), 0) << ::testing::PrintToString(parsed);
    }
}

// ---- boot loader version texts ---------------------------------------------------

struct VersionCase {
    const char* text;
    std::uint32_t expected;
    bool valid;
};

TEST(UbootVersionText, ReadsFourNumbersOfAtMostTwoCharacters) {
    const VersionCase cases[] = {
        {"9.1.2.3", 0x09010203, true},
        {"73.1.0.12 U-Boot 2010.06 (Jan 01 2019)", 0x4901000C, true},
        {"0.0.0.0", 0, true},
        {" 7. 8. 9.10", 0x0708090A, true},
        {"abc", 0, false},
        {"123.1.2.3", 0, false},
        {"1.2.3", 0, false},
        {"1.2.3.", 0, false},
        {"1,2,3,4", 0, false},
        {"", 0, false},
    };
    const std::string message = "uboot version format invalid, eg: xx.xx.xx.xx\n";
    for (const VersionCase& c : cases) {
        // Starts at 1 so that an expected 0 proves a result was returned.
        std::uint32_t got = 1;
        const Output output = capture([&] { got = uboot_version_from_text(c.text); });
        EXPECT_EQ(got, c.expected) << c.text;
        // The hint goes to standard output, only for invalid text, and nothing goes to standard
        // error.
        EXPECT_EQ(output.out, c.valid ? "" : message) << c.text;
        EXPECT_EQ(output.err, "") << c.text;
    }
}

// ---- reading the table ------------------------------------------------------------

TEST_F(BootcfgTest, AnEnvironmentWithoutRecordsGivesTenEmptyRecords) {
    load({{"bootdelay", "1"}, {"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1}});
    // Flash operations so far; the same count at the end shows reading writes nothing.
    const int ops = sim.flash_ops();
    PartitionTable table;
    // The 0xA5 fill shows that get_env_mtd_table sets every record, since each must read as empty
    // afterwards.
    std::memset(&table, 0xA5, sizeof table);
    EXPECT_EQ(get_env_mtd_table(&table), 0);
    for (const PartitionRecord& r : table.records) EXPECT_EQ(r, record(""));
    EXPECT_EQ(std::string(table.bootargs), kBootargsFs1);
    EXPECT_EQ(std::string(table.bootcmd), kBootcmdKer1);
    EXPECT_EQ(sim.flash_ops(), ops);
}

TEST_F(BootcfgTest, EachRecordComesFromTheVariableOfItsPartition) {
    EnvVars vars;
    std::vector<PartitionRecord> expected;
    for (std::uint32_t i = 0; i < UPFW_PART_COUNT; ++i) {
        // Each slot's record is stored under g_part_str[i] with sizes, versions and dates that
        // differ by index, so a record read into the wrong slot fails.
        expected.push_back(record(g_part_str[i], 1000 + i, 0x49010100 + i, 0x07e30100 + i));
        vars.emplace_back(g_part_str[i], format_partition_record(expected.back()));
    }
    // g_part_str names "all" after the recorded partitions, but the table has only UPFW_PART_COUNT
    // slots and this variable is read into none.
    vars.emplace_back("all", format_partition_record(record("all", 1, 1, 1)));
    load(vars);
    PartitionTable table;
    EXPECT_EQ(get_env_mtd_table(&table), 0);
    for (std::size_t i = 0; i < UPFW_PART_COUNT; ++i) EXPECT_EQ(table.records[i], expected[i]) << i;
    // No bootargs or bootcmd variable leaves both texts empty.
    EXPECT_EQ(table.bootargs[0], '\0');
    EXPECT_EQ(table.bootcmd[0], '\0');
}

TEST_F(BootcfgTest, BootTextsLongerThanTheirFieldsAreCut) {
    const std::string args(600, 'a');
    // 515 characters, so the cut to 511 removes exactly "ker1".
    const std::string cmd = std::string(511, 'c') + "ker1";
    load({{"bootargs", args}, {"bootcmd", cmd}});
    PartitionTable table;
    ASSERT_EQ(get_env_mtd_table(&table), 0);
    // The 600 characters are cut to their first 511, the same length a field full of text is
    // stored with below.
    EXPECT_EQ(std::string(table.bootargs), std::string(511, 'a'));
    EXPECT_EQ(std::string(table.bootcmd), std::string(511, 'c'));
}

struct FallbackCase {
    const char* what;
    std::optional<std::string> uboot;  // stored record text
    std::optional<std::string> ver;
    // Record expected in slot 0, the uboot slot, on every read and after storing.
    PartitionRecord expected;
    // Whether store_boot_loader_record must write the derived record to flash.
    bool written;
    // What each read prints on standard output.
    std::string out;
};

TEST_F(BootcfgTest, BootLoaderVersionFallsBackToTheVerTextOnlyWhenItsMinorByteIsZero) {
    const std::string old_uboot = format_partition_record(record("uboot", 1536, 0x49010000, 0x07e30101));
    const std::string new_uboot = format_partition_record(record("uboot", 1536, 0x49010203, 0x07e30101));
    const std::string ver = "U-Boot 2010.06 (Jan 01 2019) 73.1.0.3 hi3536c";
    const std::string invalid = "uboot version format invalid, eg: xx.xx.xx.xx\n";
    const FallbackCase cases[] = {
        {"minor byte zero", old_uboot, ver, record("uboot", 1536, 0x49010003, 0x07e30101), true, ""},
        {"minor byte set", new_uboot, ver, record("uboot", 1536, 0x49010203, 0x07e30101), false, ""},
        {"no ver", old_uboot, std::nullopt, record("uboot", 1536, 0x49010000, 0x07e30101), false, ""},
        {"ver without platform", old_uboot, "U-Boot 2010.06", record("uboot", 1536, 0x49010000, 0x07e30101),
         false, ""},
        {"malformed ver", old_uboot, "build 73.x", record("uboot", 1536, 0x49010000, 0x07e30101), false, invalid},
        {"no uboot record", std::nullopt, "73.1.0.3", record("uboot", 0, 0x49010003, 0), true, ""},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.what);
        EnvVars vars = {{"bootdelay", "1"}};
        if (c.uboot) vars.emplace_back("uboot", *c.uboot);
        if (c.ver) vars.emplace_back("ver", *c.ver);
        load(vars);
        const int ops = sim.flash_ops();
        PartitionTable table;
        // -1 so the expected 0 proves the call's own result.
        int result = -1;
        const Output output = capture([&] { result = get_env_mtd_table(&table); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(table.records[0], c.expected);
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, "");
        // Reading never writes; the write-back is the explicit step of a
        // caller that writes the environment anyway, and it is quiet.
        EXPECT_EQ(sim.flash_ops(), ops);
        // process_env gives the environment the read used; the store prints nothing in any case.
        const Output store_output = capture([&] { result = store_boot_loader_record(process_env()); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(store_output.out, "");
        EXPECT_EQ(store_output.err, "");
        if (c.written) {
            EXPECT_GT(sim.flash_ops(), ops);
            EXPECT_EQ(stored_value("uboot"), format_partition_record(c.expected));
            // Storing adds no variable with an empty name.
            EXPECT_EQ(stored_value(""), std::nullopt);
        } else {
            EXPECT_EQ(sim.flash_ops(), ops);
        }
        // Reading and storing again, in this process and in the next, stores nothing more.
        const int after_first = sim.flash_ops();
        // Two rounds with env_deinit and env_init between them, so each later read takes the
        // environment again from the simulated flash; what was written the first time leaves
        // nothing more to store, while each read still prints the same message.
        for (int again = 0; again < 2; ++again) {
            PartitionTable next;
            const Output repeat = capture([&] {
                result = get_env_mtd_table(&next);
                EXPECT_EQ(store_boot_loader_record(process_env()), 0);
            });
            EXPECT_EQ(result, 0);
            EXPECT_EQ(next.records[0], c.expected);
            EXPECT_EQ(repeat.out, c.out);
            env_deinit();
            ASSERT_EQ(env_init(), 0);
        }
        EXPECT_EQ(sim.flash_ops(), after_first);
        // Closes the environment before the next case loads its own.
        env_deinit();
    }
}

TEST_F(BootcfgTest, AFailedBootLoaderRecordWriteIsReportedAndTheTableStillReads) {
    load({{"uboot", format_partition_record(record("uboot", 1, 0x49010000, 2))}, {"ver", "73.1.0.3"}});
    const int ops = sim.flash_ops();
    // The first open of /dev/mtd1 fails with EACCES; the expected messages name the open error and
    // then the failed flash write.
    sim.fail_nth(sim::Op::Open, 1, EACCES, "/dev/mtd1");
    int result = 0;
    const Output output = capture([&] { result = store_boot_loader_record(process_env()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, "Can't open /dev/mtd1: Permission denied\nError: can't write fw_env to flash\n");
    EXPECT_EQ(sim.flash_ops(), ops);
    PartitionTable table;
    // The read derives 0x49010003 again on its own, so the table is right even though the
    // write-back failed.
    EXPECT_EQ(get_env_mtd_table(&table), 0);
    EXPECT_EQ(table.records[0].version, 0x49010003u);
}

// ---- storing records ----------------------------------------------------------------

TEST_F(BootcfgTest, StoringTheTableWritesOnlyRecordsNamedAfterTheirSlot) {
    // ker2 is in the environment before the store and must keep its value.
    const EnvVars before = {{"bootdelay", "1"}, {"ker2", "untouched"}};
    load(before);
    PartitionTable table{};
    table.records[3] = record("ker1", 4194304, 0x01020304, 0x07e30101);
    table.records[4] = record("kernel", 1, 1, 1);  // not its slot's name
    table.records[5] = record("ker1", 1, 1, 1);    // another slot's name
    // Only slot 3's record is named after its slot, ker1; the misnamed ones and the slots left
    // empty by table{} write nothing.
    EXPECT_EQ(set_env_mtd_table(&table), 0);
    EnvVars expected = before;
    expected.emplace_back("ker1", "name:ker1\tver:0x01020304\tsize:4194304\tdate:0x07e30101 ");
    // stored lists variables in order, with the new one after those loaded.
    EXPECT_EQ(stored(), expected);
}

TEST_F(BootcfgTest, StoringTheTableReportsAnyFailedRecord) {
    // Room for one record but not for two.
    load({{"pad", std::string(65531 - 5 - 55 - 30, 'p')}});
    PartitionTable table{};
    table.records[3] = record("ker1", 1, 1, 1);
    table.records[4] = record("ker2", 1, 1, 1);
    int result = 0;
    const Output output = capture([&] { result = set_env_mtd_table(&table); });
    EXPECT_EQ(result, -1);
    // The message names the record that did not fit; ker1, stored before it, stays, and the call
    // still returns -1.
    EXPECT_EQ(output.err, "Error: environment overflow, \"ker2\" deleted\n");
    EXPECT_EQ(stored_value("ker1"), format_partition_record(table.records[3]));
    EXPECT_EQ(stored_value("ker2"), std::nullopt);
}

TEST_F(BootcfgTest, ARecordIsStoredUnderItsOwnName) {
    load({{"fs1", "old"}, {"bootdelay", "1"}});
    PartitionRecord r = record("fs1", 8388608, 0x49020001, 0x07e40a05);
    // The old fs1 value is replaced and the variable moves after bootdelay, to the end of the
    // list.
    EXPECT_EQ(set_env_partition(&r), 0);
    EXPECT_EQ(stored(), (EnvVars{{"bootdelay", "1"},
                                 {"fs1", "name:fs1\tver:0x49020001\tsize:8388608\tdate:0x07e40a05 "}}));
}

TEST_F(BootcfgTest, ARecordWithoutNameIsNotStored) {
    load({{"bootdelay", "1"}});
    const int ops = sim.flash_ops();
    PartitionRecord r = record("", 1, 2, 3);
    int result = 0;
    const Output output = capture([&] { result = set_env_partition(&r); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, "Partition record without name, not stored!\n");
    // A refused record costs no flash operation.
    EXPECT_EQ(sim.flash_ops(), ops);
}

TEST_F(BootcfgTest, ASlotRecordWithoutNameTakesTheSlotsPartitionName) {
    load({{"bootdelay", "1"}});
    PartitionRecord r = record("", 1, 2, 3);
    // Slot 6 is fs2 in g_part_str; the empty name is filled in through the reference before
    // storing, so r itself changes.
    EXPECT_EQ(store_partition_record(process_env(), 6, r), 0);
    EXPECT_EQ(r, record("fs2", 1, 2, 3));
    EXPECT_EQ(stored(), (EnvVars{{"bootdelay", "1"}, {"fs2", format_partition_record(r)}}));
    // UPFW_PART_COUNT is one past the last slot, the index of "all", and is refused.
    EXPECT_EQ(store_partition_record(process_env(), UPFW_PART_COUNT, r), -1);
}

// ---- storing the boot texts ------------------------------------------------------------

// Bank 2's records: the switches below go to a bootable bank
// (bank_state_test.cpp has the refusals).
const std::string kKer2Record = "name:ker2\tver:0x49010005\tsize:4096\tdate:0x07e80111 ";
const std::string kFs2Record = "name:fs2\tver:0x49090013\tsize:8192\tdate:0x07e80111 ";

TEST_F(BootcfgTest, BootTextsAreStoredOnlyWhenNotEmpty) {
    const EnvVars before = {{"ker2", kKer2Record}, {"fs2", kFs2Record}, {"bootargs", kBootargsFs1},
                            {"bootcmd", kBootcmdKer1}, {"bootdelay", "1"}};
    load(before);
    const int ops = sim.flash_ops();
    PartitionTable table{};
    // A table with both texts empty stores nothing and touches no flash, yet returns 0.
    EXPECT_EQ(set_env_cmdline(&table), 0);
    EXPECT_EQ(sim.flash_ops(), ops);

    upfw::copy_to_field(table.bootcmd, "bootm ker2");
    // Only bootcmd is set now: it replaces the old value and moves to the end, while bootargs
    // keeps kBootargsFs1.
    EXPECT_EQ(set_env_cmdline(&table), 0);
    EXPECT_EQ(stored(), (EnvVars{{"ker2", kKer2Record},
                                 {"fs2", kFs2Record},
                                 {"bootargs", kBootargsFs1},
                                 {"bootdelay", "1"},
                                 {"bootcmd", "bootm ker2"}}));
}

TEST_F(BootcfgTest, BothBootTextsGoToFlashInOneSave) {
    load({{"ker2", kKer2Record}, {"fs2", kFs2Record}, {"bootargs", kBootargsFs1}, {"bootcmd", kBootcmdKer1},
          {"bootdelay", "1"}});
    int ops = sim.flash_ops();
    ASSERT_EQ(hs_setenv("bootdelay", "2"), 0);
    // Flash operations of one save of one variable, the measure for the combined store below.
    const int one_save = sim.flash_ops() - ops;

    PartitionTable table{};
    upfw::copy_to_field(table.bootargs, "console=ttyAMA0 ubi.mtd=fs2");
    upfw::copy_to_field(table.bootcmd, "bootm ker2");
    ops = sim.flash_ops();
    EXPECT_EQ(set_env_cmdline(&table), 0);
    // Both texts cost what one save costs, so they are written together, not one after the other.
    EXPECT_EQ(sim.flash_ops() - ops, one_save);
    EXPECT_EQ(stored(), (EnvVars{{"ker2", kKer2Record},
                                 {"fs2", kFs2Record},
                                 {"bootdelay", "2"},
                                 {"bootargs", "console=ttyAMA0 ubi.mtd=fs2"},
                                 {"bootcmd", "bootm ker2"}}));
}

TEST_F(BootcfgTest, BootTextsThatDoNotBothFitChangeNothing) {
    // Room for the new boot arguments but not for the boot command as well.
    const EnvVars before = {{"pad", std::string(65531 - 5 - 1 - 100, 'p')}};
    load(before);
    const int ops = sim.flash_ops();
    PartitionTable table{};
    upfw::copy_to_field(table.bootargs, std::string(60, 'a'));
    upfw::copy_to_field(table.bootcmd, std::string(60, 'c'));
    int result = 0;
    const Output output = capture([&] { result = set_env_cmdline(&table); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, "Error: environment overflow, \"bootcmd\" deleted\n");
    // Although bootargs alone would fit, nothing reaches flash and the stored variables stay as
    // they were; the message names bootcmd as the one that overflowed.
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_EQ(stored(), before);
}

TEST_F(BootcfgTest, ABootTextFillingItsWholeFieldIsStoredAsItsFirst511Characters) {
    load({{"bootdelay", "1"}});
    PartitionTable table{};
    std::memset(table.bootargs, 'a', sizeof table.bootargs);  // no NUL at all
    EXPECT_EQ(set_env_cmdline(&table), 0);
    // Only 511 characters are taken, so the field's last byte is never read as text.
    EXPECT_EQ(stored_value("bootargs"), std::string(511, 'a'));
}

// ---- partition names -------------------------------------------------------------------

TEST(PartitionNames, AreTheTenRecordedPartitionsThenAll) {
    // g_part_str holds UPFW_PART_COUNT names and then "all", eleven in all as this list shows.
    const std::vector<std::string> names(g_part_str, g_part_str + UPFW_PART_COUNT + 1);
    EXPECT_EQ(names, (std::vector<std::string>{"uboot", "env", "logo", "ker1", "ker2", "fs1", "fs2", "cfg", "oem",
                                               "rsd", "all"}));
}

TEST(PartitionNames, AreHandedOutForIndices0To9Only) {
    // Eight bytes hold the longest name, "uboot", with its terminator.
    char dst[8];
    EXPECT_EQ(get_part_name(0, dst), 0);
    EXPECT_STREQ(dst, "uboot");
    EXPECT_EQ(get_part_name(9, dst), 0);
    EXPECT_STREQ(dst, "rsd");
    for (int index : {10, -1, 1000}) {
        // dst gets a known text so the check below shows a refused index leaves it untouched.
        std::memcpy(dst, "keep", 5);
        // 10 is the index of "all", which is not handed out, like any negative or larger index.
        EXPECT_EQ(get_part_name(index, dst), -1) << index;
        EXPECT_STREQ(dst, "keep");
    }
}

}  // namespace
}  // namespace upfw::test
