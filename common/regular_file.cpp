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
    reason = std::string(path) + ": not a regular file (" + kind_of(st.st_mode) + ")";
    return EINVAL;
}

sys::Fd open_regular_file(std::string_view path, int extra_flags, struct ::stat& st, std::string& reason) {
    const std::string name(path);
    sys::Fd file(sys::open(name.c_str(), kOutsideFileFlags | extra_flags));
    if (!file.valid()) {
        const int err = errno;
        reason = system_reason(path, err);
        errno = err;
        return file;
    }
    st = {};
    int err = sys::fstat(file.get(), &st) != 0 ? errno : refuse_irregular(st, path, reason);
    if (err == 0) return file;
    if (reason.empty()) reason = system_reason(path, err);
    file.reset();
    errno = err;
    return file;
}

}  // namespace upfw
