// The simulated descriptor table: open() decides by path what a descriptor
// stands for (a real file under the root, an MTD device, the I2C bus, or a
// snapshot of /proc/mtd), and every descriptor call is routed by that kind.
// Numbers below the simulated range go to the real system (stdin, stdout...).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_mapping.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_state.h"

namespace upfw::sim {
namespace {

// Simulated descriptors live far above anything the process opens itself,
// so a stale or foreign number is never mistaken for one of ours.
constexpr int kFirstFd = 10000;

}  // namespace

int SimDevice::open(const char* path, int flags, mode_t mode) {
    State& s = *state_;
    if (!path) return fail(EFAULT);
    if (!s.gate(Op::Open, path)) return -1;
    if (*path == '\0') return fail(ENOENT);
    OpenFile f;
    f.path = path;
    f.flags = flags;
    // Strips the root prefix so the checks below compare device paths: a host path made of the
    // root followed by /dev/x leaves /dev/x.
    std::string normal = s.host_path(path).substr(s.root.size());
    if (int n = s.mtd_number(normal); n >= 0) {
        // The device node already exists, so exclusive creation fails with EEXIST, as it would for
        // a real node.
        if ((flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
        if (flags & O_DIRECTORY) return fail(ENOTDIR);
        f.kind = FileKind::Mtd;
        f.mtd = n;
    } else if (normal == kI2cPath) {
        // With no adapter the bus node is missing, so open fails with ENOENT.
        if (s.adapter == I2cAdapter::Absent) return fail(ENOENT);
        if (flags & O_DIRECTORY) return fail(ENOTDIR);
        f.kind = FileKind::I2c;
    } else if (normal == kProcMtd) {
        // Read-only text: asking for write access or O_TRUNC fails with EACCES.
        if (writable(flags) || (flags & O_TRUNC)) return fail(EACCES);
        // A snapshot, as the kernel generates the text at open time.
        std::string snapshot = s.root + "/.proc_mtd_snapshot";
        // The text is written to a host file, which is then reopened read-only and unlinked. The
        // open descriptor keeps the bytes, so reads go through real_fd while the name leaves the
        // root. A short write sets real_fd to -1, and open then fails with EIO.
        int w = ::open(snapshot.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
        if (w < 0) return -1;
        std::string text = s.proc_mtd();
        bool ok = ::write(w, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(w);
        f.real_fd = ok ? ::open(snapshot.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        ::unlink(snapshot.c_str());
        if (f.real_fd < 0) return fail(EIO);
    } else {
        // The host's errno passes through on failure; O_CLOEXEC keeps the host descriptor from
        // being inherited across exec.
        f.real_fd = ::open(s.host_path(path).c_str(), flags | O_CLOEXEC, mode);
        if (f.real_fd < 0) return -1;
    }
    // Numbers are not reused: a stale descriptor (kept across power_on(),
    // or closed twice) then fails with EBADF instead of hitting another file.
    if (s.next_fd < kFirstFd) s.next_fd = kFirstFd;
    // The first open returns 10000 and the next 10001, and so on; a closed number is never handed
    // out again.
    int fd = s.next_fd++;
    s.files.emplace(fd, std::move(f));
    return fd;
}

int SimDevice::close(int fd) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        // A number in the simulated range, or a negative one, that is not in the table gets EBADF.
        // A lower number is a host descriptor and goes to ::close once the gate allows it.
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Close, "")) return -1;
        return ::close(fd);
    }
    if (!s.gate(Op::Close, it->second.path)) {
        // Linux releases the descriptor even when close reports an error;
        // after a power cut the whole table is dropped by power_on().
        if (s.shared->powered) {
            // Saved because ::close may overwrite the errno that the refused gate left.
            int err = errno;
            if (it->second.real_fd >= 0) ::close(it->second.real_fd);
            s.files.erase(it);
            errno = err;
        }
        return -1;
    }
    int rc = 0;
    // MTD and I2C entries have no host descriptor, so closing them returns 0.
    if (it->second.real_fd >= 0) rc = ::close(it->second.real_fd);
    int err = errno;
    s.files.erase(it);
    errno = err;
    return rc;
}

ssize_t SimDevice::read(int fd, void* buf, std::size_t count) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Read, "")) return -1;
        return ::read(fd, buf, count);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Read, f.path)) return -1;
    switch (f.kind) {
        case FileKind::Real: {
            const ssize_t n = ::read(f.real_fd, buf, count);
            if (n > 0) {
                // count_file_read is given the offset where the data started, which is the
                // position after the read minus n: 100 bytes that end at 4196 were read from 4096.
                const off_t end = ::lseek(f.real_fd, 0, SEEK_CUR);
                s.count_file_read(f, buf, static_cast<std::size_t>(n), static_cast<std::uint64_t>(end - n));
            }
            return n;
        }
        case FileKind::I2c: return s.i2c_read(f, buf, count);
        case FileKind::Mtd: {
            if (!readable(f.flags)) return fail(EBADF);
            // f.pos moves only by the bytes actually read; 0 or an error leaves it in place.
            ssize_t n = s.mtd_read(f.mtd, buf, count, f.pos);
            if (n > 0) f.pos += n;
            return n;
        }
    }
    return fail(EBADF);
}

ssize_t SimDevice::write(int fd, const void* buf, std::size_t count) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Write, "")) return -1;
        return ::write(fd, buf, count);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Write, f.path)) return -1;
    switch (f.kind) {
        // nullopt tells write_real to write at the current file position.
        case FileKind::Real: return s.write_real(f, buf, count, std::nullopt);
        case FileKind::I2c: return s.i2c_write(f, buf, count);
        case FileKind::Mtd: {
            if (!writable(f.flags)) return fail(EBADF);
            ssize_t n = s.mtd_write(f.mtd, buf, count, f.pos);
            if (n > 0) f.pos += n;
            return n;
        }
    }
    return fail(EBADF);
}

// With no file_limits this is a plain write or pwrite. Otherwise room_in_file caps the byte count
// from the starting offset. If the cap is 10 of 50 bytes, 10 are written and 10 are returned, as
// on a nearly full disk. A cap of 0 with a nonzero count fails with ENOSPC.
ssize_t SimDevice::State::write_real(const OpenFile& f, const void* buf, std::size_t count,
                                    std::optional<std::int64_t> offset) const {
    if (file_limits.empty()) {
        return offset ? ::pwrite(f.real_fd, buf, count, static_cast<off_t>(*offset)) : ::write(f.real_fd, buf, count);
    }
    off_t at = offset ? static_cast<off_t>(*offset) : ::lseek(f.real_fd, 0, SEEK_CUR);
    // With O_APPEND the kernel writes at the end, and on Linux pwrite does too, so the end of the
    // file is the real start even when an offset is given.
    if ((f.flags & O_APPEND) != 0) at = ::lseek(f.real_fd, 0, SEEK_END);
    // A failed lseek returns -1 with lseek's errno.
    if (at < 0) return -1;
    const std::size_t room = room_in_file(f, static_cast<std::uint64_t>(at), count);
    if (room == 0 && count != 0) return fail(ENOSPC);
    return offset ? ::pwrite(f.real_fd, buf, room, static_cast<off_t>(*offset)) : ::write(f.real_fd, buf, room);
}

ssize_t SimDevice::pread(int fd, void* buf, std::size_t count, std::int64_t offset) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Pread, "")) return -1;
        return ::pread(fd, buf, count, static_cast<off_t>(offset));
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Pread, f.path)) return -1;
    switch (f.kind) {
        case FileKind::Real: {
            const ssize_t n = ::pread(f.real_fd, buf, count, static_cast<off_t>(offset));
            // Unlike read(), pread knows its offset directly and leaves the file position as it
            // was.
            if (n > 0) s.count_file_read(f, buf, static_cast<std::size_t>(n), static_cast<std::uint64_t>(offset));
            return n;
        }
        // The bus is a stream with no position, so positioned calls fail with ESPIPE.
        case FileKind::I2c: return fail(ESPIPE);
        case FileKind::Mtd:
            if (!readable(f.flags)) return fail(EBADF);
            // A positioned MTD read never moves f.pos.
            return s.mtd_read(f.mtd, buf, count, offset);
    }
    return fail(EBADF);
}

ssize_t SimDevice::pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Pwrite, "")) return -1;
        return ::pwrite(fd, buf, count, static_cast<off_t>(offset));
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Pwrite, f.path)) return -1;
    switch (f.kind) {
        case FileKind::Real: return s.write_real(f, buf, count, offset);
        case FileKind::I2c: return fail(ESPIPE);
        case FileKind::Mtd:
            if (!writable(f.flags)) return fail(EBADF);
            return s.mtd_write(f.mtd, buf, count, offset);
    }
    return fail(EBADF);
}

std::int64_t SimDevice::lseek(int fd, std::int64_t offset, int whence) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Lseek, "")) return -1;
        return ::lseek(fd, static_cast<off_t>(offset), whence);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Lseek, f.path)) return -1;
    switch (f.kind) {
        case FileKind::Real: return ::lseek(f.real_fd, static_cast<off_t>(offset), whence);
        case FileKind::I2c: return fail(ESPIPE);
        case FileKind::Mtd: {
            // Targets must lie in [0, size]. For size 131072, SEEK_END with -2048 gives 129024,
            // while SEEK_SET with 131073 gives EINVAL and leaves f.pos unchanged.
            std::int64_t size = s.mtds.at(f.mtd).geometry.size;
            std::int64_t base = 0;
            switch (whence) {
                case SEEK_SET: base = 0; break;
                case SEEK_CUR: base = f.pos; break;
                case SEEK_END: base = size; break;
                default: return fail(EINVAL);
            }
            std::int64_t target = base + offset;
            if (target < 0 || target > size) return fail(EINVAL);
            f.pos = target;
            return target;
        }
    }
    return fail(EBADF);
}

int SimDevice::fstat(int fd, struct ::stat* st) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Fstat, "")) return -1;
        return ::fstat(fd, st);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Fstat, f.path)) return -1;
    // A null st is checked only after the gate, so the gate sees every call.
    if (!st) return fail(EFAULT);
    switch (f.kind) {
        case FileKind::Real: return ::fstat(f.real_fd, st);
        // The minor number is twice the MTD number: mtd 3 reports minor 6.
        case FileKind::Mtd: fill_char_device_stat(st, kMtdMajor, static_cast<unsigned int>(f.mtd) * 2); return 0;
        case FileKind::I2c: fill_char_device_stat(st, kI2cMajor, 0); return 0;
    }
    return fail(EBADF);
}

int SimDevice::fchmod(int fd, mode_t mode) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Fchmod, "")) return -1;
        return ::fchmod(fd, mode);
    }
    if (!s.gate(Op::Fchmod, it->second.path)) return -1;
    // On simulated devices fchmod succeeds and changes nothing.
    if (it->second.kind == FileKind::Real) return ::fchmod(it->second.real_fd, mode);
    return 0;
}

int SimDevice::fsync(int fd) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Fsync, "")) return -1;
        return ::fsync(fd);
    }
    if (!s.gate(Op::Fsync, it->second.path)) return -1;
    if (it->second.kind == FileKind::Real) return ::fsync(it->second.real_fd);
    // fsync on the bus fails with EINVAL; on an MTD device it succeeds at once.
    if (it->second.kind == FileKind::I2c) return fail(EINVAL);
    return 0;
}

int SimDevice::ftruncate(int fd, std::int64_t length) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Ftruncate, "")) return -1;
        return ::ftruncate(fd, static_cast<off_t>(length));
    }
    if (!s.gate(Op::Ftruncate, it->second.path)) return -1;
    if (it->second.kind == FileKind::Real) return ::ftruncate(it->second.real_fd, static_cast<off_t>(length));
    // Only host files can be truncated; every device gives EINVAL.
    return fail(EINVAL);
}

int SimDevice::ioctl(int fd, unsigned long request, void* arg) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Ioctl, "", request)) return -1;
        return ::ioctl(fd, request, arg);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Ioctl, f.path, request)) return -1;
    switch (f.kind) {
        case FileKind::Real: return ::ioctl(f.real_fd, request, arg);
        case FileKind::Mtd: return s.mtd_ioctl(f, request, arg);
        case FileKind::I2c: return s.i2c_ioctl(f, request, arg);
    }
    return fail(EBADF);
}

int SimDevice::writable_now(int fd) {
    // Simulated files never make a writer wait; the host's descriptors
    // (pipes a test hands in) are asked for real.
    if (state_->files.count(fd) != 0) return 1;
    // A host descriptor, such as a pipe from a test, is asked through the default poll.
    return Backend::writable_now(fd);
}

ssize_t SimDevice::read_within(int fd, void* buf, std::size_t count, int timeout_ms) {
    // Simulated descriptors are numbered from kFirstFd: none is a stream.
    if (fd >= kFirstFd) {
        // Any number in the simulated range, open or not, gets EINVAL rather than EBADF.
        errno = EINVAL;
        return -1;
    }
    return Backend::read_within(fd, buf, count, timeout_ms);
}

std::unique_ptr<sys::Mapping> SimDevice::map_readonly(int fd, std::size_t length) {
    State& s = *state_;
    auto it = s.files.find(fd);
    int real_fd = fd;
    std::string path;
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) {
            errno = EBADF;
            return nullptr;
        }
    } else {
        path = it->second.path;
        real_fd = it->second.real_fd;
    }
    // A host descriptor reaches the gate with an empty path. EBADF is decided before the gate,
    // while ENODEV and a zero length (EINVAL) are decided after it.
    if (!s.gate(Op::Map, path)) return nullptr;
    if (it != s.files.end() && it->second.kind != FileKind::Real) {
        errno = ENODEV;
        return nullptr;
    }
    if (length == 0) {
        errno = EINVAL;
        return nullptr;
    }
    return sys::map_host_file(real_fd, length);
}

}  // namespace upfw::sim
