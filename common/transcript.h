// Lines a step decided to print, held as data. A decision that must print
// nothing while it is taken (the update's plan, which --test builds too)
// records the lines of the steps below it and leaves the printing to the
// run that carries the decision out, in the same order and bytes.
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
    // A line for a person at a terminal only (the explanation of a refusal).
    void terminal_note(std::string text);
    void add(Line line) { lines_.push_back(std::move(line)); }

    // Writes every line through say_out/say_err, in order.
    void print() const;
    const std::vector<Line>& lines() const { return lines_; }

private:
    std::vector<Line> lines_;
};

// While it lives, say_out, say_err and report_errno add their lines to
// `transcript` instead of writing them: the steps a decision runs keep
// their own messages, which the decision returns as data.
class RecordedMessages {
public:
    explicit RecordedMessages(Transcript& transcript);
    ~RecordedMessages();
    RecordedMessages(const RecordedMessages&) = delete;
    RecordedMessages& operator=(const RecordedMessages&) = delete;

private:
    Transcript* previous_;
};

}  // namespace upfw
