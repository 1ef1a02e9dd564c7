// -u and --test build one plan: every refusal of the plan gives --test its
// exit status 1 and -u its result code, with nothing erased, programmed or
// stored by -u (no flash byte changed, no note left for the application).
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/case_table.h"
#include "support/signing_cases.h"

namespace upfw::test {
namespace {

// NoFilesysImage and KernelTooLarge change the images before the package is built; the others
// change the keys, the package bytes, the environment or the kernel command line after it.
enum class Damage {
    BadSignature,      // keys provisioned, no signature file
    Incompatible,      // no boot loader record: platform mismatch
    BadImageCrc,
    NoProcMtd,
    NetworkRoot,       // bootargs name no file-system bank
    ThirdFsBank,
    NoKernelBank,
    ThirdKernelBank,
    RunningBank,       // the kernel runs from bank 2, which -u would write
    MixedMarkedOne,    // bootargs on fs1, bootcmd on ker2, bank 1 marked
    MixedErasedOne,    // the same with ker1 erased
    MixedMarkedTwo,    // bootargs on fs2, bootcmd on ker1, bank 2 marked
    NoFilesysImage,
    KernelTooLarge,
    UnconfirmedTrial,  // bank 2 on trial, bank 1 its fallback: the bank -u would write
};

// exit_status is the result code modulo 256 for the two rows that exit with it: -15 gives 241 and
// -14 gives 242. Every other refusal exits 0 and shows its code only in the log.
struct AgreementRow {
    const char* title;
    Damage damage;
    int result;       // -u's result code (in the log)
    int exit_status;  // -u's exit status
};

class PlanAgreementTest : public CliTest, public ::testing::WithParamInterface<AgreementRow> {
protected:
    PlanAgreementTest() { write_env(kBank1Env); }

    // Seven image slots: index 1 is checked against partition 4's size, index 2 is the one
    // NoFilesysImage empties, and the last slot is empty in every row.
    std::array<std::vector<std::uint8_t>, 7> images{pattern(3000, 1), pattern(5000, 2), pattern(9000, 3),
                                                    pattern(100, 4),  pattern(1000, 5), pattern(3000, 6),
                                                    {}};

    // Replaces bootargs and/or bootcmd of the bank 1 environment when the argument is non-null,
    // appends more, and rewrites the whole environment.
    void set_texts(const char* bootargs, const char* bootcmd, const EnvVars& more = {}) {
        EnvVars vars = kBank1Env;
        for (auto& [name, value] : vars) {
            if (name == "bootargs" && bootargs != nullptr) value = bootargs;
            if (name == "bootcmd" && bootcmd != nullptr) value = bootcmd;
        }
        vars.insert(vars.end(), more.begin(), more.end());
        write_env(vars);
    }

    void damage(Damage d) {
        // A record with zero version, size and date is the marking the Mixed rows put on a kernel
        // bank.
        static const std::string kMarkKer1 = "name:ker1\tver:0x00000000\tsize:0\tdate:0x00000000 ";
        static const std::string kMarkKer2 = "name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 ";
        static const char* kOnFs2 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs";
        static const char* kOnKer2 = "nand read 0x82000000 ker2 0x400000; bootm 0x82000000";
        if (d == Damage::NoFilesysImage) images[2].clear();
        // One byte larger than partition 4, so the kernel cannot fit (result -8).
        if (d == Damage::KernelTooLarge) images[1] = pattern(sim.geometry(4).size + 1, 7);
        // The package is built after the image changes so it holds them, and before the switch,
        // whose byte flip edits the built file.
        build_package_of(images);
        switch (d) {
        case Damage::BadSignature: keys.provision(sim); break;
        case Damage::Incompatible: write_env({kBank1Env[0], kBank1Env[1]}); break;
        case Damage::BadImageCrc: {
            auto bytes = *sim.read_file(kPackage);
            // Flips bit 0x40 of the byte at offset 5065 (2048 + 3000 + 17), where 3000 is
            // images[0]'s length; the row expects result -2.
            bytes[2048 + 3000 + 17] ^= 0x40;
            sim.write_file(kPackage, bytes);
            break;
        }
        // The fault is armed before each of the two runs in the test body.
        case Damage::NoProcMtd: break;  // per run, below
        case Damage::NetworkRoot: set_texts("console=ttyAMA0 root=/dev/nfs nfsroot=10.0.0.1:/srv/nvr", nullptr); break;
        case Damage::ThirdFsBank: set_texts("console=ttyAMA0 ubi.mtd=fs3 root=ubi0:rootfs", nullptr); break;
        case Damage::NoKernelBank: set_texts(nullptr, "bootm 0x82000000"); break;
        case Damage::ThirdKernelBank: set_texts(nullptr, "nand read 0x82000000 ker3 0x400000"); break;
        case Damage::RunningBank: sim.set_kernel_cmdline("console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw"); break;
        case Damage::MixedMarkedOne: set_texts(nullptr, kOnKer2, {{"ker1", kMarkKer1}}); break;
        case Damage::MixedErasedOne:
            set_texts(nullptr, kOnKer2);
            // 2048 bytes of 0xFF at the start of partition 3 make ker1 read as erased rather than
            // marked.
            sim.program(3, 0, std::vector<std::uint8_t>(2048, 0xFF));
            break;
        case Damage::MixedMarkedTwo:
            set_texts(kOnFs2, "nand read 0x82000000 ker1 0x400000; bootm 0x82000000", {{"ker2", kMarkKer2}});
            // The running kernel's command line names fs2 too, matching the new bootargs.
            sim.set_kernel_cmdline(std::string(kOnFs2));
            break;
        case Damage::UnconfirmedTrial: {
            std::string args, cmd;
            // The fallback texts are bank 1's unchanged bootargs and bootcmd.
            for (const auto& [name, value] : kBank1Env) {
                if (name == "bootargs") args = value;
                if (name == "bootcmd") cmd = value;
            }
            set_texts(kOnFs2, kOnKer2,
                      {{"upfw_trial_starts", "3"}, {"upfw_trial", "2"}, {"upfw_trial_left", "2"},
                       {"upfw_fallback_bootargs", args}, {"upfw_fallback_bootcmd", cmd}});
            break;
        }
        case Damage::NoFilesysImage:
        case Damage::KernelTooLarge: break;
        }
    }

    // Snapshots partitions 0 to 9 whole, so a change anywhere, not only in the environment, fails
    // the test.
    std::vector<std::vector<std::uint8_t>> all_flash() {
        std::vector<std::vector<std::uint8_t>> flash;
        for (int mtd = 0; mtd <= 9; ++mtd) flash.push_back(sim.flash_copy(mtd, 0, sim.geometry(mtd).size));
        return flash;
    }

    SigningKeys keys;
};

// The same damaged state goes through --test and then -u. --test must exit 1, print nothing but
// the floor line before its refusal, and leave no log.
TEST_P(PlanAgreementTest, TestAndUpdateRefuseAlikeAndUpdateChangesNothing) {
    const AgreementRow& row = GetParam();
    damage(row.damage);
    const auto before = all_flash();

    // The partition list cannot be opened (the first open of each run).
    const auto faults = [&] {
        if (row.damage == Damage::NoProcMtd) sim.fail_nth(sim::Op::Open, 1, EMFILE, "/proc/mtd");
    };
    faults();
    const ChildResult test = run_update({"--test", kPackage});
    EXPECT_EQ(test.status, 1) << test.err;
    // With keys, --test says the floor first.
    EXPECT_EQ(test.out, row.damage == Damage::BadSignature ? "rollback floor: 0\n" : "");
    // The refusal line starts with "update:", the package path and a colon; the rest of the
    // message is not compared.
    EXPECT_TRUE(test.err.starts_with(std::string("update: ") + kPackage + ": ")) << test.err;
    EXPECT_EQ(log_text(), "<no log>");

    faults();
    const ChildResult update = run_update({"-u", kPackage});
    EXPECT_EQ(update.status, row.exit_status) << update.err;
    // The log's first line is the result code, for example -4 for the bank rows.
    EXPECT_TRUE(log_text().starts_with(std::to_string(row.result) + "\n")) << log_text();
    EXPECT_TRUE(all_flash() == before) << "-u changed the flash";
    EXPECT_FALSE(sim.exists("/mnt/nand/updb.cfg"));
    EXPECT_EQ(sim.reboots(), 0);
}

// -4 covers the partition-list and bank rows from NoProcMtd to UnconfirmedTrial, -2 the bad CRC,
// -9 the missing file system image and -8 the oversized kernel.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PlanAgreementTest,
    ::testing::Values(AgreementRow{"BadSignature", Damage::BadSignature, -15, 241},
                      AgreementRow{"Incompatible", Damage::Incompatible, -14, 242},
                      AgreementRow{"BadImageCrc", Damage::BadImageCrc, -2, 0},
                      AgreementRow{"NoProcMtd", Damage::NoProcMtd, -4, 0},
                      AgreementRow{"NetworkRoot", Damage::NetworkRoot, -4, 0},
                      AgreementRow{"ThirdFsBank", Damage::ThirdFsBank, -4, 0},
                      AgreementRow{"NoKernelBank", Damage::NoKernelBank, -4, 0},
                      AgreementRow{"ThirdKernelBank", Damage::ThirdKernelBank, -4, 0},
                      AgreementRow{"RunningBank", Damage::RunningBank, -4, 0},
                      AgreementRow{"MixedMarkedOne", Damage::MixedMarkedOne, -4, 0},
                      AgreementRow{"MixedErasedOne", Damage::MixedErasedOne, -4, 0},
                      AgreementRow{"MixedMarkedTwo", Damage::MixedMarkedTwo, -4, 0},
                      AgreementRow{"NoFilesysImage", Damage::NoFilesysImage, -9, 0},
                      AgreementRow{"KernelTooLarge", Damage::KernelTooLarge, -8, 0},
                      AgreementRow{"UnconfirmedTrial", Damage::UnconfirmedTrial, -4, 0}),
    ByTitle{});

}  // namespace
}  // namespace upfw::test
