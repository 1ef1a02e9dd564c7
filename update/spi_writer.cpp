#include "update/spi_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/io.h"
#include "common/progress.h"
#include "common/report.h"
#include "common/text_field.h"
#include "platform/mtd.h"
#include "platform/platform.h"
#include "package/checked_image.h"
#include "update/target_capacity.h"

namespace upfw {
namespace {

using Chunk = std::array<std::uint8_t, kSpiChunk>;

enum class Pass { Write, Verify };

// Both passes take the image chunk by chunk from the checked copy; the
// write pass programs each chunk, the verify pass reads the flash behind it
// and compares. Positional I/O throughout. The bytes not done.
std::uint32_t run_pass(Pass pass, int device, ImageSource& image, const UpdateTarget& target, Chunk& data,
                       Chunk& flash) {
    ProgressMeter meter;  // on a terminal only
    meter.begin(field_text(target.part_name), pass == Pass::Write ? "write" : "read-back", target.size);
    std::uint32_t remaining = target.size;
    std::uint32_t done = 0;
    while (remaining != 0) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(remaining, kSpiChunk));
        const std::span<std::uint8_t> piece = std::span(data).first(chunk);
        // The messages print the count moved (-1 when nothing could be).
        const ImageRead got = image.read(piece, done);
        if (!got.complete()) {
            if (pass == Pass::Write) {
                say_out("Read image count error, result = [0x%x] ! \n", static_cast<unsigned>(got.count));
            } else {
                say_out(" Verify that flash, read image count error, result = [0x%x] ! \n",
                        static_cast<unsigned>(got.count));
            }
            break;
        }
        Transfer n{0, 0};
        if (pass == Pass::Write) {
            n = pwrite_all(device, piece, done, EIO);
            if (!n.complete()) {
                say_out("Write image count error, reault = [0x%x] ! \n", static_cast<unsigned>(n.count));
                break;
            }
        } else {
            n = pread_exact(device, std::span(flash).first(chunk), done, EIO);
            if (!n.complete()) {
                say_out(" Verify that flash, write image count error, result = [0x%x] ! \n",
                        static_cast<unsigned>(n.count));
                break;
            }
            if (std::memcmp(data.data(), flash.data(), chunk) != 0) {
                say_out("File does not seem to match flash data. \n");
                break;
            }
        }
        remaining -= chunk;
        done += chunk;
        meter.set_done(done);
    }
    meter.end();
    return remaining;
}

// The one SPI-NOR write: `image` null when the package could not be
// opened; `changed_result` is what a chunk that differs from the proof ends
// the write with.
int write_spi(ImageSource* image_source, const UpdateTarget& target, int changed_result) {
    sys::Fd device(sys::open(target.dev_path, O_RDWR | O_SYNC));
    mtd::Info info{};
    // An erase size of 0 would make the block rounding divide by zero.
    if (!device.valid() || mtd::get_info(device.get(), info) < 0 || info.erasesize == 0) {
        say_err("This doesn't seem to be a valid MTD flash device! \n");
        return -1;
    }
    if (image_source == nullptr) {
        say_err("Open image failed ! \n");
        return -1;
    }
    ImageSource& image = *image_source;

    const std::uint32_t length = target.size;
    if (!spi_image_fits(target, info)) {
        say_out("The image length > mtd size ! \n");
        return -1;
    }
    // The boot loader is written in place: the whole image is read and
    // checked before a block is erased, and written and verified from that
    // copy.
    const ImageRead loaded = image.load_all();
    if (loaded.end == ImageReadEnd::Changed) return changed_result;
    if (!loaded.complete()) {
        say_out("Read image count error, result = [0xffffffff] ! \n");
        say_err("Data was only partially written due to error\n");
        return -1;
    }
    // Only the blocks the image needs: the rest of the partition keeps what
    // it holds.
    const std::uint64_t blocks = (std::uint64_t{info.erasesize} + length - 1) / info.erasesize;
    const mtd::EraseRange erase{0, static_cast<std::uint32_t>(blocks * info.erasesize)};
    ProgressMeter erase_meter;  // on a terminal only
    erase_meter.begin(field_text(target.part_name), "erase", erase.length);
    const int erased = mtd::erase(device.get(), erase);
    if (erased >= 0) erase_meter.set_done(erase.length);
    erase_meter.end();
    if (erased < 0) {
        say_out("Fail erasing blocks from 0x%.8x-0x%.8x on %s \n", erase.start, erase.start + erase.length,
                target.dev_path);
        return -1;
    }

    Chunk data{};
    Chunk flash{};
    std::uint32_t remaining = run_pass(Pass::Write, device.get(), image, target, data, flash);
    if (remaining == 0) remaining = run_pass(Pass::Verify, device.get(), image, target, data, flash);
    device.reset();
    if (remaining != 0) {
        say_err("Data was only partially written due to error\n");
        return -1;
    }
    return 0;
}

}  // namespace

int spi_flash_write_image(int package_fd, const UpdateTarget& target, const ImageProof& proof) {
    if (package_fd < 0) return write_spi(nullptr, target, -1);
    CheckedImage image(package_fd, target.offset, proof);
    return write_spi(&image, target, changed_image_result(proof));
}

int spi_write_image(ImageSource& image, const UpdateTarget& target) { return write_spi(&image, target, -1); }

}  // namespace upfw
