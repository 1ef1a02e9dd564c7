#include "env/env_copy.h"

#include <fcntl.h>

#include <algorithm>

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
        say_err("Unsupported flash type %u\n", static_cast<unsigned>(info.type));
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
    image.advance_generation();
    const std::int64_t result = env_write_range(device, fd, image.bytes(), device.offset, device.flash_type);
    return result < 0 ? static_cast<int>(result) : 0;
}

namespace {

// Reads the copy just written back from flash and compares it with the
// image: 0 when the flash holds exactly the image (its CRC therefore
// matches), else -1 with the message printed.
int verify_copy(int fd, const EnvDevice& device, const EnvironmentImage& image) {
    auto read_back = EnvironmentImage::allocate(device.size);
    if (!read_back) {
        say_err("Not enough memory for environment (%ld bytes)\n", static_cast<long>(device.size));
        return -1;
    }
    const std::int64_t got = env_read_range(device, fd, read_back->bytes(), device.offset, device.flash_type);
    if (got != static_cast<std::int64_t>(device.size)) return -1;
    const auto written = image.bytes();
    const auto on_flash = read_back->bytes();
    if (!read_back->crc_matches() || !std::equal(written.begin(), written.end(), on_flash.begin(), on_flash.end())) {
        say_err("Environment copy on %s does not read back as written\n", device.path);
        return -1;
    }
    return 0;
}

// Writes one copy and reads it back. 0 when the flash holds the image.
int write_and_verify(int fd, const EnvDevice& device, EnvironmentImage& image) {
    if (env_write_copy(fd, device, image) < 0) return -1;
    return verify_copy(fd, device, image);
}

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
    // intact copy, old or new. That holds only when the other copy really
    // is complete: each copy is read back after writing, and the copy in use
    // is touched only when the other one verified. Otherwise the copy in use
    // stays as it is, the only intact one, and the load keeps using it.
    // After a failure the image keeps the flag of the copy that is now the
    // newest intact one, so the next save again writes flags one step apart.
    const std::uint8_t flag = image.flag();
    int result = write_and_verify(other_fd.get(), other_device, image);
    if (result != 0) {
        image.set_flag(flag);
    } else if (write_and_verify(current_fd, devices[current], image) != 0) {
        image.set_flag(static_cast<std::uint8_t>(flag + 1));
        result = kEnvSavedOtherCopyOnly;  // only the other copy holds a verified image
    }
    if (other_fd.close() != 0) {
        env_report_device_error("I/O error on %s: %s\n", other_device.path);
        if (result == 0) result = -1;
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
        return result == 0 ? -1 : result;
    }
    return result;
}

}  // namespace upfw
