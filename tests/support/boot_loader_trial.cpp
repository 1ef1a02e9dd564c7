/*
 * Applies the boot loader's trial-boot rule to an environment store at one start. While a trial is
 * set, each start lowers the remaining-start count by one. Once the count reaches zero, the
 * fallback boot texts, if both are present, replace bootargs and bootcmd, and the trial variables
 * are removed. Every write for one start is gathered into a single change list and handed to
 * env_change_many, so they land together or the step becomes SaveFailed.
 */
#include "support/boot_loader_trial.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env/env_store.h"
#include "env/env_vars.h"

namespace upfw::test {
namespace {

// A missing variable reads as an empty string, so the callers below treat absent and empty alike.
std::string value(const EnvStore& store, std::string_view name) {
    const char* text = env_get(store, name);
    return text != nullptr ? std::string(text) : std::string();
}

// U-Boot's `test A -gt 0` reads A as simple_strtol(A, NULL, 10) does: the
// leading decimal digits, 0 when there are none.
long leading_number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

BootLoaderStep boot_loader_start(EnvStore& store) {
    using Change = std::pair<std::string_view, std::optional<std::string_view>>;
    if (value(store, "upfw_trial").empty()) return BootLoaderStep::NoTrial;
    const std::string left = value(store, "upfw_trial_left");
    // Example: "3" gives 3, "2x" gives 2, and "" or "x" gives 0, so an unreadable count goes
    // straight to the end-of-trial branch.
    const long starts_left = leading_number(left);
    std::vector<Change> changes;
    BootLoaderStep step;
    // Declared outside the branch because changes holds string_views into this string until
    // env_change_many runs. The same holds for bootargs and bootcmd below.
    std::string lowered;
    const std::string bootargs = value(store, "upfw_fallback_bootargs");
    const std::string bootcmd = value(store, "upfw_fallback_bootcmd");
    if (starts_left > 0) {
        // `setexpr` computes in hexadecimal: the same for 1..9.
        lowered = std::to_string(starts_left - 1);
        // Example: upfw_trial_left "3" is rewritten as "2" and the step is Counted; the fallback
        // texts are left untouched.
        changes.emplace_back("upfw_trial_left", lowered);
        step = BootLoaderStep::Counted;
    } else {
        step = BootLoaderStep::Cleared;
        // Both fallback texts are required; with only one of them, neither is restored and the
        // trial is only cleared.
        if (!bootargs.empty() && !bootcmd.empty()) {
            changes.emplace_back("bootargs", bootargs);
            changes.emplace_back("bootcmd", bootcmd);
            step = BootLoaderStep::FellBack;
        }
        for (const char* name : {"upfw_trial", "upfw_trial_left", "upfw_fallback_bootargs", "upfw_fallback_bootcmd"}) {
            // The trial variables get value-less changes whether or not the fallback was restored,
            // so the trial ends in both outcomes.
            changes.emplace_back(name, std::nullopt);
        }
    }
    // Only a zero result counts as saved; any other result replaces the chosen step with
    // SaveFailed.
    return env_change_many(store, changes) == 0 ? step : BootLoaderStep::SaveFailed;
}

const char* boot_loader_step_name(BootLoaderStep step) {
    switch (step) {
    case BootLoaderStep::NoTrial: return "no trial";
    case BootLoaderStep::Counted: return "counted a start";
    case BootLoaderStep::FellBack: return "fell back";
    case BootLoaderStep::Cleared: return "cleared a trial without fallback texts";
    case BootLoaderStep::SaveFailed: return "save failed";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "?";
}

}  // namespace upfw::test
