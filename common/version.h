// Version words (platform.major.minor.patch, platform in the top byte) and
// date words (year << 16 | month << 8 | day) as the system prints them.
#pragma once

#include <cstdint>

namespace upfw {

constexpr unsigned version_platform(std::uint32_t v) { return (v >> 24) & 0xFFu; }
constexpr unsigned version_major(std::uint32_t v) { return (v >> 16) & 0xFFu; }
constexpr unsigned version_minor(std::uint32_t v) { return (v >> 8) & 0xFFu; }
constexpr unsigned version_patch(std::uint32_t v) { return v & 0xFFu; }

constexpr unsigned date_year(std::uint32_t d) { return d >> 16; }
constexpr unsigned date_month(std::uint32_t d) { return (d >> 8) & 0xFFu; }
constexpr unsigned date_day(std::uint32_t d) { return d & 0xFFu; }

}  // namespace upfw
