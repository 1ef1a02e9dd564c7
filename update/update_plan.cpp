#include "update/update_plan.h"

#include <cstring>
#include <string>
#include <utility>
#include <span>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/bank_state.h"
#include "bootcfg/running_bank.h"
#include "bootcfg/trial_boot.h"
#include "bootcfg/partition_table.h"
#include "common/report.h"
#include "common/version.h"
#include "env/env_store.h"
#include "chip/model_query.h"
#include "package/package_header.h"
#include "package/proven_package.h"
#include "update/target_capacity.h"
#include "update/update_engine.h"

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
    return name.empty() ? std::string_view(g_part_str[part]) : name;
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

UpdatePlan refused(UpdatePlan plan, PlanRefusal why) {
    plan.refusal = why;
    return plan;
}

}  // namespace

int write_failure_result(std::size_t slot) {
    if (slot == kBldSlot || slot == kBld2Slot) return RESULT_BLD_FAILED;
    if (slot == kKerSlot) return RESULT_KERNEL_FAILED;
    if (slot == kFsSlot) return RESULT_FILESYS_FAILED;
    say_err("nand_flash_write_file unkown parttition faild!\n");
    return RESULT_FAILED;
}

int plan_result(const UpdatePlan& plan) {
    switch (plan.refusal) {
    case PlanRefusal::None: return RESULT_SUCCESS;
    case PlanRefusal::ImageCheck: return RESULT_VERIFY_FAILED;
    case PlanRefusal::NoFilesysImage: return RESULT_FILESYS_FAILED;
    case PlanRefusal::NoKernelImage: return RESULT_KERNEL_FAILED;
    case PlanRefusal::PartitionTable:
    case PlanRefusal::MtdDevices:
    case PlanRefusal::NoFilesysBank:
    case PlanRefusal::UnknownFilesysBank:
    case PlanRefusal::NoKernelBank:
    case PlanRefusal::UnknownKernelBank:
    case PlanRefusal::UnconfirmedTrial:
    case PlanRefusal::RunningBank:
    case PlanRefusal::BankNotBootable: return RESULT_PTB_FAILED;
    case PlanRefusal::TargetTooLarge: return write_failure_result(plan.too_large_slot);
    }
    return RESULT_FAILED;
}

UpdatePlan plan_update(const ProvenPackage& package) {
    UpdatePlan plan;
    PartitionTable& table = plan.table;

    say_out("Get old ptb information!\n");
    if (get_env_mtd_table(&table) < 0) {
        say_err("flprog_get_part_table faild!\n");
        return refused(std::move(plan), PlanRefusal::PartitionTable);
    }
    // The texts are edited in place below; they must end inside their fields.
    table.bootargs[sizeof table.bootargs - 1] = '\0';
    table.bootcmd[sizeof table.bootcmd - 1] = '\0';

    say_out("Verify image %s \n", package.path());
    if (package.verify_images(plan.proofs) != 0) {
        say_err("Verify update firmware faild!\n");
        return refused(std::move(plan), PlanRefusal::ImageCheck);
    }

    say_out("Get mtd device information!\n");
    Devices devices{};
    if (get_mtd_info(devices.data()) != 0) {
        say_err("get_mtd_info faild!\n");
        return refused(std::move(plan), PlanRefusal::MtdDevices);
    }

    // Only the working copy is switched here; the environment keeps naming
    // the running bank until every image of the new one is on flash.
    plan.current_bank = flip_bank_digit(text_of(table.bootargs), kFilesysMark);
    if (plan.current_bank == 0) {
        say_err("cmdline: %s \n", table.bootargs);
        say_err("bootargs not find fs, maybe NFS!\n");
        return refused(std::move(plan), PlanRefusal::NoFilesysBank);
    }
    if (plan.current_bank < 0) {
        say_err("unknow fs partition!\n");
        return refused(std::move(plan), PlanRefusal::UnknownFilesysBank);
    }
    say_out("  current is fs%d \n", plan.current_bank);

    // The boot command's digit follows the boot arguments' new bank only by
    // being flipped; the kernel's target is chosen from the boot arguments.
    const int command_bank = flip_bank_digit(text_of(table.bootcmd), kKernelMark);
    if (command_bank == 0) {
        say_err(" bootcmd is null!\n");
        return refused(std::move(plan), PlanRefusal::NoKernelBank);
    }
    if (command_bank < 0) {
        say_err("  unknow bootcmd!\n");
        return refused(std::move(plan), PlanRefusal::UnknownKernelBank);
    }
    say_out("  current is ker%d \n", command_bank);
    // During an unconfirmed trial the bank an update would write is the
    // fallback, the only one known to work.
    if (auto trial = trial_update_refusal(trial_state(process_env()))) {
        plan.unconfirmed_trial = std::move(*trial);
        return refused(std::move(plan), PlanRefusal::UnconfirmedTrial);
    }
    // After an update and before the restart the boot texts already name the
    // new bank: the one they do not name is then the running system.
    if (running_bank_refusal(other_bank(plan.current_bank))) {
        return refused(std::move(plan), PlanRefusal::RunningBank);
    }

    plan.new_bank = other_bank(plan.current_bank);
    // Boot texts that name both banks (bootargs on fs1, bootcmd on ker2)
    // keep doing so after the flip: the kernel bank they then name, which
    // this update does not write, must be bootable. Refused here, before
    // anything is written, and not by the final save after every write.
    if (auto reason = boot_texts_refusal(table, field_text(table.bootargs), field_text(table.bootcmd),
                                         plan.new_bank)) {
        say_err("set_env_cmdline faild!\n");
        plan.not_bootable = std::move(*reason);
        return refused(std::move(plan), PlanRefusal::BankNotBootable);
    }

    Targets& targets = plan.targets;
    const PackageEntry* entries = package.header().entries;
    const PartitionRecord& uboot = table.records[kPartUboot];
    const PartitionRecord& logo = table.records[kPartLogo];

    if (newer_boot_loader(entries[kBldSlot], uboot.version)) {
        choose(targets[kBldSlot], record_name(table, kPartUboot), devices[kPartUboot]);
        if (check_is_4420_5520_7730() == 1) rewrite_bootargs_mem_1224(table.bootargs);
    }
    if (newer_boot_loader(entries[kBld2Slot], uboot.version)) {
        choose(targets[kBld2Slot], record_name(table, kPartUboot), devices[kPartUboot]);
    }
    // The QVR4410 takes only the second boot loader, by its patch byte alone.
    if (check_is_4410() != 0) {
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
        say_err("No filesys image!\n");
        return refused(std::move(plan), PlanRefusal::NoFilesysImage);
    }
    const MtdDeviceEntry& fs = devices[bank_partition(BankImage::Filesys, plan.new_bank)];
    choose(targets[kFsSlot], field_text(fs.part_name), fs);

    if (!present(entries[kKerSlot])) {
        say_err("No kernel image!\n");
        return refused(std::move(plan), PlanRefusal::NoKernelImage);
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
    if (const auto slot = first_target_too_large(targets)) {
        plan.too_large_slot = *slot;
        return refused(std::move(plan), PlanRefusal::TargetTooLarge);
    }
    return plan;
}

}  // namespace upfw
