#include "env/env_copy.h"

#include <fcntl.h>

#include <algorithm>

#include "env/env_devices.h"
#include "env/env_failure.h"
#include "env/env_flash.h"
#include "platform/mtd.h"
#include "platform/platform.h"

namespace upfw {

Verdict env_read_copy(int fd, EnvDevice& device, EnvironmentImage& image) {
    mtd::Info info{};
    if (mtd::get_info(fd, info) < 0) return env_errno_failure("Cannot get MTD information");
    if (info.type != kFlashNor && info.type != kFlashNand) {
        return env_failure("Unsupported flash type %u\n", static_cast<unsigned>(info.type));
    }
    device.flash_type = info.type;
    const auto copy = image.bytes().first(device.size);
    return env_read_range(device, fd, copy, device.offset, device.flash_type);
}

Verdict env_write_copy(int fd, const EnvDevice& device, EnvironmentImage& image) {
    // Every write of a copy carries a newer flag than the copy it came from,
    // so the next load can tell which of the two was written last.
    image.advance_generation();
    auto written = env_write_range(device, fd, image.bytes(), device.offset, device.flash_type);
    return written ? Verdict{} : written.failure();
}

namespace {

// Reads the copy just written back from flash and compares it with the
// image: passes when the flash holds exactly the image (its CRC therefore
// matches).
Verdict verify_copy(int fd, const EnvDevice& device, const EnvironmentImage& image) {
    auto read_back = EnvironmentImage::allocate(device.size);
    if (!read_back) {
        return env_failure("Not enough memory for environment (%ld bytes)\n", static_cast<long>(device.size));
    }
    if (Verdict read = env_read_range(device, fd, read_back->bytes(), device.offset, device.flash_type);
        read.refused()) {
        return read;
    }
    const auto written = image.bytes();
    const auto on_flash = read_back->bytes();
    if (!read_back->crc_matches() || !std::equal(written.begin(), written.end(), on_flash.begin(), on_flash.end())) {
        return env_failure("Environment copy on %s does not read back as written\n", device.path);
    }
    return Verdict{};
}

// Writes one copy and reads it back. Passes when the flash holds the image.
Verdict write_and_verify(int fd, const EnvDevice& device, EnvironmentImage& image) {
    if (Verdict write = env_write_copy(fd, device, image); write.refused()) return write;
    return verify_copy(fd, device, image);
}

// A failure found while closing a device counts only when nothing failed
// before it: the first failure printed is the one handed up.
void close_device(sys::Fd& fd, const EnvDevice& device, Verdict& first_failure) {
    if (fd.close() == 0) return;
    Verdict failure = env_device_failure("I/O error on %s: %s\n", device.path);
    if (!first_failure.refused()) first_failure = std::move(failure);
}

CopySave save_both(const EnvDevices& devices, std::size_t current, int current_fd, EnvironmentImage& image) {
    const EnvDevice& other_device = devices[1 - current];
    sys::Fd other_fd(sys::open(other_device.path, O_RDWR));
    if (!other_fd.valid()) return {CopyWrite::Failed, env_device_failure("Can't open %s: %s\n", other_device.path)};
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
    CopySave save{CopyWrite::Both, write_and_verify(other_fd.get(), other_device, image)};
    if (save.failure.refused()) {
        save.written = CopyWrite::Failed;
        image.set_flag(flag);
    } else if (save.failure = write_and_verify(current_fd, devices[current], image); save.failure.refused()) {
        save.written = CopyWrite::OtherCopyOnly;
        image.set_flag(static_cast<std::uint8_t>(flag + 1));
    }
    close_device(other_fd, other_device, save.failure);
    // A copy whose device reported an error on close is not trusted as
    // written: only the other copy's verified image counts then.
    if (save.failure.refused() && save.written == CopyWrite::Both) save.written = CopyWrite::Failed;
    return save;
}

}  // namespace

Verdict env_load_copy(EnvDevices& devices, std::size_t index, EnvironmentImage& image) {
    EnvDevice& device = devices[index];
    sys::Fd fd(sys::open(device.path, O_RDONLY));
    if (!fd.valid()) return env_device_failure("Can't open %s: %s\n", device.path);
    Verdict read = env_read_copy(fd.get(), device, image);
    close_device(fd, device, read);
    return read;
}

CopySave env_save_copies(EnvDevices& devices, std::size_t current, EnvironmentImage& image) {
    const EnvDevice& device = devices[current];
    sys::Fd fd(sys::open(device.path, O_RDWR));
    if (!fd.valid()) return {CopyWrite::Failed, env_device_failure("Can't open %s: %s\n", device.path)};
    CopySave save = save_both(devices, current, fd.get(), image);
    close_device(fd, device, save.failure);
    if (save.failure.refused() && save.written == CopyWrite::Both) save.written = CopyWrite::Failed;
    return save;
}

}  // namespace upfw
