#include "env/env_flash.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/io.h"
#include "env/env_devices.h"
#include "env/env_failure.h"
#include "platform/mtd.h"
#include "platform/platform.h"

namespace upfw {

namespace {

std::int64_t block_length(const EnvDevice& device) { return device.erase_size; }

std::int64_t round_down(std::int64_t value, std::int64_t block) { return value & ~(block - 1); }

// No byte at or beyond this offset belongs to the copy.
std::int64_t range_top(const EnvDevice& device) {
    return round_down(device.offset, block_length(device)) +
           block_length(device) * static_cast<std::int64_t>(device.sectors);
}

}  // namespace

Outcome<EnvBlock> env_block_health(int fd, std::uint8_t flash_type, std::int64_t block_start) {
    if (flash_type != kFlashNand) return EnvBlock::Good;
    const int result = mtd::is_bad(fd, block_start);
    if (result < 0) return env_errno_failure("Cannot read bad block mark");
    return result > 0 ? EnvBlock::Bad : EnvBlock::Good;
}

Verdict env_read_range(const EnvDevice& device, int fd, std::span<std::uint8_t> dst, std::int64_t offset,
                            std::uint8_t flash_type) {
    const std::int64_t block = block_length(device);
    const auto count = static_cast<std::int64_t>(dst.size());
    std::int64_t block_start = round_down(offset, block);
    std::int64_t in_block = offset - block_start;

    const bool nand = flash_type == kFlashNand;
    const std::int64_t step = nand ? block : 0;
    const std::int64_t top = nand ? range_top(device) : offset + count;
    std::int64_t piece = nand ? std::min(count, block - in_block) : count;

    std::int64_t done = 0;
    while (done < count) {
        // The range comes first: a block beyond it is none of this copy's
        // business, and may lie beyond the end of the device.
        if (block_start + in_block + piece > top) return env_failure("Too few good blocks within range\n");
        const auto health = env_block_health(fd, flash_type, block_start);
        if (!health) return health.failure();
        if (*health == EnvBlock::Bad) {
            block_start += step;
            continue;
        }
        // A positioned read: there is no separate seek whose failure could
        // leave the read at the wrong place. A short one is reported as EIO.
        const auto part = dst.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(piece));
        if (!pread_exact(fd, part, block_start + in_block, EIO).complete()) {
            return env_device_failure("Read error on %s: %s\n", device.path);
        }
        done += piece;
        piece = std::min(step, count - done);
        in_block = 0;
        block_start += step;
    }
    return Verdict{};
}

Outcome<std::int64_t> env_write_range(const EnvDevice& device, int fd, std::span<const std::uint8_t> src,
                             std::int64_t offset, std::uint8_t flash_type) {
    const std::int64_t block = block_length(device);
    const auto count = static_cast<std::int64_t>(src.size());
    const std::int64_t erase_start = round_down(offset, block);
    const std::int64_t in_block = offset - erase_start;
    const std::int64_t top = range_top(device);
    const std::int64_t total = round_down(in_block + count + block - 1, block);

    // Data that does not fill whole erase blocks is merged into what the
    // blocks already hold, since the erase clears them entirely.
    std::unique_ptr<std::uint8_t[]> work;
    const std::uint8_t* data = src.data();
    if (total > count) {
        const std::int64_t length = std::max(top - erase_start, total);
        work.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length)]);
        if (!work) {
            errno = ENOMEM;
            return env_failure("Cannot malloc %u bytes: %s\n", static_cast<unsigned>(length), std::strerror(errno));
        }
        const std::span<std::uint8_t> merged(work.get(), static_cast<std::size_t>(total));
        if (Verdict read = env_read_range(device, fd, merged, erase_start, flash_type); read.refused()) return read;
        std::copy(src.begin(), src.end(), merged.subspan(static_cast<std::size_t>(in_block)).begin());
        data = work.get();
    }

    const std::int64_t write_length = flash_type == kFlashNand ? block : total;
    std::int64_t block_start = erase_start;
    std::int64_t done = 0;
    while (done < total) {
        if (block_start + write_length > top) return env_failure("End of range reached, aborting\n");
        const auto health = env_block_health(fd, flash_type, block_start);
        if (!health) return health.failure();
        if (*health == EnvBlock::Bad) {
            block_start += block;
            continue;
        }
        const mtd::EraseRange erase{static_cast<std::uint32_t>(block_start), static_cast<std::uint32_t>(write_length)};
        // Flash without write protection rejects the lock requests; that is
        // no reason not to write, so their results are not looked at.
        (void)mtd::unlock(fd, erase);
        if (mtd::erase(fd, erase) != 0) {
            return env_device_failure("MTD erase error on %s: %s\n", device.path);
        }
        if (sys::lseek(fd, block_start, SEEK_SET) < 0) {
            return env_device_failure("Seek error on %s: %s\n", device.path);
        }
        // A short write is reported as EIO.
        const std::span<const std::uint8_t> part(data + done, static_cast<std::size_t>(write_length));
        if (!write_all(fd, part, EIO).complete()) {
            return env_device_failure("Write error on %s: %s\n", device.path);
        }
        (void)mtd::lock(fd, erase);  // see unlock above
        done += write_length;
        block_start += write_length;
    }
    return done;
}

}  // namespace upfw
