// Taking images out of a package into files under "/dev/shm".
#pragma once

#include <cstdint>

#include "upfw.h"

namespace upfw {

enum class OutputMode {
    Data,        // left with the mode it was created with
    Executable,  // made rwxr-xr-x once the whole image is in it
};

// Copies `size` bytes from `offset` of the open `package` into the file
// `out_path` (created 0666 less the umask, or truncated). "/dev/shm" is
// writable by every local user: a symbolic link or anything but a regular
// file at `out_path` is refused, so a planted name cannot redirect the copy.
// An image that ends before `size` bytes is a failed copy. After a failure
// the partial output is removed, so no truncated image (least of all a
// truncated executable) is left behind. Reports "open output imager",
// "lseek input imager", "read input imager", "write output imager"; 0 or -1.
int image_extract_data(int package, const char* out_path, std::uint32_t offset, std::uint32_t size,
                       OutputMode mode = OutputMode::Data);

// UPFW_analysis_img on the open package whose header is `header`, after
// its signature policy has passed: the same files and lines. 0 or -1.
int analysis_package(int package, const PackageHeader& header, int flag);

}  // namespace upfw
