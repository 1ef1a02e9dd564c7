/*
 * Turns the kernel's names for the device under a root file system into a RootDevice, either UBI
 * device N or MTD device N. leading_number and small_number cut bounded decimal numbers from text.
 * ubi_device_of and mtdblock_number_of recognise the source spellings, and root_device_of tries
 * the MTD form before the UBI form. mounted_root_device walks mountinfo line by line and keeps the
 * last "/" line that names such a device. Everything works on views of the caller's text and keeps
 * no state between calls.
 */
#include "bootcfg/root_device.h"

#include <charconv>
#include <cstddef>
#include <vector>

namespace upfw {
namespace {

// Block device major number of the MTD block devices.
constexpr int kMtdBlockMajor = 31;

// The digits at the front of `text` as a number (0..65535) and the rest.
std::optional<int> leading_number(std::string_view& text) {
    // from_chars accepts a leading minus for int, so "-3" parses and is refused by n < 0. A number
    // too large for int sets ec, and "70000" parses but is refused by the 0xFFFF bound.
    int n = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), n, 10);
    if (parsed.ec != std::errc{} || parsed.ptr == text.data() || n < 0 || n > 0xFFFF) return std::nullopt;
    // `text` is a reference and is advanced only on success, so the caller sees what follows the
    // digits: "31:5" leaves ":5".
    text.remove_prefix(static_cast<std::size_t>(parsed.ptr - text.data()));
    return n;
}

// The blank-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        // Only spaces separate fields; a tab stays inside a field.
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = line.find(' ');
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return fields;
}

}  // namespace

std::optional<int> small_number(std::string_view text) {
    // Only one final newline is dropped: "3\n" gives 3, while "3\n\n" fails because text is left
    // over.
    if (text.ends_with('\n')) text.remove_suffix(1);
    const auto n = leading_number(text);
    if (!n || !text.empty()) return std::nullopt;
    return n;
}

std::optional<int> ubi_device_of(std::string_view source) {
    if (source.starts_with("/dev/")) {
        // "/dev/ubi0_1" has its "/dev/" and "ubi" stripped, leaves 0 as the device number, and
        // must go on with "_" and a whole number. "/dev/ubi0:x" is refused.
        source.remove_prefix(5);
        if (!source.starts_with("ubi")) return std::nullopt;
        source.remove_prefix(3);
        const auto n = leading_number(source);
        if (!n || !source.starts_with('_') || !small_number(source.substr(1))) return std::nullopt;
        return n;
    }
    if (!source.starts_with("ubi")) return std::nullopt;
    source.remove_prefix(3);
    // "ubi:rootfs" counts as device 0. A bare "ubi:" with no volume name after it is refused.
    if (source.starts_with(':')) return source.size() > 1 ? std::optional<int>(0) : std::nullopt;
    const auto n = leading_number(source);
    if (!n) return std::nullopt;
    // "ubi1:rootfs" gives 1, and "ubi0_3" gives 0 on the next line. Anything else after the
    // number, such as "ubi1x", is refused.
    if (source.starts_with(':') && source.size() > 1) return n;
    if (source.starts_with('_') && small_number(source.substr(1))) return n;
    return std::nullopt;
}

std::optional<int> mtdblock_number_of(std::string_view source) {
    constexpr std::string_view kPrefix = "/dev/mtdblock";
    if (!source.starts_with(kPrefix)) return std::nullopt;
    return small_number(source.substr(kPrefix.size()));
}

std::optional<RootDevice> root_device_of(std::string_view source) {
    // MTD is tried first; a source matching neither form yields empty.
    if (const auto mtd = mtdblock_number_of(source)) return RootDevice{RootDevice::Kind::Mtd, *mtd};
    if (const auto ubi = ubi_device_of(source)) return RootDevice{RootDevice::Kind::Ubi, *ubi};
    return std::nullopt;
}

std::optional<RootDevice> mounted_root_device(std::string_view mountinfo) {
    // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS"
    std::optional<RootDevice> found;
    while (!mountinfo.empty()) {
        const std::size_t newline = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, newline);
        mountinfo.remove_prefix(newline == std::string_view::npos ? mountinfo.size() : newline + 1);
        const std::vector<std::string_view> fields = fields_of(line);
        // Field 4 is the mount point, so only lines for "/" are used. A later "/" line overwrites
        // `found`, so the last one wins.
        if (fields.size() < 5 || fields[4] != "/") continue;
        std::string_view device = fields[2];
        const auto major = leading_number(device);
        // A root shown as "/dev/root" is still recognised by its numbers: "31:5" gives MTD device
        // 5 without looking at the source name.
        if (major == kMtdBlockMajor && device.starts_with(':')) {
            if (const auto minor = small_number(device.substr(1))) {
                found = RootDevice{RootDevice::Kind::Mtd, *minor};
                continue;
            }
        }
        // Optional tag fields start at index 6 and end at the "-" separator. The source is the
        // second field after it: in "- ubifs ubi0:rootfs rw" it is "ubi0:rootfs", giving UBI 0.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) continue;
        // An unrecognised source leaves an earlier match in place.
        if (const auto device_of_source = root_device_of(fields[dash + 2])) found = device_of_source;
    }
    return found;
}

}  // namespace upfw
