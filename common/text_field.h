// C strings in fixed-size fields of the exported records.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace upfw {

// Copies `text` into `field`, cut to leave room for the NUL that always
// follows it. Bytes after the NUL are left as they were. An empty field
// takes nothing.
inline void copy_to_field(std::span<char> field, std::string_view text) {
    if (field.empty()) return;
    const std::size_t n = text.size() < field.size() - 1 ? text.size() : field.size() - 1;
    text.copy(field.data(), n);
    field[n] = '\0';
}

// The text held by a field, bounded by the field: its last byte never
// counts, as a terminator belongs there when a writer left none before.
inline std::string_view field_text(std::span<const char> field) {
    std::size_t n = 0;
    while (n + 1 < field.size() && field[n] != '\0') ++n;
    return {field.data(), n};
}

}  // namespace upfw
