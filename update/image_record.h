// The partition record each written image leaves: decided with the plan
// (update/update_plan.h) from the records as the update's earlier steps
// will have left them, and stored by the update's engine, in the run's
// environment store, once the image is on flash and read back intact. The
// writers only write and read back.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "upfw_records.h"

namespace upfw {

class EnvStore;

// Index of `part_name` among the ten partitions that have records, or -1.
int record_index(const char (&part_name)[sizeof(UpdateTarget::part_name)]);

// What storing each chosen image's record does.
struct ImageRecords {
    // The partition's record with the image's size, version and date; empty
    // for a partition outside the ten (the write then counts as failed).
    std::array<std::optional<PartitionRecord>, UPFW_SLOT_COUNT> records{};
    // Whether reading the records before the store says "uboot version
    // format invalid, eg: xx.xx.xx.xx" (a "ver" that names no version while
    // the boot loader's record holds no minor byte): the contract reads the
    // whole table before each store, and says so every time.
    std::array<bool, UPFW_SLOT_COUNT> ver_warnings{};
};

// Decides the records of the selected `targets`, from `table` (the records
// as the plan read them) and `env`'s "ver", following the update's steps in
// their order: the boot loader record from "ver" (`boot_loader_record`,
// when it is stored), the writes in slot order, and before the first bank
// write the mark that stores `new_bank`'s records empty under their own
// names. Each store leaves its record under the record's name, so a later
// image of the same partition starts from it.
ImageRecords plan_image_records(const EnvStore& env, const PartitionTable& table,
                                const std::array<UpdateTarget, UPFW_SLOT_COUNT>& targets,
                                const std::optional<PartitionRecord>& boot_loader_record, int new_bank);

// The engine's step after a successful write of `target` (of `slot`):
// stores `record`, the plan's, in `env` (after the warning when
// `ver_warning`), then syncs. 0; -1 after printing why ("Not valid image,
// exit without update ptb!" for a partition without record, the writer's
// own words when the store fails: "flprog_set_part_table faild!" for the
// boot loaders, "set_env_partition faild!" for the NAND images).
int store_image_record(EnvStore& env, std::size_t slot, const UpdateTarget& target,
                       const std::optional<PartitionRecord>& record, bool ver_warning);

}  // namespace upfw
