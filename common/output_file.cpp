#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/report.h"

namespace upfw {

namespace {

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW;

// Ours alone: a regular file of this user with no other name.
bool owned_alone(const struct ::stat& st) { return st.st_uid == sys::geteuid() && st.st_nlink == 1; }

// Whoever could write to the file may still hold it open for writing, and
// would then write into what we put there.
bool writable_by_others(const struct ::stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

sys::Fd open_output_file(const char* path, mode_t create_mode) {
    sys::Fd out(sys::open(path, kOpenFlags | O_CREAT | O_EXCL, create_mode));
    if (out.valid() || errno != EEXIST) return out;

    // Something is there. Opened without O_TRUNC: nothing changes before it
    // is known to be ours.
    out = sys::Fd(sys::open(path, kOpenFlags));
    if (!out.valid()) return out;
    struct ::stat st {};
    if (sys::fstat(out.get(), &st) != 0) return sys::Fd();
    if (!S_ISREG(st.st_mode)) {
        out.reset();
        errno = EINVAL;
        return out;
    }
    const bool alone = owned_alone(st);
    if (alone && !writable_by_others(st)) {
        if (sys::ftruncate(out.get(), 0) != 0) return sys::Fd();
        return out;
    }
    // Another user's file, one with more names, or one others may write to:
    // its name goes, the file itself (and every other name of it) stays as
    // it is.
    out.reset();
    if (sys::unlink(path) != 0 && errno != ENOENT) {
        const int err = errno;
        if (alone) {
            say_err("Refusing %s: a file that group or others may write to (%s)\n", path, std::strerror(err));
        } else {
            say_err("Refusing %s: another user's file or one with other links (%s)\n", path,
                    std::strerror(err));
        }
        errno = err;
        return out;
    }
    return sys::Fd(sys::open(path, kOpenFlags | O_CREAT | O_EXCL, create_mode));
}

void discard_output_file(int fd, const char* path) {
    const int err = errno;
    struct ::stat ours {};
    struct ::stat named {};
    // Best effort throughout: the failure that led here is what gets reported.
    (void)sys::ftruncate(fd, 0);
    if (sys::fstat(fd, &ours) == 0 && sys::stat(path, &named) == 0 && ours.st_dev == named.st_dev &&
        ours.st_ino == named.st_ino) {
        (void)sys::unlink(path);
    }
    errno = err;
}

}  // namespace upfw
