/*
 * Parses a NAME=VALUE listing one line at a time. Each accepted variable is collected with its
 * line number, and each refused line adds one message, so a single run reports every problem
 * instead of stopping at the first one. A map from each name to the line that first set it finds
 * repeated names.
 */
#include "pack/env_listing.h"

#include <string>
#include <unordered_map>

namespace upfw {

namespace {

std::string at_line(std::size_t line, std::string_view what) {
    return "line " + std::to_string(line) + ": " + std::string(what);
}

}  // namespace

EnvListing parse_env_listing(std::string_view text) {
    EnvListing listing;
    std::unordered_map<std::string, std::size_t> first_line;
    std::size_t number = 0;
    // A final line end does not produce an empty last line, because the view is empty after it and
    // the loop stops. So "a=1\n" is one line, while "a=1\n\n" has an empty second line that is
    // refused for lacking '='.
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.find('\r') != std::string_view::npos) {
            listing.errors.push_back(
                at_line(number, "carriage return (CRLF line ends?): save the file with LF line ends"));
            continue;
        }
        if (line.find('\0') != std::string_view::npos) {
            listing.errors.push_back(at_line(number, "NUL byte: a stored value ends at its first NUL"));
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            listing.errors.push_back(at_line(number, "no '=' (NAME=VALUE expected)"));
            continue;
        }
        if (eq == 0) {
            listing.errors.push_back(at_line(number, "empty name"));
            continue;
        }
        std::string name(line.substr(0, eq));
        // On a repeat, emplace keeps the first line number, and seen then points at it for the
        // message.
        const auto [seen, fresh] = first_line.emplace(name, number);
        if (!fresh) {
            listing.errors.push_back(
                at_line(number, "'" + name + "' set again (first on line " + std::to_string(seen->second) + ")"));
            continue;
        }
        listing.variables.push_back(EnvVariable{std::move(name), std::string(line.substr(eq + 1)), number});
    }
    return listing;
}

}  // namespace upfw
