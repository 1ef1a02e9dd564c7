#include "bootcfg/kernel_image.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <string>

#include "bootcfg/proc_mtd.h"
#include "common/io.h"
#include "platform/mtd.h"
#include "platform/platform.h"

namespace upfw {
namespace {

// The largest page of the NAND and NOR devices in use.
constexpr std::uint32_t kPageMax = 4096;

}  // namespace

std::optional<std::string> partition_device_in_list(std::string_view list, std::string_view name) {
    // The strict reading of the list: the line whose quoted name is exactly
    // `name` ("ker1" is not "ker10") and whose device is "mtd<N>".
    const std::optional<int> number = mtd_number_of(list, name);
    if (!number) return std::nullopt;
    return "/dev/mtd" + std::to_string(*number);
}

Outcome<KernelPage> kernel_first_page(std::string_view name) {
    const Outcome<std::string> list = read_partition_list();
    if (!list) return list.failure();
    const std::optional<std::string> path = partition_device_in_list(*list, name);
    if (!path) return Verdict{-1, std::string(kProcMtdPath) + " names no partition \"" + std::string(name) + "\""};
    const auto device_failure = [&](const char* what) {
        return Verdict{-1, *path + ": " + what + ": " + std::strerror(errno)};
    };
    sys::Fd device(sys::open(path->c_str(), O_RDONLY));
    if (!device.valid()) return device_failure("cannot open");
    mtd::Info info{};
    if (mtd::get_info(device.get(), info) < 0) return device_failure("cannot get MTD information");
    if (info.erasesize == 0 || info.writesize == 0 || info.writesize > kPageMax) {
        return Verdict{-1, *path + ": unusable geometry (erase size " + std::to_string(info.erasesize) +
                               ", page size " + std::to_string(info.writesize) + ")"};
    }
    std::array<std::uint8_t, kPageMax> page{};
    const std::span<std::uint8_t> first = std::span(page).first(info.writesize);
    for (std::uint64_t block = 0; block + info.erasesize <= info.size; block += info.erasesize) {
        // NOR has no bad blocks: the request fails there, and the block counts as good.
        if (mtd::is_bad(device.get(), static_cast<mtd::Offset>(block)) > 0) continue;
        if (!pread_exact(device.get(), first, static_cast<std::int64_t>(block), EIO).complete()) {
            return device_failure("read error");
        }
        const bool erased = std::all_of(first.begin(), first.end(), [](std::uint8_t b) { return b == 0xFF; });
        return erased ? KernelPage::Erased : KernelPage::Written;
    }
    return Verdict{-1, *path + ": no good block"};
}

}  // namespace upfw
