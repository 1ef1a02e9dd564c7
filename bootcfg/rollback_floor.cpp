/*
 * Keeps the rollback floor as a decimal environment variable: reads it, reports it and sets it,
 * and offers C entry points over the process environment. An unloaded environment is a failure. A
 * missing variable reads as 0, while a value that is not a plain number is an error rather than 0.
 */
#include "bootcfg/rollback_floor.h"

#include <charconv>
#include <string>
#include <string_view>

#include "common/report.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "upfw.h"

namespace upfw {

std::optional<std::uint32_t> parse_rollback_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Only the digits 0-9 are allowed, so signs, blanks and hex are refused. Leading zeros pass:
    // "007" gives 7. "4294967296" is all digits but out of range, and from_chars rejects it.
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Outcome<std::uint32_t> read_rollback_floor(const EnvStore& env) {
    if (env.image() == nullptr) return Verdict{-1, "the boot environment is not loaded"};
    const char* value = env_get(env, kRollbackFloorVar);
    // An absent variable means no floor has been set, so it reads as 0.
    if (value == nullptr) return std::uint32_t{0};
    const std::optional<std::uint32_t> parsed = parse_rollback_number(value);
    if (!parsed) {
        return Verdict{-1, "environment variable " + std::string(kRollbackFloorVar) +
                               " is not a number from 0 to 4294967295"};
    }
    return *parsed;
}

void report_rollback_floor(const EnvStore& env) {
    const Outcome<std::uint32_t> floor = read_rollback_floor(env);
    if (floor) {
        say_out("rollback floor: %u\n", static_cast<unsigned>(*floor));
    } else {
        say_out("rollback floor: unknown (%s)\n", floor.reason().c_str());
    }
}

}  // namespace upfw

extern "C" {

UPFW_API int UPFW_get_rollback_floor(unsigned int* value) {
    if (value == nullptr) return -1;
    const upfw::Outcome<std::uint32_t> floor = upfw::read_rollback_floor(upfw::process_env());
    if (!floor) return -1;
    *value = *floor;
    return 0;
}

// No lower bound here: lowering the floor is the device maker's decision.
UPFW_API int UPFW_set_rollback_floor(unsigned int value) {
    if (upfw::process_env().image() == nullptr) return -1;
    // std::to_string writes plain decimal, which parse_rollback_number reads back unchanged, e.g.
    // 4294967295 gives "4294967295". Any nonzero result from env_set becomes -1.
    const std::string text = std::to_string(value);
    return upfw::env_set(upfw::process_env(), upfw::kRollbackFloorVar, std::string_view(text), false) == 0 ? 0 : -1;
}

}  // extern "C"
