// `update --json-status`: the device's update state as one JSON document
// on standard output, for the device's application. It only reads: no
// flash write, no result log, no message on standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace upfw {

class EnvStore;
struct RunContext;

// The version of the document's layout ("format"); raised whenever a field
// changes meaning or goes away (new fields do not raise it).
inline constexpr int kJsonStatusFormat = 1;

// The status document of the run's environment and device; `env_status` is
// what env_init() returned.
std::string json_status_document(RunContext& run, int env_status);

// The rollback floor the environment holds (variable "upfw_rollback",
// decimal; absent: 0). Empty when the value is not a decimal number that
// fits 32 bits.
std::optional<std::uint32_t> rollback_floor_setting(const EnvStore& env);

}  // namespace upfw
