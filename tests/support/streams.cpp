/*
 * Implements capture and run_in_child on top of unnamed temporary files. Standard output and error
 * are pointed at these files with dup2, and the files are read back by offset once the body
 * finishes. capture swaps the descriptors in the current process through the Redirect guard, which
 * restores them even when the body throws. run_in_child forks, redirects only in the child and
 * waits for its status. Both flush every stdio and iostream buffer before descriptors change, so
 * earlier buffered text does not end up in the wrong place.
 */
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "support/capture.h"
#include "support/child.h"

namespace upfw::test {
namespace {

int temp_file() {
    char name[] = "/tmp/upfw-stream-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    ::unlink(name);
    return fd;
}

std::string slurp(int fd) {
    std::string text;
    char buf[8192];
    off_t at = 0;
    for (;;) {
        // pread from offset 0 reads the whole file wherever the redirected writes left the file
        // position.
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

// The armhf tests run under user-mode QEMU, where the child of glibc's
// fork() in a dynamically linked program crashes right after the clone
// (QEMU lacks set_robust_list, which glibc's child path then trips over).
// A bare fork system call works there and is enough for a single-threaded
// test process; elsewhere glibc's fork() keeps its own bookkeeping.
pid_t fork_process() {
#if defined(__arm__)
    // With SIGCHLD as the only flag and no new stack, this clone call behaves as a plain fork.
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#else
    return ::fork();
#endif
}

void flush_all() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

class Redirect {
public:
    // Copies of 1 and 2 are saved before any redirection so the destructor can put them back.
    Redirect(int out_fd, int err_fd) : saved_out_(::dup(1)), saved_err_(::dup(2)) {
        flush_all();
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
    }
    ~Redirect() {
        flush_all();
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int saved_out_;
    int saved_err_;
};

}  // namespace

Output capture(const std::function<void()>& body) {
    int out_fd = temp_file();
    int err_fd = temp_file();
    try {
        {
            Redirect redirect(out_fd, err_fd);
            body();
        }
    } catch (...) {
        ::close(out_fd);
        ::close(err_fd);
        throw;
    }
    // Read only after Redirect's destructor has run, so its final flush has reached the files.
    Output result{slurp(out_fd), slurp(err_fd)};
    ::close(out_fd);
    ::close(err_fd);
    return result;
}

ChildResult run_in_child(const std::function<int()>& body) {
    int out_fd = temp_file();
    int err_fd = temp_file();
    flush_all();
    pid_t pid = fork_process();
    if (pid < 0) {
        ::close(out_fd);
        ::close(err_fd);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        // Stays 255 when body throws, so the parent sees a failure.
        int rc = 255;
        try {
            rc = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "uncaught exception in child: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "uncaught exception in child\n");
        }
        // _exit skips stdio flushing, so buffered output is written out here.
        flush_all();
        ::_exit(rc & 0xFF);
    }
    int wstatus = 0;
    // Retried on EINTR, so a signal to the parent does not lose the child's status.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ChildResult result;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        // Example: a child killed by SIGKILL (9) reports 137.
        result.status = 128 + WTERMSIG(wstatus);
    }
    result.out = slurp(out_fd);
    result.err = slurp(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return result;
}

}  // namespace upfw::test
