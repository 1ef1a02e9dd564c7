/*
 * Carries out --mark-good. It refuses when the environment did not load, maps each outcome of
 * mark_good to a message and an exit status, and releases the environment on every path.
 */
#include "cli/mark_good.h"

#include "bootcfg/run_context.h"
#include "bootcfg/trial_boot.h"
#include "common/report.h"
#include "env/env_devices.h"
#include "env/env_store.h"
#include "upfw_records.h"

namespace upfw {

int mark_good_command(RunContext& run, int env_status) {
    EnvStore& store = run.env;
    // This default of 2 also covers SaveFailed, whose case sets no status.
    int status = 2;
    if (env_status != 0 || store.image() == nullptr) {
        say_err("update: boot environment could not be loaded from %s; nothing written\n", kEnvDevicePath);
    } else {
        // The state is read before mark_good, so the messages describe the trial as it stood
        // before it ended.
        const TrialState state = trial_state(store);
        const int running = run.device.running_bank();
        switch (mark_good(store, running)) {
        case MarkGood::Ended:
            say_err("update: %s: marked good, the trial ended\n", trial_description(state).c_str());
            status = 0;
            break;
        case MarkGood::NoTrial:
            say_err("update: no bank is on trial; nothing written\n");
            status = 0;
            break;
        case MarkGood::OtherBank:
            say_err("update: bank %d is running, not the bank on trial: %s; nothing written\n", running,
                    trial_description(state).c_str());
            status = 1;
            break;
        case MarkGood::SaveFailed: say_err("update: the trial could not be ended: the environment save failed\n"); break;
        }
    }
    store.release();
    return status;
}

}  // namespace upfw
