// What an update will do, decided once from the proven package and the
// device: the bank it writes, the image of each slot and where it goes, and
// the boot texts switched to the new bank; or why the update refuses. The
// update (-u, UPFW_run_update) carries a plan out; --test builds the same
// plan and only reports it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "package/package_policy.h"
#include "upfw.h"

namespace upfw {

class ProvenPackage;

// Why a plan cannot be carried out, in the order the steps find it.
enum class PlanRefusal {
    None,
    PartitionTable,      // the partition records could not be read from the environment
    ImageCheck,          // an image is not in the package as its entry says (CRC, extent)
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
    PlanRefusal refusal = PlanRefusal::None;
    // The partition records, with bootargs and bootcmd already switched to
    // the new bank (and the memory settings a new boot loader needs): the
    // environment gets them only after every write succeeded.
    PartitionTable table{};
    int current_bank = 0;  // of the file system, as the boot arguments name it
    int new_bank = 0;
    Targets targets{};     // selected, partition and device for each slot to write
    PackageProofs proofs{};
    std::size_t too_large_slot = 0;  // with TargetTooLarge: the slot refused
    std::string not_bootable;        // with BankNotBootable: why, for a person
    std::string unconfirmed_trial;   // with UnconfirmedTrial: the trial, for a person
};

// Builds the plan from `package` (header and images as the proof pass read
// them; its signature already accepted) and the device: partition records,
// the images' check, MTD devices, banks, then the choice of images by the
// slot rules and the model. Prints each step's lines as the update does
// ("Get old ptb information!", the verification, "  current is fs%d ", ...,
// and the line naming a refusal). Every image is held against its device
// here, before anything is erased: an image that does not fit prints its
// target and the lines its writer prints for it.
UpdatePlan plan_update(const ProvenPackage& package);

// The update's result code for a refusal.
int plan_result(const UpdatePlan& plan);

// The result code of a failed write of `slot` (-5, -8, -9; -1 for the logo,
// after "nand_flash_write_file unkown parttition faild!").
int write_failure_result(std::size_t slot);

}  // namespace upfw
