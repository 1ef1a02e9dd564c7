// The header of a package being built: where each image goes and what its
// entry says. Shared by the library builder (build_package) and the host
// tool upfw-pack, so both lay out the same inputs identically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "package/package_header.h"
#include "upfw_records.h"

namespace upfw {

// Every built entry carries this date (2024-01-17), whatever the inputs' dates.
inline constexpr std::uint32_t kBuildDate = 0x07E80111;
inline constexpr const char* kBuildVersion = "9.0.19-r2";
// Images are padded with the value of erased flash to a multiple of this.
inline constexpr std::uint32_t kImageAlign = UPFW_HEADER_SIZE;
inline constexpr std::uint8_t kImageFill = 0xFF;

constexpr std::uint64_t padded_size(std::uint64_t size) {
    return (size + kImageAlign - 1) / kImageAlign * kImageAlign;
}

// What an entry says besides place, size and CRC.
struct SlotSettings {
    std::uint32_t version = 0;
    std::uint32_t flag = 0;
    std::uint32_t load_addr = 0;
    std::uint32_t date = kBuildDate;
};

// The slot tables' values (ver_hex, load_flag, load_addr) and kBuildDate.
SlotSettings default_slot_settings(std::size_t slot);

class PackageLayout {
public:
    // Places an image of `size` bytes (already padded) behind the images
    // placed so far and fills `slot`'s entry: offset, size, settings and
    // name; the CRC is left to the caller. Slots are placed in ascending
    // order. Null, with nothing changed, when the package would pass 4 GiB
    // (offsets and sizes are 32-bit in the format).
    PackageEntry* place(std::size_t slot, std::uint64_t size, const SlotSettings& settings);

    // The build time ("%Y-%m-%d %H:%M:%S") and version texts.
    void stamp(const struct tm& build_time, std::string_view build_version = kBuildVersion);

    const PackageHeader& header() const { return header_; }
    RawHeader encode() const;
    // The package's length with the images placed so far.
    std::uint64_t size() const { return end_; }

private:
    PackageHeader header_{};
    std::uint64_t end_ = kHeaderSize;
};

}  // namespace upfw
