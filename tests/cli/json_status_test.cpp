// `update --json-status`: the whole document byte for byte, read without a
// flash write or a result log, and the option names it and --progress-fd
// add without taking an abbreviation from an existing option.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../package/minisign_files.h"
#include "cli/cli_fixture.h"
#include "cli/options.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

constexpr const char* kKeyDir = "/etc/upfw/keys";

// Bank 1 complete, bank 2 with a kernel record only (bootable: no update
// marked it, and ker2 holds data), booting bank 1.
const EnvVars kStatusEnv = {
    {"bootargs", "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs"},
    {"bootcmd", "nand read 0x82000000 ker1 0x400000; bootm 0x82000000"},
    {"uboot", "name:uboot\tver:0x49010009\tsize:65536\tdate:0x07e70101 "},
    {"logo", "name:logo\tver:0x49010001\tsize:2048\tdate:0x07e7020c "},
    {"ker1", "name:ker1\tver:0x49010004\tsize:1572864\tdate:0x07e30101 "},
    {"fs1", "name:fs1\tver:0x49090012\tsize:6291456\tdate:0x07e30101 "},
    {"ker2", "name:ker2\tver:0x49010005\tsize:1600000\tdate:0x07e80111 "},
    {"upfw_rollback", "1225326610"},
};

// The document for kStatusEnv up to the logo; `tail` holds the keys, the
// rollback floor and the last result.
std::string document(const std::string& tail) {
    return "{\n"
           "  \"format\": 1,\n"
           "  \"environment\": \"loaded\",\n"
           "  \"running_bank\": 2,\n"
           "  \"next_bank\": 1,\n"
           "  \"banks\": [\n"
           "    {\n"
           "      \"bank\": 1,\n"
           "      \"bootable\": true,\n"
           "      \"state\": \"recorded\",\n"
           "      \"kernel\": {\n"
           "        \"name\": \"ker1\",\n"
           "        \"version\": \"73.1.0.4\",\n"
           "        \"size\": 1572864,\n"
           "        \"date\": \"2019-01-01\"\n"
           "      },\n"
           "      \"filesys\": {\n"
           "        \"name\": \"fs1\",\n"
           "        \"version\": \"73.9.0.18\",\n"
           "        \"size\": 6291456,\n"
           "        \"date\": \"2019-01-01\"\n"
           "      }\n"
           "    },\n"
           "    {\n"
           "      \"bank\": 2,\n"
           "      \"bootable\": true,\n"
           "      \"state\": \"no record\",\n"
           "      \"kernel\": {\n"
           "        \"name\": \"ker2\",\n"
           "        \"version\": \"73.1.0.5\",\n"
           "        \"size\": 1600000,\n"
           "        \"date\": \"2024-01-17\"\n"
           "      },\n"
           "      \"filesys\": null\n"
           "    }\n"
           "  ],\n"
           "  \"boot_loader\": {\n"
           "    \"name\": \"uboot\",\n"
           "    \"version\": \"73.1.0.9\",\n"
           "    \"size\": 65536,\n"
           "    \"date\": \"2023-01-01\"\n"
           "  },\n"
           "  \"logo\": {\n"
           "    \"name\": \"logo\",\n"
           "    \"version\": \"73.1.0.1\",\n"
           "    \"size\": 2048,\n"
           "    \"date\": \"2023-02-12\"\n"
           "  },\n"
           "  \"trial_starts\": null,\n"
           "  \"trial\": null,\n" +
           tail + "}\n";
}

// Fixture whose environment records both banks and the boot loader and logo, while /proc/cmdline
// names fs2, so the running bank (2) and the next bank (1) differ and both appear in the document.
class JsonStatusTest : public CliTest {
protected:
    // Tests that need other variables call write_env again after this constructor, which replaces
    // kStatusEnv.
    JsonStatusTest() {
        // The last entry, upfw_rollback, must stay last: BrokenKeyAndUnreadableFloorAndLog
        // overwrites vars.back() to spoil the floor.
        write_env(kStatusEnv);
        // Running from bank 2 (say, the update's trial boot) while the boot
        // texts select bank 1.
        sim.write_file("/proc/cmdline", std::string_view("console=ttyAMA0 ubi.mtd=fs2 root=ubi0:rootfs\n"));
    }

    // Runs --json-status; asserts it wrote nothing anywhere but stdout.
    ChildResult status() {
        // Flash operation count, log presence and log text are taken before the run, so any write,
        // creation or change by --json-status fails the assertions below.
        const int ops = sim.flash_ops();
        const bool had_log = sim.exists("/mnt/nand/upfw.log");
        const std::string log_before = log_text();
        ChildResult r = run_update({"--json-status"});
        EXPECT_EQ(sim.flash_ops(), ops) << "a flash operation";
        EXPECT_EQ(sim.exists("/mnt/nand/upfw.log"), had_log);
        EXPECT_EQ(log_text(), log_before);
        // Exit status 0 is required in every case, including a broken key, an unreadable floor, a
        // bad environment CRC and planted logs.
        EXPECT_EQ(r.status, 0);
        return r;
    }
};

// With no key directory, keys.state is none and only dir is listed; with no log file last_result
// is null; the floor prints upfw_rollback's digits unchanged.
TEST_F(JsonStatusTest, NoKeysNoResult) {
    const ChildResult r = status();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, document("  \"keys\": {\n"
                              "    \"state\": \"none\",\n"
                              "    \"dir\": \"/etc/upfw/keys\"\n"
                              "  },\n"
                              "  \"rollback_floor\": 1225326610,\n"
                              "  \"last_result\": null\n"));
}

// The log's first line is read as the code and the second as the message; quotes in the message
// come out escaped, so "invalid" becomes \"invalid\" inside the JSON string.
TEST_F(JsonStatusTest, KeysReadyAndTheLastResult) {
    sim.make_dir(kKeyDir);
    sim.write_file(std::string(kKeyDir) + "/a.pub", TestKey::make(1, 0xA1).pub_file());
    sim.write_file("/mnt/nand/upfw.log", std::string_view("-15\npackage signature \"invalid\"!\n"));
    const ChildResult r = status();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, document("  \"keys\": {\n"
                              "    \"state\": \"ready\",\n"
                              "    \"dir\": \"/etc/upfw/keys\",\n"
                              "    \"files\": [\n"
                              "      \"/etc/upfw/keys/a.pub\"\n"
                              "    ]\n"
                              "  },\n"
                              "  \"rollback_floor\": 1225326610,\n"
                              "  \"last_result\": {\n"
                              "    \"code\": -15,\n"
                              "    \"message\": \"package signature \\\"invalid\\\"!\"\n"
                              "  }\n"));
}

TEST_F(JsonStatusTest, BrokenKeyAndUnreadableFloorAndLog) {
    EnvVars vars = kStatusEnv;
    // "12x" is not a whole number, so rollback_floor reads as null rather than as 12 or an error.
    vars.back().second = "12x";
    write_env(vars);
    sim.make_dir(kKeyDir);
    sim.write_file(std::string(kKeyDir) + "/a.pub", std::string_view("not a key\n"));
    // A log without a numeric first line gives last_result null, not a failure.
    sim.write_file("/mnt/nand/upfw.log", std::string_view("garbage"));
    const ChildResult r = status();
    EXPECT_EQ(r.err, "");
    // Only the part from "keys" onward is compared; the banks, boot loader and logo are those of
    // document() and are not rechecked here.
    const std::string tail = r.out.substr(r.out.find("  \"keys\""));
    EXPECT_EQ(tail,
              "  \"keys\": {\n"
              "    \"state\": \"broken\",\n"
              "    \"dir\": \"/etc/upfw/keys\",\n"
              "    \"reason\": \"unusable key file /etc/upfw/keys/a.pub: line 1: does not start with "
              "\\\"untrusted comment: \\\"\"\n"
              "  },\n"
              "  \"rollback_floor\": null,\n"
              "  \"last_result\": null\n"
              "}\n");
}

// The log's folder is writable by others: a FIFO planted there (which no
// one writes to), a device that never ends or a directory reads as no
// result, at once; a log that is a link is not followed. The alarm turns a
// hang into a failure.
TEST_F(JsonStatusTest, APlantedLogReadsAsNoResult) {
    // The host path lets std::filesystem plant a FIFO, symlink or directory under the log's name,
    // which the simulator's file calls do not create.
    const std::string host = sim.host_path("/mnt/nand/upfw.log");
    // elsewhere holds a well-formed result; if the program followed the link in the last case,
    // last_result would show -15 instead of null.
    sim.write_file("/mnt/nand/elsewhere", std::string_view("-15\npackage signature invalid!\n"));
    const std::vector<std::pair<const char*, std::function<void()>>> plants = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(host.c_str(), 0666), 0); }},
        {"endless device", [&] { std::filesystem::create_symlink("/dev/zero", host); }},
        {"directory", [&] { std::filesystem::create_directory(host); }},
        {"link to a log", [&] { std::filesystem::create_symlink(sim.host_path("/mnt/nand/elsewhere"), host); }},
    };
    for (const auto& [what, plant] : plants) {
        SCOPED_TRACE(what);
        // Each case starts from nothing under the name; remove_all is needed because the previous
        // plant may be a directory.
        std::filesystem::remove_all(host);
        plant();
        // Guarded run: a read that blocks on the FIFO or never reaches the end of /dev/zero is
        // ended by the 60-second alarm with status 142 instead of hanging the test.
        const ChildResult r = run_update_guarded({"--json-status"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.ends_with("  \"last_result\": null\n}\n")) << r.out;
    }
}

// Zeroing both environment copies fails their CRC, so the default environment is used and the
// warning goes to stderr; with no ubi.mtd on the command line, neither the running bank nor the
// next bank can be told.
TEST_F(JsonStatusTest, NoEnvironmentNoCommandLineBank) {
    sim.program(kEnvMtd, 0, std::vector<std::uint8_t>(2 * kEnvCopySize, 0));
    sim.write_file("/proc/cmdline", std::string_view("console=ttyAMA0 root=/dev/nfs nfsroot=10.0.0.1:/srv\n"));
    const ChildResult r = status();
    EXPECT_EQ(r.err, "Warning: Bad CRC, using default environment\n");
    EXPECT_NE(r.out.find("  \"running_bank\": \"unknown\",\n  \"next_bank\": \"unknown\",\n"), std::string::npos)
        << r.out;
    // With no records at all, the bank reports no record and null kernel and filesys, yet still
    // counts as bootable.
    EXPECT_NE(r.out.find("      \"bootable\": true,\n      \"state\": \"no record\",\n      \"kernel\": null,\n"
                         "      \"filesys\": null\n"),
              std::string::npos);
}

// Each bank fails for its own reason: bank 1 has its records but no kernel data, and bank 2 has a
// kernel record beside an fs2 record with zero version, size and date.
TEST_F(JsonStatusTest, EachBankSaysWhyItIsNotBootable) {
    EnvVars vars = kStatusEnv;
    vars.push_back({"fs2", "name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 "});
    write_env(vars);
    // 0xFF is the erased value; one 2048-byte page covers the four magic bytes that the CliTest
    // constructor put at the start of flash device 3.
    const std::vector<std::uint8_t> erased(2048, 0xFF);
    sim.program(3, 0, erased);  // ker1's first page
    const ChildResult r = status();
    EXPECT_NE(r.out.find("      \"bank\": 1,\n      \"bootable\": false,\n      \"state\": \"no kernel image\",\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("      \"bank\": 2,\n      \"bootable\": false,\n      \"state\": \"incomplete\",\n"),
              std::string::npos)
        << r.out;
}

// getopt takes any unique prefix of a long option: every abbreviation that
// named one option before --json-status, --progress-fd and --mark-good
// existed still names that option (e.g. --sy for --system, --pri_a for
// --pri_addr), and every one that named --json-status or --progress-fd
// before --mark-good still does.
TEST(OptionNames, EveryEarlierAbbreviationStillNamesItsOption) {
    // The long option names as they were before json-status, progress-fd and mark-good were added.
    const std::vector<std::string_view> earlier = {
        "help",     "version",  "show",     "upfw",      "analysis",  "oem",      "list",      "bootState",
        "system",   "sn",       "cmdline",  "delay",     "auto_boot", "auto_dl",  "pri_addr",  "pri_file",
        "serverip", "eth0_mac", "eth0_ip",  "eth0_mask", "eth0_gw",   "uboot_ver", "wifi0_mac", "wifi0_ip",
        "wifi0_mask", "wifi0_gw", "test"};
    const std::vector<std::string_view> now = long_option_names();
    // Resolves a prefix the way getopt_long does: an exact name wins on its own, otherwise every
    // name starting with it is a hit, and exactly one hit means an unambiguous abbreviation.
    const auto named = [](const std::vector<std::string_view>& names, std::string_view prefix) {
        std::vector<std::string_view> hits;
        for (std::string_view n : names) {
            if (n == prefix) return std::vector<std::string_view>{n};
            if (n.starts_with(prefix)) hits.push_back(n);
        }
        return hits;
    };
    for (std::string_view name : earlier) {
        for (std::size_t length = 1; length <= name.size(); ++length) {
            const std::string_view prefix = name.substr(0, length);
            const auto before = named(earlier, prefix);
            // Prefixes that matched several earlier names, or none, were never valid, so they are
            // exempt; for example "s" matches show, system, sn and serverip and is skipped.
            if (before.size() != 1) continue;
            EXPECT_EQ(named(now, prefix), before) << "--" << prefix;
        }
    }
    // Each later set of names keeps every abbreviation of the set before it.
    std::vector<std::string_view> before = earlier;
    // Names are added in two stages, json-status with progress-fd and then mark-good; every prefix
    // unambiguous after a stage must resolve to the same single name in the current list.
    for (const std::vector<std::string_view>& added :
         {std::vector<std::string_view>{"json-status", "progress-fd"}, std::vector<std::string_view>{"mark-good"}}) {
        before.insert(before.end(), added.begin(), added.end());
        for (std::string_view name : before) {
            for (std::size_t length = 1; length <= name.size(); ++length) {
                const std::string_view prefix = name.substr(0, length);
                const auto hits = named(before, prefix);
                if (hits.size() != 1) continue;
                EXPECT_EQ(named(now, prefix), hits) << "--" << prefix;
            }
        }
    }
    // Each added name, given in full, resolves to exactly one option.
    EXPECT_EQ(named(now, "json-status").size(), 1u);
    EXPECT_EQ(named(now, "progress-fd").size(), 1u);
    // The shortest forms of the newest options: "m" alone must reach mark-good, "si" signature and
    // "r" read-timeout, so no other current name may start with those letters.
    EXPECT_EQ(named(now, "m"), std::vector<std::string_view>{"mark-good"});
    EXPECT_EQ(named(now, "si"), std::vector<std::string_view>{"signature"});
    EXPECT_EQ(named(now, "r"), std::vector<std::string_view>{"read-timeout"});
}

}  // namespace
}  // namespace upfw::test
