// The signature policy on a device with a key provisioned: the input is the
// package's ".minisig"; the package, signed by the key, stays the same.
// Each input runs the extraction of the updater command and the update.
// Invariants: a signature file whose signed lines (the signature, the
// trusted comment and its signature) differ in any byte from the valid
// file's is refused by both, and nothing is written or extracted: no flash
// operation, no command run, no file made, the package unchanged. The valid
// file itself is accepted by both.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "package/minisign_format.h"
#include "package/trusted_keys.h"
#include "signed_package.h"
#include "upfw.h"

namespace {

using upfw::fuzz::check;

constexpr const char* kPackage = "/dev/shm/updateFM.bin";
constexpr const char* kSignature = "/dev/shm/updateFM.bin.minisig";
constexpr int kLastMtd = 9;

const upfw::fuzz::Vars kEnv = {
    {"bootargs", "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs"},
    {"bootcmd", "nand read 0x82000000 ker1 0x400000; bootm 0x82000000"},
    {"bootState", "None"},
    {"uboot", "name:uboot\tver:0x49010009\tsize:65536\tdate:0x07e70101 "},
    {"logo", "name:logo\tver:0x49010001\tsize:2048\tdate:0x07e70101 "},
};

struct Baseline {
    upfw::fuzz::SignedPackage signed_package;
    std::array<std::vector<std::uint8_t>, kLastMtd + 1> flash;
};

Baseline& baseline() {
    static Baseline b;
    return b;
}

// Lines 2 to 4, the ones the signature covers or that are signatures.
bool signed_lines_intact(std::string_view text) {
    const std::vector<std::string_view> got = upfw::split_lines(text);
    const std::vector<std::string_view> valid = upfw::split_lines(baseline().signed_package.signature);
    return got.size() >= 4 && got[1] == valid[1] && got[2] == valid[2] && got[3] == valid[3];
}

void restore_device() {
    upfw::sim::SimDevice& sim = upfw::fuzz::device();
    for (int mtd = 0; mtd <= kLastMtd; ++mtd) sim.program(mtd, 0, baseline().flash[static_cast<std::size_t>(mtd)]);
    for (const char* out : out_upfw_name) sim.remove(out);
    upfw::fuzz::load_env(kEnv);
    sim.clear_commands();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upfw::sim::SimDevice& sim = upfw::fuzz::device();
    sim.make_dir("/mnt/nand");
    sim.make_dir("/dev/shm");
    sim.set_model_line("QVR5016 test device");
    Baseline& b = baseline();
    b.signed_package = upfw::fuzz::make_signed_package(kPackage);
    check(!b.signed_package.package.empty(), "the package builds");
    const std::string key_dir(upfw::default_key_dir());
    sim.make_dir(key_dir);
    sim.write_file(key_dir + "/a.pub", b.signed_package.public_key);

    upfw::fuzz::load_env(kEnv);
    for (int mtd = 0; mtd <= kLastMtd; ++mtd) {
        const auto bytes = sim.flash(mtd);
        b.flash[static_cast<std::size_t>(mtd)].assign(bytes.begin(), bytes.end());
    }
    // The valid file is accepted: the harness itself works.
    sim.write_file(kSignature, b.signed_package.signature);
    check(UPFW_analysis_img(kPackage, 0) == 0, "the valid signature lets the command be extracted");
    check(UPFW_run_update(kPackage) == RESULT_SUCCESS, "the valid signature lets the update run");
    restore_device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    upfw::sim::SimDevice& sim = upfw::fuzz::device();
    const upfw::fuzz::SignedPackage& valid = baseline().signed_package;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sim.write_file(kSignature, text);
    const int ops = sim.flash_ops();

    const int extracted = UPFW_analysis_img(kPackage, 0);
    const int updated = UPFW_run_update(kPackage);

    if (!signed_lines_intact(text)) {
        check(extracted == RESULT_SIGNATURE_INVALID, "a changed signature refuses the extraction");
        check(updated == RESULT_SIGNATURE_INVALID, "a changed signature refuses the update");
        check(sim.flash_ops() == ops, "a refused signature writes no flash");
        check(sim.commands().empty(), "a refused signature runs no command");
        for (const char* out : out_upfw_name) check(!sim.exists(out), "a refused signature extracts nothing");
        check(sim.read_file(kPackage) == valid.package, "the package stays as it is");
        for (int mtd = 0; mtd <= kLastMtd; ++mtd) {
            const auto bytes = sim.flash(mtd);
            const auto& before = baseline().flash[static_cast<std::size_t>(mtd)];
            check(std::equal(bytes.begin(), bytes.end(), before.begin(), before.end()),
                  "a refused signature leaves the flash as it was");
        }
        return 0;
    }
    if (text == valid.signature) {
        check(extracted == 0 && updated == RESULT_SUCCESS, "the valid signature is accepted");
    }
    if (extracted == 0) check(sim.read_file(out_upfw_name[3]) == valid.cmd, "an accepted extraction holds the command");
    if (updated == RESULT_SUCCESS || sim.flash_ops() != ops || !sim.commands().empty()) restore_device();
    for (const char* out : out_upfw_name) sim.remove(out);
    return 0;
}
