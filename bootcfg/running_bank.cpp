#include "bootcfg/running_bank.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "common/io.h"
#include "common/report.h"
#include "platform/platform.h"

namespace upfw {

int running_bank() {
    sys::Fd fd(sys::open("/proc/cmdline", O_RDONLY));
    if (!fd.valid()) return 0;
    // The kernel keeps at most a few KiB of command line; a file of the
    // kernel reads short by design, so the count is what was there.
    std::array<std::uint8_t, 4096> text{};
    const Transfer got = read_exact(fd.get(), text, EIO);
    if (got.count <= 0) return 0;
    const std::string_view cmdline(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(got.count));
    return bank_named(cmdline, kFilesysMark);
}

std::optional<std::string> running_bank_refusal(int target) {
    const int running = running_bank();
    if (running == 0 || running != target) return std::nullopt;
    return "bank " + std::to_string(running) + " is running; restart into the new bank first";
}

bool update_target_refused(int target) {
    const auto refusal = running_bank_refusal(target);
    if (!refusal) return false;
    if (sys::isatty(2) == 1) say_err("%s\n", refusal->c_str());
    return true;
}

}  // namespace upfw
