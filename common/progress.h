// Progress of long work (erasing, writing and reading back a partition,
// verifying a package), for a person at a terminal and for a program.
//
// For a person: a line drawn only when standard error is a terminal
// (sys::isatty(2)), since the device's application reads the output through
// pipes and there nothing extra may appear. The line redraws in place at
// most every kRedrawMs milliseconds of the platform's monotonic clock and is
// wiped when the phase ends or a message is about to be printed (the status
// line of common/report.h). It goes through say_err, so a program with its
// own message handler receives (or drops) it like any message.
//
// For a program: the progress handler of UPFW_set_progress_handler (upfw.h),
// called at the start of a phase, whenever the percentage done changes, and
// when the phase ends with more done than last reported. Without a handler
// nothing of this runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace upfw {

// The phase names the writers pass to begin(), and their UPFW_PROGRESS_*
// number (0 for any other name).
int progress_phase_number(std::string_view phase);
// The name of an UPFW_PROGRESS_* phase, or empty.
std::string_view progress_phase_name(int phase);

class ProgressMeter {
public:
    static constexpr std::uint64_t kRedrawMs = 100;

    ProgressMeter() = default;
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;
    ~ProgressMeter() { end(); }

    // Starts a phase of the work on `name` (a partition, an image):
    // `phase` is "erase", "write", "read-back", "verify" or "receive",
    // `total` the byte count it moves. Draws the line at 0, unless `line`
    // is false (a phase that runs beside the others, such as a stream's
    // receive: the one line on a terminal stays theirs).
    void begin(std::string_view name, std::string_view phase, std::uint64_t total, bool line = true);
    // `bytes` more are done.
    void advance(std::uint64_t bytes) { set_done(done_ + bytes); }
    // `done` bytes are done in all (also fewer than before, after a retry).
    void set_done(std::uint64_t done);
    // Wipes the line, if one was drawn; the phase is over.
    void end();

private:
    void draw(std::uint64_t now);
    void notify();

    bool drawing_ = false;    // begun on a terminal and not yet ended
    bool notifying_ = false;  // begun with a progress handler and not yet ended
    int phase_ = 0;
    std::string name_;
    std::string label_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t started_ms_ = 0;
    std::uint64_t drawn_ms_ = 0;
    std::uint64_t notified_done_ = 0;
    unsigned notified_percent_ = 0;
};

}  // namespace upfw
