/*
 * Transcript stores formatted lines as data, each tagged with its stream, in one vector. print()
 * later replays them through say_out/say_err in the order they were added. terminal_note lines are
 * skipped at print time when standard error is not a terminal.
 */
#include "common/transcript.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "platform/platform.h"
#include "upfw_records.h"

namespace upfw {
namespace {

// The copy of args sizes the text and the original writes it. size()+1 lets vsnprintf put its NUL
// in the string's own terminator. A formatting error yields an empty text, and the line is still
// added.
std::string formatted(const char* format, std::va_list args) {
    std::va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length < 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

}  // namespace

void Transcript::out(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    lines_.push_back({UPFW_MESSAGE_STDOUT, formatted(format, args)});
    va_end(args);
}

void Transcript::err(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    lines_.push_back({UPFW_MESSAGE_STDERR, formatted(format, args)});
    va_end(args);
}

// `this->` is needed because the parameter `err` hides the member function of that name.
void Transcript::err_errno(const char* prefix, int err) { this->err("%s: %s\n", prefix, std::strerror(err)); }

void Transcript::append(const Transcript& other) {
    lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
}

void Transcript::terminal_note(std::string text) {
    lines_.push_back({UPFW_MESSAGE_STDERR, std::move(text) + "\n", true});
}

void Transcript::print() const {
    for (const Line& line : lines_) {
        // The terminal test is made when printing, not when the line was added.
        if (line.terminal_only && sys::isatty(2) != 1) continue;
        if (line.stream == UPFW_MESSAGE_STDOUT) {
            // The text is passed as a "%s" argument, so any '%' it holds is printed as it stands.
            say_out("%s", line.text.c_str());
        } else {
            say_err("%s", line.text.c_str());
        }
    }
}

}  // namespace upfw
