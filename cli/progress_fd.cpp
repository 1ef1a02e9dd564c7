#include "cli/progress_fd.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "cli/json_writer.h"
#include "common/progress.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

int g_progress_fd = -1;

void write_event(void*, int phase, const char* image, std::uint64_t done, std::uint64_t total) {
    if (g_progress_fd < 0) return;
    const std::string line = progress_line(phase, image, done, total);
    if (sys::write_quiet(g_progress_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        // A half line would mislead the reader more than none.
        g_progress_fd = -1;
    }
}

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
    g_progress_fd = fd;
    UPFW_set_progress_handler(write_event, nullptr);
}

}  // namespace upfw
