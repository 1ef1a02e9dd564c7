// `update --mark-good`: the system running from a bank on trial says it is
// healthy, and the trial ends (bootcfg/trial_boot.h).
#pragma once

namespace upfw {

struct RunContext;

// Ends the trial of the running bank (`run`'s facts) in one save of `run`'s
// environment, and releases that environment. Says what happened on standard error. The exit status:
// 0 the trial ended, or there was none (nothing written); 1 refused, the
// running bank is known and is not the bank on trial (nothing written);
// 2 the environment could not be loaded or saved.
int mark_good_command(RunContext& run, int env_status);

}  // namespace upfw
