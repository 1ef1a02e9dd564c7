// Lines a step decided to print, held as data. A decision that must print
// nothing while it is taken (the update's plan, which --test builds too)
// hands a Transcript to the steps below it; they add their lines to it, and
// the run that carries the decision out prints them, in the same order and
// bytes.
#pragma once

#include <string>
#include <vector>

namespace upfw {

class Transcript {
public:
    struct Line {
        int stream = 0;              // UPFW_MESSAGE_STDOUT or UPFW_MESSAGE_STDERR
        std::string text;            // as say_out/say_err would have written it
        bool terminal_only = false;  // only when standard error is a terminal
    };

    void out(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void err(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The system error printer's line: "prefix: strerror(err)".
    void err_errno(const char* prefix, int err);
    // A line for a person at a terminal only (the explanation of a refusal).
    void terminal_note(std::string text);
    void add(Line line) { lines_.push_back(std::move(line)); }

    // Writes every line through say_out/say_err, in order.
    void print() const;
    // The lines of `other`, after these.
    void append(const Transcript& other);
    const std::vector<Line>& lines() const { return lines_; }

private:
    std::vector<Line> lines_;
};

}  // namespace upfw
