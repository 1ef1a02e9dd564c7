// The loaded environment: a process-wide singleton from env_init to
// env_deinit. Lookups hand out pointers into it, so it is replaced only by a
// new load and released only by env_deinit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "env/env_image.h"

namespace upfw {

// The loaded image, or null when the store is not loaded (before env_init,
// after a failed one, after env_deinit).
EnvironmentImage* env_image();

// Length of the CRC-covered area of the current copy (copy size - 4).
std::uint32_t env_data_size();

// Which copy the load works with, from each copy's CRC verdict and flag.
// The flag is a wrapping counter: 0 is newer than 255.
std::size_t env_choose_copy(bool good0, std::uint8_t flag0, bool good1, std::uint8_t flag1);

// Loads both copies at the locations in env_devices as they stand (env_init
// sets them up first). 0, or -1 with the store left not loaded.
int env_load();

// Writes the loaded image to both copies. -1 when not loaded or a write failed.
int env_save();

}  // namespace upfw
