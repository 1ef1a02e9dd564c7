#include "update/image_record.h"

#include <cstdint>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/partition_table.h"
#include "common/report.h"
#include "common/text_field.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "package/package_header.h"
#include "platform/platform.h"

namespace upfw {
namespace {

// Whether reading the table says the boot loader's "ver" is malformed: the
// boot loader's record holds no minor byte (`uboot_version`) and "ver"
// carries the platform's version prefix but no version after it (the
// conditions read_partition_table says it under).
bool ver_warning(const EnvStore& env, std::uint32_t uboot_version) {
    constexpr std::uint32_t kMinorByte = 0x0000FF00u;
    constexpr std::string_view kPlatformVersionPrefix = "73.";
    if ((uboot_version & kMinorByte) != 0) return false;
    const char* ver = env_get(env, "ver");
    if (ver == nullptr) return false;
    const std::string_view text(ver);
    const std::size_t at = text.find(kPlatformVersionPrefix);
    return at != std::string_view::npos && !parse_uboot_version(text.substr(at));
}

}  // namespace

int record_index(const char (&part_name)[sizeof(UpdateTarget::part_name)]) {
    const std::string_view name = field_text(part_name);
    for (int i = 0; i < UPFW_PART_COUNT; ++i) {
        if (name == partition_name(static_cast<std::size_t>(i))) return i;
    }
    return -1;
}

ImageRecords plan_image_records(const EnvStore& env, const PartitionTable& table,
                                const std::array<UpdateTarget, UPFW_SLOT_COUNT>& targets,
                                const std::optional<PartitionRecord>& boot_loader_record, int new_bank) {
    // The ten record variables as each step finds them. A record is stored
    // under its own name, which need not be its variable's.
    std::array<PartitionRecord, UPFW_PART_COUNT> held{};
    for (std::size_t i = 0; i < held.size(); ++i) held[i] = table.records[i];
    const auto store = [&held](const PartitionRecord& record) {
        const int index = record_index(record.name);
        if (index >= 0) held[static_cast<std::size_t>(index)] = record;
    };

    ImageRecords planned;
    if (boot_loader_record) store(*boot_loader_record);
    bool marked = false;
    for (std::size_t slot = 0; slot < targets.size(); ++slot) {
        const UpdateTarget& target = targets[slot];
        if (target.selected != 1) continue;
        if (is_bank_slot(slot) && !marked) {
            for (const BankImage image : {BankImage::Kernel, BankImage::Filesys}) {
                const std::size_t part = bank_partition(image, new_bank);
                PartitionRecord empty{};
                copy_to_field(empty.name, partition_name(part));
                held[part] = empty;
            }
            marked = true;
        }
        const int index = record_index(target.part_name);
        if (index < 0) continue;
        const auto part = static_cast<std::size_t>(index);
        // Only this record's size, version and date change.
        PartitionRecord record = held[part];
        record.size = target.size;
        record.version = target.version;
        record.date = target.date;
        // A record the environment had no variable for takes its slot's name.
        if (record.name[0] == '\0') copy_to_field(record.name, partition_name(part));
        planned.ver_warnings[slot] = ver_warning(env, held[kPartUboot].version);
        planned.records[slot] = record;
        store(record);
    }
    return planned;
}

int store_image_record(EnvStore& env, std::size_t slot, const UpdateTarget& target,
                       const std::optional<PartitionRecord>& planned, bool ver_warning) {
    const int index = record_index(target.part_name);
    if (!planned || index < 0) {
        say_err("Not valid image, exit without update ptb!\n");
        return -1;
    }
    if (ver_warning) report_invalid_uboot_version();
    PartitionRecord record = *planned;
    if (store_partition_record(env, static_cast<std::size_t>(index), record) < 0) {
        say_err(slot == kBldSlot || slot == kBld2Slot ? "flprog_set_part_table faild!\n"
                                                      : "set_env_partition faild!\n");
        return -1;
    }
    sys::sync();
    return 0;
}

}  // namespace upfw
