#include "cli/progress_fd.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>

#include "cli/json_writer.h"
#include "common/progress.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

// The reader of the descriptor may stop reading while it stays open: no
// write may then wait, or the update would freeze in the middle of a
// partition. O_NONBLOCK is not set on the descriptor: its open file
// description is shared with whoever else holds it (the application that
// passed it keeps it after we exit, and with "--progress-fd 3 3>&2" it is
// the description of our own standard error, which would then lose
// lines). Each write is asked first whether it would wait
// (sys::writable_now, poll without waiting); a pipe that answers yes takes
// a line of up to PIPE_BUF bytes (ours are far shorter) whole and at once,
// as long as no one else writes to it in between, which the application
// that owns the pipe decides.
int g_progress_fd = -1;

// Events that did not fit, oldest first: the last one of each phase that is
// over (a reader that catches up still sees every phase end), and last the
// latest of the phase still running, which a newer event of that phase
// replaces. They go out in order before any newer event, as soon as they
// fit; what still does not fit when the run ends is dropped.
struct Pending {
    int phase;
    std::string image;
    std::string line;
};
std::deque<Pending> g_pending;
// More phases than one run has; should a run have more, the oldest go.
constexpr std::size_t kMostPending = 64;

enum class Sent { Yes, Full, Ended };

Sent send(const std::string& line) {
    const int ready = sys::writable_now(g_progress_fd);
    if (ready == 0) return Sent::Full;
    if (ready < 0 || sys::write_quiet(g_progress_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        // A half line would mislead the reader more than none.
        g_progress_fd = -1;
        g_pending.clear();
        return Sent::Ended;
    }
    return Sent::Yes;
}

// Sends held events in order as far as they fit; false once the reports ended.
bool send_pending() {
    while (!g_pending.empty()) {
        const Sent sent = send(g_pending.front().line);
        if (sent != Sent::Yes) return sent == Sent::Full;
        g_pending.pop_front();
    }
    return true;
}

void write_event(void*, int phase, const char* image, std::uint64_t done, std::uint64_t total) {
    if (g_progress_fd < 0 || !send_pending()) return;
    const std::string name = image != nullptr ? image : "";
    // Superseded by this newer event of the same phase, wherever it waits:
    // phases may run side by side (a stream's receive beside the writes).
    const auto same = std::find_if(g_pending.rbegin(), g_pending.rend(),
                                   [&](const Pending& p) { return p.phase == phase && p.image == name; });
    if (same != g_pending.rend()) g_pending.erase(std::next(same).base());
    std::string line = progress_line(phase, image, done, total);
    if (g_pending.empty() && send(line) != Sent::Full) return;
    if (g_pending.size() == kMostPending) g_pending.pop_front();
    g_pending.push_back({phase, name, std::move(line)});
}

// The run's last chance for the held events, without waiting.
void send_pending_at_exit() { (void)send_pending(); }

}  // namespace

std::string progress_line(int phase, const char* image, unsigned long long done, unsigned long long total) {
    JsonWriter json;
    json.begin_object()
        .key("phase").value(progress_phase_name(phase))
        .key("image").value(image != nullptr ? image : "")
        .key("done").value(static_cast<std::uint64_t>(done))
        .key("total").value(static_cast<std::uint64_t>(total))
        .end_object();
    return json.text() + "\n";
}

std::string check_progress_fd(const char* text, int& fd) {
    const std::string_view digits(text != nullptr ? text : "");
    int value = -1;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() || value < 0) {
        return "progress-fd: not a descriptor number: " + std::string(digits);
    }
    if (value <= 2) return "progress-fd: descriptors 0, 1 and 2 are not for progress";
    struct ::stat st {};
    if (sys::fstat(value, &st) != 0) return "progress-fd: descriptor " + std::to_string(value) + ": " + std::strerror(errno);
    fd = value;
    return {};
}

void report_progress_to(int fd) {
    static const bool exit_hook = std::atexit(send_pending_at_exit) == 0;
    (void)exit_hook;  // without it, what is held at the end is dropped
    g_progress_fd = fd;
    UPFW_set_progress_handler(write_event, nullptr);
}

}  // namespace upfw
