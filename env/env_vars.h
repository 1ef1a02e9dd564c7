// The variable list inside the loaded image: walking it, matching names,
// hiding secrets from listings, and replacing or deleting an entry.
//
// Hidden names. Entries that carry credentials must not show up in the
// listings that --show prints to a console or that the device application
// copies into its logs. Any entry whose text contains "passwd", "password"
// or "secret" (in its name or its value) is therefore left out of listings,
// and a name asked for by the printer that contains one of them is skipped.
// Lookups and setters treat these variables like any other: the programs
// that need the values still get them.
//
// Without a loaded store (no env_init, or a failed one) lookups find nothing
// and printing and setting return -1, silently: there is no image to read,
// and nothing may reach flash that was not loaded from it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/verdict.h"

namespace upfw {

class EnvStore;

inline constexpr std::array<std::string_view, 3> kHiddenNames = {"passwd", "password", "secret"};

bool env_is_hidden(std::string_view text);

// The value inside `entry` (name=value, without its NUL) when `entry` is the
// variable `name` (taken up to its end or its first '='); null otherwise.
const char* env_entry_value(std::string_view name, std::string_view entry);

// Walks the list in `text`, calling visit(entry, offset) for each entry
// (without its NUL) until visit returns false. Result: the offset of the
// closing empty entry, or of the entry at which visit stopped; empty, after
// "## Error: environment not terminated\n", when the list runs to the end of
// `text` without closing.
template <typename Visit>
std::optional<std::size_t> env_walk(std::string_view text, Visit visit);

void env_report_not_terminated();

// The value of `name` in the image `store` holds, or null (not loaded, not set).
// The pointer is into the image: valid until the next change or load.
const char* env_get(const EnvStore& store, std::string_view name);

// Sets `name` to `value` in `store`, or deletes it when `value` is empty, and saves.
// With `protect_serial`, an existing "serial#" is refused. The image is left
// untouched when the new entry would not fit. 0, or -1 (errno set for an
// unterminated list and the refused name).
int env_set(EnvStore& store, std::string_view name, std::optional<std::string_view> value, bool protect_serial);

// Sets several variables with one save, so that settings which only make
// sense together (a boot command and the boot arguments of the same bank)
// reach flash together or not at all. All or nothing in memory too: when one
// entry does not fit, the image is left as it was. 0 or -1.
int env_set_many(EnvStore& store, std::span<const std::pair<std::string_view, std::string_view>> vars);

// The same, where an empty optional deletes the variable (one that is not
// set stays unset): variables that begin or end together in one save.
int env_change_many(EnvStore& store,
                    std::span<const std::pair<std::string_view, std::optional<std::string_view>>> vars);

// Sets `name` to `value` in the variable list `text`, in memory only,
// exactly as the setters above lay out an entry (appended after the last
// one, the list closed again). For tools that build an image without a
// device. Fails with the setters' message, printed and as its reason, when
// it does not fit (the text then unchanged) or the list is not terminated.
[[nodiscard]] Verdict env_text_set(std::span<char> text, std::string_view name, std::string_view value);

template <typename Visit>
std::optional<std::size_t> env_walk(std::string_view text, Visit visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '\0') return pos;
        const std::size_t end = text.find('\0', pos);
        if (end == std::string_view::npos) break;
        if (!visit(text.substr(pos, end - pos), pos)) return pos;
        pos = end + 1;
    }
    env_report_not_terminated();
    return std::nullopt;
}

}  // namespace upfw
