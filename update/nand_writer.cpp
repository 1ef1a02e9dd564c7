#include "update/nand_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "common/io.h"
#include "common/progress.h"
#include "common/report.h"
#include "common/text_field.h"
#include "platform/mtd.h"
#include "platform/platform.h"
#include "update/image_record.h"
#include "update/image_source.h"
#include "update/test_hooks.h"

namespace upfw {

std::unique_ptr<std::uint8_t[]> ptr_to_globals;

namespace {

bool g_fail_next_xzalloc = false;

// (OOB size, page size) of the NAND chips this writer knows.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 3> kAcceptedGeometries{{
    {16, 512},
    {8, 256},
    {64, 2048},
}};

bool accepted_geometry(const mtd::Info& info) {
    return std::any_of(kAcceptedGeometries.begin(), kAcceptedGeometries.end(),
                       [&](const auto& g) { return g.first == info.oobsize && g.second == info.writesize; });
}

// The refusal of an image larger than the device, the same whether the
// image is written in place or streamed.
void report_oversized(const UpdateTarget& target, const mtd::Info& info) {
    say_err("Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes\n",
            static_cast<int>(target.size), static_cast<int>(info.writesize), info.oobsize, info.size);
    errno = EFBIG;
    report_errno("Input file does not fit into device");
}

struct Progress {
    std::uint32_t remaining;  // image bytes not yet on flash
    ImageTally& tally;        // over the image bytes in file order, each once
};

// Erases the partition and programs the image. False after a failure that
// has been reported; true when the loop ended, possibly with data left
// because the device end was reached.
bool erase_and_program(int device, const mtd::Info& info, const ImageSource& image, const UpdateTarget& target,
                       std::span<std::uint8_t> batch, std::span<std::uint8_t> readback, Progress& progress) {
    const std::uint32_t page_size = info.writesize;
    if (target.selected == 0 && target.size % page_size != 0) {
        say_err("Input file is not page aligned\n");
        return false;
    }
    // Only whole pages count: with padding a partial last page may still
    // run into the device end, which the page loop then reports.
    if (static_cast<std::uint32_t>(target.size / page_size * page_size) > info.size) {
        report_oversized(target, info);
        return false;
    }

    std::array<char, 96> command{};
    std::snprintf(command.data(), command.size(), "/usr/sbin/flash_erase %s 0 0", target.dev_path);
    ProgressMeter meter;  // on a terminal only
    meter.begin(field_text(target.part_name), "erase", info.size);
    if (sys::run(command.data()) != 0) {
        meter.end();
        say_err("Fail on erase mtd device!\n");
        return false;
    }
    meter.end();
    meter.begin(field_text(target.part_name), "write", target.size);

    const std::uint64_t device_size = info.size;
    const std::uint64_t block_mask = ~(static_cast<std::uint64_t>(info.erasesize) - 1);
    std::uint64_t device_offset = 0;
    std::optional<std::uint64_t> block_start;
    std::uint64_t read_offset = target.offset;
    std::uint64_t crc_covered = 0;  // image bytes already in the CRC

    while (progress.remaining != 0 && device_offset < device_size) {
        while (!block_start || (device_offset & block_mask) != *block_start) {
            block_start = device_offset & block_mask;
            const int bad = mtd::is_bad(device, static_cast<mtd::Offset>(*block_start));
            if (bad < 0) {
                report_errno("ioctl(MEMGETBADBLOCK)");
                return false;
            }
            if (bad == 1) {
                const auto start = static_cast<unsigned>(*block_start);
                say_err("Bad block at %x, %u block(s) from %x will be skipped\n", start, 1u, start);
                device_offset = *block_start + info.erasesize;
            }
        }

        // The pages of this block still to be programmed, as many as the
        // buffer holds: read at once, programmed with one request and read
        // back with one, in the order single pages would go.
        const std::uint64_t room = std::min<std::uint64_t>(
            std::min(*block_start + info.erasesize, device_size) - device_offset, batch.size());
        const std::uint64_t wanted_pages =
            std::min<std::uint64_t>(room / page_size, (progress.remaining + page_size - 1) / page_size);
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted_pages * page_size,
                                                                                    progress.remaining));
        // Image bytes read; a page that cannot be read is reported once the
        // pages before it are on flash, as when every page went on its own.
        std::size_t filled = 0;
        std::optional<int> read_failure;  // errno, or 0 for a read of no bytes
        if (image.read(batch.first(wanted), static_cast<std::int64_t>(read_offset), ENODATA).complete()) {
            filled = wanted;
        }
        while (filled < wanted) {
            // A short count carries no reason of its own: the page that
            // falls short is read again alone, for the reason that belongs
            // to it (ENODATA, EIO) or a count of 0.
            const std::size_t piece = std::min<std::size_t>(page_size, wanted - filled);
            const Transfer got =
                image.read(batch.subspan(filled, piece), static_cast<std::int64_t>(read_offset + filled), ENODATA);
            if (got.count == 0 || !got.complete()) {
                read_failure = got.count == 0 ? 0 : errno;
                break;
            }
            filled += piece;
        }
        // A block abandoned after a failed read-back makes its pages come
        // round again; they are already in the CRC.
        const std::uint64_t image_pos = read_offset - target.offset;
        if (image_pos + filled > crc_covered) {
            const std::uint64_t skip = crc_covered > image_pos ? crc_covered - image_pos : 0;
            progress.tally.add(batch.first(filled).subspan(static_cast<std::size_t>(skip)));
            crc_covered = image_pos + filled;
        }
        // The 0xFF fill of a partial last page is not image data.
        const std::size_t length = (filled + page_size - 1) / page_size * page_size;
        std::fill(batch.begin() + static_cast<std::ptrdiff_t>(filled),
                  batch.begin() + static_cast<std::ptrdiff_t>(length), std::uint8_t{0xFF});

        if (length != 0) {
            if (!pwrite_all(device, batch.first(length), static_cast<std::int64_t>(device_offset), EIO).complete()) {
                report_errno("pwrite");
                return false;
            }
            if (!pread_exact(device, readback.first(length), static_cast<std::int64_t>(device_offset), EIO)
                     .complete()) {
                report_errno("pread");
                return false;
            }
        }
        // Page by page, as programmed: the first page that no longer holds
        // its bytes retires the block.
        bool block_failed = false;
        for (std::size_t page = 0; page < length; page += page_size) {
            const std::size_t image_bytes = std::min<std::size_t>(page_size, filled - page);
            if (std::memcmp(batch.data() + page, readback.data() + page, image_bytes) != 0) {
                block_failed = true;
                break;
            }
            progress.remaining -= static_cast<std::uint32_t>(image_bytes);
            meter.set_done(target.size - progress.remaining);
            device_offset += page_size;
            read_offset += page_size;
        }
        if (!block_failed) {
            if (read_failure) {
                if (*read_failure == 0) {
                    say_err("read file return 0 size!\n");
                } else {
                    errno = *read_failure;
                    report_errno("File I/O error on input file");
                }
                return false;
            }
            continue;
        }
        // The block no longer holds what was programmed into it: retire it
        // and start its data over in the next good block.
        if (mtd::mark_bad(device, static_cast<mtd::Offset>(*block_start)) < 0) {
            report_errno("ioctl(MEMSETBADBLOCK)");
            return false;
        }
        const std::uint64_t done = device_offset - *block_start;
        read_offset -= done;
        progress.remaining += static_cast<std::uint32_t>(done);
        device_offset = *block_start + info.erasesize;
    }
    return true;
}

}  // namespace

std::unique_ptr<std::uint8_t[]> xzalloc(std::size_t n) {
    if (std::exchange(g_fail_next_xzalloc, false)) return nullptr;
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[n]());
}

namespace test_hooks {
void fail_next_xzalloc() { g_fail_next_xzalloc = true; }
}  // namespace test_hooks

int nand_flash_write_file(const char* path, const UpdateTarget& target) {
    sys::Fd image(sys::open(path, O_RDONLY));
    const int open_errno = errno;
    return nand_flash_write_image(image.valid() ? image.get() : -1, open_errno, target, nullptr, false);
}

int nand_flash_write_image(int package_fd, int open_errno, const UpdateTarget& target, const ImageProof* proof,
                           bool in_memory) {
    if (ptr_to_globals) {
        std::memset(ptr_to_globals.get(), 0, kNandWorkingBlockSize);
    } else {
        ptr_to_globals = xzalloc(kNandWorkingBlockSize);
        if (!ptr_to_globals) {
            errno = ENOMEM;
            report_errno("xzalloc");
            return -1;
        }
    }
    const std::span<std::uint8_t> batch(ptr_to_globals.get(), kNandBatchSize);
    const std::span<std::uint8_t> readback(ptr_to_globals.get() + kNandBatchSize, kNandBatchSize);

    sys::Fd device(sys::open(target.dev_path, O_RDWR));
    if (!device.valid()) {
        report_errno("open flash");
        return -1;
    }
    mtd::Info info{};
    if (mtd::get_info(device.get(), info) < 0) {
        report_errno("MEMGETINFO");
        return -1;
    }
    if (!accepted_geometry(info)) {
        say_err("Unknown flash (not normal NAND)\n");
        return -1;
    }

    ImageTally tally(proof);
    Progress progress{target.size, tally};
    bool completed = false;
    if (package_fd >= 0) {
        ImageSource image(package_fd);
        // An image written in place is read and checked whole before its
        // partition is erased: a package changed since the verification
        // then leaves the partition as it was.
        if (in_memory) {
            if (target.size > info.size) {
                report_oversized(target, info);
                return -1;
            }
            if (!image.load(target.offset, target.size)) {
                report_errno("File I/O error on input file");
                return -1;
            }
            ImageTally check(proof);
            check.add(image.bytes());
            if (!check.matches(proof)) return -1;
        }
        completed = erase_and_program(device.get(), info, image, target, batch, readback, progress);
    } else {
        errno = open_errno;
        report_errno("open input file");
    }
    device.reset();
    // Every failure counts, also for an image of no bytes at all, so that a
    // failed erase is never followed by a record claiming success.
    if (!completed || progress.remaining > 0) {
        say_err("Data was only partially written due to error\n");
        return -1;
    }

    say_out("image_length = 0x%08x\n", target.size);
    say_out("image_crc = 0x%08x\n", tally.crc());
    // The record names the image as verified: it is stored only when the
    // bytes on flash are those bytes.
    if (!tally.matches(proof)) return -1;
    return record_written_image(target, {"get_env_mtd_table faild!\n", "set_env_partition faild!\n"});
}

}  // namespace upfw
