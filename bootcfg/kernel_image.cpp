#include "bootcfg/kernel_image.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "common/io.h"
#include "platform/mtd.h"
#include "platform/platform.h"

namespace upfw {
namespace {

constexpr const char* kPartitionList = "/proc/mtd";
// /proc/mtd of a device with a few dozen partitions stays far below this.
constexpr std::size_t kListMax = 16 * 1024;
// The largest page of the NAND and NOR devices in use.
constexpr std::uint32_t kPageMax = 4096;

bool is_device_name(std::string_view name) {
    constexpr std::string_view kMtd = "mtd";
    if (name.size() <= kMtd.size() || !name.starts_with(kMtd)) return false;
    return std::all_of(name.begin() + kMtd.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> read_partition_list() {
    sys::Fd fd(sys::open(kPartitionList, O_RDONLY));
    if (!fd.valid()) return std::nullopt;
    std::vector<std::uint8_t> text(kListMax);
    const Transfer got = read_exact(fd.get(), text, 0);
    if (got.count <= 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(got.count));
}

}  // namespace

std::optional<std::string> partition_device_in_list(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const std::size_t end = std::min(list.find('\n'), list.size());
        const std::string_view line = list.substr(0, end);
        list.remove_prefix(std::min(end + 1, list.size()));
        // The name is the quoted last field; a name merely containing it
        // ("ker1" in "ker10") is another partition.
        if (!line.ends_with('"') || line.size() < name.size() + 2) continue;
        const std::string_view quoted = line.substr(line.size() - name.size() - 2);
        if (quoted.front() != '"' || quoted.substr(1, name.size()) != name) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_device_name(line.substr(0, colon))) return std::nullopt;
        return "/dev/" + std::string(line.substr(0, colon));
    }
    return std::nullopt;
}

std::optional<bool> partition_reads_erased(std::string_view name) {
    const std::optional<std::string> list = read_partition_list();
    if (!list) return std::nullopt;
    const std::optional<std::string> path = partition_device_in_list(*list, name);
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
