#include "platform/platform.h"

#include <cerrno>
#include <cstdio>

namespace upfw::sys {

Backend& linux_backend();

namespace {
Backend* g_backend = nullptr;

void flush_own_output() {
    std::fflush(stdout);
    std::fflush(stderr);
}
}  // namespace

int Backend::list_directory(const char*, std::vector<std::string>& names) {
    names.clear();
    errno = ENOSYS;
    return -1;
}

int Backend::rename(const char*, const char*) {
    errno = ENOSYS;
    return -1;
}

int Backend::isatty(int) {
    errno = ENOTTY;
    return 0;
}

std::uint64_t Backend::monotonic_ms() { return 0; }

Backend& backend() { return g_backend ? *g_backend : linux_backend(); }

Backend* install(Backend* b) {
    Backend* previous = g_backend;
    g_backend = b;
    return previous;
}

int run(const char* command) {
    flush_own_output();
    return backend().run(command);
}

std::unique_ptr<Pipe> popen_read(const char* command) {
    flush_own_output();
    return backend().popen_read(command);
}

}  // namespace upfw::sys
