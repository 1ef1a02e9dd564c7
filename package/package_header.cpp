#include "package/package_header.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/io.h"
#include "common/le.h"
#include "common/report.h"

namespace upfw {
namespace {

// Field offsets inside one 80-byte entry.
constexpr std::size_t kOffsetField = 0;
constexpr std::size_t kSizeField = 4;
constexpr std::size_t kVersionField = 8;
constexpr std::size_t kLoadAddrField = 12;
constexpr std::size_t kFlagField = 16;
constexpr std::size_t kDateField = 20;
constexpr std::size_t kNameField = offsetof(PackageEntry, name);
constexpr std::size_t kCrcField = offsetof(PackageEntry, crc);

constexpr std::size_t kBuildTimeField = offsetof(PackageHeader, build_time);
constexpr std::size_t kBuildVersionField = offsetof(PackageHeader, build_version);
constexpr std::size_t kReservedField = offsetof(PackageHeader, reserved);

static_assert(offsetof(PackageEntry, size) == kSizeField);
static_assert(offsetof(PackageEntry, version) == kVersionField);
static_assert(offsetof(PackageEntry, load_addr) == kLoadAddrField);
static_assert(offsetof(PackageEntry, flag) == kFlagField);
static_assert(offsetof(PackageEntry, date) == kDateField);
static_assert(offsetof(PackageHeader, entries) == 0);
static_assert(kEntrySize * kSlotCount == kBuildTimeField);
static_assert(kBuildVersionField + sizeof(PackageHeader::build_version) == kReservedField);
static_assert(kReservedField + sizeof(PackageHeader::reserved) == kHeaderSize);

}  // namespace

void decode_package_header(std::span<const std::uint8_t, kHeaderSize> raw, PackageHeader& header) {
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        const std::uint8_t* p = raw.data() + slot * kEntrySize;
        PackageEntry& e = header.entries[slot];
        e.offset = load_le32(p + kOffsetField);
        e.size = load_le32(p + kSizeField);
        e.version = load_le32(p + kVersionField);
        e.load_addr = load_le32(p + kLoadAddrField);
        e.flag = load_le32(p + kFlagField);
        e.date = load_le32(p + kDateField);
        std::memcpy(e.name, p + kNameField, sizeof e.name);
        e.crc = load_le32(p + kCrcField);
    }
    std::memcpy(header.build_time, raw.data() + kBuildTimeField, sizeof header.build_time);
    std::memcpy(header.build_version, raw.data() + kBuildVersionField, sizeof header.build_version);
    std::memcpy(header.reserved, raw.data() + kReservedField, sizeof header.reserved);
}

void encode_package_header(const PackageHeader& header, std::span<std::uint8_t, kHeaderSize> raw) {
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        std::uint8_t* p = raw.data() + slot * kEntrySize;
        const PackageEntry& e = header.entries[slot];
        store_le32(p + kOffsetField, e.offset);
        store_le32(p + kSizeField, e.size);
        store_le32(p + kVersionField, e.version);
        store_le32(p + kLoadAddrField, e.load_addr);
        store_le32(p + kFlagField, e.flag);
        store_le32(p + kDateField, e.date);
        std::memcpy(p + kNameField, e.name, sizeof e.name);
        store_le32(p + kCrcField, e.crc);
    }
    std::memcpy(raw.data() + kBuildTimeField, header.build_time, sizeof header.build_time);
    std::memcpy(raw.data() + kBuildVersionField, header.build_version, sizeof header.build_version);
    std::memcpy(raw.data() + kReservedField, header.reserved, sizeof header.reserved);
}

std::string_view entry_name(const PackageEntry& entry) {
    return {entry.name, ::strnlen(entry.name, sizeof entry.name)};
}

int open_package(const char* path, sys::Fd& package, PackageHeader& header) {
    if (path == nullptr) {
        say_err("Please input datafile\n");
        return -1;
    }
    sys::Fd fd(sys::open(path, O_RDONLY));
    if (!fd.valid()) {
        report_errno("open output imager");
        return -1;
    }
    if (read_package_header(fd.get(), path, header) != 0) return -1;
    package = std::move(fd);
    return 0;
}

int read_package_header(int package, const char* path, PackageHeader& header) {
    struct ::stat st {};
    if (sys::fstat(package, &st) != 0) {
        report_errno("fstat output imager");
        return -1;
    }
    // Taken as unsigned, as the size is everywhere else in the format.
    if (static_cast<std::uint64_t>(st.st_size) < kHeaderSize) {
        say_err("Bad size: \"%s\" is no valid image\n", path);
        return -1;
    }
    RawHeader raw{};
    // A header cut short by the end of the file reads as ENODATA.
    if (!read_exact(package, raw, ENODATA).complete()) {
        report_errno("read output imager");
        return -1;
    }
    header = PackageHeader{};
    decode_package_header(raw, header);
    return 0;
}

int image_get_header_info(const char* path, PackageHeader* header) {
    sys::Fd package;
    PackageHeader read{};
    if (open_package(path, package, read) != 0) return -1;
    if (header != nullptr) *header = read;
    return 0;
}

}  // namespace upfw
