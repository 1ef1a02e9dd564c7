/*
 * Converts the package header between raw little-endian bytes and PackageHeader. Each slot's entry
 * is read or written field by field at fixed offsets within its kEntrySize bytes. The build time,
 * build version and reserved bytes follow the last entry. The static_asserts tie these raw offsets
 * to the struct's own layout, so decode and encode touch the same bytes in the same places.
 */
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
// The name and crc offsets are taken from the struct itself, so the raw layout follows any change
// to it.
constexpr std::size_t kNameField = offsetof(PackageEntry, name);
constexpr std::size_t kCrcField = offsetof(PackageEntry, crc);

constexpr std::size_t kBuildTimeField = offsetof(PackageHeader, build_time);
constexpr std::size_t kBuildVersionField = offsetof(PackageHeader, build_version);
constexpr std::size_t kReservedField = offsetof(PackageHeader, reserved);

// These make the hand-written offsets above agree with the struct, so a reordered field fails to
// compile instead of shifting bytes.
static_assert(offsetof(PackageEntry, size) == kSizeField);
static_assert(offsetof(PackageEntry, version) == kVersionField);
static_assert(offsetof(PackageEntry, load_addr) == kLoadAddrField);
static_assert(offsetof(PackageEntry, flag) == kFlagField);
static_assert(offsetof(PackageEntry, date) == kDateField);
static_assert(offsetof(PackageHeader, entries) == 0);
// The trailing fields start right after the last entry, and reserved ends exactly at kHeaderSize.
static_assert(kEntrySize * kSlotCount == kBuildTimeField);
static_assert(kBuildVersionField + sizeof(PackageHeader::build_version) == kReservedField);
static_assert(kReservedField + sizeof(PackageHeader::reserved) == kHeaderSize);

}  // namespace

void decode_package_header(std::span<const std::uint8_t, kHeaderSize> raw, PackageHeader& header) {
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        const std::uint8_t* p = raw.data() + slot * kEntrySize;
        PackageEntry& e = header.entries[slot];
        // Each field is read little-endian whatever the host's byte order.
        e.offset = load_le32(p + kOffsetField);
        e.size = load_le32(p + kSizeField);
        e.version = load_le32(p + kVersionField);
        e.load_addr = load_le32(p + kLoadAddrField);
        e.flag = load_le32(p + kFlagField);
        e.date = load_le32(p + kDateField);
        // Copied raw, so the name need not be NUL-terminated; entry_name bounds it.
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
    // strnlen stops at the array size: a name that fills every byte gives the whole array, and
    // "abc" followed by NULs gives 3.
    return {entry.name, ::strnlen(entry.name, sizeof entry.name)};
}

}  // namespace upfw
