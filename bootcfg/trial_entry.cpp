// The C entry points of trial boot (bootcfg/trial_boot.h).
#include "bootcfg/running_bank.h"
#include "bootcfg/trial_boot.h"
#include "env/env_store.h"
#include "upfw.h"

extern "C" {

// Returns -1 for a null `out` or an unloaded environment and leaves `out` untouched. Otherwise it
// copies the state with `present` as on_trial.
UPFW_API int UPFW_get_trial_state(BootTrialState* out) {
    if (out == nullptr || upfw::process_env().image() == nullptr) return -1;
    const upfw::TrialState state = upfw::trial_state(upfw::process_env());
    *out = BootTrialState{
        .starts = state.starts,
        .on_trial = state.present ? 1 : 0,
        .complete = state.complete ? 1 : 0,
        .bank = state.bank,
        .starts_left = state.starts_left,
        .fallback_bank = state.fallback_bank,
    };
    return 0;
}

UPFW_API int UPFW_mark_good(void) {
    // The running bank is worked out from the kernel's state on each call. The results map to 0
    // ended, 1 no trial, -2 other bank and -1 failure.
    switch (upfw::mark_good(upfw::process_env(), upfw::running_bank())) {
    case upfw::MarkGood::Ended: return 0;
    case upfw::MarkGood::NoTrial: return 1;
    case upfw::MarkGood::OtherBank: return -2;
    case upfw::MarkGood::SaveFailed: return -1;
    }
    return -1;
}

}  // extern "C"
