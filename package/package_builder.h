// Building an upgrade package from a firmware build's image files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "upfw_records.h"

namespace upfw {

// Where the firmware build tree wants its package.
inline constexpr const char* kPackageOutput = "/share/qvrt/src/boards/hi3536c/firmware/update_IMG";

// Pads the file in place with 0xFF to a multiple of 2048 bytes; a file that
// already is one (an empty file too) is left untouched. 0 or -1.
int image_pad_data(const char* path);
// The file's size in bytes, or -1 when its status cannot be queried.
std::int64_t image_get_size(const char* path);
// Folds the whole file into `crc`. 0 or -1.
int image_calc_crc(const char* path, std::uint32_t& crc);
// Appends the whole file to the open `out` in one write. 0 or -1.
int image_copy_data(int out, const char* path);

// Builds a package at `output_path` (non-null) from one input path per slot,
// in slot order; an empty path leaves its slot out. The inputs are padded in
// place. Progress goes to standard output, failures to standard error; 0 or
// -1. UPFW_creat_img is this with the build tree's fixed paths.
int build_package(std::span<const std::string_view, UPFW_SLOT_COUNT> inputs, const char* output_path);

}  // namespace upfw
