// Reading one environment copy from flash and saving the image to both.
#pragma once

#include <cstddef>

#include "env/env_image.h"

namespace upfw {

enum class EnvIoMode {
    Read,  // read the current copy into the image
    Save,  // write the image to both copies
};

// Reads the current copy (env_current) into `image`, first recording the
// device's flash type. 0 when the whole copy was read, else -1.
[[nodiscard]] int env_read_copy(int fd, EnvironmentImage& image);

// Advances the image's flag, seals its CRC and writes it to copy `target`.
// 0, or the negative result of the range write.
[[nodiscard]] int env_write_copy(int fd, std::size_t target, EnvironmentImage& image);

// Opens the device(s) and reads or saves. 0 or -1, messages printed.
[[nodiscard]] int env_device_io(EnvironmentImage& image, EnvIoMode mode);

}  // namespace upfw
