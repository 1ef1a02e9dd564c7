// A small text file of the kernel (/proc, /sys) read whole through the
// platform layer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace upfw {

// The text of regular file `path`, read to its end. Such files report size 0,
// so the read is bounded by `max` bytes instead: a longer file, one that is
// not a regular file (a FIFO, a device) or cannot be opened or read gives
// nothing. Opened non-blocking and without following a final symbolic link.
std::optional<std::string> read_kernel_file(const char* path, std::size_t max);

}  // namespace upfw
