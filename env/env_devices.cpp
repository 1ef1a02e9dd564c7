#include "env/env_devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "platform/platform.h"

namespace upfw {

namespace {

void place_copy(EnvDevice& device, std::uint32_t offset) {
    std::snprintf(device.path, sizeof device.path, "%s", kEnvDevicePath);
    device.offset = offset;
    device.size = kEnvCopySize;
    device.erase_size = kEnvCopySize;
    device.sectors = 1;
}

bool accessible(const EnvDevice& device) {
    struct ::stat st {};
    if (sys::stat(device.path, &st) == 0) return true;
    say_err("Cannot access MTD device %s: %s\n", device.path, std::strerror(errno));
    return false;
}

}  // namespace

int env_setup_devices(EnvDevices& devices) {
    place_copy(devices[0], 0);
    place_copy(devices[1], kEnvCopySize);
    if (!accessible(devices[0]) || !accessible(devices[1])) return -1;
    return 0;
}

}  // namespace upfw
