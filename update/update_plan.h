// What an update will do, decided once, before anything is written, from
// the proven package and the device: whether the package is admitted (the
// signature and rollback floor verdict, the compatibility policy and the
// note it leaves for the application), the bank it writes and marks, the
// image of each slot and where it goes (each held against its device), the
// boot texts switched to the new bank and the rollback floor stored with
// them; or why the update refuses. Building a plan prints nothing and
// changes nothing: its steps hand their lines to it as data, held in it. The update (-u,
// UPFW_run_update) carries a plan out (update/update_engine.h); --test
// builds the same plan and only reports it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bootcfg/trial_boot.h"
#include "common/transcript.h"
#include "package/package_admission.h"
#include "package/package_policy.h"
#include "upfw_records.h"

namespace upfw {

class ProvenPackage;
struct RunContext;

// Why a plan cannot be carried out, in the order the steps find it.
enum class PlanRefusal {
    None,
    NotAdmitted,         // the signature, the rollback floor or the compatibility policy refused
    ImageCheck,          // an image is not in the package as its entry says (CRC, extent)
    StreamOrder,         // a stream whose images overlap, or start inside the header
    MtdDevices,          // the partitions' MTD devices could not be found
    NoFilesysBank,       // the boot arguments name no file-system bank (e.g. NFS)
    UnknownFilesysBank,  // ... or one that is neither 1 nor 2
    NoKernelBank,        // the boot command names no kernel bank
    UnknownKernelBank,   // ... or one that is neither 1 nor 2
    UnconfirmedTrial,    // a bank is on trial: the other one is the only one known to work
    RunningBank,         // the bank to write is the one the kernel runs from
    BankNotBootable,     // the switched boot texts would name a bank that is not bootable
    NoFilesysImage,      // the package carries no verified file-system image
    NoKernelImage,       // the package carries no verified kernel image
    TargetTooLarge,      // a chosen image does not fit its partition or device
};

using Targets = std::array<UpdateTarget, UPFW_SLOT_COUNT>;

struct UpdatePlan {
    Admission admission;  // taken once; its lines come before "Begin update"
    Transcript lines;     // the plan's own lines, then its refusal's
    PlanRefusal refusal = PlanRefusal::None;
    int result = RESULT_SUCCESS;  // the update's result code for the refusal
    std::string reason;           // with a refusal: why, for a person
    // The partition records, with bootargs and bootcmd already switched to
    // the new bank (and the memory settings a new boot loader needs): the
    // environment gets them only after every write succeeded.
    PartitionTable table{};
    int current_bank = 0;  // of the file system, as the boot arguments name it
    int new_bank = 0;      // written, and marked not bootable before its first erase
    Targets targets{};     // selected, partition and device for each slot to write
    PackageProofs proofs{};
    std::size_t too_large_slot = 0;  // with TargetTooLarge: the slot refused
    // The note for the application the compatibility policy asks for, left
    // once the plan is accepted, before the first write (unless the run
    // left it already for another action).
    bool leave_marker = false;
    // The boot loader record taken from "ver", stored before the writes
    // (an update does not fail for want of it); empty: nothing to store.
    std::optional<PartitionRecord> boot_loader_record;
    // The record each chosen image stores once it is on flash: its
    // partition's record, as the update's earlier steps leave it, with the
    // image's size, version and date (update/image_record.h). The engine
    // stores it after each write; a stream install stores the bank's in the
    // activation save.
    std::array<std::optional<PartitionRecord>, UPFW_SLOT_COUNT> records{};
    // Whether the table read before a record's store says the boot
    // loader's "ver" is malformed, as it does before every store.
    std::array<bool, UPFW_SLOT_COUNT> record_ver_warnings{};
    // The rollback floor stored in the save that activates the new bank.
    std::optional<std::uint32_t> floor_to_store;
    // With trial boot on, the new bank's trial, stored in the activation's
    // save; empty when trial boot is off.
    TrialChanges trial;
};

// Builds the plan from `package` (header and images as the proof pass read
// them) and its `admission`: when admitted, the partition records, the
// images' check, MTD devices, banks, then the choice of images by the slot
// rules and the model, every image held against its device, and the floor
// to store. Prints nothing; `lines` holds what the update prints for these
// steps ("Get old ptb information!", the verification, "  current is fs%d
// ", ..., the target and writer lines of an image that does not fit, and
// the line naming a refusal).
// `run` holds the run's environment store, read here and never changed,
// and the device's facts (the model, the partition list, the running bank).
UpdatePlan plan_update(const ProvenPackage& package, Admission admission, RunContext& run);

// The result code of a failed write of `slot` (-5, -8, -9; -1 for the logo,
// after "nand_flash_write_file unkown parttition faild!", added to `lines`
// or printed).
int write_failure_result(std::size_t slot, Transcript& lines);
int write_failure_result(std::size_t slot);

}  // namespace upfw
