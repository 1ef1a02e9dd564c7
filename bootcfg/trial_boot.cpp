/*
 * Reads the trial-boot variables and plans what to store for them. trial_state turns the store
 * into a TrialState, and start_trial and trial_end fill TrialChanges lists. trial_for_update,
 * trial_for_switch and mark_good_decision choose between these lists from that state. Only
 * mark_good writes, applying the deletions through env_change_many; the other functions return
 * changes for the caller's save. Absent variables come back from env_get as null and are read as
 * empty text.
 */
#include "bootcfg/trial_boot.h"

#include <array>
#include <utility>

#include "bootcfg/bank_rules.h"
#include "env/env_store.h"
#include "env/env_vars.h"

namespace upfw {
namespace {

// One digit: the boot loader's arithmetic (a hexadecimal `setexpr` in
// U-Boot) agrees with the decimal reading for 0..9 only.
std::optional<int> digit(const char* text) {
    // Exactly one character '0'..'9' passes; "10", "" and "a" give empty. text[1] is read only
    // once text[0] is a digit, so it is always within the string.
    if (text == nullptr || text[0] < '0' || text[0] > '9' || text[1] != '\0') return std::nullopt;
    return text[0] - '0';
}

// An absent variable and an empty one look alike to every check below.
std::string_view text_or_empty(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// The bank boot texts select: the root's bank, else the kernel's; 0 for
// neither or both.
int texts_bank(std::string_view bootargs, std::string_view bootcmd) {
    // The bootcmd answer is used only when bootargs gives 0. Any result other than 1 or 2 becomes
    // 0.
    const int by_args = boot_text_bank(bootargs, BootText::Bootargs);
    const int bank = by_args != 0 ? by_args : boot_text_bank(bootcmd, BootText::Bootcmd);
    return bank == 1 || bank == 2 ? bank : 0;
}

// The enabling variable upfw_trial_starts is not among these four, so ending a trial leaves trial
// boot enabled.
constexpr std::array<std::string_view, 4> kTrialVars = {kTrialBankVar, kTrialLeftVar, kFallbackBootargsVar,
                                                       kFallbackBootcmdVar};

// The stored texts as the fallback of `bank` on trial; nothing when either
// is missing.
TrialChanges start_trial(const EnvStore& store, int starts, int bank) {
    // If either boot text is missing or the bank is not 1 or 2, no change is made at all, so a
    // trial is never half written.
    TrialChanges changes;
    const std::string_view bootargs = text_or_empty(env_get(store, "bootargs"));
    const std::string_view bootcmd = text_or_empty(env_get(store, "bootcmd"));
    if (bootargs.empty() || bootcmd.empty() || (bank != 1 && bank != 2)) return changes;
    changes.set(kTrialBankVar, std::to_string(bank));
    changes.set(kTrialLeftVar, std::to_string(starts));
    changes.set(kFallbackBootargsVar, bootargs);
    changes.set(kFallbackBootcmdVar, bootcmd);
    return changes;
}

}  // namespace

// Each value views the string held in changes_, so this TrialChanges must outlive the returned
// vector.
std::vector<EnvSetting> TrialChanges::settings() const {
    std::vector<EnvSetting> out;
    out.reserve(changes_.size());
    for (const Change& change : changes_) {
        out.push_back({change.name, change.value ? std::optional<std::string_view>(*change.value) : std::nullopt});
    }
    return out;
}

TrialState trial_state(const EnvStore& store) {
    TrialState state;
    const auto get = [&](std::string_view name) { return env_get(store, name); };
    // "3" gives a limit of 3; "0", "12" or an absent variable give 0, which means trial boot is
    // off.
    const std::optional<int> starts = digit(get(kTrialStartsVar));
    state.starts = starts && *starts > 0 ? *starts : 0;
    // Any one of the four, even an unreadable one, makes a trial present, so a damaged trial still
    // blocks updates.
    for (const std::string_view name : kTrialVars) state.present = state.present || get(name) != nullptr;
    if (!state.present) return state;

    // Without a trial, the defaults stay: bank 0, starts_left -1 and complete false.
    const std::optional<int> bank = digit(get(kTrialBankVar));
    state.bank = bank && (*bank == 1 || *bank == 2) ? *bank : 0;
    state.starts_left = digit(get(kTrialLeftVar)).value_or(-1);
    const std::string_view bootargs = text_or_empty(get(kFallbackBootargsVar));
    const std::string_view bootcmd = text_or_empty(get(kFallbackBootcmdVar));
    state.fallback_bank = texts_bank(bootargs, bootcmd);
    // A trial can be complete while fallback_bank is 0, when its stored texts name no single bank.
    state.complete = state.bank != 0 && state.starts_left >= 0 && !bootargs.empty() && !bootcmd.empty();
    return state;
}

TrialChanges trial_for_update(const EnvStore& store, int new_bank) {
    const TrialState state = trial_state(store);
    // With trial boot off, the save gets no trial variables.
    if (state.starts == 0) return {};
    return start_trial(store, state.starts, new_bank);
}

TrialChanges trial_for_switch(const EnvStore& store, int new_bank) {
    const TrialState state = trial_state(store);
    if (state.starts == 0) return {};
    // When the current boot texts already select `new_bank`, the switch changes nothing, and a
    // running trial goes on.
    const int stored = texts_bank(text_or_empty(env_get(store, "bootargs")), text_or_empty(env_get(store, "bootcmd")));
    if (stored == new_bank) return {};
    // Bank 2 on trial with fallback texts naming bank 1, switched to 1, gives the four deletions.
    if (state.present && state.fallback_bank == new_bank) return trial_end();
    // A trial already present is overwritten by the four new values.
    return start_trial(store, state.starts, new_bank);
}

TrialChanges trial_end() {
    TrialChanges changes;
    // A nullopt value records a deletion.
    for (const std::string_view name : kTrialVars) changes.erase(name);
    return changes;
}

std::optional<std::string> trial_update_refusal(const TrialState& state) {
    if (!state.present) return std::nullopt;
    // A trial that is present refuses an update whether it is complete or not.
    return trial_description(state) + "; run update --mark-good on it first, or let it fall back";
}

MarkGood mark_good_decision(const TrialState& state, int running, TrialChanges& changes) {
    if (!state.present) return MarkGood::NoTrial;
    // A trial whose bank cannot be read is ended by whichever bank runs: it
    // names nothing the boot loader could fall back on safely.
    if (running != 0 && state.bank != 0 && running != state.bank) return MarkGood::OtherBank;
    // This is reached when the running bank is unknown, when the trial's bank is unreadable, or
    // when the running bank is the trial's bank.
    changes = trial_end();
    return MarkGood::Ended;
}

MarkGood mark_good(EnvStore& store, int running) {
    // With no environment loaded, nothing is read or written.
    if (store.image() == nullptr) return MarkGood::SaveFailed;
    TrialChanges changes;
    const MarkGood decision = mark_good_decision(trial_state(store), running, changes);
    if (decision != MarkGood::Ended) return decision;
    // All four deletions go to one env_change_many call, and a return of 0 counts as saved.
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> vars;
    for (const EnvSetting& setting : changes.settings()) vars.emplace_back(setting.name, setting.value);
    return env_change_many(store, vars) == 0 ? MarkGood::Ended : MarkGood::SaveFailed;
}

std::string trial_description(const TrialState& state) {
    if (!state.present) return "no bank is on trial";
    if (!state.complete) return "an incomplete trial is stored";
    // A complete bank 2 trial with starts_left 1 and fallback bank 1 reads "bank 2 is on trial (1
    // start left, falls back to bank 1)".
    std::string text = "bank " + std::to_string(state.bank) + " is on trial (" + std::to_string(state.starts_left) +
                       (state.starts_left == 1 ? " start" : " starts") + " left, falls back to ";
    text += state.fallback_bank != 0 ? "bank " + std::to_string(state.fallback_bank) : std::string("its former boot texts");
    return text + ")";
}

}  // namespace upfw
