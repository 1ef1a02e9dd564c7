// Reading one environment copy from flash and saving the image to both.
#pragma once

#include <cstddef>

#include "env/env_devices.h"
#include "env/env_image.h"

namespace upfw {

enum class EnvIoMode {
    Read,  // read the copy `current` into the image
    Save,  // write the image to both copies
};

// Reads the copy at `device` into `image`, first recording the device's
// flash type in it. 0 when the whole copy was read, else -1.
[[nodiscard]] int env_read_copy(int fd, EnvDevice& device, EnvironmentImage& image);

// Advances the image's flag, seals its CRC and writes it to the copy at
// `device`. 0, or the negative result of the range write.
[[nodiscard]] int env_write_copy(int fd, const EnvDevice& device, EnvironmentImage& image);

// A failed save whose copy not in use verified before the write of the copy
// in use failed: that other copy now holds the newest intact image.
inline constexpr int kEnvSavedOtherCopyOnly = -2;

// Opens the device(s) and reads copy `current`, or saves to both copies with
// `current` written last. 0, -1 or kEnvSavedOtherCopyOnly, messages printed.
// Each copy saved is read back; the copy in use is written only when the
// other one verified. The copy in use is the store's to change (EnvStore).
[[nodiscard]] int env_device_io(EnvDevices& devices, std::size_t current, EnvironmentImage& image, EnvIoMode mode);

}  // namespace upfw
