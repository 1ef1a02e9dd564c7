// Packages built byte by byte, independently of the code under test, and a
// simulated device to put them on.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_device.h"
#include "support/capture.h"
#include "support/sim_fixture.h"

namespace upfw::test {

// One header entry as the test wants it written.
struct Entry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t version = 0;
    std::uint32_t load_addr = 0;
    std::uint32_t flag = 0;
    std::uint32_t date = 0;
    std::string name;  // up to 52 bytes, unterminated when 52
    std::uint32_t crc = 0;
};

inline void put_le32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t get_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{bytes[at + i]} << (8 * i);
    return v;
}

// A package file: the 2048-byte header and the image bytes behind it.
class PackageImage {
public:
    std::array<Entry, 7> entries;
    std::string build_time;
    std::string build_version;

    // Appends `data` behind what is there and points slot `slot` at it, with
    // its true CRC.
    Entry& add(std::size_t slot, std::string name, std::vector<std::uint8_t> data, std::uint32_t version = 0) {
        Entry& e = entries.at(slot);
        e.offset = static_cast<std::uint32_t>(2048 + data_.size());
        e.size = static_cast<std::uint32_t>(data.size());
        e.version = version;
        e.name = std::move(name);
        e.crc = reference_crc32(data);
        data_.insert(data_.end(), data.begin(), data.end());
        return e;
    }

    // Raw bytes beyond the images (or in place of them).
    std::vector<std::uint8_t>& data() { return data_; }

    std::vector<std::uint8_t> header() const {
        std::vector<std::uint8_t> h(2048, 0);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const std::size_t at = 80 * i;
            put_le32(h, at + 0, e.offset);
            put_le32(h, at + 4, e.size);
            put_le32(h, at + 8, e.version);
            put_le32(h, at + 12, e.load_addr);
            put_le32(h, at + 16, e.flag);
            put_le32(h, at + 20, e.date);
            std::copy_n(e.name.begin(), std::min<std::size_t>(e.name.size(), 52), h.begin() + static_cast<long>(at + 24));
            put_le32(h, at + 76, e.crc);
        }
        std::copy(build_time.begin(), build_time.end(), h.begin() + 560);
        std::copy(build_version.begin(), build_version.end(), h.begin() + 592);
        return h;
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> all = header();
        all.insert(all.end(), data_.begin(), data_.end());
        return all;
    }

private:
    std::vector<std::uint8_t> data_;
};

// `n` bytes of a pattern that differs between images.
inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// Forwards every platform call to the simulated device and remembers what
// the code did: the size asked for by each read, the fsyncs, whether every
// descriptor it opened was closed again, and the order of its opens,
// existence tests, commands and pipe closes (events()).
class CallRecorder final : public sys::Backend {
public:
    explicit CallRecorder(sys::Backend& target) : target_(target) { previous_ = sys::install(this); }
    ~CallRecorder() override { sys::install(previous_); }
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    // Read sizes requested on descriptors opened with exactly `path`.
    std::vector<std::size_t> reads_of(const std::string& path) const {
        std::vector<std::size_t> sizes;
        for (const auto& [p, n] : reads_) {
            if (p == path) sizes.push_back(n);
        }
        return sizes;
    }
    int open_descriptors() const { return static_cast<int>(open_.size()); }
    int fsyncs() const { return fsyncs_; }
    // "open <path>", "access <path>", "run <command>", "popen <command>",
    // "pclose <command>", in the order they happened.
    const std::vector<std::string>& events() const { return events_; }

    int open(const char* path, int flags, mode_t mode) override {
        events_.push_back(std::string("open ") + path);
        int fd = target_.open(path, flags, mode);
        if (fd >= 0) open_[fd] = path;
        return fd;
    }
    int close(int fd) override {
        open_.erase(fd);
        return target_.close(fd);
    }
    ssize_t read(int fd, void* buf, std::size_t n) override {
        auto it = open_.find(fd);
        reads_.emplace_back(it == open_.end() ? std::string() : it->second, n);
        return target_.read(fd, buf, n);
    }
    ssize_t write(int fd, const void* buf, std::size_t n) override { return target_.write(fd, buf, n); }
    ssize_t pread(int fd, void* buf, std::size_t n, std::int64_t off) override { return target_.pread(fd, buf, n, off); }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
        return target_.pwrite(fd, buf, n, off);
    }
    std::int64_t lseek(int fd, std::int64_t off, int whence) override { return target_.lseek(fd, off, whence); }
    int fstat(int fd, struct ::stat* st) override { return target_.fstat(fd, st); }
    int stat(const char* path, struct ::stat* st) override { return target_.stat(path, st); }
    int access(const char* path, int mode) override {
        events_.push_back(std::string("access ") + path);
        return target_.access(path, mode);
    }
    int fchmod(int fd, mode_t mode) override { return target_.fchmod(fd, mode); }
    int fsync(int fd) override {
        ++fsyncs_;
        return target_.fsync(fd);
    }
    int ftruncate(int fd, std::int64_t len) override { return target_.ftruncate(fd, len); }
    int unlink(const char* path) override { return target_.unlink(path); }
    int ioctl(int fd, unsigned long request, void* arg) override { return target_.ioctl(fd, request, arg); }
    std::unique_ptr<sys::Mapping> map_readonly(int fd, std::size_t n) override { return target_.map_readonly(fd, n); }
    int list_directory(const char* path, std::vector<std::string>& names) override {
        return target_.list_directory(path, names);
    }
    int run(const char* command) override {
        events_.push_back(std::string("run ") + command);
        return target_.run(command);
    }
    std::unique_ptr<sys::Pipe> popen_read(const char* command) override {
        events_.push_back(std::string("popen ") + command);
        std::unique_ptr<sys::Pipe> pipe = target_.popen_read(command);
        if (!pipe) return pipe;
        return std::make_unique<RecordedPipe>(std::move(pipe), command, events_);
    }
    uid_t geteuid() override { return target_.geteuid(); }
    void sleep_us(unsigned int us) override { target_.sleep_us(us); }
    void sync() override { target_.sync(); }
    std::time_t now() override { return target_.now(); }
    struct tm localtime(std::time_t t) override { return target_.localtime(t); }

private:
    class RecordedPipe final : public sys::Pipe {
    public:
        RecordedPipe(std::unique_ptr<sys::Pipe> pipe, std::string command, std::vector<std::string>& events)
            : pipe_(std::move(pipe)), command_(std::move(command)), events_(events) {}
        ~RecordedPipe() override { close(); }
        bool gets(char* buf, int size) override { return pipe_ && pipe_->gets(buf, size); }
        int close() override {
            if (!pipe_) return -1;
            events_.push_back("pclose " + command_);
            int status = pipe_->close();
            pipe_.reset();
            return status;
        }

    private:
        std::unique_ptr<sys::Pipe> pipe_;
        std::string command_;
        std::vector<std::string>& events_;
    };

    std::vector<std::string> events_;
    sys::Backend& target_;
    sys::Backend* previous_ = nullptr;
    std::map<int, std::string> open_;
    std::vector<std::pair<std::string, std::size_t>> reads_;
    int fsyncs_ = 0;
};

// Where the device's application leaves a downloaded package.
inline constexpr const char* kPackage = "/dev/shm/updateFM.bin";

// A simulated device with a package location ready.
class PackageTest : public ::testing::Test {
protected:
    PackageTest() { sim.make_dir("/dev/shm"); }

    void put_package(const PackageImage& package) { sim.write_file(kPackage, package.bytes()); }
    std::vector<std::uint8_t> file(std::string_view path) { return sim.read_file(path).value_or(std::vector<std::uint8_t>{}); }

    sim::SimDevice sim;
};

}  // namespace upfw::test
