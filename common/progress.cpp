#include "common/progress.h"

#include <array>

#include "common/report.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

// The program's progress handler; none means no reports. Single-threaded
// like the message handler: set before the library is used.
upfw_progress_fn g_progress = nullptr;
void* g_progress_ctx = nullptr;

struct PhaseName {
    int number;
    std::string_view name;
};
constexpr std::array<PhaseName, 5> kPhases{{
    {UPFW_PROGRESS_VERIFY, "verify"},
    {UPFW_PROGRESS_ERASE, "erase"},
    {UPFW_PROGRESS_WRITE, "write"},
    {UPFW_PROGRESS_READ_BACK, "read-back"},
    {UPFW_PROGRESS_RECEIVE, "receive"},
}};

unsigned percent_of(std::uint64_t done, std::uint64_t total) {
    if (total == 0 || done >= total) return 100u;
    return static_cast<unsigned>(done * 100u / total);
}

}  // namespace

int progress_phase_number(std::string_view phase) {
    for (const PhaseName& p : kPhases) {
        if (p.name == phase) return p.number;
    }
    return 0;
}

std::string_view progress_phase_name(int phase) {
    for (const PhaseName& p : kPhases) {
        if (p.number == phase) return p.name;
    }
    return {};
}

void ProgressMeter::begin(std::string_view name, std::string_view phase, std::uint64_t total, bool line) {
    end();
    total_ = total;
    done_ = 0;
    if (g_progress != nullptr) {
        notifying_ = true;
        phase_ = progress_phase_number(phase);
        name_.assign(name);
        notified_done_ = 0;
        notified_percent_ = percent_of(0, total_);
        g_progress(g_progress_ctx, phase_, name_.c_str(), 0, total_);
    }
    if (!line || sys::isatty(2) != 1) return;
    drawing_ = true;
    label_.assign(name).append(" ").append(phase);
    started_ms_ = sys::monotonic_ms();
    draw(started_ms_);
}

void ProgressMeter::set_done(std::uint64_t done) {
    done_ = done;
    if (notifying_) {
        // At most one report per percent, and always the last byte.
        const unsigned percent = percent_of(done_, total_);
        if (percent != notified_percent_ || (done_ == total_ && notified_done_ != total_)) notify();
    }
    if (!drawing_) return;
    const std::uint64_t now = sys::monotonic_ms();
    // The last byte always shows; in between at most one redraw per period.
    if (done_ < total_ && now - drawn_ms_ < kRedrawMs) return;
    draw(now);
}

void ProgressMeter::notify() {
    notified_done_ = done_;
    notified_percent_ = percent_of(done_, total_);
    if (g_progress != nullptr) g_progress(g_progress_ctx, phase_, name_.c_str(), done_, total_);
}

void ProgressMeter::draw(std::uint64_t now) {
    drawn_ms_ = now;
    const std::uint64_t elapsed = now - started_ms_;
    const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done_ * 100u / total_);
    const unsigned long long kib_per_s = elapsed == 0 ? 0ull : done_ * 1000u / elapsed / 1024u;
    draw_status_line("%s: %llu/%llu KiB %3u%% %llu KiB/s", label_.c_str(),
                     static_cast<unsigned long long>(done_ / 1024u), static_cast<unsigned long long>(total_ / 1024u),
                     percent, kib_per_s);
}

void ProgressMeter::end() {
    if (notifying_) {
        notifying_ = false;
        // The phase's last state, when the last report did not show it
        // (it stopped short, or went back after a retry).
        if (done_ != notified_done_) notify();
    }
    if (!drawing_) return;
    drawing_ = false;
    wipe_status_line();
}

}  // namespace upfw

extern "C" UPFW_API void UPFW_set_progress_handler(upfw_progress_fn fn, void* ctx) {
    upfw::g_progress = fn;
    upfw::g_progress_ctx = fn != nullptr ? ctx : nullptr;
}
