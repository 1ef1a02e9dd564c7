/*
 * Formats a failure line and prints it on standard error through say_err. It then returns the line
 * as a Verdict with code -1, without its trailing newline.
 */
#include "env/env_failure.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/report.h"

namespace upfw {

namespace {

Verdict print_line(std::string line) {
    say_err("%s", line.c_str());
    // Only one trailing newline is removed.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return Verdict{-1, std::move(line)};
}

}  // namespace

Verdict env_failure(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    // The original list sizes the text and the copy writes it, because a va_list can be used only
    // once.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A formatting error (negative length) gives an empty line, which is still printed and
    // returned.
    std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    return print_line(std::move(line));
}

Verdict env_device_failure(const char* format, const char* path) {
    // strerror(errno) is evaluated before env_failure runs, so it names the error that was current
    // at the call.
    return env_failure(format, path, std::strerror(errno));
}

Verdict env_errno_failure(const char* prefix) {
    // errno is saved and restored around the print, so the caller still sees the error that caused
    // the failure.
    const int err = errno;
    Verdict failure = env_failure("%s: %s\n", prefix, std::strerror(err));
    errno = err;
    return failure;
}

}  // namespace upfw
