// The text form of a boot environment: one variable a line, NAME=VALUE.
// The name is everything before the line's first '=', the value everything
// after it up to the line end, blanks and tabs included (a partition record
// ends in a blank). `upfw-env build` reads it, `upfw-env dump` writes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace upfw {

struct EnvVariable {
    std::string name;
    std::string value;
    std::size_t line = 0;  // 1-based, in the listing
};

struct EnvListing {
    std::vector<EnvVariable> variables;  // in the order given
    std::vector<std::string> errors;     // "line N: ...", one per refused line
};

// Splits `text` into variables. A line is refused when it has no '=', an
// empty name, a NUL byte, a carriage return (a file with CRLF line ends:
// silently keeping the CR would put it into the value), or a name already
// set on an earlier line (the device's lookup would see only the first).
// The last line may lack its line end; an empty line is a line without '='.
EnvListing parse_env_listing(std::string_view text);

}  // namespace upfw
