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
#include "common/report.h"
#include "common/version.h"
#include "platform/platform.h"
#include "env/env_store.h"
#include "package/package_header.h"
#include "package/package_policy.h"
#include "package/proven_package.h"
#include "bootcfg/run_context.h"
#include "package/package_admission.h"
#include "package/version_check.h"
#include "update/cache_flush.h"
#include "update/image_record.h"
#include "update/nand_writer.h"
#include "update/spi_writer.h"
#include "update/target_listing.h"
#include "update/update_plan.h"
#include "upfw.h"  // defines UPFW_run_update

namespace upfw {
namespace {

// Writes the chosen targets in slot order, each followed by the store of
// its record as the plan decided it. The result code of the update, 0 when
// every write and every store succeeded.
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
        if (is_bank_slot(slot) && !marked) {
            if (mark_bank_not_bootable(env, plan.new_bank) != 0) return RESULT_PTB_FAILED;
            marked = true;
        }

        (void)flush_caches();
        // An image that changed since the signature was checked fails as the
        // signature does; otherwise each image has its own failure code.
        const int written = slot == kBldSlot || slot == kBld2Slot
                                ? spi_flash_write_image(package, target, proofs[slot])
                                : nand_flash_write_image(package, 0, target, proofs[slot], slot == kJpgSlot);
        if (written == RESULT_SIGNATURE_INVALID) return written;
        // The image's record, as the plan decided it, right after its write.
        const bool recorded = written == 0 && store_image_record(env, slot, target, plan.records[slot],
                                                                 plan.record_ver_warnings[slot]) == 0;
        if (!recorded) return write_failure_result(slot);
        (void)flush_caches();
    }
    return RESULT_SUCCESS;
}

}  // namespace

}  // namespace upfw

extern "C" UPFW_API int UPFW_run_update(const char* path) {
    const upfw::ProvenPackage package(path, upfw::ProofRequest{.images = true, .signature = true});
    upfw::DeviceFacts device;  // the model, the partition list and the running bank: once per update
    upfw::RunContext run{upfw::process_env(), device};
    return upfw::update_from_package(package, run);
}

int upfw::update_from_package(const ProvenPackage& package, RunContext& run) {
    if (package.report_header() != 0) {
        say_err("image_get_header_info faild!\n");
        return RESULT_FAILED;
    }
    // The library keeps the contract here: the compatibility policy is
    // UPFW_version_check's, which the application calls first (upfw.h).
    const UpdatePlan plan = plan_update(package, admit_package(package, run, /*compatibility=*/false), run);
    if (const int refused = carry_out_admission(plan.admission, false); refused != 0) return refused;
    return carry_out_plan(package, plan, run.env);
}

int upfw::begin_plan(const UpdatePlan& plan, EnvStore& env) {
    plan.lines.print();
    if (plan.refusal != PlanRefusal::None) return plan.result;
    if (plan.leave_marker) leave_update_marker();

    if (plan.boot_loader_record) {
        PartitionRecord record = *plan.boot_loader_record;
        (void)store_partition_record(env, kPartUboot, record);  // an update does not fail for want of it
    }
    return RESULT_SUCCESS;
}

int upfw::activate_new_bank(const UpdatePlan& plan, EnvStore& env, std::optional<std::uint32_t> floor,
                            std::span<const EnvSetting> records) {
    // One save switches both texts, so no boot ever sees them name
    // different banks; a raised rollback floor joins that save.
    const std::string floor_text = floor ? std::to_string(*floor) : std::string();
    std::vector<EnvSetting> extra(records.begin(), records.end());
    if (floor) extra.push_back({kRollbackFloorVar, floor_text});
    // With trial boot on, the new bank goes on trial in this same save.
    for (const EnvSetting& setting : plan.trial.settings()) extra.push_back(setting);
    if (activate_bank(env, plan.table, extra) < 0) {
        say_err("set_env_cmdline faild!\n");
        return RESULT_PTB_FAILED;
    }
    return RESULT_SUCCESS;
}

int upfw::carry_out_plan(const ProvenPackage& package, const UpdatePlan& plan, EnvStore& env) {
    if (const int begun = begin_plan(plan, env); begun != RESULT_SUCCESS) return begun;
    if (const int result = write_targets(package.fd(), plan, env); result != RESULT_SUCCESS) return result;
    return activate_new_bank(plan, env, plan.floor_to_store);
}
