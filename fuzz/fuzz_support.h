// What every fuzz target shares: one simulated device for the whole run
// (creating one per input would cost more than the code under test), reset
// to a known state before each input, and a check that aborts with a
// message so that libFuzzer records the input as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/sim_device.h"

namespace upfw::fuzz {

using Vars = std::vector<std::pair<std::string, std::string>>;

inline constexpr int kEnvMtd = 1;
inline constexpr std::uint32_t kEnvCopySize = 0x10000;

// The device in the usual layout, created on first use; the library's
// messages are silenced (output speed is not what is being tested).
sim::SimDevice& device();

// One environment copy: CRC, "name=value" entries, closing NUL, zero filler,
// the flag in the last byte.
std::vector<std::uint8_t> env_copy(const Vars& vars, std::uint8_t flag);

// Both copies hold `vars` (copy 0 newer), and the store is loaded from them.
void load_env(const Vars& vars);

// Aborts with `what` when `ok` is false.
void check(bool ok, const char* what);

}  // namespace upfw::fuzz
