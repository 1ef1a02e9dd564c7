#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace upfw {
namespace {

// What a file that is not a regular one is, for the reason; null for a
// directory, which is reported with the system's own words.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "an unknown kind of file";
}

}  // namespace

bool read_text_file(const std::string& path, std::size_t limit, std::string& text, std::string& reason) {
    text.clear();
    const auto system_error = [&](int err) {
        reason = path + ": " + std::strerror(err);
        return false;
    };
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer, forever. It changes nothing for the regular file read below.
    sys::Fd file(sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return system_error(errno);
    struct ::stat st {};
    if (sys::fstat(file.get(), &st) != 0) return system_error(errno);
    if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        reason = path + ": not a regular file (" + kind_of(st.st_mode) + ")";
        return false;
    }
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = sys::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            text.clear();
            return system_error(err);
        }
        if (got == 0) return true;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (text.size() > limit) {
            reason = path + ": larger than " + std::to_string(limit) + " bytes";
            text.clear();
            return false;
        }
    }
}

}  // namespace upfw
