/*
 * Runs a power-cut sweep. For each way a cut leaves its operation, and for each operation number,
 * it resets through start, arms the cut, runs the action and asks check about the flash. The
 * return value counts only the cuts that actually happened.
 */
#include "support/power_cut_sweep.h"

namespace upfw::test {

const char* tear_name(sim::Tear tear) {
    switch (tear) {
    case sim::Tear::None: return "completed";
    case sim::Tear::Partial: return "torn";
    case sim::Tear::Skipped: return "not reached";
    }
    return "?";
}

int sweep_power_cuts(sim::SimDevice& sim, int operations, const std::string& at, const PowerCutSweep& sweep,
                     std::vector<std::string>& faults) {
    int cuts = 0;
    for (sim::Tear tear : {sim::Tear::None, sim::Tear::Partial, sim::Tear::Skipped}) {
        for (int op = 1; op <= operations; ++op) {
            const std::string where = at + "operation " + std::to_string(op) + " " + tear_name(tear) + ": ";
            sweep.start();
            sim.cut_power_after(op, tear);
            sweep.action();
            sim.clear_faults();
            // The cut never fired, so this action is not checked or counted.
            if (sim.powered()) {
                faults.push_back(where + "the action ended before the cut");
                continue;
            }
            ++cuts;
            const std::string fault = sweep.check();
            if (!fault.empty()) faults.push_back(where + fault);
        }
    }
    return cuts;
}

}  // namespace upfw::test
