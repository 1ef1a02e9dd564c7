/*
 * Tests the show report (display_info), the version report (display_version) and the partition
 * table listing on a simulated device with a fixed /proc/mtd text. The show report lists the
 * records that have a size, and the version report lists those that have a version. Both mark the
 * running bank by plain substring tests on bootcmd and bootargs. display_info also runs cat
 * /proc/mtd and then prints the environment, so it fails when the environment cannot be listed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootcfg/device_report.h"
#include "env/env_store.h"
#include "bootcfg/partition_table.h"
#include "bootcfg_fixture.h"
#include "support/capture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// The show report must copy this /proc/mtd text through unchanged.
const char kProcMtd[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00080000 00010000 \"uboot\"\n"
    "mtd1: 00020000 00010000 \"env\"\n";

class DeviceReportTest : public BootcfgTest {
protected:
    // Set in the constructor, so the report in every test sees the same list.
    DeviceReportTest() { sim.set_proc_mtd(kProcMtd); }

    // Returns a name paired with its formatted record, ready to go into EnvVars.
    static std::pair<std::string, std::string> rec(const char* name, std::uint32_t size, std::uint32_t version,
                                                   std::uint32_t date) {
        return {name, format_partition_record(record(name, size, version, date))};
    }
};

// A device running bank 2 from flash, with a record that has a size but no
// version (cfg) and one with a version but no size (logo).
EnvVars bank2_device() {
    // admin_password is loaded but appears in none of the expected listings.
    return {
        {"uboot", format_partition_record(record("uboot", 1536, 0x49010203, 0x07e30101))},
        {"logo", format_partition_record(record("logo", 0, 0x49000001, 0x07e30102))},
        {"ker1", format_partition_record(record("ker1", 4194304, 0x49020001, 0x07e3020a))},
        {"ker2", format_partition_record(record("ker2", 4195328, 0x49020002, 0x07e40c1f))},
        {"fs1", format_partition_record(record("fs1", 10485760, 0x49020001, 0x07e3020a))},
        {"fs2", format_partition_record(record("fs2", 1023, 0x49020002, 0x07e40c1f))},
        {"cfg", format_partition_record(record("cfg", 2048, 0, 0))},
        {"bootargs", "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
        {"bootcmd", "nand read 0x82000000 ker2 0x400000; bootm 0x82000000"},
        {"admin_password", "hidden"},
    };
}

TEST_F(DeviceReportTest, ShowReportListsRecordsWithASizeThenTheMtdListAndTheEnvironment) {
    load(bank2_device());
    int result = -1;
    const Output output = capture([&] { result = ::display_info(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.out,
              "Vantorell update version: 1.0.1 \n"
              "uboot:\n"
              "\tversion = 73.1.2.3\n"
              "\tsize    = 0x00000600 (1 K)\n"
              "\tdate    = 2019/1/1\n"
              "ker1:\n"
              "\tversion = 73.2.0.1\n"
              "\tsize    = 0x00400000 (4096 K)\n"
              "\tdate    = 2019/2/10\n"
              "ker2:(current)\n"
              "\tversion = 73.2.0.2\n"
              "\tsize    = 0x00400400 (4097 K)\n"
              "\tdate    = 2020/12/31\n"
              "fs1:\n"
              "\tversion = 73.2.0.1\n"
              "\tsize    = 0x00A00000 (10240 K)\n"
              "\tdate    = 2019/2/10\n"
              "fs2:(current)\n"
              "\tversion = 73.2.0.2\n"
              "\tsize    = 0x000003FF (0 K)\n"
              "\tdate    = 2020/12/31\n"
              "cfg:\n"
              "\tversion = 0.0.0.0\n"
              "\tsize    = 0x00000800 (2 K)\n"
              "\tdate    = 0/0/0\n"
              "\nMore details:\n\n"
              "Mtd information: \n" +
                  std::string(kProcMtd) +
                  "uboot=name:uboot\tver:0x49010203\tsize:1536\tdate:0x07e30101 \n"
                  "logo=name:logo\tver:0x49000001\tsize:0\tdate:0x07e30102 \n"
                  "ker1=name:ker1\tver:0x49020001\tsize:4194304\tdate:0x07e3020a \n"
                  "ker2=name:ker2\tver:0x49020002\tsize:4195328\tdate:0x07e40c1f \n"
                  "fs1=name:fs1\tver:0x49020001\tsize:10485760\tdate:0x07e3020a \n"
                  "fs2=name:fs2\tver:0x49020002\tsize:1023\tdate:0x07e40c1f \n"
                  "cfg=name:cfg\tver:0x00000000\tsize:2048\tdate:0x00000000 \n"
                  "bootargs=mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs\n"
                  "bootcmd=nand read 0x82000000 ker2 0x400000; bootm 0x82000000\n");
    EXPECT_EQ(output.err, "");
    // The mtd list comes from running this command; its trailing space is part of the command
    // text.
    EXPECT_EQ(sim.commands(), std::vector<std::string>{"cat /proc/mtd "});
}

TEST_F(DeviceReportTest, VersionReportListsRecordsWithAVersion) {
    load(bank2_device());
    const Output output = capture([] { display_version(process_env()); });
    // Here logo appears and cfg does not: the version report keys on the version, the show report
    // on the size.
    EXPECT_EQ(output.out,
              "Vantorell update version: 0.1.0.1\n"
              "uboot:\n"
              "\tversion = 73.1.2.3\n"
              "\tsize    = 1 K\n"
              "\tdate    = 2019/1/1\n"
              "logo:\n"
              "\tversion = 73.0.0.1\n"
              "\tsize    = 0 K\n"
              "\tdate    = 2019/1/2\n"
              "ker1:\n"
              "\tversion = 73.2.0.1\n"
              "\tsize    = 4096 K\n"
              "\tdate    = 2019/2/10\n"
              "ker2:(current)\n"
              "\tversion = 73.2.0.2\n"
              "\tsize    = 4097 K\n"
              "\tdate    = 2020/12/31\n"
              "fs1:\n"
              "\tversion = 73.2.0.1\n"
              "\tsize    = 10240 K\n"
              "\tdate    = 2019/2/10\n"
              "fs2:(current)\n"
              "\tversion = 73.2.0.2\n"
              "\tsize    = 0 K\n"
              "\tdate    = 2020/12/31\n");
    EXPECT_EQ(output.err, "");
    // Unlike the show report, the version report runs no command.
    EXPECT_TRUE(sim.commands().empty());
}

struct MarkCase {
    const char* what;
    std::string bootargs, bootcmd;
    std::vector<std::string> name_lines;  // uboot, ker1, ker2, fs1, fs2, cfg
};

TEST_F(DeviceReportTest, RunningBankMarksAreSubstringTests) {
    const std::string nfs = "console=ttyAMA0 root=/dev/nfs nfsroot=10.0.0.1:/srv/nvr";
    // With a network root both fs lines show (nfs), but a ubi.mtd=fs1 in the same text takes
    // (current) first. The (uboot) and (cfg) inside mtdparts, with no bank name in bootcmd, mark
    // uboot and cfg as current.
    const MarkCase cases[] = {
        {"bank 1", kBootargsFs1, kBootcmdKer1, {"uboot:", "ker1:(current)", "ker2:", "fs1:(current)", "fs2:", "cfg:"}},
        {"network root", nfs, kBootcmdKer1, {"uboot:", "ker1:(current)", "ker2:", "fs1:(nfs)", "fs2:(nfs)", "cfg:"}},
        {"current before nfs", nfs + " ubi.mtd=fs1", "bootm ker2",
         {"uboot:", "ker1:", "ker2:(current)", "fs1:(current)", "fs2:(nfs)", "cfg:"}},
        {"inside other words", "mtdparts=(uboot),(cfg)", "sf probe; bootm", 
         {"uboot:(current)", "ker1:", "ker2:", "fs1:", "fs2:", "cfg:(current)"}},
        {"no boot texts", "", "", {"uboot:", "ker1:", "ker2:", "fs1:", "fs2:", "cfg:"}},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.what);
        EnvVars vars;
        // Every record gets both a size and a version, so both reports list all six.
        for (const char* name : {"uboot", "ker1", "ker2", "fs1", "fs2", "cfg"})
            vars.push_back(rec(name, 1024, 0x49010101, 0x07e30101));
        // An empty text in the table means the variable is left out entirely.
        if (!c.bootargs.empty()) vars.emplace_back("bootargs", c.bootargs);
        if (!c.bootcmd.empty()) vars.emplace_back("bootcmd", c.bootcmd);
        load(vars);
        for (bool version_report : {false, true}) {
            // Both reports must mark the same lines.
            const Output output = capture([&] { version_report ? display_version(process_env()) : display_part_table(process_env()); });
            std::vector<std::string> name_lines;
            std::size_t pos = 0;
            while (pos < output.out.size()) {
                const std::size_t end = output.out.find('\n', pos);
                const std::string line = output.out.substr(pos, end - pos);
                // Only name lines are kept: detail lines start with a tab, and the banner line is
                // skipped by its first word.
                if (line[0] != '\t' && !line.starts_with("Vantorell")) name_lines.push_back(line);
                pos = end + 1;
            }
            EXPECT_EQ(name_lines, c.name_lines) << (version_report ? "version report" : "show report");
        }
        env_deinit();
    }
}

TEST_F(DeviceReportTest, WithoutRecordsOnlyTheBannersRemain) {
    // With only bootdelay there are no name lines. Both reports shrink to their banners, and the
    // show report still adds the mtd list and the environment.
    load({{"bootdelay", "1"}});
    Output output = capture([] { display_version(process_env()); });
    EXPECT_EQ(output.out, "Vantorell update version: 0.1.0.1\n");
    int result = -1;
    output = capture([&] { result = ::display_info(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.out, "Vantorell update version: 1.0.1 \n\nMore details:\n\nMtd information: \n" +
                              std::string(kProcMtd) + "bootdelay=1\n");
    EXPECT_EQ(output.err, "");
}

TEST_F(DeviceReportTest, AnEnvironmentThatCannotBeListedFailsTheShowReport) {
    // A list that runs to the end of the data area without its closing NUL.
    std::vector<std::uint8_t> image(kEnvCopySize, 'a');
    // The last byte is not NUL either, so the list never ends.
    image[kEnvCopySize - 1] = 1;
    // The CRC covers everything after the first four bytes and goes into those bytes lowest byte
    // first, so the loader accepts the copy.
    const std::uint32_t crc = reference_crc32(std::span(image).subspan(4));
    for (int i = 0; i < 4; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    // Both copies get the same image, so whichever copy the loader picks is the unterminated one.
    sim.program(kEnvMtd, kEnvCopyOffset[0], image);
    sim.program(kEnvMtd, kEnvCopyOffset[1], image);
    // Loading still succeeds; only listing the variables fails.
    ASSERT_EQ(env_init(), 0);
    int result = 0;
    const Output output = capture([&] { result = ::display_info(); });
    EXPECT_EQ(result, -1);
    // The output stops right after the mtd list, before any variable is printed.
    EXPECT_TRUE(output.out.ends_with("Mtd information: \n" + std::string(kProcMtd))) << output.out;
    EXPECT_TRUE(output.err.ends_with("## Error: environment not terminated\nhs_printenv faild!\n")) << output.err;
}

}  // namespace
}  // namespace upfw::test
