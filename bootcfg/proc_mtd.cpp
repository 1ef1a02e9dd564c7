/*
 * Reads the kernel's MTD partition list into one string and looks partitions up in that text in
 * two ways. find_device_name is a loose substring search over line pieces. partition_name_of and
 * mtd_number_of are strict readings: they go through for_each_partition, which hands each line
 * that parse_line accepts to a visitor and stops at the first match. None of the look-ups read the
 * file themselves, so the caller passes them the text from read_partition_list.
 */
#include "bootcfg/proc_mtd.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/io.h"
#include "platform/platform.h"

namespace upfw {
namespace {

// Longest line of the partition list that the update examines at once.
constexpr std::size_t kLineMax = 1024;

// The partition of one well-formed line: its device number and name.
struct ListedPartition {
    int mtd;
    std::string_view name;
};

std::optional<ListedPartition> parse_line(std::string_view line) {
    constexpr std::string_view kPrefix = "mtd";
    if (!line.starts_with(kPrefix)) return std::nullopt;
    const char* digits = line.data() + kPrefix.size();
    const char* end = line.data() + line.size();
    int mtd = 0;
    const auto parsed = std::from_chars(digits, end, mtd, 10);
    // The digits must follow "mtd" directly and be followed at once by ':'. "mtd3: ..." gives 3,
    // while "mtd:", "mtd3 :" and "mtd-3:" are refused. A number too large for int fails in
    // from_chars.
    if (parsed.ec != std::errc{} || parsed.ptr == digits || parsed.ptr == end || *parsed.ptr != ':' || mtd < 0) {
        return std::nullopt;
    }
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    // A line with one quote has open equal to close and is refused. The name is everything between
    // the first and the last quote, so `"ker1"` gives ker1 and any inner quotes are kept.
    if (open == std::string_view::npos || close == open) return std::nullopt;
    return ListedPartition{mtd, line.substr(open + 1, close - open - 1)};
}

// Calls `visit` with each well-formed line of `list` until it returns true.
template <class Visit>
void for_each_partition(std::string_view list, Visit visit) {
    while (!list.empty()) {
        const std::size_t newline = list.find('\n');
        const std::string_view line = list.substr(0, newline);
        // The last line is examined even without a trailing newline, since npos consumes the rest
        // of the list.
        list.remove_prefix(newline == std::string_view::npos ? list.size() : newline + 1);
        if (const auto partition = parse_line(line); partition && visit(*partition)) return;
    }
}

}  // namespace

Outcome<std::string> read_partition_list() {
    // errno is saved before the message is built and restored after it, so the caller still sees
    // the failing call's errno.
    const auto failure = [] {
        const int err = errno;
        Verdict failed{-1, std::string(kProcMtdPath) + ": " + std::strerror(err)};
        errno = err;
        return failed;
    };
    sys::Fd list(sys::open(kProcMtdPath, O_RDONLY));
    if (!list.valid()) return failure();
    std::string text;
    std::array<std::uint8_t, kLineMax> chunk{};
    for (;;) {
        const Transfer got = read_exact(list.get(), chunk, 0);
        if (got.count < 0) return failure();
        text.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(got.count));
        if (!got.complete()) return text;
    }
}

std::string_view find_device_name(std::string_view list, std::string_view partition) {
    while (!list.empty()) {
        const std::size_t newline = list.find('\n');
        const std::size_t line_end = newline == std::string_view::npos ? list.size() : newline + 1;
        std::string_view line = list.substr(0, line_end);
        list.remove_prefix(line_end);
        while (!line.empty()) {
            // A line is cut into 1023-byte pieces, so a 1500-byte line is searched as bytes
            // 0–1022, then 1023–1499. A name split across two pieces is not found. A match in a
            // piece without a colon returns empty at once instead of searching on. Since this is a
            // substring search, "ker1" also matches a line naming "ker10", and the first such line
            // wins.
            const std::string_view piece = line.substr(0, kLineMax - 1);
            line.remove_prefix(piece.size());
            if (piece.find(partition) == std::string_view::npos) continue;
            const std::size_t colon = piece.find(':');
            if (colon == std::string_view::npos) return {};
            return piece.substr(0, colon);
        }
    }
    return {};
}

std::optional<std::string> partition_name_of(std::string_view list, int mtd) {
    std::optional<std::string> name;
    for_each_partition(list, [&](const ListedPartition& partition) {
        if (partition.mtd != mtd) return false;
        name = std::string(partition.name);
        return true;
    });
    return name;
}

std::optional<int> mtd_number_of(std::string_view list, std::string_view name) {
    std::optional<int> number;
    for_each_partition(list, [&](const ListedPartition& partition) {
        if (partition.name != name) return false;
        number = partition.mtd;
        return true;
    });
    return number;
}

}  // namespace upfw
