// A small JSON writer for the program's machine-readable output (the status
// document, the progress lines). Every string is written as valid JSON and
// valid UTF-8 whatever bytes it holds: the names it prints come from flash
// and from files, not from us.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace upfw {

// `text` as a JSON string literal, quotes included: '"' and '\\' escaped,
// control characters (and DEL) as \b \f \n \r \t or \u00XX, every byte that
// is not part of a well-formed UTF-8 sequence as \ufffd.
std::string json_quote(std::string_view text);

class JsonWriter {
public:
    // pretty: two-space indentation and one member per line; otherwise one line.
    explicit JsonWriter(bool pretty = false) : pretty_(pretty) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // The name of the next member of the current object.
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(std::uint64_t number);
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(unsigned number) { return value(static_cast<std::uint64_t>(number)); }
    JsonWriter& value(bool flag);
    JsonWriter& null();

    // The document so far (complete once every object and array is closed).
    const std::string& text() const { return out_; }

private:
    void before_value();
    void close(char bracket);
    void newline();

    bool pretty_;
    bool after_key_ = false;
    std::vector<bool> empty_;  // per open object/array: nothing in it yet
    std::string out_;
};

}  // namespace upfw
