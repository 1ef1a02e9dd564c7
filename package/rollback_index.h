// The rollback index a signer gives a package: the token "rollback:N" in
// the signed trusted comment of "<package>.minisig" (N decimal, 0 to
// 4294967295; `minisign -S -t "rollback:N ..."`). Tokens are separated by
// blanks or tabs; a comment without the token gives index 0.
//
// With keys provisioned, a package whose index is below the device's floor
// (bootcfg/rollback_floor.h) is refused, and a successful update raises the
// floor to the installed package's index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "common/verdict.h"

namespace upfw {

class EnvStore;
struct PackageSignature;

inline constexpr std::string_view kRollbackToken = "rollback:";

// The index in `trusted_comment`, or the refusal (its reason one line
// naming `signature_file`) when a token is not a number in range or appears
// twice.
Outcome<std::uint32_t> rollback_index_of(std::string_view trusted_comment, std::string_view signature_file);

// The floor part of the policy, against the floor `env` holds: no refusal
// when `index` is not below it; otherwise RESULT_ROLLBACK_REFUSED and one
// line naming `package` (also when the floor cannot be read). Prints
// nothing.
Verdict rollback_floor_verdict(const EnvStore& env, const std::string& package, std::uint32_t index);

// The floor to store with the bank switch of a successful update: the
// package's index when the signature was required and the index is above
// `env`'s floor; empty otherwise (the floor is never lowered by an update).
std::optional<std::uint32_t> rollback_floor_after_update(const EnvStore& env, const PackageSignature& signature);

}  // namespace upfw
