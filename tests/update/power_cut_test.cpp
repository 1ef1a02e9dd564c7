// Power lost at every flash-modifying operation of an update, the cut
// operation completed, torn or lost: after the reboot the environment loads
// and names one bank in both boot texts, that bank is bootable, and every
// bank whose records say bootable holds exactly the images they describe.
// The bank the update writes held an earlier update's images, so a cut
// after its erase would leave records describing erased flash, were the
// bank not marked not bootable first. Every test runs on a device without
// a key and on one with a key provisioned and the package signed with a
// rollback index above the device's floor: the floor is the old one exactly
// when the old bank boots (and always without a key). With trial boot on,
// each case runs again: the new bank boots only on a complete trial with
// the old texts as its fallback, the old bank never with a trial.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../package/minisign_files.h"
#include "bootcfg/bank_rules.h"
#include "bootcfg/bank_state.h"
#include "bootcfg/partition_table.h"
#include "bootcfg/trial_boot.h"
#include "env/env_store.h"
#include "package/proven_package.h"
#include "update/stream_update.h"
#include "support/streamed_update.h"
#include "support/case_table.h"
#include "update_fixture.h"

namespace upfw::test {
namespace {

using upfw::sim::Tear;

constexpr std::uint32_t kKernelVersion = 0x49010005;
constexpr std::uint32_t kFsVersion = 0x49090013;
constexpr std::uint32_t kLogoNewVersion = 0x49010003;
constexpr std::uint32_t kBootLoaderVersion = 0x4901000A;
// The images an earlier update left in bank 2.
constexpr std::uint32_t kPreviousKernelVersion = 0x49010003;
constexpr std::uint32_t kPreviousFsVersion = 0x49090011;
// The update's first flash operations: the save that marks bank 2 not
// bootable, erase and 32 pages for each environment copy.
constexpr int kMarkSaveOperations = 2 * (1 + 32);

struct Record {
    std::uint32_t version = 0;
    std::uint32_t size = 0;
};

// The version and size of a stored record, or zeros when absent.
Record parse_record(const char* text) {
    Record r;
    if (text == nullptr) return r;
    unsigned version = 0;
    unsigned size = 0;
    if (std::sscanf(text, "name:%*s ver:0x%x size:%u", &version, &size) == 2) {
        r.version = version;
        r.size = size;
    }
    return r;
}

// The digit after `marker`, or 0.
char bank_digit(const char* text, const char* marker) {
    if (text == nullptr) return 0;
    const char* found = std::strstr(text, marker);
    return found ? found[std::strlen(marker)] : 0;
}

struct KeyCase {
    const char* title;
    bool with_key;
    const char* floor_with_new_bank;  // the rollback floor once bank 2 boots
    bool trial = false;               // trial boot on: upfw_trial_starts=3
    bool streamed = false;            // the package from a stream (update -u -)
};

constexpr const char* kFloorVar = "upfw_rollback";
constexpr const char* kOldFloor = "3";

class PowerCutTest : public UpdateTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    const std::vector<std::uint8_t> kernel = pattern(3 * kPage + 100, 60);
    const std::vector<std::uint8_t> fs = pattern(5 * kPage, 61);
    const std::vector<std::uint8_t> jpg = pattern(2 * kPage, 62);
    const std::vector<std::uint8_t> bld = pattern(5000, 63);
    const std::vector<std::uint8_t> previous_kernel = pattern(2 * kPage + 9, 64);
    const std::vector<std::uint8_t> previous_fs = pattern(3 * kPage, 65);

    void prepare(bool with_boot_loader) {
        EnvVars vars = standard_env();
        vars.emplace_back("ker2", record_text("ker2", kPreviousKernelVersion,
                                              static_cast<std::uint32_t>(previous_kernel.size()), kOldDate));
        vars.emplace_back("fs2", record_text("fs2", kPreviousFsVersion, static_cast<std::uint32_t>(previous_fs.size()),
                                             kOldDate));
        sim.program(kKer2, 0, padded(previous_kernel));
        sim.program(kFs2, 0, padded(previous_fs));
        vars.emplace_back(kFloorVar, kOldFloor);
        if (GetParam().trial) vars.emplace_back("upfw_trial_starts", "3");
        install_device(vars);
        Slots slots;
        if (with_boot_loader) slots[0] = SlotImage{bld, kBootLoaderVersion};
        slots[1] = SlotImage{kernel, kKernelVersion};
        slots[2] = SlotImage{fs, kFsVersion, 1};
        slots[4] = SlotImage{jpg, kLogoNewVersion, 1};
        const Package package = make_package(slots);
        lay_package(package);
        package_bytes = package.bytes;
        if (GetParam().with_key) {
            sim.make_dir(kKeyDir);
            sim.write_file(std::string(kKeyDir) + "/a.pub", key_.pub_file());
        }
        // Without a key the signature (and its index) is ignored.
        sim.write_file(kSigPath, sign_file(key_, package.bytes, "timestamp:1767323045\trollback:4").text());
        for (int mtd = 0; mtd <= 9; ++mtd) {
            auto bytes = sim.flash(mtd);
            factory[mtd].assign(bytes.begin(), bytes.end());
        }
    }

    // Back to the device as it was before the update, powered.
    void restore() {
        env_deinit();
        sim.power_on();
        for (const auto& [mtd, bytes] : factory) sim.program(mtd, 0, bytes);
        sim.clear_commands();
        load_env();
    }

    // The update, from the package file or, streamed, from a socket fed by
    // another thread. A cut stops the update's reads of the socket; the
    // sender then sees it closed.
    int run_update() {
        if (!GetParam().streamed) return UPFW_run_update(kPackagePath);
        return update_from_bytes(package_bytes, kSigPath);
    }

    // Flash-modifying operations of the whole update, uncut.
    int count_operations() {
        restore();
        const int before = sim.flash_ops();
        int result = -100;
        capture([&] { result = run_update(); });
        EXPECT_EQ(result, 0);
        return sim.flash_ops() - before;
    }

    // Runs the update with the power cut at operation `n`, reboots, and
    // returns the bank both boot texts name (0 when they disagree or the
    // environment does not load).
    int cut_and_reboot(int n, Tear tear) {
        restore();
        sim.cut_power_after(n, tear);
        capture([&] { (void)run_update(); });
        EXPECT_FALSE(sim.powered()) << "cut " << n << " never happened";
        env_deinit();
        sim.power_on();
        if (env_init() != 0) return 0;
        const char fs_digit = bank_digit(hs_getenv("bootargs"), "=fs");
        const char ker_digit = bank_digit(hs_getenv("bootcmd"), "ker");
        if (fs_digit != ker_digit || (fs_digit != '1' && fs_digit != '2')) return 0;
        return fs_digit - '0';
    }

    // The bank's records and its flash agree, image by image.
    ::testing::AssertionResult bank_is_consistent(int bank) {
        const bool old_bank = bank == 1;
        const int ker_mtd = old_bank ? kKer1 : kKer2;
        const int fs_mtd = old_bank ? kFs1 : kFs2;
        const Record ker = parse_record(hs_getenv(old_bank ? "ker1" : "ker2"));
        const Record rootfs = parse_record(hs_getenv(old_bank ? "fs1" : "fs2"));
        const auto& want_ker = old_bank ? old_kernel : kernel;
        const auto& want_fs = old_bank ? old_fs : fs;
        if (ker.version != (old_bank ? kOldKernelVersion : kKernelVersion) || ker.size != want_ker.size()) {
            return ::testing::AssertionFailure() << "kernel record of bank " << bank << " is not its image's";
        }
        if (rootfs.version != (old_bank ? kOldFsVersion : kFsVersion) || rootfs.size != want_fs.size()) {
            return ::testing::AssertionFailure() << "file system record of bank " << bank << " is not its image's";
        }
        if (reference_crc32(sim.flash_copy(ker_mtd, 0, ker.size)) != reference_crc32(want_ker)) {
            return ::testing::AssertionFailure() << "kernel of bank " << bank << " differs from its record";
        }
        if (reference_crc32(sim.flash_copy(fs_mtd, 0, rootfs.size)) != reference_crc32(want_fs)) {
            return ::testing::AssertionFailure() << "file system of bank " << bank << " differs from its record";
        }
        return ::testing::AssertionSuccess();
    }

    // The image a record of this test's versions describes.
    const std::vector<std::uint8_t>* image_of(std::uint32_t version) const {
        switch (version) {
        case kOldKernelVersion: return &old_kernel;
        case kOldFsVersion: return &old_fs;
        case kPreviousKernelVersion: return &previous_kernel;
        case kPreviousFsVersion: return &previous_fs;
        case kKernelVersion: return &kernel;
        case kFsVersion: return &fs;
        default: return nullptr;
        }
    }

    // Every bank whose records say bootable holds, byte for byte, the images
    // its records describe; `named`, the bank the boot texts name, is one.
    // Counts bank 2's state in `bank2_states`.
    ::testing::AssertionResult bootable_banks_hold_their_images(int named, std::map<std::string, int>& bank2_states) {
        PartitionTable table{};
        if (get_env_mtd_table(&table) != 0) return ::testing::AssertionFailure() << "no partition table";
        if (!bank_is_bootable(table, named)) {
            return ::testing::AssertionFailure() << "the boot texts name bank " << named << ", which is not bootable";
        }
        for (int bank : {1, 2}) {
            if (!bank_is_bootable(table, bank)) {
                if (bank == 2) ++bank2_states["not bootable"];
                continue;
            }
            for (BankImage kind : {BankImage::Kernel, BankImage::Filesys}) {
                const std::size_t part = bank_partition(kind, bank);
                const PartitionRecord& record = table.records[part];
                const auto* image = image_of(record.version);
                if (image == nullptr || image->size() != record.size) {
                    return ::testing::AssertionFailure() << g_part_str[part] << "'s record describes no image written";
                }
                const int mtd = static_cast<int>(part);  // the standard layout numbers mtdN as the partitions
                if (sim.flash_copy(mtd, 0, record.size) != *image) {
                    return ::testing::AssertionFailure() << g_part_str[part] << " differs from its record";
                }
            }
            if (bank == 2) {
                ++bank2_states[table.records[kPartKer2].version == kKernelVersion ? "bootable, new" : "bootable, previous"];
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The floor goes with the bank: the old one with bank 1, the raised one
    // with bank 2.
    ::testing::AssertionResult floor_goes_with(int bank) {
        const char* value = hs_getenv(kFloorVar);
        const std::string want = bank == 1 ? kOldFloor : GetParam().floor_with_new_bank;
        if (value == nullptr || want != value) {
            return ::testing::AssertionFailure() << "bank " << bank << " boots with rollback floor "
                                                 << (value ? value : "(none)") << ", not " << want;
        }
        return ::testing::AssertionSuccess();
    }

    // A trial is absent or complete; with trial boot on, bank 2 boots on
    // trial with bank 1's texts to fall back to, bank 1 with none.
    ::testing::AssertionResult trial_goes_with(int bank) {
        const TrialState trial = trial_state(process_env());
        if (trial.present && !trial.complete) return ::testing::AssertionFailure() << "an incomplete trial";
        const bool want = GetParam().trial && bank == 2;
        if (trial.present != want) {
            return ::testing::AssertionFailure() << "bank " << bank << " boots " << (trial.present ? "with" : "without")
                                                 << " a trial";
        }
        if (want && (trial.bank != 2 || trial.starts_left != 3 || trial.fallback_bank != 1 ||
                     std::string(hs_getenv("upfw_fallback_bootargs")) != kBootargsFs1 ||
                     std::string(hs_getenv("upfw_fallback_bootcmd")) != kBootcmdKer1)) {
            return ::testing::AssertionFailure() << "the trial is not bank 2's with bank 1's texts";
        }
        return ::testing::AssertionSuccess();
    }

    void SetUp() override {
        if (GetParam().streamed && std::getenv("UPFW_TEST_NO_THREADS") != nullptr) {
            GTEST_SKIP() << "no second thread under this emulator";
        }
    }

    const TestKey key_ = TestKey::make(1, 0xA1);
    std::map<int, std::vector<std::uint8_t>> factory;
    std::vector<std::uint8_t> package_bytes;
};

TEST_P(PowerCutTest, EveryCutLeavesABootableConsistentBank) {
    prepare(false);
    const int operations = count_operations();
    ASSERT_GT(operations, 0);
    std::map<int, int> booted;  // bank -> cut runs
    std::map<std::string, int> bank2_states, mark_save_states;
    for (Tear tear : {Tear::None, Tear::Partial, Tear::Skipped}) {
        for (int n = 1; n <= operations; ++n) {
            SCOPED_TRACE(::testing::Message() << "cut at operation " << n << " tear " << static_cast<int>(tear));
            const int bank = cut_and_reboot(n, tear);
            ASSERT_NE(bank, 0) << "the boot texts do not name one bank";
            EXPECT_TRUE(bank_is_consistent(bank));
            EXPECT_TRUE(bootable_banks_hold_their_images(bank, n <= kMarkSaveOperations ? mark_save_states : bank2_states));
            // Until the mark is on flash nothing of bank 2 is erased.
            if (n <= kMarkSaveOperations) {
                EXPECT_EQ(sim.flash_copy(kKer2, 0, 0x100000), factory.at(kKer2));
                EXPECT_EQ(sim.flash_copy(kFs2, 0, 0x200000), factory.at(kFs2));
            }
            EXPECT_TRUE(floor_goes_with(bank));
            EXPECT_TRUE(trial_goes_with(bank));
            // The running bank is never written by an update.
            EXPECT_EQ(sim.flash_copy(kKer1, 0, 0x100000), factory.at(kKer1));
            EXPECT_EQ(sim.flash_copy(kFs1, 0, 0x200000), factory.at(kFs1));
            ++booted[bank];
        }
    }
    // Only the very last save switches the bank.
    EXPECT_GT(booted[1], 0);
    EXPECT_GT(booted[2], 0);
    // A cut during the mark's save leaves bank 2 as it was or marked, never a mix.
    EXPECT_GT(mark_save_states["bootable, previous"], 0);
    EXPECT_GT(mark_save_states["not bootable"], 0);
    EXPECT_EQ(mark_save_states["bootable, new"], 0);
    EXPECT_EQ(bank2_states["bootable, previous"], 0);
    std::printf("power cut points of a kernel, file system and logo update (%s): %d (x3 tears); "
                "boots bank 1 after %d runs, bank 2 after %d; during the not-bootable mark (%d operations) "
                "bank 2 stays bootable with its previous images after %d, is marked after %d; after the mark "
                "bank 2 is not bootable after %d, bootable with the new images after %d\n",
                GetParam().title, operations, booted[1], booted[2], kMarkSaveOperations,
                mark_save_states["bootable, previous"], mark_save_states["not bootable"], bank2_states["not bootable"],
                bank2_states["bootable, new"]);
}

// The boot loader has a single copy: a cut while it is erased or written
// leaves it damaged, which this design does not protect against. What the
// cuts leave is recorded here; the banks and the environment stay sound.
TEST_P(PowerCutTest, CutsWhileTheBootLoaderIsWrittenLeaveOnlyTheBootLoaderDamaged) {
    prepare(true);
    const int operations = count_operations();
    std::map<std::string, int> uboot_states, bank2_states;
    int damaged_last_cut = 0;
    std::set<int> damaging_cuts;
    for (Tear tear : {Tear::None, Tear::Partial, Tear::Skipped}) {
        for (int n = 1; n <= operations; ++n) {
            SCOPED_TRACE(::testing::Message() << "cut at operation " << n << " tear " << static_cast<int>(tear));
            const int bank = cut_and_reboot(n, tear);
            ASSERT_NE(bank, 0);
            EXPECT_TRUE(bank_is_consistent(bank));
            EXPECT_TRUE(bootable_banks_hold_their_images(bank, bank2_states));
            EXPECT_TRUE(floor_goes_with(bank));
            EXPECT_TRUE(trial_goes_with(bank));
            const auto uboot = sim.flash_copy(kUboot, 0, static_cast<std::uint32_t>(bld.size()));
            const auto old = sim.flash_copy(kUboot, 0, static_cast<std::uint32_t>(old_uboot.size()));
            std::string state;
            if (uboot == bld) {
                state = "new";
            } else if (old == old_uboot) {
                state = "old";
            } else {
                state = "damaged";
                damaged_last_cut = std::max(damaged_last_cut, n);
                damaging_cuts.insert(n);
            }
            ++uboot_states[state];
        }
    }
    // The boot loader image takes one erase block and one chunk: only those
    // two operations can damage it; from a file they come right after the
    // mark's save (from a stream, once the whole package is proven).
    EXPECT_LE(damaging_cuts.size(), 2u);
    if (!GetParam().streamed) {
        EXPECT_LE(damaged_last_cut, kMarkSaveOperations + 2);
    }
    std::printf("power cut points of an update with boot loader (%s): %d (x3 tears); boot loader old after %d "
                "runs, new after %d, damaged after %d\n",
                GetParam().title, operations, uboot_states["old"], uboot_states["new"], uboot_states["damaged"]);
}

const KeyCase kKeyCases[] = {
    {.title = "no_key", .with_key = false, .floor_with_new_bank = kOldFloor},
    {.title = "signed_with_key", .with_key = true, .floor_with_new_bank = "4"},
    {.title = "no_key_trial", .with_key = false, .floor_with_new_bank = kOldFloor, .trial = true},
    {.title = "signed_with_key_trial", .with_key = true, .floor_with_new_bank = "4", .trial = true},
    {.title = "streamed", .with_key = false, .floor_with_new_bank = kOldFloor, .trial = false, .streamed = true},
    {.title = "streamed_signed_with_key_trial",
     .with_key = true,
     .floor_with_new_bank = "4",
     .trial = true,
     .streamed = true},
};
INSTANTIATE_TEST_SUITE_P(Keys, PowerCutTest, ::testing::ValuesIn(kKeyCases), ByTitle{});

}  // namespace
}  // namespace upfw::test
