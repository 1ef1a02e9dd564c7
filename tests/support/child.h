// Runs code in a forked child, the way the program runs on the device: its
// own process, its own exit status, its output on the standard streams.
// The simulated device keeps flash, EEPROM, command log and sleeps in shared
// memory, so the parent sees what the child did to the device.
#pragma once

#include <functional>
#include <string>

namespace upfw::test {

struct ChildResult {
    int status = -1;  // exit status 0..255, 128+N when killed by signal N
    std::string out;
    std::string err;
};

// The child runs `body` with stdout and stderr redirected to files and
// exits with its result & 0xFF. A body that calls exit() itself works too
// (stdio is flushed by exit). GoogleTest assertions inside the body do not
// reach the parent: return a status or print instead.
ChildResult run_in_child(const std::function<int()>& body);

}  // namespace upfw::test
