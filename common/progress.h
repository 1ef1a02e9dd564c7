// A progress line for long work (erasing, writing and reading back a
// partition, verifying a package), for a person watching a terminal.
//
// It is drawn only when standard error is a terminal (sys::isatty(2)): the
// device's application reads the output through pipes, and there nothing
// extra may appear. The line redraws in place ("\r...") at most every
// kRedrawMs milliseconds of the platform's monotonic clock, and is wiped
// ("\r\033[K") when the phase ends or a message is about to be printed. It goes through say_err, so a program
// with its own message handler receives (or drops) it like any message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace upfw {

// Wipes a progress line standing on the terminal, if any, so that a
// message starts on a clean line; the meter draws again at its next
// redraw. say_out and say_err call it first. Prints nothing otherwise.
void wipe_progress_line();

class ProgressMeter {
public:
    static constexpr std::uint64_t kRedrawMs = 100;

    ProgressMeter() = default;
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;
    ~ProgressMeter() { end(); }

    // Starts a phase of the work on `name` (a partition, an image):
    // `phase` is e.g. "erase", "write", "read-back", "verify", `total` the
    // byte count it moves. Draws the line at 0.
    void begin(std::string_view name, std::string_view phase, std::uint64_t total);
    // `bytes` more are done.
    void advance(std::uint64_t bytes) { set_done(done_ + bytes); }
    // `done` bytes are done in all (also fewer than before, after a retry).
    void set_done(std::uint64_t done);
    // Wipes the line, if one was drawn; the phase is over.
    void end();

private:
    void draw(std::uint64_t now);

    bool active_ = false;  // begun on a terminal and not yet ended
    std::string label_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t started_ms_ = 0;
    std::uint64_t drawn_ms_ = 0;
};

}  // namespace upfw
