// A package file that another program changes while the updater reads it:
// one byte reads differently for exactly one read, the Nth read of the
// package, for every N across a whole run. Whatever N, the run either acts
// exactly as the package would (as signed; without a key, as the bytes the
// proof pass read), or refuses or fails with nothing of the changed bytes
// used anywhere: not on flash that a record or the boot texts point at, not
// in a record, not in an extracted file.
//
// The same sweep runs again with a flash fault at the kernel's block of
// bank 2: a page that fails to program (the block passes its test and is
// programmed again, from bytes read again) and a bit that reads back
// flipped (the block is retired and the image goes on in the next one, from
// bytes read again). A read again is checked like the first.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../package/minisign_files.h"
#include "cli/cli_fixture.h"
#include "package/package_header.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

constexpr const char* kKeyDir = "/etc/upfw/keys";
constexpr const char* kSigPath = "/dev/shm/updateFM.bin.minisig";
constexpr const char* kExtracted = "/dev/shm/update";
// Bank 2's kernel partition in the standard layout: the kernel is written there.
constexpr int kKer2Mtd = 4;
// More reads than any run below makes of its package.
constexpr int kMostReads = 16;

// Images placed back to back after the header: the kernel at 0x800, the
// file system at 0x2000, so one byte of the file system's offset field
// (0x20 against 0x08) turns it into the kernel's.
constexpr std::uint32_t kKernelSize = 0x1800;
constexpr std::uint32_t kFsSize = 0x2800;
constexpr std::uint32_t kCmdSize = 3000;
constexpr std::uint32_t kBldSize = 4096;

enum class Entry { CliUpdate, CliAnalysis, CliOem, RunUpdate, AnalysisImg };

enum class Change {
    ForeignPlatform,   // (a) the boot loader's platform byte of a foreign package reads as this device's
    FsOffsetAtKernel,  // (b) the file system's offset reads as the kernel's
    CmdByte,           // (c) a byte of the command image
    KernelByte,        // (d) a byte of the kernel image
};

// A fault of the flash at the kernel's first block, armed for every run.
enum class FlashFault {
    None,
    ProgramFailure,  // its first page fails to program once (EIO)
    ReadBackFlip,    // image byte 100, where the kernel's changed byte goes, reads back flipped once
};

struct ChangeCase {
    const char* title;
    Entry entry;
    Change change;
};

// What a run did to the device, and how it ended.
struct Outcome {
    int status = -1;
    std::string log;
    std::array<std::vector<std::uint8_t>, kLastMtd + 1> flash;
    std::array<EnvVars, 2> env;
    std::optional<std::vector<std::uint8_t>> extracted;

    bool operator==(const Outcome&) const = default;
};

std::optional<std::string> value_of(const EnvVars& vars, const std::string& name) {
    for (const auto& [n, v] : vars) {
        if (n == name) return v;
    }
    return std::nullopt;
}

class ChangedPackageTest : public CliTest, public ::testing::WithParamInterface<ChangeCase> {
protected:
    TestKey key = TestKey::make(1, 0xA1);
    std::vector<std::uint8_t> package;  // as built (and signed)
    PackageHeader header{};

    ChangedPackageTest() { write_env(kBank1Env); }

    void build(bool foreign) {
        struct Image {
            std::size_t slot;
            std::uint32_t size;
            std::uint32_t version;
        };
        std::vector<Image> images = {{1, kKernelSize, 0x49010005}, {2, kFsSize, 0x49090013}, {3, kCmdSize, 0x00010001}};
        // The device's boot loader is 0x49010009: a foreign package carries a
        // newer one for another platform, the others this device's own, not
        // newer (so it passes the check and is not written).
        images.push_back({0, kBldSize, foreign ? 0x4801000Au : 0x49010009u});
        // The boot loader last, so the kernel and the file system keep their places.
        std::vector<std::uint8_t> data;
        std::uint32_t offset = UPFW_HEADER_SIZE;
        header = PackageHeader{};
        for (const Image& image : images) {
            const std::vector<std::uint8_t> bytes = pattern(image.size, static_cast<std::uint8_t>(40 + image.slot));
            PackageEntry& e = header.entries[image.slot];
            e.offset = offset;
            e.size = image.size;
            e.version = image.version;
            e.date = 0x07E80111;
            std::snprintf(e.name, sizeof e.name, "%s", img_name[image.slot]);
            e.crc = reference_crc32(bytes);
            data.insert(data.end(), bytes.begin(), bytes.end());
            offset += image.size;
        }
        ASSERT_EQ(header.entries[kKerSlot].offset, 0x800u);
        ASSERT_EQ(header.entries[kFsSlot].offset, 0x2000u);
        package.assign(UPFW_HEADER_SIZE, 0);
        encode_package_header(header, std::span<std::uint8_t, UPFW_HEADER_SIZE>(package.data(), UPFW_HEADER_SIZE));
        package.insert(package.end(), data.begin(), data.end());
    }

    // The byte that changes and how.
    std::pair<std::uint64_t, std::uint8_t> changed_byte(Change change) const {
        switch (change) {
        case Change::ForeignPlatform: return {kBldSlot * sizeof(PackageEntry) + 8 + 3, 0x48 ^ 0x49};
        case Change::FsOffsetAtKernel: return {kFsSlot * sizeof(PackageEntry) + 1, 0x20 ^ 0x08};
        case Change::CmdByte: return {header.entries[kCmdSlot].offset + 1000, 0x5A};
        case Change::KernelByte: return {header.entries[kKerSlot].offset + 100, 0x5A};
        }
        return {0, 0};
    }

    // Lays the package (and, with a key, its signature and the key) and
    // the device's state before a run.
    void prepare(const std::vector<std::uint8_t>& bytes, bool with_key) {
        write_env(kBank1Env);
        for (int mtd = 0; mtd <= kLastMtd; ++mtd) {
            if (mtd == kEnvMtd) continue;
            auto flash = sim.flash(mtd);
            std::fill(flash.begin(), flash.end(), 0xFF);
            sim.forget_bad_blocks(mtd);  // a block the run before retired
        }
        sim.remove(kExtracted);
        sim.remove("/mnt/nand/upfw.log");
        sim.write_file(kPackage, bytes);
        if (with_key) {
            sim.make_dir(kKeyDir);
            sim.write_file(std::string(kKeyDir) + "/a.pub", key.pub_file());
            // Always over the package as built: a changed package does not verify.
            sim.write_file(kSigPath, sign_file(key, package).text());
        }
        sim.clear_faults();
        switch (fault_) {
        case FlashFault::None: break;
        case FlashFault::ProgramFailure: sim.fail_page_program(kKer2Mtd, 1, EIO); break;
        case FlashFault::ReadBackFlip: sim.flip_read_bits(kKer2Mtd, 100, 0x01); break;
        }
    }

    Outcome run(Entry entry) {
        ChildResult r;
        switch (entry) {
        case Entry::CliUpdate: r = run_update({"-u", kPackage}); break;
        case Entry::CliAnalysis: r = run_update({"-a", kPackage}); break;
        case Entry::CliOem: r = run_update({"-e", kPackage}); break;
        case Entry::RunUpdate:
            r = run_in_child([] {
                (void)env_init();
                return UPFW_run_update(kPackage);
            });
            break;
        case Entry::AnalysisImg: r = run_in_child([] { return UPFW_analysis_img(kPackage, 0); }); break;
        }
        Outcome o;
        o.status = r.status;
        o.log = log_text();
        for (int mtd = 0; mtd <= kLastMtd; ++mtd) {
            if (mtd != kEnvMtd) o.flash[static_cast<std::size_t>(mtd)] = sim.flash_copy(mtd, 0, sim.geometry(mtd).size);
        }
        o.env = {read_env_copy(0).vars, read_env_copy(1).vars};
        o.extracted = sim.read_file(kExtracted);
        return o;
    }

    // A run that is neither the package's own outcome nor (without a key)
    // the outcome of the bytes the pass read must have failed, and left
    // nothing that is not the package's own: every record is the one it
    // had or the one the package's run stores, each partition a new record
    // points at holds what the package's run wrote there, the boot texts
    // still name the old bank, the boot loader and the logo are as before
    // or as the package's run wrote them, no extracted file but the
    // package's own command.
    static bool not_bootable_mark(const std::string& name, const std::string& value) {
        return value == "name:" + name + "\tver:0x00000000\tsize:0\tdate:0x00000000 ";
    }

    void expect_nothing_changed_used(const Outcome& got, const Outcome& before, const Outcome& signed_run, int n) {
        const bool failed = got.status != 0 || (got.log != "<no log>" && got.log.rfind("0\n", 0) != 0);
        EXPECT_TRUE(failed) << "read " << n << ": a run unlike the package's own succeeded: " << got.log;
        for (std::size_t copy = 0; copy < 2; ++copy) {
            for (const auto& [name, value] : got.env[copy]) {
                const auto old_value = value_of(before.env[copy], name);
                const auto new_value = value_of(signed_run.env[copy], name);
                // The mark an update stores before it erases a bank: no image.
                const bool known = value == old_value || value == new_value || not_bootable_mark(name, value);
                EXPECT_TRUE(known) << "read " << n << ": " << name << "=" << value;
                if (name == "bootargs" || name == "bootcmd") {
                    EXPECT_EQ(value, old_value) << "read " << n;
                }
            }
        }
        for (std::size_t part = 0; part < UPFW_PART_COUNT; ++part) {
            const std::string name = g_part_str[part];
            const auto record = value_of(got.env[0], name);
            if (record == value_of(before.env[0], name) || (record && not_bootable_mark(name, *record))) continue;
            const int mtd = static_cast<int>(part);  // the standard layout numbers them alike
            EXPECT_EQ(got.flash[static_cast<std::size_t>(mtd)], signed_run.flash[static_cast<std::size_t>(mtd)])
                << "read " << n << ": " << name << " recorded with other bytes";
        }
        for (int mtd : {0, 2}) {
            const auto& f = got.flash[static_cast<std::size_t>(mtd)];
            EXPECT_TRUE(f == before.flash[static_cast<std::size_t>(mtd)] ||
                        f == signed_run.flash[static_cast<std::size_t>(mtd)])
                << "read " << n << ": mtd" << mtd;
        }
        if (got.extracted) {
            EXPECT_EQ(got.extracted, signed_run.extracted) << "read " << n << ": extracted file";
        }
    }

    FlashFault fault_ = FlashFault::None;

    void sweep(bool with_key, FlashFault fault = FlashFault::None) {
        fault_ = fault;
        const ChangeCase& c = GetParam();
        build(c.change == Change::ForeignPlatform);
        const auto [at, mask] = changed_byte(c.change);
        std::vector<std::uint8_t> changed = package;
        changed[static_cast<std::size_t>(at)] ^= mask;

        prepare(package, with_key);
        Outcome before;
        before.flash = run_nothing_flash();
        before.env = {read_env_copy(0).vars, read_env_copy(1).vars};
        const Outcome signed_run = run(c.entry);
        prepare(changed, with_key);
        const Outcome read_run = run(c.entry);  // the changed bytes, read consistently

        int differing = 0;
        for (int n = 1; n <= kMostReads; ++n) {
            prepare(package, with_key);
            sim.change_file_for_one_read(kPackage, n, at, mask);
            const Outcome got = run(c.entry);
            if (got == signed_run) continue;
            ++differing;
            if (!with_key && got == read_run) continue;
            expect_nothing_changed_used(got, before, signed_run, n);
        }
        // The change was seen by some read, and the last reads are past the run.
        EXPECT_GT(differing, 0);
        prepare(package, with_key);
        sim.change_file_for_one_read(kPackage, kMostReads + 1, at, mask);
        EXPECT_EQ(run(c.entry), signed_run) << "a run reads its package more than " << kMostReads << " times";
    }

    std::array<std::vector<std::uint8_t>, kLastMtd + 1> run_nothing_flash() {
        std::array<std::vector<std::uint8_t>, kLastMtd + 1> flash;
        for (int mtd = 0; mtd <= kLastMtd; ++mtd) {
            if (mtd != kEnvMtd) flash[static_cast<std::size_t>(mtd)] = sim.flash_copy(mtd, 0, sim.geometry(mtd).size);
        }
        return flash;
    }
};

TEST_P(ChangedPackageTest, WithoutAKey) { sweep(false); }
TEST_P(ChangedPackageTest, WithAKey) { sweep(true); }

// The cases that write flash, each with a flash fault that makes the writer
// read bytes of the kernel's block again.
class ChangedPackageFlashFaultTest : public ChangedPackageTest {};

TEST_P(ChangedPackageFlashFaultTest, ProgramFailureWithoutAKey) { sweep(false, FlashFault::ProgramFailure); }
TEST_P(ChangedPackageFlashFaultTest, ProgramFailureWithAKey) { sweep(true, FlashFault::ProgramFailure); }
TEST_P(ChangedPackageFlashFaultTest, ReadBackFlipWithoutAKey) { sweep(false, FlashFault::ReadBackFlip); }
TEST_P(ChangedPackageFlashFaultTest, ReadBackFlipWithAKey) { sweep(true, FlashFault::ReadBackFlip); }

const ChangeCase kUpdateCases[] = {
    {.title = "ForeignPlatformUpdate", .entry = Entry::CliUpdate, .change = Change::ForeignPlatform},
    {.title = "FsOffsetUpdate", .entry = Entry::CliUpdate, .change = Change::FsOffsetAtKernel},
    {.title = "FsOffsetRunUpdate", .entry = Entry::RunUpdate, .change = Change::FsOffsetAtKernel},
    {.title = "KernelUpdate", .entry = Entry::CliUpdate, .change = Change::KernelByte},
    {.title = "KernelRunUpdate", .entry = Entry::RunUpdate, .change = Change::KernelByte},
};
const ChangeCase kExtractCases[] = {
    {.title = "ForeignPlatformAnalysis", .entry = Entry::CliAnalysis, .change = Change::ForeignPlatform},
    {.title = "CmdAnalysis", .entry = Entry::CliAnalysis, .change = Change::CmdByte},
    {.title = "CmdOem", .entry = Entry::CliOem, .change = Change::CmdByte},
    {.title = "CmdAnalysisImg", .entry = Entry::AnalysisImg, .change = Change::CmdByte},
};

INSTANTIATE_TEST_SUITE_P(Updates, ChangedPackageTest, ::testing::ValuesIn(kUpdateCases), ByTitle{});
INSTANTIATE_TEST_SUITE_P(Extractions, ChangedPackageTest, ::testing::ValuesIn(kExtractCases), ByTitle{});
INSTANTIATE_TEST_SUITE_P(Updates, ChangedPackageFlashFaultTest, ::testing::ValuesIn(kUpdateCases), ByTitle{});

// The attack that reached flash before every read was checked: with a key,
// the kernel's first page fails to program once (the block passes its test
// and is programmed again) and one read of the package, whichever, sees a
// kernel byte changed. No run may end with bank 2 active and that byte in
// bank 2's kernel.
TEST_F(ChangedPackageTest, AProgramFailureAndAChangedReReadNeverActivateTheChangedKernel) {
    build(false);
    const auto [at, mask] = changed_byte(Change::KernelByte);
    const std::size_t image_byte = static_cast<std::size_t>(at - header.entries[kKerSlot].offset);
    fault_ = FlashFault::ProgramFailure;
    for (int n = 1; n <= kMostReads; ++n) {
        prepare(package, true);
        sim.change_file_for_one_read(kPackage, n, at, mask);
        const Outcome got = run(Entry::CliUpdate);
        bool bank2_active = false;
        for (const EnvVars& copy : got.env) {
            bank2_active |= value_of(copy, "bootargs").value_or("").find("ubi.mtd=fs2") != std::string::npos;
        }
        // Wherever the kernel went: its block, or the next after a retired one.
        const auto& ker2 = got.flash[kKer2Mtd];
        const std::uint32_t block = sim.geometry(kKer2Mtd).erasesize;
        bool changed_on_flash = false;
        for (std::size_t start = 0; start + image_byte < ker2.size(); start += block) {
            changed_on_flash |= ker2[start + image_byte] == (package[static_cast<std::size_t>(at)] ^ mask);
        }
        EXPECT_FALSE(bank2_active && changed_on_flash) << "read " << n << ": " << got.log;
    }
}

}  // namespace
}  // namespace upfw::test
