// The production backend: a thin forward to Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_directory.h"
#include "platform/host_mapping.h"
#include "platform/platform.h"

namespace upfw::sys {

int list_host_directory(const char* path, std::vector<std::string>& names) {
    names.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path), ::closedir);
    if (!dir) return -1;
    for (;;) {
        // readdir returns null both at the end and on error; clearing errno first is what tells
        // the two apart.
        errno = 0;
        const struct dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    // A listing cut short by an error yields no names. errno is restored after clear, so the
    // caller sees the readdir error.
    if (errno != 0) {
        const int err = errno;
        names.clear();
        errno = err;
        return -1;
    }
    return 0;
}

namespace {

// Owns one mmap region and unmaps it on destruction. Copying is deleted because two copies would
// unmap the same region twice.
class HostMapping final : public Mapping {
public:
    HostMapping(void* addr, std::size_t len) : addr_(addr), len_(len) {}
    ~HostMapping() override { ::munmap(addr_, len_); }
    HostMapping(const HostMapping&) = delete;
    HostMapping& operator=(const HostMapping&) = delete;
    const std::uint8_t* data() const override { return static_cast<const std::uint8_t*>(addr_); }
    std::size_t size() const override { return len_; }

private:
    void* addr_;
    std::size_t len_;
};

}  // namespace

std::unique_ptr<Mapping> map_host_file(int fd, std::size_t length) {
    // MAP_SHARED with PROT_READ maps the file without copying it, and the mapping stays valid
    // after fd is closed.
    void* addr = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) return nullptr;
    return std::make_unique<HostMapping>(addr, length);
}

namespace {

class LinuxPipe final : public Pipe {
public:
    explicit LinuxPipe(FILE* f) : f_(f) {}
    ~LinuxPipe() override { close(); }
    bool gets(char* buf, int size) override { return f_ && std::fgets(buf, size, f_) != nullptr; }
    // Closing twice is harmless: f_ is cleared, so a second close returns -1 and later gets calls
    // return false.
    int close() override {
        if (!f_) return -1;
        int status = ::pclose(f_);
        f_ = nullptr;
        return decode_status(status);
    }
    // Turns a wait status into a shell-style code: the exit status when the child exited, 128 plus
    // the signal number when a signal killed it, and -1 otherwise. Example: a child killed by
    // signal 9 gives 137.
    static int decode_status(int status) {
        if (status == -1) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }

private:
    FILE* f_;
};

class LinuxBackend final : public Backend {
public:
    // Each method forwards to the system call of the same name and returns its result unchanged,
    // errno included.
    int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
    int close(int fd) override { return ::close(fd); }
    ssize_t read(int fd, void* buf, std::size_t n) override { return ::read(fd, buf, n); }
    ssize_t write(int fd, const void* buf, std::size_t n) override { return ::write(fd, buf, n); }
    ssize_t pread(int fd, void* buf, std::size_t n, std::int64_t off) override {
        return ::pread(fd, buf, n, static_cast<off_t>(off));
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
        return ::pwrite(fd, buf, n, static_cast<off_t>(off));
    }
    std::int64_t lseek(int fd, std::int64_t off, int whence) override {
        return ::lseek(fd, static_cast<off_t>(off), whence);
    }
    int fstat(int fd, struct ::stat* st) override { return ::fstat(fd, st); }
    int stat(const char* path, struct ::stat* st) override { return ::stat(path, st); }
    int access(const char* path, int mode) override { return ::access(path, mode); }
    int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
    int fsync(int fd) override { return ::fsync(fd); }
    int ftruncate(int fd, std::int64_t len) override { return ::ftruncate(fd, static_cast<off_t>(len)); }
    int unlink(const char* path) override { return ::unlink(path); }
    int rename(const char* from, const char* to) override { return ::rename(from, to); }
    uid_t geteuid() override { return ::geteuid(); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    std::unique_ptr<Mapping> map_readonly(int fd, std::size_t len) override {
        return map_host_file(fd, len);
    }
    int list_directory(const char* path, std::vector<std::string>& names) override {
        return list_host_directory(path, names);
    }
    // std::system returns a wait status, so the same decoding gives run and a pipe's close one
    // meaning for their results.
    int run(const char* command) override { return LinuxPipe::decode_status(std::system(command)); }
    std::unique_ptr<Pipe> popen_read(const char* command) override {
        // Each call starts its own shell, and the pipe reads the command's standard output.
        FILE* f = ::popen(command, "r");
        if (!f) return nullptr;
        return std::make_unique<LinuxPipe>(f);
    }
    void sleep_us(unsigned int us) override { ::usleep(us); }
    void sync() override { ::sync(); }
    std::time_t now() override { return std::time(nullptr); }
    int isatty(int fd) override { return ::isatty(fd); }
    std::uint64_t monotonic_ms() override {
        struct timespec ts {};
        // A failing clock reads as 0 rather than as an error. Example: 12 s and 500000000 ns give
        // 12500 ms.
        if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    }
    // localtime_r fills a local struct, so the result does not depend on the shared buffer that
    // std::localtime would use.
    struct tm localtime(std::time_t t) override {
        struct tm out {};
        ::localtime_r(&t, &out);
        return out;
    }
};

}  // namespace

// One backend serves the whole process, built on the first call. The static local is initialised
// once, even with concurrent callers.
Backend& linux_backend() {
    static LinuxBackend instance;
    return instance;
}

}  // namespace upfw::sys
