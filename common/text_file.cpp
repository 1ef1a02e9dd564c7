/*
 * Reads a whole file that open_regular_file accepted, in 4096-byte pieces, until read() returns 0.
 * It fails as soon as the text held exceeds `limit`.
 */
#include "common/text_file.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "common/regular_file.h"
#include "platform/platform.h"

namespace upfw {

Outcome<std::string> read_text_file(const std::string& path, std::size_t limit) {
    Outcome<RegularFile> opened = open_regular_file(path, 0);
    if (!opened) return opened.failure();
    const sys::Fd file = std::move(opened->fd);
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = sys::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // An interrupted read is retried and is not reported.
            if (errno == EINTR) continue;
            return Verdict{-1, path + ": " + std::strerror(errno)};
        }
        if (got == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        // The check runs after each append, so exactly `limit` bytes are accepted. With limit
        // 10000, a 10000-byte file reads 4096, 4096, 1808 and then 0.
        if (text.size() > limit) return Verdict{-1, path + ": larger than " + std::to_string(limit) + " bytes"};
    }
}

}  // namespace upfw
