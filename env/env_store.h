// The environment store: where the two copies lie, which of them the loaded
// image came from, and the image itself. Lookups hand out pointers into the
// image, so it is replaced only by a new load and released only by release().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/verdict.h"

#include "env/env_devices.h"
#include "env/env_image.h"

namespace upfw {

// Which copy a load works with, from each copy's CRC verdict and flag.
// The flag is a wrapping counter: 0 is newer than 255.
std::size_t env_choose_copy(bool good0, std::uint8_t flag0, bool good1, std::uint8_t flag1);

// Each failure of init, load and save is printed where it happens, between
// the reads and writes of the two copies in the order the device's
// application expects, and handed up as the Verdict's reason as well
// (env/env_failure.h). The exported env_init and the setters turn it into -1.
class EnvStore {
public:
    // Releases the image, places the copies at their fixed locations and
    // loads them. A failure leaves the store not loaded.
    [[nodiscard]] Verdict init();

    // Loads both copies at the locations in devices() as they stand.
    // A failure leaves the store not loaded.
    [[nodiscard]] Verdict load();

    // Writes the loaded image to both copies, the copy in use only when the
    // other one read back intact. Fails when not loaded (silently: there is
    // nothing to save) or when a copy was not saved.
    [[nodiscard]] Verdict save();

    void release() { image_.reset(); }

    // The loaded image, or null when the store is not loaded (before init,
    // after a failed one, after release).
    EnvironmentImage* image() { return image_ ? &*image_ : nullptr; }
    const EnvironmentImage* image() const { return image_ ? &*image_ : nullptr; }

    // The copy the loaded image came from; the other one is written first
    // on every save. A save whose write of the copy in use failed after the
    // other one verified moves it to that other copy.
    std::size_t current() const { return current_; }

    // Length of the CRC-covered area of the current copy (copy size - 4).
    std::uint32_t data_size() const { return devices_[current_].size - kEnvCrcSize; }

    // Where load and save find the copies; init sets them.
    EnvDevices& devices() { return devices_; }

private:
    EnvDevices devices_{};
    std::size_t current_ = 0;
    std::optional<EnvironmentImage> image_;
};

// The one store of the process, from env_init to env_deinit: the exported
// C entry points (env_*, hs_*, fw_*, and the boot settings built on them)
// all work on it.
EnvStore& process_env();

}  // namespace upfw
