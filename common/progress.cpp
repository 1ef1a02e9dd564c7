#include "common/progress.h"

#include "common/report.h"
#include "platform/platform.h"

namespace upfw {
namespace {

// A progress line is on the terminal and no newline has followed it.
bool g_line_shown = false;

}  // namespace

void wipe_progress_line() {
    if (!g_line_shown) return;
    g_line_shown = false;
    say_err("\r\033[K");
}

void ProgressMeter::begin(std::string_view name, std::string_view phase, std::uint64_t total) {
    end();
    if (sys::isatty(2) != 1) return;
    active_ = true;
    label_.assign(name).append(" ").append(phase);
    total_ = total;
    done_ = 0;
    started_ms_ = sys::monotonic_ms();
    draw(started_ms_);
}

void ProgressMeter::set_done(std::uint64_t done) {
    done_ = done;
    if (!active_) return;
    const std::uint64_t now = sys::monotonic_ms();
    // The last byte always shows; in between at most one redraw per period.
    if (done_ < total_ && now - drawn_ms_ < kRedrawMs) return;
    draw(now);
}

void ProgressMeter::draw(std::uint64_t now) {
    drawn_ms_ = now;
    const std::uint64_t elapsed = now - started_ms_;
    const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done_ * 100u / total_);
    const unsigned long long kib_per_s = elapsed == 0 ? 0ull : done_ * 1000u / elapsed / 1024u;
    g_line_shown = false;  // a redraw needs no wipe first
    say_err("\r%s: %llu/%llu KiB %3u%% %llu KiB/s", label_.c_str(), static_cast<unsigned long long>(done_ / 1024u),
            static_cast<unsigned long long>(total_ / 1024u), percent, kib_per_s);
    g_line_shown = true;
}

void ProgressMeter::end() {
    if (!active_) return;
    active_ = false;
    wipe_progress_line();
}

}  // namespace upfw
