// The device's rollback floor: the lowest rollback index of a signed package
// this device still accepts. It is kept in the boot environment as the
// decimal variable "upfw_rollback"; a device without it has floor 0.
//
// The update raises it in the same environment save that switches the
// banks (see set_env_cmdline's overload), never on its own, and never
// lowers it. Lowering it on purpose is the device maker's decision, made as
// root through UPFW_set_rollback_floor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"

namespace upfw {

class EnvStore;

inline constexpr std::string_view kRollbackFloorVar = "upfw_rollback";

// The floor `env` holds (0 when the variable is absent), or why it is
// unknown, for a person: "the boot environment is not loaded", or
// "environment variable upfw_rollback is not a number from 0 to
// 4294967295".
Outcome<std::uint32_t> read_rollback_floor(const EnvStore& env);

// A decimal number 0..4294967295, digits only (leading zeros allowed);
// empty otherwise. Shared by the floor variable and the signed index.
std::optional<std::uint32_t> parse_rollback_number(std::string_view text);

// Prints "rollback floor: N" (or "rollback floor: unknown (<why>)") on
// standard output: the check-only run shows it with keys provisioned.
void report_rollback_floor(const EnvStore& env);

}  // namespace upfw
