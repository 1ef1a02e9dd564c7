/*
 * Builds a package header as images are appended. place() puts each image at the running end,
 * which starts at kHeaderSize, and fills that slot's entry. stamp() sets the build texts, and
 * encode() yields the header bytes.
 */
#include "package/package_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "package/slot_tables.h"

namespace upfw {
namespace {

void copy_text(char* field, std::size_t field_size, std::string_view text) {
    std::memset(field, 0, field_size);
    // The field is zeroed first and at most field_size - 1 bytes are copied, so the text is cut
    // but always terminated: 20 characters into a 16-byte field keep 15.
    std::memcpy(field, text.data(), std::min(text.size(), field_size - 1));
}

}  // namespace

SlotSettings default_slot_settings(std::size_t slot) {
    return SlotSettings{slot_version(slot), slot_load_flag(slot), slot_load_addr(slot), kBuildDate};
}

PackageEntry* PackageLayout::place(std::size_t slot, std::uint64_t size, const SlotSettings& settings) {
    const std::uint64_t end = end_ + size;
    // This is checked before anything is written, so a refused image leaves both the entry and
    // end_ as they were.
    if (end > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    PackageEntry& e = header_.entries[slot];
    e.offset = static_cast<std::uint32_t>(end_);
    e.size = static_cast<std::uint32_t>(size);
    e.version = settings.version;
    e.load_addr = settings.load_addr;
    e.flag = settings.flag;
    e.date = settings.date;
    e.crc = 0;
    copy_text(e.name, sizeof e.name, slot_name(slot));
    end_ = end;
    return &e;
}

void PackageLayout::stamp(const struct tm& build_time, std::string_view build_version) {
    std::memset(header_.build_time, 0, sizeof header_.build_time);
    std::strftime(header_.build_time, sizeof header_.build_time, "%Y-%m-%d %H:%M:%S", &build_time);
    copy_text(header_.build_version, sizeof header_.build_version, build_version);
}

RawHeader PackageLayout::encode() const {
    RawHeader raw{};
    encode_package_header(header_, raw);
    return raw;
}

}  // namespace upfw
