/*
 * Gives both copies the fixed device path, offsets 0 and kEnvCopySize, and one erase block each,
 * leaving flash_type as it was. It then checks with stat() that each copy's path exists, stopping
 * at the first that fails.
 */
#include "env/env_devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "env/env_failure.h"
#include "platform/platform.h"

namespace upfw {

namespace {

void place_copy(EnvDevice& device, std::uint32_t offset) {
    // snprintf cuts the path to fit the 16-byte field with its NUL.
    std::snprintf(device.path, sizeof device.path, "%s", kEnvDevicePath);
    device.offset = offset;
    device.size = kEnvCopySize;
    device.erase_size = kEnvCopySize;
    device.sectors = 1;
}

Verdict accessible(const EnvDevice& device) {
    struct ::stat st {};
    if (sys::stat(device.path, &st) == 0) return Verdict{};
    return env_failure("Cannot access MTD device %s: %s\n", device.path, std::strerror(errno));
}

}  // namespace

Verdict env_setup_devices(EnvDevices& devices) {
    place_copy(devices[0], 0);
    place_copy(devices[1], kEnvCopySize);
    if (Verdict first = accessible(devices[0]); first.refused()) return first;
    return accessible(devices[1]);
}

}  // namespace upfw
