// The simulated file system: every path other than the device nodes lives
// under a private root directory, resolved so that ".." never leaves it.
// Path calls (stat, access, unlink) answer for the MTD devices, the I2C bus
// and /proc/mtd themselves and pass the rest to the root.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/sim/sim_device.h"
#include "platform/sim/sim_state.h"

namespace upfw::sim {

namespace fs = std::filesystem;

// Splits the path on '/', drops empty and "." parts, and lets ".." pop the last kept part, which
// does nothing at the top. Relative and absolute paths therefore map alike. For example,
// "a/../../etc/x" keeps "etc" and "x" and becomes root + "/etc/x". Callers strip the root prefix
// from the result to get a normalized device path such as "/dev/mtd1".
std::string SimDevice::State::host_path(std::string_view device_path) const {
    // Resolve lexically inside the root: ".." never climbs out of it.
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The `<=` makes the loop also handle the text after the last '/' (or the whole path when it
    // has none); `i = j + 1` then steps past the end and stops the loop.
    while (i <= device_path.size()) {
        std::size_t j = device_path.find('/', i);
        if (j == std::string_view::npos) j = device_path.size();
        std::string_view part = device_path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
    std::string out = root;
    for (const auto& p : parts) out += "/" + p;
    // A trailing slash is kept only when some part remains, so "/" and "" both give the bare root,
    // which strips to the empty device path.
    if (!device_path.empty() && device_path.back() == '/' && !parts.empty()) out += "/";
    return out;
}

// ---- test access -----------------------------------------------------------------------------

std::string SimDevice::host_path(std::string_view device_path) const { return state_->host_path(device_path); }

// Writes straight to the host file, bypassing the gate, faults and power state; missing parent
// directories are created and an existing file is truncated.
void SimDevice::write_file(std::string_view path, std::span<const std::uint8_t> bytes) {
    fs::path host = host_path(path);
    fs::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("SimDevice::write_file: " + host.string());
}

void SimDevice::write_file(std::string_view path, std::string_view text) {
    write_file(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Reads only host files under the root, so the simulated nodes (MTD devices, "/proc/mtd") are not
// served here; a file that cannot be opened gives an empty optional.
std::optional<std::vector<std::uint8_t>> SimDevice::read_file(std::string_view path) const {
    std::ifstream in(host_path(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The device nodes are matched on the path exactly as given, not normalized as stat() does.
// lstat() makes a dangling symbolic link count as existing.
bool SimDevice::exists(std::string_view path) const {
    if (state_->mtd_number(path) >= 0 || path == kProcMtd) return true;
    if (path == kI2cPath) return state_->adapter != I2cAdapter::Absent;
    struct ::stat st {};
    return ::lstat(host_path(path).c_str(), &st) == 0;
}

void SimDevice::make_dir(std::string_view path) { fs::create_directories(host_path(path)); }

// Removes recursively and ignores errors, so removing a missing path is not an error.
void SimDevice::remove(std::string_view path) {
    std::error_code ec;
    fs::remove_all(host_path(path), ec);
}

void SimDevice::set_kernel_cmdline(std::optional<std::string_view> text) {
    if (text) {
        write_file("/proc/cmdline", std::string(*text) + "\n");
    } else {
        remove("/proc/cmdline");
    }
}

// attach_ubi(0, 3) writes "3\n" to "/sys/class/ubi/ubi0/mtd_num"; detaching removes the whole
// "ubi0" directory.
void SimDevice::attach_ubi(int ubi, std::optional<int> mtd) {
    const std::string dir = "/sys/class/ubi/ubi" + std::to_string(ubi);
    if (mtd) {
        write_file(dir + "/mtd_num", std::to_string(*mtd) + "\n");
    } else {
        remove(dir);
    }
}

void SimDevice::set_mountinfo(std::optional<std::string_view> text) {
    if (text) {
        write_file("/proc/self/mountinfo", *text);
    } else {
        remove("/proc/self/mountinfo");
    }
}

// ---- Backend: calls by path ----------------------------------------------------------------

int SimDevice::stat(const char* path, struct ::stat* st) {
    State& s = *state_;
    if (!path || !st) return fail(EFAULT);
    // The gate comes before the empty-path check, so an injected Stat fault fires even for "".
    if (!s.gate(Op::Stat, path)) return -1;
    if (*path == '\0') return fail(ENOENT);
    std::string normal = s.host_path(path).substr(s.root.size());
    if (int n = s.mtd_number(normal); n >= 0) {
        // The path was normalized first, so "/dev/./mtd1" is MTD 1. Its minor is 2*n, as with the
        // kernel's character MTD nodes.
        fill_char_device_stat(st, kMtdMajor, static_cast<unsigned int>(n) * 2);
        return 0;
    }
    if (normal == kI2cPath) {
        if (s.adapter == I2cAdapter::Absent) return fail(ENOENT);
        fill_char_device_stat(st, kI2cMajor, 0);
        return 0;
    }
    if (normal == kProcMtd) {
        *st = {};
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        return 0;
    }
    return ::stat(s.host_path(path).c_str(), st);
}

int SimDevice::access(const char* path, int mode) {
    State& s = *state_;
    if (!path) return fail(EFAULT);
    if (!s.gate(Op::Access, path)) return -1;
    if (*path == '\0') return fail(ENOENT);
    std::string normal = s.host_path(path).substr(s.root.size());
    if (s.mtd_number(normal) >= 0) return 0;
    if (normal == kI2cPath) return s.adapter == I2cAdapter::Absent ? fail(ENOENT) : 0;
    // F_OK and R_OK succeed; any request for W_OK or X_OK fails with EACCES.
    if (normal == kProcMtd) return (mode & (W_OK | X_OK)) ? fail(EACCES) : 0;
    return ::access(s.host_path(path).c_str(), mode);
}

int SimDevice::unlink(const char* path) {
    State& s = *state_;
    if (!path) return fail(EFAULT);
    if (!s.gate(Op::Unlink, path)) return -1;
    if (*path == '\0') return fail(ENOENT);
    std::string normal = s.host_path(path).substr(s.root.size());
    if (s.mtd_number(normal) >= 0 || normal == kProcMtd) return fail(EPERM);
    // With the adapter Absent, the I2C path falls through to the root like any other path.
    if (normal == kI2cPath && s.adapter != I2cAdapter::Absent) return fail(EPERM);
    return ::unlink(s.host_path(path).c_str());
}

int SimDevice::rename(const char* from, const char* to) {
    State& s = *state_;
    if (!from || !to) return fail(EFAULT);
    // A fault aimed at either name counts.
    if (!s.gate(Op::Rename, std::string(from) + "\n" + to)) return -1;
    // Empty names are rejected only after the gate, so a matching fault still counts.
    if (*from == '\0' || *to == '\0') return fail(ENOENT);
    for (const char* path : {from, to}) {
        const std::string normal = s.host_path(path).substr(s.root.size());
        // Unlike unlink(), the I2C path is refused even when the adapter is Absent, and a device
        // node may be neither the source nor the target.
        if (s.mtd_number(normal) >= 0 || normal == kProcMtd || normal == kI2cPath) return fail(EPERM);
    }
    return ::rename(s.host_path(from).c_str(), s.host_path(to).c_str());
}

// Files already live on the host and flash lives in shared memory, so there is nothing to flush.
void SimDevice::sync() {}

}  // namespace upfw::sim
