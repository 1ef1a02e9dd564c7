#include "bootcfg/kernel_image.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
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

std::optional<bool> partition_reads_erased(std::string_view name) {
    std::string list;
    if (read_partition_list(list) != 0) return std::nullopt;
    const std::optional<std::string> path = partition_device_in_list(list, name);
    if (!path) return std::nullopt;
    sys::Fd device(sys::open(path->c_str(), O_RDONLY));
    mtd::Info info{};
    if (!device.valid() || mtd::get_info(device.get(), info) < 0) return std::nullopt;
    if (info.erasesize == 0 || info.writesize == 0 || info.writesize > kPageMax) return std::nullopt;
    std::array<std::uint8_t, kPageMax> page{};
    const std::span<std::uint8_t> first = std::span(page).first(info.writesize);
    for (std::uint64_t block = 0; block + info.erasesize <= info.size; block += info.erasesize) {
        // NOR has no bad blocks: the request fails there, and the block counts as good.
        if (mtd::is_bad(device.get(), static_cast<mtd::Offset>(block)) > 0) continue;
        if (!pread_exact(device.get(), first, static_cast<std::int64_t>(block), EIO).complete()) return std::nullopt;
        return std::all_of(first.begin(), first.end(), [](std::uint8_t b) { return b == 0xFF; });
    }
    return std::nullopt;
}

}  // namespace upfw
