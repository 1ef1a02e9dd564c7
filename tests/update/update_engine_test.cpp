// Applying a whole package: which bank and which images, the order of the
// writes, the bank switch at the end, and what every failure leaves.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/text_field.h"
#include "support/case_table.h"
#include "bootcfg/boot_memory.h"
#include "chip/model_query.h"
#include "update/update_engine.h"
#include "update_fixture.h"

namespace upfw::test {
namespace {

using upfw::sim::Op;

// The kernel and file system versions the packages carry; record_of reads them back from the
// entries when building the records to expect.
constexpr std::uint32_t kKernelVersion = 0x49010005;
constexpr std::uint32_t kFsVersion = 0x49090013;
// The boot texts that name bank 2: an update from bank 1 must leave exactly these in bootargs and
// bootcmd.
constexpr const char* kBootargsFs2 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";
constexpr const char* kBootcmdKer2 = "nand read 0x82000000 ker2 0x300000; bootm 0x82000000";
constexpr const char* kDropCaches = "echo 3 > /proc/sys/vm/drop_caches";

// Each test installs an environment, lays a package built from Slots, runs UPFW_run_update and
// then compares standard output, the commands started, the flash and the boot variables.
class UpdateEngineTest : public UpdateTest {
protected:
    // The kernel ends 100 bytes into a fourth page while the file system is five whole pages; bld
    // and bld2 come from different seeds, so holds_image can tell which boot loader ended up in
    // uboot.
    const std::vector<std::uint8_t> kernel = pattern(3 * kPage + 100, 50);
    const std::vector<std::uint8_t> fs = pattern(5 * kPage, 51);
    const std::vector<std::uint8_t> bld = pattern(5000, 52);
    const std::vector<std::uint8_t> jpg = pattern(2 * kPage, 53);
    const std::vector<std::uint8_t> bld2 = pattern(5000, 54);

    // Only the kernel (slot 1) and the file system (slot 2): the two images a package cannot go
    // without, as MissingImageTest shows.
    Slots bank_slots() {
        Slots slots;
        slots[1] = SlotImage{kernel, kKernelVersion, 0};
        slots[2] = SlotImage{fs, kFsVersion, 1};
        return slots;
    }
    // Keeps the package so that entry(), preamble() and record_of() can read its header
    // afterwards.
    void lay(const Slots& slots) {
        package = make_package(slots);
        lay_package(package);
    }
    Output run(int expected) {
        // Cleared first, so sim.commands() holds only the commands this update started.
        sim.clear_commands();
        return capture([&] { EXPECT_EQ(UPFW_run_update(kPackagePath), expected); });
    }

    // Printed by every run before a bank is chosen: the partition table read, the verify line
    // naming the package path, one line per verified entry from verify_lines, and the device
    // information step.
    std::string preamble() const {
        return std::string("Get old ptb information!\nVerify image /dev/shm/updateFM.bin \n") + verify_lines(package.header) +
               "Get mtd device information!\n";
    }
    const PackageEntry& entry(std::size_t slot) const { return package.header.entries[slot]; }
    // The record the update stores for `part`, built from the version, size and date of the entry
    // in `slot`.
    std::string record_of(const char* part, std::size_t slot) const {
        return record_text(part, entry(slot).version, entry(slot).size, entry(slot).date);
    }

    // What an update from bank 1 prints, with the boot loader and logo
    // targets it chose.
    std::string bank_one_output(bool boot_loader_slot0, bool logo, bool boot_loader_slot5 = false) const {
        // Targets appear in slot order 0, 1, 2, 4, 5; boot loader targets add only their target
        // lines, since a successful SPI write prints nothing, while NAND targets add their
        // completion lines.
        std::string out = preamble() + "  current is fs1 \n  current is ker1 \n";
        if (boot_loader_slot0) out += target_lines("uboot", "/dev/mtd0", entry(0));
        out += target_lines("ker2", "/dev/mtd4", entry(1)) + nand_done_lines(kernel);
        out += target_lines("fs2", "/dev/mtd6", entry(2)) + nand_done_lines(fs);
        if (logo) out += target_lines("logo", "/dev/mtd2", entry(4)) + nand_done_lines(jpg);
        if (boot_loader_slot5) out += target_lines("uboot", "/dev/mtd0", entry(5));
        return out;
    }

    // The partition list is read in-process and the cache flush is a write
    // to drop_caches and a sync() call: neither starts a command.
    static std::vector<std::string> discovery_commands() { return {}; }
    // A NAND target runs one flash_erase over its whole device; SPI targets pass nullptr and add
    // nothing, because the SPI writer erases with a device call.
    static void add_write_commands(std::vector<std::string>& commands, const char* nand_device) {
        if (nand_device) commands.push_back(std::string("/usr/sbin/flash_erase ") + nand_device + " 0 0");
    }

    Package package;
};

TEST_F(UpdateEngineTest, WritesBankTwoFromBankOneAndSwitchesBothBootTexts) {
    install_device(standard_env());
    lay(bank_slots());
    // Taken before the update, so only the four variables set below may differ afterwards.
    auto expected_env = boot_view();
    load_env();
    const auto before = snapshot_flash();

    Output output = run(0);

    EXPECT_EQ(output.out, preamble() + "  current is fs1 \n  current is ker1 \n" + target_lines("ker2", "/dev/mtd4", entry(1)) +
                              nand_done_lines(kernel) + target_lines("fs2", "/dev/mtd6", entry(2)) + nand_done_lines(fs));
    EXPECT_EQ(output.err, "");
    auto commands = discovery_commands();
    // The model query runs once per update, before any writes.
    commands.push_back("qvchip_update");
    // The erase of mtd4 comes before mtd6, so the kernel is written before the file system.
    add_write_commands(commands, "/dev/mtd4");
    add_write_commands(commands, "/dev/mtd6");
    EXPECT_EQ(sim.commands(), commands);

    EXPECT_TRUE(holds_image(kKer2, kernel));
    EXPECT_TRUE(holds_image(kFs2, fs));
    // Every partition outside the bank being written stays byte for byte as it was.
    for (int mtd : {kUboot, kLogo, kKer1, kFs1}) EXPECT_EQ(sim.flash_copy(mtd, 0, sim.geometry(mtd).size), before.at(mtd));

    expected_env["bootargs"] = kBootargsFs2;
    expected_env["bootcmd"] = kBootcmdKer2;
    expected_env["ker2"] = record_of("ker2", 1);
    expected_env["fs2"] = record_of("fs2", 2);
    EXPECT_EQ(boot_view(), expected_env);
}

// The second run starts from bank 2, so it writes bank 1 and switches back, while bank 2's flash
// and its ker2 record are left as the first run stored them.
TEST_F(UpdateEngineTest, TheSamePackageAgainWritesBankOneAndSwitchesBack) {
    install_device(standard_env());
    lay(bank_slots());
    run(0);
    load_env();
    const auto bank2 = snapshot_flash();

    Output output = run(0);
    EXPECT_EQ(output.out, preamble() + "  current is fs2 \n  current is ker2 \n" + target_lines("ker1", "/dev/mtd3", entry(1)) +
                              nand_done_lines(kernel) + target_lines("fs1", "/dev/mtd5", entry(2)) + nand_done_lines(fs));
    EXPECT_TRUE(holds_image(kKer1, kernel));
    EXPECT_TRUE(holds_image(kFs1, fs));
    EXPECT_EQ(sim.flash_copy(kKer2, 0, 0x100000), bank2.at(kKer2));
    const auto view = boot_view();
    EXPECT_EQ(view.at("bootargs"), kBootargsFs1);
    EXPECT_EQ(view.at("bootcmd"), kBootcmdKer1);
    EXPECT_EQ(view.at("ker1"), record_of("ker1", 1));
    EXPECT_EQ(view.at("fs1"), record_of("fs1", 2));
    EXPECT_EQ(view.at("ker2"), record_of("ker2", 1));
}

// With bootargs on fs1 and bootcmd on ker2, the kernel goes to ker2 beside fs2, and the boot
// command flips to ker1, so both texts now name a different bank than before.
TEST_F(UpdateEngineTest, TheKernelBankFollowsTheBootArgumentsNotTheBootCommand) {
    install_device(standard_env(kBootargsFs1, kBootcmdKer2));
    lay(bank_slots());
    Output output = run(0);
    EXPECT_EQ(output.out, preamble() + "  current is fs1 \n  current is ker2 \n" + target_lines("ker2", "/dev/mtd4", entry(1)) +
                              nand_done_lines(kernel) + target_lines("fs2", "/dev/mtd6", entry(2)) + nand_done_lines(fs));
    EXPECT_TRUE(holds_image(kKer2, kernel));
    const auto view = boot_view();
    EXPECT_EQ(view.at("bootargs"), kBootargsFs2);
    EXPECT_EQ(view.at("bootcmd"), kBootcmdKer1);
}

// Both boot loaders target uboot; slot 5 comes last, so uboot ends up holding bld2 and its record
// is slot 5's.
TEST_F(UpdateEngineTest, WritesInSlotOrderBootLoaderKernelFileSystemLogoSecondBootLoader) {
    install_device(standard_env());
    Slots slots = bank_slots();
    slots[0] = SlotImage{bld, 0x4901000A};
    slots[4] = SlotImage{jpg, 0x49010003, 1};
    slots[5] = SlotImage{bld2, 0x4901000B};
    lay(slots);
    Output output = run(0);
    EXPECT_EQ(output.out, bank_one_output(true, true, true));
    auto commands = discovery_commands();
    // The boot loader's memory question and the QVR4410 question: one run
    // of the model query per update.
    commands.push_back("qvchip_update");
    // The first nullptr stands for the slot 0 boot loader and the last for slot 5; neither starts
    // a command.
    add_write_commands(commands, nullptr);
    add_write_commands(commands, "/dev/mtd4");
    add_write_commands(commands, "/dev/mtd6");
    add_write_commands(commands, "/dev/mtd2");
    add_write_commands(commands, nullptr);
    EXPECT_EQ(sim.commands(), commands);
    EXPECT_TRUE(holds_image(kUboot, bld2));
    EXPECT_TRUE(holds_image(kLogo, jpg));
    const auto view = boot_view();
    EXPECT_EQ(view.at("uboot"), record_of("uboot", 5));
    EXPECT_EQ(view.at("logo"), record_of("logo", 4));
}

// The version recorded on the device, the version the package offers, and whether the image should
// be written.
struct VersionRule {
    const char* title;
    std::uint32_t installed;
    std::uint32_t offered;
    bool written;
};

class BootLoaderRuleTest : public UpdateEngineTest, public ::testing::WithParamInterface<VersionRule> {};

TEST_P(BootLoaderRuleTest, TheBootLoaderIsWrittenOnlyWhenNewerWithinItsMinorByte) {
    const VersionRule& rule = GetParam();
    auto vars = standard_env();
    // vars[3] holds the uboot record in standard_env; it is replaced so the installed version is
    // the rule's.
    vars[3].second = record_text("uboot", rule.installed, static_cast<std::uint32_t>(old_uboot.size()), kOldDate);
    install_device(vars);
    Slots slots = bank_slots();
    slots[0] = SlotImage{bld, rule.offered};
    lay(slots);
    Output output = run(0);
    EXPECT_EQ(output.out, bank_one_output(rule.written, false));
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(holds_image(kUboot, rule.written ? bld : old_uboot));
    const auto view = boot_view();
    EXPECT_EQ(view.at("uboot"), rule.written ? record_of("uboot", 0) : vars[3].second);
    EXPECT_EQ(view.at("bootargs"), kBootargsFs2);
}

// The low byte is compared unsigned, the byte above it must match, and the top two bytes are
// ignored: 0xC8 (200) is not older than 0x0A (10), and 0x80 (128) is newer than 0x7F (127).
INSTANTIATE_TEST_SUITE_P(
    Versions, BootLoaderRuleTest,
    ::testing::Values(
        VersionRule{.title = "patch_greater", .installed = 0x49010009, .offered = 0x4901000A, .written = true},
        VersionRule{.title = "patch_equal", .installed = 0x49010009, .offered = 0x49010009, .written = false},
        VersionRule{.title = "patch_older", .installed = 0x49010009, .offered = 0x49010008, .written = false},
        VersionRule{.title = "minor_differs", .installed = 0x49010009, .offered = 0x4901010A, .written = false},
        VersionRule{.title = "platform_and_major_ignored", .installed = 0x49010009, .offered = 0x4A02000A,
                    .written = true},
        VersionRule{.title = "patch_compared_unsigned", .installed = 0x490100C8, .offered = 0x4901000A,
                    .written = false},
        VersionRule{.title = "patch_above_127", .installed = 0x4901007F, .offered = 0x49010080, .written = true}),
    ByTitle{});

class LogoRuleTest : public UpdateEngineTest, public ::testing::WithParamInterface<VersionRule> {};

// Unlike the boot loader, a logo is written when its low byte differs in either direction, so long
// as the byte above it matches.
TEST_P(LogoRuleTest, TheLogoIsWrittenWhenItsVersionDiffersWithinItsMinorByte) {
    const VersionRule& rule = GetParam();
    auto vars = standard_env();
    // vars[4] holds the logo record in standard_env.
    vars[4].second = record_text("logo", rule.installed, static_cast<std::uint32_t>(old_logo.size()), kOldDate);
    install_device(vars);
    Slots slots = bank_slots();
    slots[4] = SlotImage{jpg, rule.offered, 1};
    lay(slots);
    Output output = run(0);
    EXPECT_EQ(output.out, bank_one_output(false, rule.written));
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(holds_image(kLogo, rule.written ? jpg : old_logo));
    EXPECT_EQ(boot_view().at("logo"), rule.written ? record_of("logo", 4) : vars[4].second);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, LogoRuleTest,
    ::testing::Values(
        VersionRule{.title = "same", .installed = 0x49010002, .offered = 0x49010002, .written = false},
        VersionRule{.title = "older", .installed = 0x49010002, .offered = 0x49010001, .written = true},
        VersionRule{.title = "newer", .installed = 0x49010002, .offered = 0x49010003, .written = true},
        VersionRule{.title = "minor_differs", .installed = 0x49010002, .offered = 0x49010102, .written = false}),
    ByTitle{});

// Offered 0x49010001 against version 0: the byte above the low byte is 0x00 on both sides and 0x01
// > 0, so the image is written and stored under the slot's name "uboot".
TEST_F(UpdateEngineTest, ABootLoaderForAnUnrecordedPartitionIsRecordedUnderItsSlotName) {
    auto vars = standard_env();
    vars.erase(vars.begin() + 3);  // no "uboot" variable: record 0 reads as version 0
    install_device(vars);
    Slots slots = bank_slots();
    slots[0] = SlotImage{bld, 0x49010001};
    lay(slots);
    Output output = run(0);
    EXPECT_EQ(output.out, bank_one_output(true, false));
    EXPECT_TRUE(holds_image(kUboot, bld));
    EXPECT_EQ(boot_view().at("uboot"), record_of("uboot", 0));
}

// Describes one device model as the model query reports it, with the boot arguments it starts
// from, the boot loader versions offered, the slot whose image should reach uboot, and the boot
// arguments expected after the update.
struct ModelCase {
    const char* title;
    const char* model_line;
    const char* bootargs;
    std::uint32_t bld_version;   // 0: no bld slot
    std::uint32_t bld2_version;  // 0: no bld2 slot
    int written_slot;            // -1: no boot loader written
    const char* bootargs_after;
    bool bld2_without_image = false;  // the bld2 entry has its name and version, size 0
};

class ModelTest : public UpdateEngineTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelTest, TheModelDecidesTheBootLoaderAndTheMemoryArguments) {
    const ModelCase& c = GetParam();
    sim.set_model_line(std::string(c.model_line));
    install_device(standard_env(c.bootargs));
    Slots slots = bank_slots();
    if (c.bld_version) slots[0] = SlotImage{bld, c.bld_version};
    // With bld2_without_image, slot 5 keeps its name and version but has an empty image.
    if (c.bld2_version) slots[5] = SlotImage{c.bld2_without_image ? std::vector<std::uint8_t>{} : bld2, c.bld2_version};
    lay(slots);
    Output output = run(0);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, bank_one_output(c.written_slot == 0, false, c.written_slot == 5));
    // -1 leaves the installed boot loader, 0 expects bld and 5 expects bld2.
    EXPECT_TRUE(holds_image(kUboot, c.written_slot < 0 ? old_uboot : c.written_slot == 0 ? bld : bld2));
    EXPECT_EQ(boot_view().at("bootargs"), c.bootargs_after);
}

// On QVR4410 only slot 5 is considered, judged by its low byte alone, and choosing it rewrites mem
// to 2048M; QVR4420, QVR5520 and QVR7730 rewrite mem=1024M to 1224M when slot 0 is written, and
// other models keep their arguments.
INSTANTIATE_TEST_SUITE_P(
    Models, ModelTest,
    ::testing::Values(
        ModelCase{.title = "qvr4410_takes_bld2_by_patch_alone", .model_line = "QVR4410",
                  .bootargs = "mem=1024M console=ttyAMA0 ubi.mtd=fs1 rw", .bld_version = 0x4901000A,
                  .bld2_version = 0x4901010A, .written_slot = 5,
                  .bootargs_after = "mem=2048M console=ttyAMA0 ubi.mtd=fs2 rw vmalloc=1024M"},
        ModelCase{.title = "qvr4410_without_newer_bld2", .model_line = "QVR4410",
                  .bootargs = "mem=1024M console=ttyAMA0 ubi.mtd=fs1 rw", .bld_version = 0x4901000A,
                  .bld2_version = 0x49010109, .written_slot = -1,
                  .bootargs_after = "mem=1024M console=ttyAMA0 ubi.mtd=fs2 rw"},
        // A newer version on an entry without an image is no second boot
        // loader: nothing is chosen and the memory arguments stay.
        ModelCase{.title = "qvr4410_bld2_entry_without_image", .model_line = "QVR4410",
                  .bootargs = "mem=1024M console=ttyAMA0 ubi.mtd=fs1 rw", .bld_version = 0x4901000A,
                  .bld2_version = 0x4901010A, .written_slot = -1,
                  .bootargs_after = "mem=1024M console=ttyAMA0 ubi.mtd=fs2 rw", .bld2_without_image = true},
        ModelCase{.title = "qvr4420_keeps_its_vmalloc", .model_line = "QVR4420-8",
                  .bootargs = "mem=1024M vmalloc=512M ubi.mtd=fs1 rw", .bld_version = 0x4901000A, .bld2_version = 0,
                  .written_slot = 0, .bootargs_after = "mem=1224M vmalloc=512M ubi.mtd=fs2 rw"},
        ModelCase{.title = "qvr5520_gets_vmalloc", .model_line = "board QVR5520 rev 2",
                  .bootargs = "mem=1024M ubi.mtd=fs1 rw", .bld_version = 0x4901000A, .bld2_version = 0,
                  .written_slot = 0, .bootargs_after = "mem=1224M ubi.mtd=fs2 rw vmalloc=1024M"},
        ModelCase{.title = "qvr7730_other_memory_kept", .model_line = "QVR7730", .bootargs = "mem=512M ubi.mtd=fs1 rw",
                  .bld_version = 0x4901000A, .bld2_version = 0, .written_slot = 0,
                  .bootargs_after = "mem=512M ubi.mtd=fs2 rw vmalloc=1024M"},
        ModelCase{.title = "qvr4420_without_bld_keeps_arguments", .model_line = "QVR4420",
                  .bootargs = "mem=1024M ubi.mtd=fs1 rw", .bld_version = 0x49010009, .bld2_version = 0,
                  .written_slot = -1, .bootargs_after = "mem=1024M ubi.mtd=fs2 rw"},
        ModelCase{.title = "other_model_keeps_arguments", .model_line = "QVR3302",
                  .bootargs = "mem=1024M ubi.mtd=fs1 rw", .bld_version = 0x4901000A, .bld2_version = 0,
                  .written_slot = 0, .bootargs_after = "mem=1024M ubi.mtd=fs2 rw"},
        ModelCase{.title = "bld2_alone_elsewhere", .model_line = "QVR3302", .bootargs = "mem=1024M ubi.mtd=fs1 rw",
                  .bld_version = 0, .bld2_version = 0x4901000A, .written_slot = 5,
                  .bootargs_after = "mem=1024M ubi.mtd=fs2 rw"}),
    ByTitle{});

// The mem rewrite keeps the length (1024M to 1224M) and so does fs1 to fs2, but 500 + 14
// characters for " vmalloc=1024M" would not fit in the 512-byte field, so nothing is appended and
// the update still succeeds.
TEST_F(UpdateEngineTest, BootArgumentsTooLongForTheAppendKeepTheirLengthAndTheUpdateGoesOn) {
    std::string bootargs = "mem=1024M ubi.mtd=fs1 rw ";
    bootargs.append(500 - bootargs.size(), 'x');
    sim.set_model_line(std::string("QVR4420"));
    install_device(standard_env(bootargs));
    Slots slots = bank_slots();
    slots[0] = SlotImage{bld, 0x4901000A};
    lay(slots);
    run(0);
    std::string expected = bootargs;
    expected.replace(0, 9, "mem=1224M");
    expected.replace(expected.find("fs1"), 3, "fs2");
    EXPECT_EQ(boot_view().at("bootargs"), expected);
}

// The query starts qvchip_update and returns 1 for QVR5520; with no model line, or for QVR4410, it
// returns 0.
TEST_F(UpdateEngineTest, TheModelQueryForTheMemoryRewriteRunsOnlyForAChosenBootLoader) {
    sim.set_model_line(std::string("QVR5520"));
    Output output = capture([] { EXPECT_EQ(check_is_4420_5520_7730(), 1); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(sim.commands(), std::vector<std::string>{"qvchip_update"});
    sim.set_model_line(std::nullopt);
    EXPECT_EQ(check_is_4420_5520_7730(), 0);
    sim.set_model_line(std::string("QVR4410"));
    EXPECT_EQ(check_is_4420_5520_7730(), 0);
}

struct RewriteCase {
    const char* title;
    std::string before;
    std::string after_1224;
    std::string after_2048;
};

// Plain parameters, with no device: both rewrites edit a 512-byte field in place.
class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, RewritesTheFirstMemorySettingAndAppendsVmallocOnce) {
    const RewriteCase& c = GetParam();
    // The zeroed field is what terminates the copied text, since std::string::copy writes no NUL;
    // it is zeroed again before the second rewrite for the same reason.
    char field[512] = {};
    c.before.copy(field, c.before.size());
    rewrite_bootargs_mem_1224(field);
    EXPECT_EQ(std::string(field), c.after_1224);
    std::fill(std::begin(field), std::end(field), '\0');
    c.before.copy(field, c.before.size());
    rewrite_bootargs_mem_2048(field);
    EXPECT_EQ(std::string(field), c.after_2048);
}

// 498 + 14 = 512 characters would leave no byte for the NUL, so that text is left unchanged.
const std::string k497(497, 'a');
const std::string k498(498, 'a');

// The append always begins with a space, so an empty text becomes " vmalloc=1024M"; mem=256M is
// left alone by both rewrites, yet vmalloc is still appended.
INSTANTIATE_TEST_SUITE_P(
    Texts, RewriteTest,
    ::testing::Values(
        RewriteCase{.title = "single_setting", .before = "mem=1024M", .after_1224 = "mem=1224M vmalloc=1024M",
                    .after_2048 = "mem=2048M vmalloc=1024M"},
        RewriteCase{.title = "only_the_first_setting", .before = "a mem=1024M b mem=1024M",
                    .after_1224 = "a mem=1224M b mem=1024M vmalloc=1024M",
                    .after_2048 = "a mem=2048M b mem=1024M vmalloc=1024M"},
        RewriteCase{.title = "vmalloc_already_there", .before = "mem=1024M vmalloc=512M",
                    .after_1224 = "mem=1224M vmalloc=512M", .after_2048 = "mem=2048M vmalloc=512M"},
        RewriteCase{.title = "other_memory_size", .before = "mem=256M", .after_1224 = "mem=256M vmalloc=1024M",
                    .after_2048 = "mem=256M vmalloc=1024M"},
        RewriteCase{.title = "empty", .before = "", .after_1224 = " vmalloc=1024M", .after_2048 = " vmalloc=1024M"},
        // 497 + 14 characters and the NUL fill the field exactly.
        RewriteCase{.title = "append_fills_the_field", .before = k497, .after_1224 = k497 + " vmalloc=1024M",
                    .after_2048 = k497 + " vmalloc=1024M"},
        RewriteCase{.title = "no_room_to_append", .before = k498, .after_1224 = k498, .after_2048 = k498}),
    ByTitle{});

// The images the package lacks, whether the file system entry's offset is set to zero, and the
// result and error that must follow.
struct MissingImageCase {
    const char* title;
    bool kernel;
    bool fs;
    bool fs_offset_zero;
    int result;
    const char* err;
};

class MissingImageTest : public UpdateEngineTest, public ::testing::WithParamInterface<MissingImageCase> {};

// A boot loader and a logo are present too, so a refusal here shows that nothing is written, not
// even the images that could have been.
TEST_P(MissingImageTest, APackageWithoutKernelOrFileSystemWritesNothing) {
    const MissingImageCase& c = GetParam();
    install_device(standard_env());
    Slots slots = bank_slots();
    slots[0] = SlotImage{bld, 0x4901000A};
    slots[4] = SlotImage{jpg, 0x49010003, 1};
    if (!c.kernel) slots[1].reset();
    if (!c.fs) slots[2].reset();
    lay(slots);
    // Zero is written into the file system entry's offset and the header is encoded back into the
    // package bytes in place, then laid again; an offset of zero counts as no image.
    if (c.fs_offset_zero) {
        package.header.entries[2].offset = 0;
        encode_package_header(package.header, std::span<std::uint8_t, UPFW_HEADER_SIZE>(package.bytes.data(), UPFW_HEADER_SIZE));
        lay_package(package);
    }
    const auto before = boot_view();
    load_env();
    const auto flash = snapshot_flash();
    Output output = run(c.result);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(output.out.find("Update "), std::string::npos);
    EXPECT_EQ(snapshot_flash(), flash);
    EXPECT_EQ(boot_view(), before);
}

// "neither" reports the file system (-9), not the kernel (-8), so the file system is checked
// first.
INSTANTIATE_TEST_SUITE_P(
    Packages, MissingImageTest,
    ::testing::Values(
        MissingImageCase{.title = "no_kernel", .kernel = false, .fs = true, .fs_offset_zero = false, .result = -8,
                         .err = "No kernel image!\n"},
        MissingImageCase{.title = "no_file_system", .kernel = true, .fs = false, .fs_offset_zero = false, .result = -9,
                         .err = "No filesys image!\n"},
        MissingImageCase{.title = "file_system_at_offset_zero", .kernel = true, .fs = true, .fs_offset_zero = true,
                         .result = -9, .err = "No filesys image!\n"},
        MissingImageCase{.title = "neither", .kernel = false, .fs = false, .fs_offset_zero = false, .result = -9,
                         .err = "No filesys image!\n"}),
    ByTitle{});

// The bank the kernel runs from is never the one an update writes: after an
// update the boot texts name the new bank until the device restarts, and a
// second update would take the running one.
struct RunningBankCase {
    // The running kernel's command line; boot_texts_name_bank2 installs the texts of a device that
    // has already been updated to bank 2, and refused expects -4.
    const char* title;
    std::string cmdline;
    bool boot_texts_name_bank2;
    bool refused;
    std::optional<int> ubi0 = {};  // the MTD device UBI is attached to
};

class RunningBankTest : public UpdateEngineTest, public ::testing::WithParamInterface<RunningBankCase> {};

TEST_P(RunningBankTest, AnUpdateIntoTheRunningBankIsRefusedBeforeAnythingIsErased) {
    const RunningBankCase& c = GetParam();
    // Each case runs twice, through a pipe and on a terminal, reinstalling the device each time.
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        install_device(c.boot_texts_name_bank2 ? standard_env(kBootargsFs2, kBootcmdKer2) : standard_env());
        lay(bank_slots());
        sim.set_kernel_cmdline(c.cmdline);
        sim.attach_ubi(0, c.ubi0);
        sim.set_stderr_terminal(terminal);
        const auto env_before = boot_view();
        load_env();
        const auto flash = snapshot_flash();
        const int ops = sim.flash_ops();
        Output output = run(c.refused ? -4 : 0);
        if (!c.refused) {
            // A terminal also gets the progress lines.
            if (!terminal) {
                EXPECT_EQ(output.err, "");
            }
            EXPECT_TRUE(holds_image(c.boot_texts_name_bank2 ? kKer1 : kKer2, kernel));
            continue;
        }
        // The bank is chosen and printed before the refusal, and no target line follows.
        EXPECT_EQ(output.out, preamble() + "  current is fs2 \n  current is ker2 \n");
        // A terminal also gets the verification's progress lines first.
        if (terminal) {
            // The refusal shows on standard error only on a terminal, after the line wipe; through
            // a pipe standard error stays empty.
            EXPECT_TRUE(output.err.ends_with("\x1B[Kbank 1 is running; restart into the new bank first\n")) << output.err;
        } else {
            EXPECT_EQ(output.err, "");
        }
        EXPECT_EQ(sim.flash_ops(), ops);
        EXPECT_EQ(snapshot_flash(), flash);
        EXPECT_EQ(boot_view(), env_before);
        for (const std::string& command : sim.commands()) EXPECT_EQ(command.find("flash_erase"), std::string::npos);
    }
}

// fs1 is mtd5 and fs2 is mtd6: UBI attached to mtd6 outweighs a command line naming fs1, while
// quotes, a decoy inside quotes, a 5000-character argument, mtdblock5 and ubi.mtd=5 still identify
// bank 1 as running.
INSTANTIATE_TEST_SUITE_P(
    Running, RunningBankTest,
    ::testing::Values(
        RunningBankCase{.title = "second_update_before_the_restart",
                        .cmdline = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw", .boot_texts_name_bank2 = true,
                        .refused = true},
        RunningBankCase{.title = "running_the_bank_the_texts_name", .cmdline = "console=ttyAMA0,115200 ubi.mtd=fs1 rw",
                        .boot_texts_name_bank2 = false, .refused = false},
        RunningBankCase{.title = "command_line_names_no_bank", .cmdline = "console=ttyS0 root=/dev/nfs",
                        .boot_texts_name_bank2 = true, .refused = false},
        RunningBankCase{.title = "ubi_on_fs1_command_line_names_no_bank", .cmdline = "console=ttyAMA0 root=ubi0:rootfs rw",
                        .boot_texts_name_bank2 = true, .refused = true, .ubi0 = 5},
        RunningBankCase{.title = "ubi_on_fs2_wins_over_the_command_line", .cmdline = "ubi.mtd=fs1 root=ubi0:rootfs",
                        .boot_texts_name_bank2 = true, .refused = false, .ubi0 = 6},
        RunningBankCase{.title = "bank_in_quotes", .cmdline = "mem=256M \"ubi.mtd=fs1\" root=ubi0:rootfs",
                        .boot_texts_name_bank2 = true, .refused = true},
        RunningBankCase{.title = "quoted_decoy_before", .cmdline = "note=\"was=fs2\" ubi.mtd=fs1",
                        .boot_texts_name_bank2 = true, .refused = true},
        RunningBankCase{.title = "long_argument_before", .cmdline = "note=" + std::string(5000, 'x') + " ubi.mtd=fs1",
                        .boot_texts_name_bank2 = true, .refused = true},
        RunningBankCase{.title = "root_on_mtdblock5", .cmdline = "console=ttyAMA0 root=/dev/mtdblock5",
                        .boot_texts_name_bank2 = true, .refused = true},
        RunningBankCase{.title = "ubi_on_mtd_number_5", .cmdline = "ubi.mtd=5 root=ubi0:rootfs",
                        .boot_texts_name_bank2 = true, .refused = true}),
    ByTitle{});

// Boot texts that name no usable bank, with the standard output after the preamble and the error
// printed when the update stops.
struct BootTextCase {
    const char* title;
    const char* bootargs;
    const char* bootcmd;
    const char* out_tail;
    const char* err;
};

class BootTextTest : public UpdateEngineTest, public ::testing::WithParamInterface<BootTextCase> {};

TEST_P(BootTextTest, BootTextsNamingNoBankStopTheUpdate) {
    const BootTextCase& c = GetParam();
    install_device(standard_env(c.bootargs, c.bootcmd));
    lay(bank_slots());
    const auto before = boot_view();
    load_env();
    const auto flash = snapshot_flash();
    Output output = run(-4);
    EXPECT_EQ(output.out, preamble() + c.out_tail);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(snapshot_flash(), flash);
    EXPECT_EQ(boot_view(), before);
}

// The file system bank is decided before the kernel bank: the last two cases print their "current
// is" line before the boot command is rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, BootTextTest,
    ::testing::Values(
        BootTextCase{.title = "network_root", .bootargs = "console=ttyAMA0 root=/dev/nfs nfsroot=10.0.0.1:/srv/nvr",
                     .bootcmd = "nand read 0x82000000 ker1", .out_tail = "",
                     .err = "cmdline: console=ttyAMA0 root=/dev/nfs nfsroot=10.0.0.1:/srv/nvr \nbootargs not find fs, maybe NFS!\n"},
        BootTextCase{.title = "third_bank", .bootargs = "console=ttyAMA0 ubi.mtd=fs3 rw",
                     .bootcmd = "nand read 0x82000000 ker1", .out_tail = "", .err = "unknow fs partition!\n"},
        BootTextCase{.title = "bank_at_the_end", .bootargs = "console=ttyAMA0 ubi.mtd=fs",
                     .bootcmd = "nand read 0x82000000 ker1", .out_tail = "", .err = "unknow fs partition!\n"},
        BootTextCase{.title = "no_kernel_in_boot_command", .bootargs = "console=ttyAMA0 ubi.mtd=fs2 rw",
                     .bootcmd = "bootm 0x82000000", .out_tail = "  current is fs2 \n", .err = " bootcmd is null!\n"},
        BootTextCase{.title = "third_kernel", .bootargs = "console=ttyAMA0 ubi.mtd=fs1 rw",
                     .bootcmd = "nand read 0x82000000 ker3", .out_tail = "  current is fs1 \n",
                     .err = "  unknow bootcmd!\n"}),
    ByTitle{});

// Each environment save opens the device once per copy.
constexpr int kEnvOpensPerSave = 2;

// What a row breaks in the package before the update runs.
enum class PackageDamage { None, Missing, FileSystemByteFlipped };

// One way to break an update step, with the records the update must have stored before the
// failure; marked means ker2 and fs2 read as version 0, size 0 and date 0.
struct StepFailure {
    const char* title;
    PackageDamage damage = PackageDamage::None;
    std::optional<CallFault> call = {};     // a platform call that fails
    const char* failing_command = nullptr;  // a command that exits with status 1
    int result;
    const char* err_tail;
    // Partitions whose records the update stored before failing, with the
    // slot of the image recorded.
    std::vector<std::pair<const char*, std::size_t>> recorded;
    // Whether bank 2 was marked not bootable before the failure.
    bool marked = true;
};

class StepFailureTest : public UpdateEngineTest, public ::testing::WithParamInterface<StepFailure> {
protected:
    void arm(const StepFailure& c) {
        if (c.damage == PackageDamage::Missing) sim.remove(kPackagePath);
        if (c.damage == PackageDamage::FileSystemByteFlipped) {
            auto bytes = *sim.read_file(kPackagePath);
            // Flips the low bit of byte 7 of the file system image, so the package no longer
            // passes verification.
            bytes[entry(2).offset + 7] ^= 0x01;
            sim.write_file(kPackagePath, bytes);
        }
        if (c.call) c.call->arm(sim);
        if (c.failing_command) sim.set_command_status(c.failing_command, 1);
    }
};

TEST_P(StepFailureTest, AFailedStepKeepsTheOldBankBooting) {
    const StepFailure& c = GetParam();
    install_device(standard_env());
    Slots slots = bank_slots();
    // All five images are present, so a failure can be placed at every step of the write order.
    slots[0] = SlotImage{bld, 0x4901000A};
    slots[4] = SlotImage{jpg, 0x49010003, 1};
    slots[5] = SlotImage{bld2, 0x4901000B};
    lay(slots);
    auto expected = boot_view();
    load_env();
    const auto flash = snapshot_flash();
    arm(c);

    Output output = run(c.result);
    EXPECT_TRUE(output.err.ends_with(c.err_tail)) << output.err;

    // The mark zeroes the version, size and date of bank 2's records.
    if (c.marked) {
        expected["ker2"] = "name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 ";
        expected["fs2"] = "name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 ";
    }
    // Records stored before the failure replace the mark.
    for (const auto& [part, slot] : c.recorded) expected[part] = record_of(part, slot);
    EXPECT_EQ(boot_view(), expected);
    // Whatever step fails, bank 1 (1 MiB of ker1 and 2 MiB of fs1) stays exactly as it was.
    EXPECT_EQ(sim.flash_copy(kKer1, 0, 0x100000), flash.at(kKer1));
    EXPECT_EQ(sim.flash_copy(kFs1, 0, 0x200000), flash.at(kFs1));
}

// With two device opens per save, the mark row fails the third open, so the uboot record is saved
// but not the mark; the commit row fails open 6 × 2 + 1 = 13, after the mark and five records,
// with uboot holding slot 5's record.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepFailureTest,
    ::testing::Values(
        StepFailure{.title = "header", .damage = PackageDamage::Missing, .result = -1,
                    .err_tail = "open output imager: No such file or directory\nimage_get_header_info faild!\n",
                    .recorded = {}, .marked = false},
        StepFailure{.title = "verify", .damage = PackageDamage::FileSystemByteFlipped, .result = -2,
                    .err_tail = "check_img_crc fs failed\nVerify update firmware faild!\n", .recorded = {},
                    .marked = false},
        StepFailure{.title = "discovery",
                    .call = CallFault{.op = Op::Open, .nth = 1, .path = "/proc/mtd", .err = EMFILE}, .result = -4,
                    .err_tail = "popen /proc/mtd: Too many open files\nget_mtd_info faild!\n", .recorded = {},
                    .marked = false},
        // The mark is the save after the boot loader's record, just before
        // the kernel's erase.
        StepFailure{.title = "mark",
                    .call = CallFault{.op = Op::Open, .nth = kEnvOpensPerSave + 1, .path = "/dev/mtd1"},
                    .result = -4, .err_tail = "Error: can't write fw_env to flash\n", .recorded = {{"uboot", 0}},
                    .marked = false},
        // A boot loader that fails leaves the bank to write unmarked: its
        // records are intact.
        StepFailure{.title = "boot_loader",
                    .call = CallFault{.op = Op::Ioctl, .nth = 1, .path = "/dev/mtd0", .request = MEMERASE},
                    .result = -5, .err_tail = "", .recorded = {}, .marked = false},
        StepFailure{.title = "kernel", .failing_command = "/usr/sbin/flash_erase /dev/mtd4", .result = -8,
                    .err_tail = "Fail on erase mtd device!\nData was only partially written due to error\n",
                    .recorded = {{"uboot", 0}}},
        StepFailure{.title = "file_system", .failing_command = "/usr/sbin/flash_erase /dev/mtd6", .result = -9,
                    .err_tail = "Fail on erase mtd device!\nData was only partially written due to error\n",
                    .recorded = {{"uboot", 0}, {"ker2", 1}}},
        StepFailure{.title = "logo", .failing_command = "/usr/sbin/flash_erase /dev/mtd2", .result = -1,
                    .err_tail = "Fail on erase mtd device!\nData was only partially written due to error\n"
                                "nand_flash_write_file unkown parttition faild!\n",
                    .recorded = {{"uboot", 0}, {"ker2", 1}, {"fs2", 2}}},
        StepFailure{.title = "second_boot_loader",
                    .call = CallFault{.op = Op::Ioctl, .nth = 2, .path = "/dev/mtd0", .request = MEMERASE},
                    .result = -5, .err_tail = "", .recorded = {{"uboot", 0}, {"ker2", 1}, {"fs2", 2}, {"logo", 4}}},
        // The mark and five records are saved before the boot texts.
        StepFailure{.title = "commit",
                    .call = CallFault{.op = Op::Open, .nth = 6 * kEnvOpensPerSave + 1, .path = "/dev/mtd1"},
                    .result = -4, .err_tail = "set_env_cmdline faild!\n",
                    .recorded = {{"uboot", 5}, {"ker2", 1}, {"fs2", 2}, {"logo", 4}}}),
    ByTitle{});

}  // namespace
}  // namespace upfw::test

namespace upfw::test {
namespace {

// ---- every image against its device before the first erase ---------------------------------

struct OversizedCase {
    const char* title;
    std::size_t slot;     // the image that does not fit
    std::uint32_t bytes;  // its size
    int result;
    const char* part;
    const char* dev;
    const char* out_tail;  // the writer's lines on stdout after the target
    const char* err;
};

class OversizedTest : public UpdateEngineTest, public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(OversizedTest, IsRefusedBeforeAnythingIsErasedOrStored) {
    const OversizedCase& c = GetParam();
    install_device(standard_env());
    Slots slots = bank_slots();
    // A boot loader that fits comes first: today it is no longer written
    // when a later image does not fit, so its lines are gone too.
    if (c.slot != 0) slots[0] = SlotImage{bld, 0x4901000A};
    // Indexed by slot; slot 3 is never made oversized.
    const std::uint32_t versions[] = {0x4901000A, kKernelVersion, kFsVersion, 0, 0x49010003};
    slots[c.slot] = SlotImage{pattern(c.bytes, 60), versions[c.slot], c.slot == 2 ? 1u : 0u};
    lay(slots);
    load_env();
    const auto flash = snapshot_flash();
    const auto env = sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size);
    const int ops = sim.flash_ops();

    const Output output = run(c.result);
    // Output stops after the oversized image's own target line and the writer's lines: no target
    // before it is printed, since nothing is written.
    EXPECT_EQ(output.out, preamble() + "  current is fs1 \n  current is ker1 \n" + target_lines(c.part, c.dev, entry(c.slot)) +
                              c.out_tail);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_EQ(snapshot_flash(), flash);
    EXPECT_EQ(sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size), env);
}

// Each image is one unit over its device: 512 KiB + 1, 1 MiB + one 2048-byte page (1050624), 2 MiB
// + one page (2099200) and 384 KiB + 1 (393217), failing with the step codes -5, -8, -9 and -1.
INSTANTIATE_TEST_SUITE_P(
    Images, OversizedTest,
    ::testing::Values(
        OversizedCase{"boot_loader", 0, 512 * 1024 + 1, -5, "uboot", "/dev/mtd0", "The image length > mtd size ! \n", ""},
        OversizedCase{"kernel", 1, 1024 * 1024 + kPage, -8, "ker2", "/dev/mtd4", "",
                      "Image 1050624 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 1048576 bytes\n"
                      "Input file does not fit into device: File too large\n"
                      "Data was only partially written due to error\n"},
        OversizedCase{"file_system", 2, 2 * 1024 * 1024 + kPage, -9, "fs2", "/dev/mtd6", "",
                      "Image 2099200 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 2097152 bytes\n"
                      "Input file does not fit into device: File too large\n"
                      "Data was only partially written due to error\n"},
        OversizedCase{"logo", 4, 384 * 1024 + 1, -1, "logo", "/dev/mtd2", "",
                      "Image 393217 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 393216 bytes\n"
                      "Input file does not fit into device: File too large\n"
                      "nand_flash_write_file unkown parttition faild!\n"}),
    ByTitle{});

// ---- boot texts naming both banks -------------------------------------------------------------

struct MixedCase {
    // Two ways to make ker1 unbootable: its record zeroed as a mark leaves it, or its flash
    // erased.
    const char* title;
    bool ker1_marked;
    bool ker1_erased;
};

class MixedTextsTest : public UpdateEngineTest, public ::testing::WithParamInterface<MixedCase> {};

// Boot arguments on fs1, boot command on ker2: the update writes bank 2
// and the boot command then names ker1, which must be bootable.
TEST_P(MixedTextsTest, AreRefusedBeforeAnythingIsWrittenWhenTheFlippedKernelBankIsNotBootable) {
    const MixedCase& c = GetParam();
    EnvVars vars = standard_env(kBootargsFs1, kBootcmdKer2);
    for (auto& [name, value] : vars) {
        if (c.ker1_marked && name == "ker1") value = "name:ker1\tver:0x00000000\tsize:0\tdate:0x00000000 ";
    }
    install_device(vars);
    if (c.ker1_erased) {
        // Fills the ker1 range that sim.flash returns with 0xFF, so the partition reads as erased.
        const auto ker1 = sim.flash(kKer1);
        std::fill(ker1.begin(), ker1.end(), std::uint8_t{0xFF});
    }
    lay(bank_slots());
    load_env();
    const auto flash = snapshot_flash();
    const auto env = sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size);

    // Refused with -4 after the bank is chosen, and neither flash nor either environment copy
    // changes.
    const Output output = run(-4);
    EXPECT_EQ(output.out, preamble() + "  current is fs1 \n  current is ker2 \n");
    EXPECT_EQ(output.err, "set_env_cmdline faild!\n");
    EXPECT_EQ(snapshot_flash(), flash);
    EXPECT_EQ(sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size), env);
}

INSTANTIATE_TEST_SUITE_P(BankOne, MixedTextsTest,
                         ::testing::Values(MixedCase{"marked", true, false}, MixedCase{"erased", false, true}),
                         ByTitle{});

// ---- a factory device without bank records ------------------------------------------------------

TEST_F(UpdateEngineTest, AFactoryDeviceWithoutBankRecordsSwitchesBackAndForthAfterAnUpdate) {
    // A device with no ker1 or fs1 record; the switch calls below must never create one.
    EnvVars vars;
    for (const auto& v : standard_env()) {
        if (v.first != "ker1" && v.first != "fs1") vars.push_back(v);
    }
    install_device(vars);
    lay(bank_slots());
    run(0);
    load_env();
    ASSERT_EQ(boot_view().at("bootargs"), kBootargsFs2);
    // Loaded again, so the calls below start from what the update stored.
    load_env();

    struct Step {
        const char* what;
        std::function<int()> call;
        const char* bootargs;
        const char* bootcmd;
    };
    PartitionTable bank1{};
    copy_to_field(bank1.bootargs, kBootargsFs1);
    copy_to_field(bank1.bootcmd, kBootcmdKer1);
    // Each step starts from the one before it: set_env_boot and set_switch_filesys switch both
    // texts, set_env_cmdline copies both from bank1, and set_ptb_cmdline replaces only bootargs,
    // so bootcmd keeps ker1.
    const Step steps[] = {
        {"set_env_boot(1)", [] { return set_env_boot(1); }, kBootargsFs1, kBootcmdKer1},
        {"set_env_boot(0)", [] { return set_env_boot(0); }, kBootargsFs2, kBootcmdKer2},
        {"set_switch_filesys(0)", [] { return set_switch_filesys(0); }, kBootargsFs1, kBootcmdKer1},
        {"set_switch_filesys(2)", [] { return set_switch_filesys(2); }, kBootargsFs2, kBootcmdKer2},
        {"set_env_cmdline", [&] { return set_env_cmdline(&bank1); }, kBootargsFs1, kBootcmdKer1},
        {"set_ptb_cmdline", [] { return set_ptb_cmdline(kBootargsFs2); }, kBootargsFs2, kBootcmdKer1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.call(), 0);
        const auto view = boot_view();
        EXPECT_EQ(view.at("bootargs"), step.bootargs);
        EXPECT_EQ(view.at("bootcmd"), step.bootcmd);
        EXPECT_EQ(view.count("ker1"), 0u);
        EXPECT_EQ(view.count("fs1"), 0u);
    }
    // The six calls together ask for two restarts.
    EXPECT_EQ(sim.reboots(), 2);
}

}  // namespace
}  // namespace upfw::test
