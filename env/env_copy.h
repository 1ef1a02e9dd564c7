// Reading one environment copy from flash and saving the image to both.
// Failures are printed where they happen and handed up as the same line
// (env/env_failure.h).
#pragma once

#include <cstddef>

#include "common/verdict.h"
#include "env/env_devices.h"
#include "env/env_image.h"

namespace upfw {

// Reads the copy at `device` (open as `fd`) into `image`, first recording
// the device's flash type in it. Passes only when the whole copy was read.
[[nodiscard]] Verdict env_read_copy(int fd, EnvDevice& device, EnvironmentImage& image);

// Advances the image's flag, seals its CRC and writes it to the copy at
// `device` (open as `fd`).
[[nodiscard]] Verdict env_write_copy(int fd, const EnvDevice& device, EnvironmentImage& image);

// Opens the device of copy `index` and reads that copy into `image`.
[[nodiscard]] Verdict env_load_copy(EnvDevices& devices, std::size_t index, EnvironmentImage& image);

// Which copies hold the saved image when a save is over.
enum class CopyWrite {
    Both,           // both copies were written and read back intact
    OtherCopyOnly,  // the copy not in use verified, then the write of the copy
                    // in use failed: the other copy now holds the newest
                    // intact image, and the store must load from it
    Failed,         // the copy in use still holds the image the store uses
};

struct CopySave {
    CopyWrite written = CopyWrite::Failed;
    Verdict failure;  // the first failure printed; passed only with Both
};

// Saves `image` to both copies, the copy `current` last. Each copy saved is
// read back; the copy in use is written only when the other one verified.
// The copy in use is the store's to change (EnvStore).
[[nodiscard]] CopySave env_save_copies(EnvDevices& devices, std::size_t current, EnvironmentImage& image);

}  // namespace upfw
