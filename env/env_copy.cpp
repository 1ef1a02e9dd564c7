#include "env/env_copy.h"

#include <fcntl.h>

#include <cstdio>

#include "common/report.h"
#include "env/env_devices.h"
#include "env/env_flash.h"
#include "platform/mtd.h"
#include "platform/platform.h"

namespace upfw {

int env_read_copy(int fd, EnvDevice& device, EnvironmentImage& image) {
    mtd::Info info{};
    if (mtd::get_info(fd, info) < 0) {
        report_errno("Cannot get MTD information");
        return -1;
    }
    if (info.type != kFlashNor && info.type != kFlashNand) {
        std::fprintf(stderr, "Unsupported flash type %u\n", static_cast<unsigned>(info.type));
        return -1;
    }
    device.flash_type = info.type;
    const auto copy = image.bytes().first(device.size);
    const std::int64_t got = env_read_range(device, fd, copy, device.offset, device.flash_type);
    return got == static_cast<std::int64_t>(device.size) ? 0 : -1;
}

int env_write_copy(int fd, const EnvDevice& device, EnvironmentImage& image) {
    // Every write of a copy carries a newer flag than the copy it came from,
    // so the next load can tell which of the two was written last.
    image.set_flag(static_cast<std::uint8_t>(image.flag() + 1));
    image.seal();
    const std::int64_t result = env_write_range(device, fd, image.bytes(), device.offset, device.flash_type);
    return result < 0 ? static_cast<int>(result) : 0;
}

namespace {

int save_both(const EnvDevices& devices, std::size_t current, int current_fd, EnvironmentImage& image) {
    const EnvDevice& other_device = devices[1 - current];
    sys::Fd other_fd(sys::open(other_device.path, O_RDWR));
    if (!other_fd.valid()) {
        env_report_device_error("Can't open %s: %s\n", other_device.path);
        return -1;
    }
    // The other copy first: while the copy in use is erased and rewritten,
    // the other one already holds the new environment complete, with a flag
    // the next load prefers. A power cut at any point therefore leaves one
    // intact copy, old or new. Its failure does not stop the second write:
    // a copy whose block has gone bad must not freeze the environment.
    const int other_result = env_write_copy(other_fd.get(), other_device, image);
    const int current_result = env_write_copy(current_fd, devices[current], image);
    int result = other_result < 0 || current_result < 0 ? -1 : 0;
    if (other_fd.close() != 0) {
        env_report_device_error("I/O error on %s: %s\n", other_device.path);
        result = -1;
    }
    return result;
}

}  // namespace

int env_device_io(EnvDevices& devices, std::size_t current, EnvironmentImage& image, EnvIoMode mode) {
    EnvDevice& device = devices[current];
    sys::Fd fd(sys::open(device.path, mode == EnvIoMode::Read ? O_RDONLY : O_RDWR));
    if (!fd.valid()) {
        env_report_device_error("Can't open %s: %s\n", device.path);
        return -1;
    }
    const int result = mode == EnvIoMode::Read ? env_read_copy(fd.get(), device, image)
                                               : save_both(devices, current, fd.get(), image);
    if (fd.close() != 0) {
        env_report_device_error("I/O error on %s: %s\n", device.path);
        return -1;
    }
    return result;
}

}  // namespace upfw
