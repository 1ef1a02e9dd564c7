// Trial boot: a bank that an update (or a bank switch) has just activated
// is started a limited number of times until the system running from it
// confirms it (`update --mark-good`); when it never does, the boot loader
// goes back to the boot texts it had before, by itself.
//
// The contract in the environment (docs/architecture.md, "Trial boot"):
//   upfw_trial_starts       set at the factory with a boot loader that takes
//                           part: one digit 1..9, the starts a new bank gets.
//                           Absent (or anything else): trial boot is off and
//                           no save below adds a variable.
//   upfw_trial              the bank on trial, "1" or "2"
//   upfw_trial_left         starts left, one digit "0".."9"; the boot loader
//                           lowers it by one per start and, at "0", falls back
//   upfw_fallback_bootargs  the boot texts to fall back to (the ones before
//   upfw_fallback_bootcmd   the switch)
// The four trial variables begin together in the save that switches the
// boot texts and end together in one save (mark-good, or the boot loader's
// fallback), so a power cut leaves a trial that is either absent or
// complete.
//
// Everything here but mark_good and the C entry points reads the store and
// returns what to store; the caller adds it to its own single save.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootcfg/bank_state.h"

namespace upfw {

class EnvStore;

inline constexpr std::string_view kTrialStartsVar = "upfw_trial_starts";
inline constexpr std::string_view kTrialBankVar = "upfw_trial";
inline constexpr std::string_view kTrialLeftVar = "upfw_trial_left";
inline constexpr std::string_view kFallbackBootargsVar = "upfw_fallback_bootargs";
inline constexpr std::string_view kFallbackBootcmdVar = "upfw_fallback_bootcmd";

struct TrialState {
    int starts = 0;          // the enabled limit 1..9; 0 when trial boot is off
    bool present = false;    // any of the four trial variables is set
    bool complete = false;   // all four are set and readable
    int bank = 0;            // the bank on trial, 1 or 2; 0 when unreadable
    int starts_left = -1;    // 0..9; -1 when unreadable
    int fallback_bank = 0;   // the bank the fallback texts name; 0 when none
};

TrialState trial_state(const EnvStore& store);

// Variables to store or delete, owning their texts; settings() views them
// for the save (activate_bank's `extra`).
class TrialChanges {
public:
    void set(std::string_view name, std::string_view value) { changes_.push_back({std::string(name), std::string(value)}); }
    void erase(std::string_view name) { changes_.push_back({std::string(name), std::nullopt}); }
    bool empty() const { return changes_.empty(); }
    std::vector<EnvSetting> settings() const;

private:
    struct Change {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Change> changes_;
};

// The trial variables an update's activation of `new_bank` adds to its save:
// with trial boot on, `new_bank` on trial with the limit as its starts and
// the stored boot texts as the fallback; nothing when it is off (or the
// stored texts are missing, and so no complete trial could be written).
TrialChanges trial_for_update(const EnvStore& store, int new_bank);

// The trial variables a bank switch (-S, set_env_boot) to `new_bank` adds
// to its save, with trial boot on: nothing when the stored texts already
// name `new_bank` (a trial goes on with its fallback); the trial's end when
// `new_bank` is the running trial's fallback bank (a person chose the bank
// known to work); otherwise `new_bank` on trial with the stored texts as
// the fallback, as an update does. With trial boot off: nothing.
TrialChanges trial_for_switch(const EnvStore& store, int new_bank);

// The four deletions that end a trial.
TrialChanges trial_end();

// Why an update may not run now: a trial is unconfirmed, so the fallback
// bank is the only one known to work and an update would overwrite it.
// Empty without a trial (whether trial boot is on or not).
std::optional<std::string> trial_update_refusal(const TrialState& state);

enum class MarkGood {
    Ended,         // the trial ended in one save
    NoTrial,       // nothing to end; nothing written
    OtherBank,     // the running bank is known and is not the bank on trial; nothing written
    SaveFailed,    // no environment loaded, or the save failed
};

// What mark-good does with `state` while `running` (1, 2, or 0 unknown)
// runs; `changes` gets the trial's end when it is Ended.
MarkGood mark_good_decision(const TrialState& state, int running, TrialChanges& changes);

// Ends the trial of the running bank in one save, as the decision says.
MarkGood mark_good(EnvStore& store, int running);

// For a person: "bank 2 is on trial (1 start left, falls back to bank 1)".
std::string trial_description(const TrialState& state);

}  // namespace upfw
