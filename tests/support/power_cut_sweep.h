// A power-loss runner: an action is interrupted at each of its
// flash-modifying operations in turn, with the operation completed, torn
// (half done) or not reached, and after every cut a check says whether what
// the flash holds is acceptable. The test supplies the start, the action and
// the check; the runner walks the cut points and collects the findings, so
// that a sweep reads as what it cuts and what it expects.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_device.h"

namespace upfw::test {

struct PowerCutSweep {
    // Back to the state before the action, rebooted, its faults armed.
    std::function<void()> start;
    // What the power fails during.
    std::function<void()> action;
    // Runs after the cut with the power still off: empty when the flash is
    // acceptable, else what is wrong.
    std::function<std::string()> check;
};

// How a cut leaves its operation, in words.
const char* tear_name(sim::Tear tear);

// Cuts the power at operations 1..`operations` of the action, each in the
// three ways. A finding is appended to `faults` as `at` + "operation N
// <how>: " + what is wrong; an action that ends before its cut is one. The
// injected faults are cleared after every action. Returns the cuts made.
int sweep_power_cuts(sim::SimDevice& sim, int operations, const std::string& at, const PowerCutSweep& sweep,
                     std::vector<std::string>& faults);

}  // namespace upfw::test
