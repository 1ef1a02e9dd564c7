#include "bootcfg/running_bank.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "common/io.h"
#include "platform/platform.h"

namespace upfw {

int running_bank() {
    sys::Fd cmdline(sys::open("/proc/cmdline", O_RDONLY));
    if (!cmdline.valid()) return 0;
    std::array<std::uint8_t, 4096> buffer{};
    const Transfer n = read_exact(cmdline.get(), buffer, ENODATA);
    if (n.count <= 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n.count));
    const std::size_t at = bank_digit_at(text, kFilesysMark);
    if (at == std::string_view::npos || at == text.size()) return 0;
    if (text[at] == '1') return 1;
    if (text[at] == '2') return 2;
    return 0;
}

}  // namespace upfw
