#include "common/report.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "upfw.h"

namespace upfw {
namespace {

// The program's handler and its context; none means stdout/stderr. The
// library is single-threaded: programs set the handler before using it.
upfw_message_fn g_handler = nullptr;
void* g_handler_ctx = nullptr;

// A status line is on the terminal and no newline has followed it.
bool g_status_line_shown = false;

// Formats the message and hands it to the handler in one piece. errno is
// kept across the handler, as it is across a successful printf.
void deliver(int stream, const char* format, std::va_list args) {
    const int err = errno;
    std::va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length < 0) {
        errno = err;
        return;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    g_handler(g_handler_ctx, stream, text.c_str());
    errno = err;
}

}  // namespace

// Without a handler the text goes through the very FILE* streams and stdio
// calls it always did, so the bytes, their buffering and their order
// relative to every other write to stdout/stderr stay exactly the same.
void say_out(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    wipe_status_line();
    if (g_handler == nullptr) {
        std::vfprintf(stdout, format, args);
    } else {
        deliver(UPFW_MESSAGE_STDOUT, format, args);
    }
    va_end(args);
}

void say_err(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    wipe_status_line();
    if (g_handler == nullptr) {
        std::vfprintf(stderr, format, args);
    } else {
        deliver(UPFW_MESSAGE_STDERR, format, args);
    }
    va_end(args);
}

// One message per drawing, as a handler receives any other message.
void draw_status_line(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::array<char, 256> text{};
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    g_status_line_shown = false;  // a redraw needs no wipe first
    say_err("\r%s", text.data());
    g_status_line_shown = true;
}

void wipe_status_line() {
    if (!g_status_line_shown) return;
    g_status_line_shown = false;
    say_err("\r\033[K");
}

void report_errno(const char* prefix) {
    const int err = errno;
    say_err("%s: %s\n", prefix, std::strerror(err));
    errno = err;
}

}  // namespace upfw

extern "C" UPFW_API void UPFW_set_message_handler(upfw_message_fn fn, void* ctx) {
    upfw::g_handler = fn;
    upfw::g_handler_ctx = fn != nullptr ? ctx : nullptr;
}
