// Carrying out an update's plan (update/update_plan.h): the writes in slot
// order, each image's bytes checked chunk by chunk against its proof before
// they are programmed, each written image's record (as the plan decided
// it) stored right after its write (update/image_record.h), the one save
// that marks the new bank not bootable just before its kernel or file
// system is first erased, and the one save that switches the boot texts
// (and raises the rollback floor).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bootcfg/bank_state.h"

namespace upfw {

class EnvStore;
class ProvenPackage;
struct RunContext;
struct UpdatePlan;

// The plan's own lines, then, when it refuses, its result code; otherwise
// the boot loader record taken from "ver", the writes and the activation.
// The update's result code. The admission's lines and note are the
// caller's: they come before the plan's (the command line prints "Begin
// update" between them).
int carry_out_plan(const ProvenPackage& package, const UpdatePlan& plan, EnvStore& env);

// The steps of every update before its first write: the plan's lines, its
// refusal's result code, or the note for the application and the boot
// loader record. RESULT_SUCCESS when the writes may begin.
int begin_plan(const UpdatePlan& plan, EnvStore& env);

// The save that activates the new bank once every image is on flash: the
// switched boot texts, `records` (bank records not stored after their
// writes: a stream's), the rollback `floor` and the trial, in one save. RESULT_SUCCESS,
// or RESULT_PTB_FAILED after "set_env_cmdline faild!".
int activate_new_bank(const UpdatePlan& plan, EnvStore& env, std::optional<std::uint32_t> floor,
                      std::span<const EnvSetting> records = {});

// UPFW_run_update on the proven package: its header, the admission (the
// signature and the rollback floor; the compatibility policy is
// UPFW_version_check's, as in the contract), the plan, then carry_out_plan.
int update_from_package(const ProvenPackage& package, RunContext& run);

}  // namespace upfw
