#include "bootcfg/kernel_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>

#include "common/io.h"
#include "common/regular_file.h"
#include "platform/platform.h"

namespace upfw {

std::optional<std::string> read_kernel_file(const char* path, std::size_t max) {
    // The rule for files from outside (regular only, opened without
    // blocking); the size fstat gives is 0 here, so `max` bounds the read.
    Outcome<RegularFile> file = open_regular_file(path, O_NOFOLLOW);
    if (!file) return std::nullopt;
    const sys::Fd fd = std::move(file->fd);
    std::string text;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        const Transfer got = read_exact(fd.get(), chunk, 0);
        if (got.count < 0) return std::nullopt;
        text.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(got.count));
        if (text.size() > max) return std::nullopt;
        if (!got.complete()) return text;
    }
}

}  // namespace upfw
