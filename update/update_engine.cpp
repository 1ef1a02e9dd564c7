#include "update/update_engine.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootcfg/bank_rules.h"
#include "bootcfg/bank_state.h"
#include "bootcfg/partition_table.h"
#include "bootcfg/rollback_floor.h"
#include "bootcfg/running_bank.h"
#include "bootcfg/trial_boot.h"
#include "common/report.h"
#include "common/version.h"
#include "chip/model_query.h"
#include "platform/platform.h"
#include "env/env_store.h"
#include "package/package_header.h"
#include "package/package_policy.h"
#include "package/proven_package.h"
#include "package/rollback_index.h"
#include "update/nand_writer.h"
#include "update/spi_writer.h"
#include "update/target_listing.h"
#include "update/update_plan.h"

namespace upfw {
namespace {

void rewrite_bootargs_mem(std::span<char> bootargs, std::string_view megabytes) {
    if (bootargs.empty()) return;
    bootargs.back() = '\0';
    char* text = bootargs.data();
    if (char* mem = std::strstr(text, "mem=1024M")) megabytes.copy(mem + 4, 4);
    if (std::strstr(text, "vmalloc") != nullptr) return;
    constexpr std::string_view kVmalloc = " vmalloc=1024M";
    const std::size_t length = std::strlen(text);
    if (length + kVmalloc.size() >= bootargs.size()) return;
    kVmalloc.copy(text + length, kVmalloc.size());
    text[length + kVmalloc.size()] = '\0';
}

bool bank_slot(std::size_t slot) { return slot == kKerSlot || slot == kFsSlot; }

// Writes the chosen targets in slot order. The result code of the update,
// 0 when every write succeeded.
// Each image's bytes reach flash only through a check against the chunk
// digests the proof pass recorded.
// Just before the first erase of the new bank's own partitions (its kernel,
// written after the boot loader), one save marks that bank not bootable; a
// boot loader whose write fails therefore leaves the bank's records intact.
int write_targets(int package, const UpdatePlan& plan, EnvStore& env) {
    const PackageProofs& proofs = plan.proofs;
    bool marked = false;
    for (std::size_t slot = 0; slot < plan.targets.size(); ++slot) {
        const UpdateTarget& target = plan.targets[slot];
        if (target.selected != 1) continue;
        print_target(target);
        if (bank_slot(slot) && !marked) {
            if (mark_bank_not_bootable(env, plan.new_bank) != 0) return RESULT_PTB_FAILED;
            marked = true;
        }

        (void)clean_memory_and_sync();
        // An image that changed since the signature was checked fails as the
        // signature does; otherwise each image has its own failure code.
        const int written = slot == kBldSlot || slot == kBld2Slot
                                ? spi_flash_write_image(package, target, proofs[slot])
                                : nand_flash_write_image(package, 0, target, proofs[slot], slot == kJpgSlot);
        if (written == RESULT_SIGNATURE_INVALID) return written;
        if (written != 0) return write_failure_result(slot);
        (void)clean_memory_and_sync();
    }
    return RESULT_SUCCESS;
}

}  // namespace

int check_is_4420_5520_7730() { return model_line_names({"QVR4420", "QVR5520", "QVR7730"}) ? 1 : 0; }

void rewrite_bootargs_mem_1224(std::span<char> bootargs) { rewrite_bootargs_mem(bootargs, "1224"); }
void rewrite_bootargs_mem_2048(std::span<char> bootargs) { rewrite_bootargs_mem(bootargs, "2048"); }

}  // namespace upfw

extern "C" UPFW_API int UPFW_run_update(const char* path) {
    const upfw::ProvenPackage package(path, upfw::ProofRequest{.images = true, .signature = true});
    return upfw::update_from_package(package);
}

int upfw::update_from_package(const ProvenPackage& package) {
    if (package.report_header() != 0) {
        say_err("image_get_header_info faild!\n");
        return RESULT_FAILED;
    }
    if (const int refused = package.check_signature(); refused != 0) return refused;

    const UpdatePlan plan = plan_update(package);
    if (plan.refusal == PlanRefusal::RunningBank) (void)update_target_refused(other_bank(plan.current_bank));
    if (plan.refusal == PlanRefusal::BankNotBootable && sys::isatty(2) == 1) {
        say_err("%s\n", plan.not_bootable.c_str());
    }
    if (plan.refusal == PlanRefusal::UnconfirmedTrial && sys::isatty(2) == 1) {
        say_err("%s\n", plan.unconfirmed_trial.c_str());
    }
    if (plan.refusal != PlanRefusal::None) return plan_result(plan);

    EnvStore& env = process_env();
    (void)store_boot_loader_record(env);  // an update does not fail for want of it
    if (const int result = write_targets(package.fd(), plan, env); result != RESULT_SUCCESS) return result;

    // One save switches both texts, so no boot ever sees them name
    // different banks; a raised rollback floor joins that save.
    const std::optional<std::uint32_t> floor = rollback_floor_after_update(package.signature());
    const std::string floor_text = floor ? std::to_string(*floor) : std::string();
    std::vector<EnvSetting> extra;
    if (floor) extra.push_back({kRollbackFloorVar, floor_text});
    // With trial boot on, the new bank goes on trial in this same save.
    const TrialChanges trial = trial_for_update(env, plan.new_bank);
    for (const EnvSetting& setting : trial.settings()) extra.push_back(setting);
    if (activate_bank(env, plan.table, extra) < 0) {
        say_err("set_env_cmdline faild!\n");
        return RESULT_PTB_FAILED;
    }
    return RESULT_SUCCESS;
}
