/*
 * Opens a file that comes from outside the program and keeps it only when fstat() on the open
 * descriptor shows a regular file. open_regular_file opens the path, runs fstat(), then applies
 * refuse_irregular. On any failure it closes the descriptor and returns a Verdict with code -1, a
 * one-line reason and errno set to the cause.
 */
#include "common/regular_file.h"

#include <cerrno>
#include <cstring>

namespace upfw {
namespace {

// What a file that is not a regular one is, for the reason.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "an unknown kind of file";
}

std::string system_reason(std::string_view path, int err) {
    return std::string(path) + ": " + std::strerror(err);
}

}  // namespace

int refuse_irregular(const struct ::stat& st, std::string_view path, std::string& reason) {
    if (S_ISREG(st.st_mode)) return 0;
    if (S_ISDIR(st.st_mode)) {
        reason = system_reason(path, EISDIR);
        return EISDIR;
    }
    // A FIFO at /tmp/x, for example, gives "/tmp/x: not a regular file (a FIFO)" with EINVAL.
    reason = std::string(path) + ": not a regular file (" + kind_of(st.st_mode) + ")";
    return EINVAL;
}

Outcome<RegularFile> open_regular_file(std::string_view path, int extra_flags) {
    // An empty reason becomes "<path>: <strerror(err)>". errno is set to err as the last step
    // before the Verdict is built.
    const auto failure = [&](int err, std::string reason) {
        if (reason.empty()) reason = system_reason(path, err);
        errno = err;
        return Verdict{-1, std::move(reason)};
    };
    const std::string name(path);
    RegularFile file;
    file.fd = sys::Fd(sys::open(name.c_str(), kOutsideFileFlags | extra_flags));
    if (!file.fd.valid()) return failure(errno, {});
    std::string reason;
    // A failed fstat() reports its own errno. Otherwise the rule's code (0, EISDIR or EINVAL)
    // decides, and reason is filled only on a refusal.
    const int err = sys::fstat(file.fd.get(), &file.st) != 0 ? errno : refuse_irregular(file.st, path, reason);
    if (err != 0) {
        // The descriptor is closed before failure() sets errno, so the close cannot change the
        // errno the caller sees.
        file.fd.reset();
        return failure(err, std::move(reason));
    }
    return file;
}

}  // namespace upfw
