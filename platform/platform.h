// The seam between the updater and the operating system.
//
// Every file, device, shell and clock access of the system goes through the
// functions in upfw::sys. They forward to the installed Backend: the Linux
// backend in production, the simulated device (platform/sim) in tests. They
// behave like the POSIX calls they are named after: -1 and errno on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace upfw::sys {

// A command's standard output read through a pipe (popen in mode "r").
class Pipe {
public:
    virtual ~Pipe() = default;
    // fgets semantics: reads up to size-1 bytes, stops after a newline,
    // terminates the buffer. False at end of output.
    virtual bool gets(char* buf, int size) = 0;
    // Waits for the command; returns its exit status, or -1.
    virtual int close() = 0;
};

// A read-only view of a whole file.
class Mapping {
public:
    virtual ~Mapping() = default;
    virtual const std::uint8_t* data() const = 0;
    virtual std::size_t size() const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t read(int fd, void* buf, std::size_t count) = 0;
    virtual ssize_t write(int fd, const void* buf, std::size_t count) = 0;
    virtual ssize_t pread(int fd, void* buf, std::size_t count, std::int64_t offset) = 0;
    virtual ssize_t pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) = 0;
    virtual std::int64_t lseek(int fd, std::int64_t offset, int whence) = 0;
    virtual int fstat(int fd, struct ::stat* st) = 0;
    virtual int stat(const char* path, struct ::stat* st) = 0;
    virtual int access(const char* path, int mode) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int fsync(int fd) = 0;
    virtual int ftruncate(int fd, std::int64_t length) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // Null (errno set) when the file cannot be mapped, e.g. when it is empty.
    virtual std::unique_ptr<Mapping> map_readonly(int fd, std::size_t length) = 0;
    // Replaces `names` with the entries of directory `path`, without "." and
    // "..", in no particular order. -1 and errno (ENOENT, ENOTDIR, ...) on
    // failure. Backends that have no directories keep this default: ENOSYS.
    virtual int list_directory(const char* path, std::vector<std::string>& names);
    // Gives `from` the name `to`, replacing what `to` named (rename(2)).
    // Backends without it keep this default: ENOSYS.
    virtual int rename(const char* from, const char* to);

    // Runs a command through the shell. Result: the command's exit status
    // (0..255), 128+N when killed by signal N, -1 when it could not be run.
    virtual int run(const char* command) = 0;
    // Null (errno set) when the command cannot be started.
    virtual std::unique_ptr<Pipe> popen_read(const char* command) = 0;

    // The effective user id of this process (the owner of files it creates).
    virtual uid_t geteuid() = 0;

    virtual void sleep_us(unsigned int microseconds) = 0;
    virtual void sync() = 0;
    virtual std::time_t now() = 0;
    virtual struct tm localtime(std::time_t t) = 0;

    // 1 when `fd` is a terminal, else 0 (errno set). Only decides whether
    // output meant for a person (progress lines, hints) is shown: what a
    // pipe receives never depends on it. Default: never a terminal.
    virtual int isatty(int fd);
    // 1 when a write of up to PIPE_BUF bytes to `fd` would not wait now (a
    // pipe or socket with room, a file, an error the write will report), 0
    // when it would wait, -1 and errno when that cannot be asked. Default:
    // the host's poll(POLLOUT) without waiting.
    virtual int writable_now(int fd);
    // read() from a pipe or socket that waits at most `timeout_ms` for data:
    // -1 and ETIMEDOUT when none came in that time. Safe to call from a
    // thread of its own while the rest of the program uses the backend, for
    // a descriptor no other thread uses. Default: the host's poll(POLLIN)
    // and read().
    virtual ssize_t read_within(int fd, void* buf, std::size_t count, int timeout_ms);
    // Milliseconds of a clock that never goes back, for rates and
    // throttling. Default: always 0.
    virtual std::uint64_t monotonic_ms();
};

// The backend in use; the Linux one unless a test installed another.
Backend& backend();
// Installs `b` (not owned) and returns the previous one; nullptr restores Linux.
Backend* install(Backend* b);

// Convenience forwarders: the only functions the rest of the system calls.
// Their results are not to be dropped unnoticed: a caller that has no use
// for one says so with (void) and a reason.
[[nodiscard]] inline int open(const char* path, int flags, mode_t mode = 0) { return backend().open(path, flags, mode); }
[[nodiscard]] inline int close(int fd) { return backend().close(fd); }
[[nodiscard]] inline ssize_t read(int fd, void* buf, std::size_t n) { return backend().read(fd, buf, n); }
[[nodiscard]] inline ssize_t write(int fd, const void* buf, std::size_t n) { return backend().write(fd, buf, n); }
[[nodiscard]] inline ssize_t pread(int fd, void* buf, std::size_t n, std::int64_t off) { return backend().pread(fd, buf, n, off); }
[[nodiscard]] inline ssize_t pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) { return backend().pwrite(fd, buf, n, off); }
[[nodiscard]] inline std::int64_t lseek(int fd, std::int64_t off, int whence) { return backend().lseek(fd, off, whence); }
[[nodiscard]] inline int fstat(int fd, struct ::stat* st) { return backend().fstat(fd, st); }
[[nodiscard]] inline int stat(const char* path, struct ::stat* st) { return backend().stat(path, st); }
[[nodiscard]] inline int access(const char* path, int mode) { return backend().access(path, mode); }
[[nodiscard]] inline int fchmod(int fd, mode_t mode) { return backend().fchmod(fd, mode); }
[[nodiscard]] inline int fsync(int fd) { return backend().fsync(fd); }
[[nodiscard]] inline int ftruncate(int fd, std::int64_t len) { return backend().ftruncate(fd, len); }
[[nodiscard]] inline int unlink(const char* path) { return backend().unlink(path); }
[[nodiscard]] inline int ioctl(int fd, unsigned long request, void* arg) { return backend().ioctl(fd, request, arg); }
[[nodiscard]] inline std::unique_ptr<Mapping> map_readonly(int fd, std::size_t n) { return backend().map_readonly(fd, n); }
[[nodiscard]] inline int list_directory(const char* path, std::vector<std::string>& names) {
    return backend().list_directory(path, names);
}
[[nodiscard]] inline int rename(const char* from, const char* to) { return backend().rename(from, to); }
[[nodiscard]] inline uid_t geteuid() { return backend().geteuid(); }
inline void sleep_us(unsigned int us) { backend().sleep_us(us); }
inline void sync() { backend().sync(); }
[[nodiscard]] inline std::time_t now() { return backend().now(); }
[[nodiscard]] inline struct tm localtime(std::time_t t) { return backend().localtime(t); }
[[nodiscard]] inline int isatty(int fd) { return backend().isatty(fd); }
[[nodiscard]] inline std::uint64_t monotonic_ms() { return backend().monotonic_ms(); }
[[nodiscard]] inline int writable_now(int fd) { return backend().writable_now(fd); }
[[nodiscard]] inline ssize_t read_within(int fd, void* buf, std::size_t n, int timeout_ms) {
    return backend().read_within(fd, buf, n, timeout_ms);
}

// write() for a descriptor another program reads (a pipe it passed us):
// when that reader has gone, the call fails with EPIPE instead of the
// process being ended by SIGPIPE. Repeats an interrupted call.
[[nodiscard]] ssize_t write_quiet(int fd, const void* buf, std::size_t n);

// Shell commands write to the same stdout/stderr as this process: these
// flush the process's own buffered output first, so a reader of the pipe
// sees the lines in the order they were produced.
[[nodiscard]] int run(const char* command);
[[nodiscard]] std::unique_ptr<Pipe> popen_read(const char* command);

// Owns a descriptor and closes it through the platform layer.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    [[nodiscard]] int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and returns close()'s result, for callers that report it.
    [[nodiscard]] int close() { return fd_ >= 0 ? sys::close(release()) : 0; }
    void reset() {
        // Owners that care about close()'s result call close() instead.
        if (fd_ >= 0) (void)sys::close(release());
    }

private:
    int fd_ = -1;
};

}  // namespace upfw::sys
