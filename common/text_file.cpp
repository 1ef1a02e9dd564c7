#include "common/text_file.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "common/regular_file.h"
#include "platform/platform.h"

namespace upfw {

bool read_text_file(const std::string& path, std::size_t limit, std::string& text, std::string& reason) {
    text.clear();
    reason.clear();
    struct ::stat st {};
    sys::Fd file = open_regular_file(path, 0, st, reason);
    if (!file.valid()) return false;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = sys::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            reason = path + ": " + std::strerror(errno);
            text.clear();
            return false;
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
