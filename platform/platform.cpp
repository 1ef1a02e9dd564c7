/*
 * Supplies the default bodies of Backend's optional members, chooses the backend that every
 * upfw::sys call forwards to, and holds the forwarders that do more than one call. backend()
 * returns the Backend passed to install(), or linux_backend() while none is installed. run() and
 * popen_read() flush this process's stdio before handing the command to the backend. write_quiet()
 * blocks SIGPIPE around the backend write and removes any SIGPIPE that the write raised.
 */
#include "platform/platform.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace upfw::sys {

Backend& linux_backend();

namespace {
// Null selects linux_backend(); only install() changes it.
Backend* g_backend = nullptr;

void flush_own_output() {
    std::fflush(stdout);
    std::fflush(stderr);
}
}  // namespace

int Backend::list_directory(const char*, std::vector<std::string>& names) {
    // Cleared even on failure, so a caller never sees entries from an earlier listing.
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

int Backend::writable_now(int fd) {
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLOUT;
    int ready;
    do {
        // A timeout of 0 makes poll answer at once; an interrupted poll is asked again.
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    // POLLERR, POLLHUP, POLLNVAL: the write fails at once and says why.
    return ready > 0 ? 1 : 0;
}

ssize_t Backend::read_within(int fd, void* buf, std::size_t count, int timeout_ms) {
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    int ready;
    do {
        // A negative timeout_ms waits without limit, as poll(2) does.
        ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    // Data, the end of the stream or an error: read() says which.
    ssize_t got;
    do {
        got = ::read(fd, buf, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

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

// SIGPIPE is blocked around the write; one it raised is taken off the
// pending set before the old mask returns, so it is never delivered.
ssize_t write_quiet(int fd, const void* buf, std::size_t n) {
    sigset_t pipe_only;
    sigset_t previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe_only, &previous) != 0) return -1;
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE that was pending before this write is left alone, so it is still delivered once
    // the old mask is back.
    const bool already_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    do {
        written = backend().write(fd, buf, n);
    } while (written < 0 && errno == EINTR);
    // Saved because sigtimedwait and pthread_sigmask may change errno before it is returned.
    const int err = errno;
    if (written < 0 && err == EPIPE && !already_pending) {
        const timespec none{0, 0};
        // The zero timeout takes the pending SIGPIPE off without waiting; an interruption repeats
        // the call.
        while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return written;
}

std::unique_ptr<Pipe> popen_read(const char* command) {
    flush_own_output();
    return backend().popen_read(command);
}

}  // namespace upfw::sys
