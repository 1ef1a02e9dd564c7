/*
 * Reads the rollback index from a signature's trusted comment, checks it against the floor `env`
 * holds, and picks the floor to store after an update. A caller takes the index from
 * rollback_index_of, then passes it to rollback_floor_verdict. rollback_floor_after_update reads
 * the floor again and only ever returns a higher value.
 */
#include "package/rollback_index.h"

#include <algorithm>

#include "bootcfg/rollback_floor.h"
#include "common/report.h"
#include "package/package_policy.h"
#include "package/signature.h"
#include "upfw_records.h"

namespace upfw {

Outcome<std::uint32_t> rollback_index_of(std::string_view trusted_comment, std::string_view signature_file) {
    std::optional<std::uint32_t> index;
    constexpr std::string_view kBlanks = " \t";
    std::size_t pos = 0;
    while (pos < trusted_comment.size()) {
        // Splits on runs of blanks and tabs. "rollback:7  build" gives the tokens "rollback:7" and
        // "build", so the index is 7.
        const std::size_t begin = trusted_comment.find_first_not_of(kBlanks, pos);
        if (begin == std::string_view::npos) break;
        // The last token has no blank after it, so find_first_of gives npos and the min clamps the
        // end to the comment's size.
        const std::size_t end = std::min(trusted_comment.find_first_of(kBlanks, begin), trusted_comment.size());
        pos = end;
        const std::string_view token = trusted_comment.substr(begin, end - begin);
        if (!token.starts_with(kRollbackToken)) continue;
        // A second token is refused even when it gives the same number.
        if (index) return Verdict{-1, std::string(signature_file) + ": trusted comment gives the rollback index twice"};
        index = parse_rollback_number(token.substr(kRollbackToken.size()));
        if (!index) {
            return Verdict{-1, std::string(signature_file) + ": trusted comment: \"" + std::string(token) +
                                   "\" is not a rollback index from 0 to 4294967295"};
        }
    }
    // A comment with no such token gives index 0.
    return index.value_or(0);
}

Verdict rollback_floor_verdict(const EnvStore& env, const std::string& package, std::uint32_t index) {
    const Outcome<std::uint32_t> read = read_rollback_floor(env);
    // A floor that cannot be read refuses the package rather than letting it through.
    if (!read) return {RESULT_ROLLBACK_REFUSED, package + ": rollback floor unknown: " + read.reason()};
    const std::uint32_t floor = *read;
    // An index equal to the floor passes. With floor 5, index 4 is refused and index 5 is
    // accepted.
    if (index < floor) {
        return {RESULT_ROLLBACK_REFUSED, package + ": rollback index " + std::to_string(index) +
                                             " is below this device's rollback floor " + std::to_string(floor)};
    }
    return {};
}

std::optional<std::uint32_t> rollback_floor_after_update(const EnvStore& env, const PackageSignature& signature) {
    if (!signature.required) return std::nullopt;
    const Outcome<std::uint32_t> floor = read_rollback_floor(env);
    // With floor 5, index 5 gives nothing and index 6 gives 6. A floor that cannot be read also
    // gives nothing.
    if (!floor || signature.rollback_index <= *floor) return std::nullopt;
    return signature.rollback_index;
}

}  // namespace upfw
