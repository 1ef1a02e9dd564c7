#include "env/env_vars.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/report.h"
#include "env/env_failure.h"
#include "env/env_store.h"
#include "upfw.h"

namespace upfw {

namespace {

// The name part of a requested name: an '=' can never be part of a name.
std::string_view effective_name(std::string_view name) { return name.substr(0, name.find('=')); }

std::string_view text_of(const EnvironmentImage& image) {
    const auto text = image.text();
    return {text.data(), text.size()};
}

struct Match {
    std::size_t offset;
    std::size_t length;  // NUL included
};

}  // namespace

bool env_is_hidden(std::string_view text) {
    return std::any_of(kHiddenNames.begin(), kHiddenNames.end(),
                       [text](std::string_view hidden) { return text.find(hidden) != std::string_view::npos; });
}

const char* env_entry_value(std::string_view name, std::string_view entry) {
    name = effective_name(name);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
        return entry.data() + name.size() + 1;
    return nullptr;
}

void env_report_not_terminated() { say_err("## Error: environment not terminated\n"); }

namespace {

// Replaces (or, without a value, deletes) one variable in the text, in memory
// only. On failure the text is untouched, and the message printed is the
// failure's reason (env/env_failure.h). A damaged text may name the variable
// more than once: every entry of it goes, or a lookup (which takes the
// first) would still find an old value.
Verdict replace_entry(std::span<char> text, const std::string& name, const std::optional<std::string>& value,
                      bool protect_serial) {
    std::vector<Match> matches;
    const auto end = env_walk({text.data(), text.size()}, [&](std::string_view entry, std::size_t offset) {
        if (env_entry_value(name, entry)) matches.push_back(Match{offset, entry.size() + 1});
        return true;
    });
    if (!end) {
        errno = EINVAL;
        return Verdict{-1, "## Error: environment not terminated"};  // printed by env_walk
    }
    std::size_t removed = 0;
    for (const Match& m : matches) removed += m.length;
    if (!matches.empty() && protect_serial && effective_name(name) == "serial#") {
        Verdict refused = env_failure("Can't overwrite \"%s\"\n", name.c_str());
        errno = EROFS;
        return refused;
    }

    // The room is checked before the old entry goes: an over-long value must
    // not cost the variable its current one, in memory or at the next save.
    const std::size_t append_at = *end - removed;
    if (value) {
        const std::size_t needed = name.size() + value->size() + 3;  // '=', NUL, closing NUL
        if (append_at + needed > text.size()) {
            return env_failure("Error: environment overflow, \"%s\" deleted\n", name.c_str());
        }
    }
    // The last entry first, so that the offsets of the earlier ones hold.
    std::size_t text_end = *end;
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
        const auto from = text.begin() + static_cast<std::ptrdiff_t>(m->offset + m->length);
        const auto to = text.begin() + static_cast<std::ptrdiff_t>(text_end + 1);
        const auto moved_end = std::copy(from, to, text.begin() + static_cast<std::ptrdiff_t>(m->offset));
        // The bytes given up are cleared: a deleted value (a password, say)
        // must not linger in the filler that the next save writes to flash.
        std::fill(moved_end, to, '\0');
        text_end -= m->length;
    }
    if (value) {
        const std::string entry = name + "=" + *value;
        char* out = text.data() + append_at;
        std::memcpy(out, entry.data(), entry.size());
        out[entry.size()] = '\0';
        out[entry.size() + 1] = '\0';
    }
    return Verdict{};
}

int seal_and_save(EnvStore& store, EnvironmentImage& image) {
    image.seal();
    if (store.save().refused()) {
        say_err("Error: can't write fw_env to flash\n");
        return -1;
    }
    return 0;
}

}  // namespace

Verdict env_text_set(std::span<char> text, std::string_view name, std::string_view value) {
    return replace_entry(text, std::string(name), std::string(value), false);
}

const char* env_get(const EnvStore& store, std::string_view name) {
    const EnvironmentImage* image = store.image();
    if (!image) return nullptr;
    const char* value = nullptr;
    env_walk(text_of(*image), [&](std::string_view entry, std::size_t) {
        value = env_entry_value(name, entry);
        return value == nullptr;
    });
    return value;
}

int env_set(EnvStore& store, std::string_view name, std::optional<std::string_view> value, bool protect_serial) {
    EnvironmentImage* image = store.image();
    if (!image) return -1;
    // The arguments may point into the image (a value just looked up), whose
    // entries are about to move.
    std::optional<std::string> new_value;
    if (value) new_value.emplace(*value);
    if (replace_entry(image->text(), std::string(name), new_value, protect_serial).refused()) return -1;
    return seal_and_save(store, *image);
}

int env_set_many(EnvStore& store, std::span<const std::pair<std::string_view, std::string_view>> vars) {
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> changes(vars.begin(), vars.end());
    return env_change_many(store, changes);
}

int env_change_many(EnvStore& store,
                    std::span<const std::pair<std::string_view, std::optional<std::string_view>>> vars) {
    EnvironmentImage* image = store.image();
    if (!image) return -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> copies;
    copies.reserve(vars.size());
    for (const auto& [name, value] : vars) {
        copies.emplace_back(name, value ? std::optional<std::string>(*value) : std::nullopt);
    }

    const std::span<char> text = image->text();
    const std::vector<char> before(text.begin(), text.end());
    for (const auto& [name, value] : copies) {
        if (replace_entry(text, name, value, false).refused()) {
            std::copy(before.begin(), before.end(), text.begin());
            return -1;
        }
    }
    return seal_and_save(store, *image);
}

}  // namespace upfw

extern "C" {

char* hs_getenv(const char* name) {
    if (!name) return nullptr;
    const char* value = upfw::env_get(upfw::process_env(), name);
    // The image is the caller's to change through the setters only, but the
    // exported signature hands out a mutable pointer.
    return const_cast<char*>(value);
}

int hs_printenv(void) {
    const upfw::EnvironmentImage* image = upfw::process_env().image();
    if (!image) return -1;
    const auto end = upfw::env_walk(upfw::text_of(*image), [](std::string_view entry, std::size_t) {
        if (!upfw::env_is_hidden(entry)) upfw::say_out("%.*s\n", static_cast<int>(entry.size()), entry.data());
        return true;
    });
    return end ? 0 : -1;
}

int hs_setenv(const char* name, const char* value) {
    if (!name || !value) return -1;
    return upfw::env_set(upfw::process_env(), name, std::string_view(value), false);
}

}  // extern "C"
