#include "update/update_plan.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <span>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/bank_state.h"
#include "bootcfg/boot_memory.h"
#include "bootcfg/running_bank.h"
#include "bootcfg/trial_boot.h"
#include "bootcfg/partition_table.h"
#include "bootcfg/run_context.h"
#include "common/outcome.h"
#include "common/version.h"
#include "env/env_store.h"
#include "package/rollback_index.h"
#include "package/package_header.h"
#include "package/proven_package.h"
#include "update/image_record.h"
#include "update/mtd_devices.h"
#include "update/target_capacity.h"

namespace upfw {
namespace {

using Devices = std::array<MtdDeviceEntry, UPFW_PART_COUNT>;

// Only what the verification checked is ever written: a slot with an
// offset and size but no name is not an image of the package.
bool present(const PackageEntry& entry) { return verified_slot(entry); }

// A boot loader image is taken only for the memory variant installed (same
// minor byte) and only when it is newer within it.
bool newer_boot_loader(const PackageEntry& entry, std::uint32_t installed) {
    return present(entry) && version_minor(entry.version) == version_minor(installed) &&
           version_patch(entry.version) > version_patch(installed);
}

// The partition name a boot loader or logo target records under. A record
// the environment had no variable for has no name; its slot names it, as
// when such a record is stored.
std::string_view record_name(const PartitionTable& table, std::size_t part) {
    const std::string_view name = field_text(table.records[part].name);
    return name.empty() ? std::string_view(partition_name(part)) : name;
}

void choose(UpdateTarget& target, std::string_view part_name, const MtdDeviceEntry& device) {
    target.selected = 1;
    copy_to_field(target.part_name, part_name);
    copy_to_field(target.dev_path, field_text(device.dev_path));
}

// The characters of a boot text field, up to its NUL.
template <std::size_t N>
std::span<char> text_of(char (&field)[N]) {
    return {field, field_text(field).size()};
}

// Why the plan refuses, for a person.
std::string refusal_reason(const ProvenPackage& package, const UpdatePlan& plan, int mtd_errno) {
    switch (plan.refusal) {
    case PlanRefusal::None: return {};
    case PlanRefusal::NotAdmitted: return plan.admission.verdict.reason;
    case PlanRefusal::ImageCheck: return "image check failed: " + package.verification_failure();
    case PlanRefusal::MtdDevices:
        return std::string("MTD devices could not be read: popen /proc/mtd: ") + std::strerror(mtd_errno);
    case PlanRefusal::NoFilesysBank:
    case PlanRefusal::UnknownFilesysBank:
        return "bootargs name no file system bank: " + std::string(field_text(plan.table.bootargs));
    case PlanRefusal::NoKernelBank:
    case PlanRefusal::UnknownKernelBank:
        return "bootcmd names no kernel bank: " + std::string(field_text(plan.table.bootcmd));
    case PlanRefusal::StreamOrder:
    case PlanRefusal::RunningBank:
    case PlanRefusal::UnconfirmedTrial:
    case PlanRefusal::BankNotBootable: return plan.reason;
    case PlanRefusal::TargetTooLarge: {
        const UpdateTarget& target = plan.targets[plan.too_large_slot];
        return "image " + std::to_string(plan.too_large_slot) + " (" + std::to_string(target.size) +
               " bytes) does not fit into " + std::string(field_text(target.part_name)) + " (" +
               std::string(field_text(target.dev_path)) + ")";
    }
    case PlanRefusal::NoFilesysImage: return "no file system image in the package";
    case PlanRefusal::NoKernelImage: return "no kernel image in the package";
    }
    return "refused";
}

// The update's result code for a refusal (the logo's too-large refusal
// says so first).
int refusal_result(UpdatePlan& plan) {
    switch (plan.refusal) {
    case PlanRefusal::None: return RESULT_SUCCESS;
    case PlanRefusal::NotAdmitted: return plan.admission.verdict.code;
    case PlanRefusal::ImageCheck:
    case PlanRefusal::StreamOrder: return RESULT_VERIFY_FAILED;
    case PlanRefusal::NoFilesysImage: return RESULT_FILESYS_FAILED;
    case PlanRefusal::NoKernelImage: return RESULT_KERNEL_FAILED;
    case PlanRefusal::MtdDevices:
    case PlanRefusal::NoFilesysBank:
    case PlanRefusal::UnknownFilesysBank:
    case PlanRefusal::NoKernelBank:
    case PlanRefusal::UnknownKernelBank:
    case PlanRefusal::UnconfirmedTrial:
    case PlanRefusal::RunningBank:
    case PlanRefusal::BankNotBootable: return RESULT_PTB_FAILED;
    case PlanRefusal::TargetTooLarge: return write_failure_result(plan.too_large_slot, plan.lines);
    }
    return RESULT_FAILED;
}

// The steps of the plan after the admission, their lines added to the plan's.
void decide(const ProvenPackage& package, RunContext& run, UpdatePlan& plan);

}  // namespace

int write_failure_result(std::size_t slot, Transcript& lines) {
    if (slot == kBldSlot || slot == kBld2Slot) return RESULT_BLD_FAILED;
    if (slot == kKerSlot) return RESULT_KERNEL_FAILED;
    if (slot == kFsSlot) return RESULT_FILESYS_FAILED;
    lines.err("nand_flash_write_file unkown parttition faild!\n");
    return RESULT_FAILED;
}

int write_failure_result(std::size_t slot) {
    Transcript lines;
    const int result = write_failure_result(slot, lines);
    lines.print();
    return result;
}

UpdatePlan plan_update(const ProvenPackage& package, Admission admission, RunContext& run) {
    UpdatePlan plan;
    plan.admission = std::move(admission);
    plan.leave_marker = plan.admission.leaves_marker;
    if (plan.admission.refused()) {
        plan.refusal = PlanRefusal::NotAdmitted;
        plan.reason = plan.admission.verdict.reason;
        plan.result = plan.admission.verdict.code;
    } else {
        decide(package, run, plan);
    }
    return plan;
}

namespace {

// Ends the plan with `why`: its reason, and its result code (whose own line,
// for the logo, follows the plan's lines).
void refuse(const ProvenPackage& package, UpdatePlan& plan, PlanRefusal why, int mtd_errno = 0) {
    plan.refusal = why;
    plan.reason = refusal_reason(package, plan, mtd_errno);
    // A person at a terminal is told why the banks refuse.
    if (why == PlanRefusal::RunningBank || why == PlanRefusal::BankNotBootable || why == PlanRefusal::UnconfirmedTrial) {
        plan.lines.terminal_note(plan.reason);
    }
    plan.result = refusal_result(plan);
}

void decide(const ProvenPackage& package, RunContext& run, UpdatePlan& plan) {
    const EnvStore& env = run.env;
    PartitionTable& table = plan.table;
    Transcript& lines = plan.lines;

    lines.out("Get old ptb information!\n");
    read_partition_table(env, table, lines);
    // The texts are edited in place below; they must end inside their fields.
    table.bootargs[sizeof table.bootargs - 1] = '\0';
    table.bootcmd[sizeof table.bootcmd - 1] = '\0';

    lines.out("Verify image %s \n", package.path());
    // A stream is read once, in order: its images must follow each other,
    // which is said after the entries and before any CRC (a stream's --test
    // and -u then give the same reason).
    if (package.streamed()) {
        (void)package.verify_images(plan.proofs, lines, ProvenPackage::ImageCheck::Entries);
        if (std::string problem = package.stream_order_problem(); !problem.empty()) {
            lines.err("%s\n", problem.c_str());
            lines.err("Verify update firmware faild!\n");
            plan.reason = std::move(problem);
            return refuse(package, plan, PlanRefusal::StreamOrder);
        }
    }
    const auto check = package.streamed() ? ProvenPackage::ImageCheck::Crcs : ProvenPackage::ImageCheck::Whole;
    if (package.verify_images(plan.proofs, lines, check) != 0) {
        lines.err("Verify update firmware faild!\n");
        return refuse(package, plan, PlanRefusal::ImageCheck);
    }

    lines.out("Get mtd device information!\n");
    Devices devices{};
    // The kernel's partition list is the run's: read once, for the devices
    // here and the running bank below.
    const Outcome<std::string>& mtd_list = run.device.partition_list();
    if (!mtd_list) {
        const int mtd_errno = run.device.partition_list_error();
        lines.err_errno("popen /proc/mtd", mtd_errno);
        lines.err("get_mtd_info faild!\n");
        return refuse(package, plan, PlanRefusal::MtdDevices, mtd_errno);
    }
    mtd_devices_from_list(devices, *mtd_list, lines);

    // Only the working copy is switched here; the environment keeps naming
    // the running bank until every image of the new one is on flash.
    plan.current_bank = flip_bank_digit(text_of(table.bootargs), kFilesysMark);
    if (plan.current_bank == 0) {
        lines.err("cmdline: %s \n", table.bootargs);
        lines.err("bootargs not find fs, maybe NFS!\n");
        return refuse(package, plan, PlanRefusal::NoFilesysBank);
    }
    if (plan.current_bank < 0) {
        lines.err("unknow fs partition!\n");
        return refuse(package, plan, PlanRefusal::UnknownFilesysBank);
    }
    lines.out("  current is fs%d \n", plan.current_bank);

    // The boot command's digit follows the boot arguments' new bank only by
    // being flipped; the kernel's target is chosen from the boot arguments.
    const int command_bank = flip_bank_digit(text_of(table.bootcmd), kKernelMark);
    if (command_bank == 0) {
        lines.err(" bootcmd is null!\n");
        return refuse(package, plan, PlanRefusal::NoKernelBank);
    }
    if (command_bank < 0) {
        lines.err("  unknow bootcmd!\n");
        return refuse(package, plan, PlanRefusal::UnknownKernelBank);
    }
    lines.out("  current is ker%d \n", command_bank);
    // During an unconfirmed trial the bank an update would write is the
    // fallback, the only one known to work.
    if (auto trial = trial_update_refusal(trial_state(env))) {
        plan.reason = std::move(*trial);
        return refuse(package, plan, PlanRefusal::UnconfirmedTrial);
    }
    // After an update and before the restart the boot texts already name the
    // new bank: the one they do not name is then the running system.
    if (auto running = running_bank_refusal(other_bank(plan.current_bank), run.device.running_bank())) {
        plan.reason = std::move(*running);
        return refuse(package, plan, PlanRefusal::RunningBank);
    }

    plan.new_bank = other_bank(plan.current_bank);
    plan.trial = trial_for_update(env, plan.new_bank);
    // Boot texts that name both banks (bootargs on fs1, bootcmd on ker2)
    // keep doing so after the flip: the kernel bank they then name, which
    // this update does not write, must be bootable. Refused here, before
    // anything is written, and not by the final save after every write.
    if (auto reason = boot_texts_refusal(table, field_text(table.bootargs), field_text(table.bootcmd),
                                         plan.new_bank)) {
        lines.err("set_env_cmdline faild!\n");
        plan.reason = std::move(*reason);
        return refuse(package, plan, PlanRefusal::BankNotBootable);
    }

    Targets& targets = plan.targets;
    const PackageEntry* entries = package.header().entries;
    const PartitionRecord& uboot = table.records[kPartUboot];
    const PartitionRecord& logo = table.records[kPartLogo];

    if (newer_boot_loader(entries[kBldSlot], uboot.version)) {
        choose(targets[kBldSlot], record_name(table, kPartUboot), devices[kPartUboot]);
        if (run.device.model_names({"QVR4420", "QVR5520", "QVR7730"})) rewrite_bootargs_mem_1224(table.bootargs);
    }
    if (newer_boot_loader(entries[kBld2Slot], uboot.version)) {
        choose(targets[kBld2Slot], record_name(table, kPartUboot), devices[kPartUboot]);
    }
    // The QVR4410 takes only the second boot loader, by its patch byte alone.
    if (run.device.model_names({"QVR4410"})) {
        targets[kBldSlot].selected = 0;
        if (present(entries[kBld2Slot]) && version_patch(entries[kBld2Slot].version) > version_patch(uboot.version)) {
            choose(targets[kBld2Slot], record_name(table, kPartUboot), devices[kPartUboot]);
            rewrite_bootargs_mem_2048(table.bootargs);
        }
    }
    const PackageEntry& jpg = entries[kJpgSlot];
    if (present(jpg) && version_minor(jpg.version) == version_minor(logo.version) && jpg.version != logo.version) {
        choose(targets[kJpgSlot], record_name(table, kPartLogo), devices[kPartLogo]);
    }

    if (!present(entries[kFsSlot])) {
        lines.err("No filesys image!\n");
        return refuse(package, plan, PlanRefusal::NoFilesysImage);
    }
    const MtdDeviceEntry& fs = devices[bank_partition(BankImage::Filesys, plan.new_bank)];
    choose(targets[kFsSlot], field_text(fs.part_name), fs);

    if (!present(entries[kKerSlot])) {
        lines.err("No kernel image!\n");
        return refuse(package, plan, PlanRefusal::NoKernelImage);
    }
    const MtdDeviceEntry& ker = devices[bank_partition(BankImage::Kernel, plan.new_bank)];
    choose(targets[kKerSlot], field_text(ker.part_name), ker);

    // Each target takes its entry's facts from the header the pass read.
    for (std::size_t slot = 0; slot < targets.size(); ++slot) {
        UpdateTarget& target = targets[slot];
        if (target.selected != 1) continue;
        const PackageEntry& entry = entries[slot];
        target.offset = entry.offset;
        target.size = entry.size;
        target.flag = entry.flag;
        target.load_addr = entry.load_addr;
        target.version = entry.version;
        target.date = entry.date;
    }
    // Every image against its device before the first erase of anything:
    // a refused image then leaves the boot loader, the logo and the
    // environment as they were.
    if (const auto slot = first_target_too_large(targets, lines)) {
        plan.too_large_slot = *slot;
        return refuse(package, plan, PlanRefusal::TargetTooLarge);
    }
    plan.boot_loader_record = boot_loader_record_to_store(env);
    // Each image's record, from the records as the steps before its store
    // leave them.
    ImageRecords records = plan_image_records(env, table, targets, plan.boot_loader_record, plan.new_bank);
    plan.records = records.records;
    plan.record_ver_warnings = records.ver_warnings;
    // With keys, the activation raises the floor to the package's index.
    plan.floor_to_store = rollback_floor_after_update(env, package.signature());
}

}  // namespace

}  // namespace upfw
