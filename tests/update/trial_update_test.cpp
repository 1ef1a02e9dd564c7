// Trial boot and the update: off, the environment after an update is
// today's byte for byte; on, the new bank goes on trial in the save that
// switches the boot texts; during a trial the update is refused before
// anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootcfg/trial_boot.h"
#include "env/env_store.h"
#include "support/boot_loader_trial.h"
#include "support/capture.h"
#include "update_fixture.h"

namespace upfw::test {
namespace {

constexpr std::uint32_t kKernelVersion = 0x49010005;
constexpr std::uint32_t kFsVersion = 0x49090013;
const std::string kBootargsFs2 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";
const std::string kBootcmdKer2 = "nand read 0x82000000 ker2 0x300000; bootm 0x82000000";

class TrialUpdateTest : public UpdateTest {
protected:
    const std::vector<std::uint8_t> kernel = pattern(3 * kPage + 100, 80);
    const std::vector<std::uint8_t> fs = pattern(5 * kPage, 81);

    void prepare(const EnvVars& extra) {
        EnvVars vars = standard_env();
        vars.insert(vars.end(), extra.begin(), extra.end());
        install_device(vars);
        Slots slots;
        slots[1] = SlotImage{kernel, kKernelVersion};
        slots[2] = SlotImage{fs, kFsVersion, 1};
        lay_package(make_package(slots));
    }

    // The variables an update from bank 1 leaves, in stored order, with
    // `extra` where the device had it and `trial` after the boot texts.
    EnvVars after_update(const EnvVars& extra, const EnvVars& trial) {
        EnvVars want = standard_env();
        want.erase(want.begin() + 1, want.begin() + 3);  // bootargs and bootcmd move to the end
        want.insert(want.end(), extra.begin(), extra.end());
        want.emplace_back("ker2", record_text("ker2", kKernelVersion, static_cast<std::uint32_t>(kernel.size()), kDate));
        want.emplace_back("fs2", record_text("fs2", kFsVersion, static_cast<std::uint32_t>(fs.size()), kDate));
        want.emplace_back("bootargs", kBootargsFs2);
        want.emplace_back("bootcmd", kBootcmdKer2);
        want.insert(want.end(), trial.begin(), trial.end());
        return want;
    }

    // Both copies hold exactly `want`, the rest of each copy cleared as
    // every save leaves it.
    void expect_environment(const EnvVars& want) {
        for (int copy : {0, 1}) {
            const auto bytes = sim.flash_copy(kEnv, kEnvCopyOffset[copy], kEnvCopySize);
            EXPECT_TRUE(bytes == make_env_image(want, bytes.back())) << "copy " << copy;
            EXPECT_EQ(read_env_copy(copy).vars, want);
        }
    }

    // A restart: the boot loader's step on the environment as it is on
    // flash, then the environment loaded again; the bank the texts name.
    BootLoaderStep restart(int& bank) {
        load_env();
        const BootLoaderStep step = boot_loader_start(process_env());
        load_env();
        const std::string bootcmd = hs_getenv("bootcmd");
        const std::string bootargs = hs_getenv("bootargs");
        bank = bootcmd == kBootcmdKer1 && bootargs == kBootargsFs1 ? 1 : bootcmd == kBootcmdKer2 && bootargs == kBootargsFs2 ? 2 : 0;
        return step;
    }

    EnvVars stored_vars() { return read_env_copy(static_cast<int>(process_env().current())).vars; }

    int update() {
        const int ops = sim.flash_ops();
        int result = -100;
        capture([&] { result = UPFW_run_update(kPackagePath); });
        EXPECT_EQ(result, 0);
        return sim.flash_ops() - ops;
    }
};

TEST_F(TrialUpdateTest, OffTheEnvironmentIsTodays) {
    prepare({});
    update();
    expect_environment(after_update({}, {}));
}

TEST_F(TrialUpdateTest, OnTheNewBankGoesOnTrialInTheSwitchSave) {
    prepare({});
    const int ops_off = update();
    const EnvVars on = {{"upfw_trial_starts", "3"}};
    prepare(on);
    EXPECT_EQ(update(), ops_off) << "no save of its own";
    expect_environment(after_update(on, {{"upfw_trial", "2"},
                                         {"upfw_trial_left", "3"},
                                         {"upfw_fallback_bootargs", kBootargsFs1},
                                         {"upfw_fallback_bootcmd", kBootcmdKer1}}));
}

// A trial stored (complete or not), whether trial boot is on or not: the
// bank the update would write is its fallback.
TEST_F(TrialUpdateTest, DuringATrialNothingIsWritten) {
    const std::vector<EnvVars> trials = {
        {{"upfw_trial_starts", "3"}, {"upfw_trial", "1"}, {"upfw_trial_left", "2"},
         {"upfw_fallback_bootargs", kBootargsFs2}, {"upfw_fallback_bootcmd", kBootcmdKer2}},
        {{"upfw_trial_left", "0"}},
    };
    for (const EnvVars& trial : trials) {
        prepare(trial);
        const auto flash = snapshot_flash();
        const auto env = sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size);
        const int ops = sim.flash_ops();
        int result = -100;
        const Output o = capture([&] { result = UPFW_run_update(kPackagePath); });
        EXPECT_EQ(result, RESULT_PTB_FAILED);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(sim.flash_ops(), ops);
        EXPECT_TRUE(snapshot_flash() == flash);
        EXPECT_TRUE(sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size) == env);
    }
}

// The whole cycle on the simulated device, the boot loader's step applied
// at each restart: a new bank never marked good is started three times, the
// fourth start boots the old bank with no trial left; one marked good stays.
TEST_F(TrialUpdateTest, NeverMarkedGoodFallsBackAfterItsStarts) {
    prepare({{"upfw_trial_starts", "3"}});
    update();
    int bank = 0;
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(restart(bank), BootLoaderStep::Counted);
        EXPECT_EQ(bank, 2);
        EXPECT_EQ(trial_state(process_env()).starts_left, 3 - start);
    }
    EXPECT_EQ(restart(bank), BootLoaderStep::FellBack);
    EXPECT_EQ(bank, 1);
    EXPECT_FALSE(trial_state(process_env()).present);
    EXPECT_EQ(restart(bank), BootLoaderStep::NoTrial);
    EXPECT_EQ(bank, 1);
    // The bank that failed can be written again.
    update();
    EXPECT_EQ(trial_state(process_env()).bank, 2);
}

TEST_F(TrialUpdateTest, MarkedGoodStays) {
    prepare({{"upfw_trial_starts", "3"}});
    update();
    int bank = 0;
    EXPECT_EQ(restart(bank), BootLoaderStep::Counted);
    EXPECT_EQ(mark_good(process_env(), 2), MarkGood::Ended);
    for (int start = 1; start <= 5; ++start) {
        EXPECT_EQ(restart(bank), BootLoaderStep::NoTrial);
        EXPECT_EQ(bank, 2);
    }
    EXPECT_EQ(stored_vars(), after_update({{"upfw_trial_starts", "3"}}, {}));
}

}  // namespace
}  // namespace upfw::test
