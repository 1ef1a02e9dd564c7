// The seven slots' fixed values for the folders' own code: the same tables
// that are exported to other programs (img_name, ver_hex, load_flag,
// load_addr in upfw.h), indexed by slot 0..6.
#pragma once

#include <cstddef>
#include <cstdint>

namespace upfw {

const char* slot_name(std::size_t slot);         // img_name: "bld", "ker", ...
std::uint32_t slot_version(std::size_t slot);    // ver_hex
std::uint32_t slot_load_flag(std::size_t slot);  // load_flag
std::uint32_t slot_load_addr(std::size_t slot);  // load_addr

}  // namespace upfw
