#include "update/nand_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/io.h"
#include "common/progress.h"
#include "common/report.h"
#include "common/text_field.h"
#include "platform/memory.h"
#include "platform/mtd.h"
#include "platform/platform.h"
#include "update/image_record.h"
#include "update/image_source.h"
#include "update/nand_blocks.h"
#include "update/target_capacity.h"

namespace upfw {
namespace {

// The most blocks one image may retire: a supply or driver fault that
// fails every block must not use up the partition.
constexpr int kMaxRetiredBlocks = 2;

// What became of a block that failed, for a person at a terminal only:
// what the device's application reads through pipes stays as it was.
void block_cause(std::string_view part, std::uint64_t block, const char* what) {
    if (sys::isatty(2) != 1) return;
    say_err("update: %.*s: block at 0x%llx %s\n", static_cast<int>(part.size()), part.data(),
            static_cast<unsigned long long>(block), what);
}

// The image bytes of one batch as read from the package.
struct BatchRead {
    std::size_t filled = 0;           // image bytes read
    std::optional<int> read_failure;  // of the page after them: errno, or 0 for a read of no bytes
};

// Writes one image into one NAND partition: walks its good blocks and
// programs each with `program_block`; a block that fails takes the one
// path of `recover`.
class NandImageWriter {
public:
    NandImageWriter(int device, const mtd::Info& info, const ImageSource& image, const UpdateTarget& target,
                    ImageTally& tally, std::span<std::uint8_t> batch, std::span<std::uint8_t> readback)
        : device_(device),
          info_(info),
          image_(image),
          target_(target),
          tally_(tally),
          batch_(batch),
          readback_(readback),
          cursor_(device, info),
          remaining_(target.size),
          read_offset_(target.offset) {}

    // Erases the partition and programs the image. False after a failure
    // that has been reported; true when the loop ended, possibly with data
    // left because the device end was reached.
    bool erase_and_program();
    // Image bytes not yet on flash.
    std::uint32_t remaining() const { return remaining_; }

private:
    bool fits() const;
    BatchRead read_batch(std::size_t wanted);
    // Feeds the bytes read to the tally, each image byte once.
    void tally(std::size_t filled);
    bool recover(BlockOutcome outcome);
    // The image position goes back to where the current block began.
    void unwind_block();

    int device_;
    const mtd::Info& info_;
    const ImageSource& image_;
    const UpdateTarget& target_;
    ImageTally& tally_;
    std::span<std::uint8_t> batch_;
    std::span<std::uint8_t> readback_;
    GoodBlockCursor cursor_;
    std::uint32_t remaining_;          // image bytes not yet on flash
    std::uint64_t read_offset_;        // in the package
    std::uint64_t crc_covered_ = 0;    // image bytes already in the tally
    int retired_ = 0;                  // blocks this image marked bad
    std::optional<std::uint64_t> retried_block_;  // passed its test, being programmed again
};

bool NandImageWriter::fits() const {
    const std::uint32_t page_size = info_.writesize;
    if (target_.selected == 0 && target_.size % page_size != 0) {
        say_err("Input file is not page aligned\n");
        return false;
    }
    if (!nand_image_fits(target_, info_, false)) {
        report_oversized(target_, info_);
        return false;
    }
    return true;
}

bool NandImageWriter::erase_and_program() {
    if (!fits()) return false;
    std::array<char, 96> command{};
    std::snprintf(command.data(), command.size(), "/usr/sbin/flash_erase %s 0 0", target_.dev_path);
    ProgressMeter meter;  // on a terminal only
    meter.begin(field_text(target_.part_name), "erase", info_.size);
    if (sys::run(command.data()) != 0) {
        meter.end();
        say_err("Fail on erase mtd device!\n");
        return false;
    }
    meter.set_done(info_.size);
    meter.end();
    meter.begin(field_text(target_.part_name), "write", target_.size);

    const std::uint32_t page_size = info_.writesize;
    while (remaining_ != 0 && !cursor_.at_end()) {
        if (!cursor_.settle()) return false;
        // The pages of this block still to be programmed, as many as the
        // buffer holds: read at once, programmed with one request and read
        // back with one, in the order single pages would go.
        const std::uint64_t room = std::min<std::uint64_t>(cursor_.room_in_block(), batch_.size());
        const std::uint64_t wanted_pages =
            std::min<std::uint64_t>(room / page_size, (remaining_ + page_size - 1) / page_size);
        const BatchRead read =
            read_batch(static_cast<std::size_t>(std::min<std::uint64_t>(wanted_pages * page_size, remaining_)));
        tally(read.filled);
        // The 0xFF fill of a partial last page is not image data.
        const std::size_t length = (read.filled + page_size - 1) / page_size * page_size;
        std::fill(batch_.begin() + static_cast<std::ptrdiff_t>(read.filled),
                  batch_.begin() + static_cast<std::ptrdiff_t>(length), std::uint8_t{0xFF});

        const BlockOutcome outcome =
            program_block(device_, cursor_.position(), batch_.first(length), read.filled, readback_.first(length));
        if (outcome != BlockOutcome::Done) {
            if (outcome == BlockOutcome::IoError || !recover(outcome)) return false;
            continue;
        }
        remaining_ -= static_cast<std::uint32_t>(read.filled);
        meter.set_done(target_.size - remaining_);
        cursor_.advance(length);
        read_offset_ += length;
        if (read.read_failure) {
            if (*read.read_failure == 0) {
                say_err("read file return 0 size!\n");
            } else {
                errno = *read.read_failure;
                report_errno("File I/O error on input file");
            }
            return false;
        }
    }
    return true;
}

// A page that cannot be read is reported once the pages before it are on
// flash, as when every page went on its own.
BatchRead NandImageWriter::read_batch(std::size_t wanted) {
    BatchRead read;
    const auto at = [&](std::size_t filled) { return static_cast<std::int64_t>(read_offset_ + filled); };
    if (image_.read(batch_.first(wanted), at(0), ENODATA).complete()) {
        read.filled = wanted;
        return read;
    }
    while (read.filled < wanted) {
        // A short count carries no reason of its own: the page that falls
        // short is read again alone, for the reason that belongs to it
        // (ENODATA, EIO) or a count of 0.
        const std::size_t piece = std::min<std::size_t>(info_.writesize, wanted - read.filled);
        const Transfer got = image_.read(batch_.subspan(read.filled, piece), at(read.filled), ENODATA);
        if (got.count == 0 || !got.complete()) {
            read.read_failure = got.count == 0 ? 0 : errno;
            break;
        }
        read.filled += piece;
    }
    return read;
}

void NandImageWriter::tally(std::size_t filled) {
    // A block programmed again makes its pages come round again; they are
    // already in the tally.
    const std::uint64_t image_pos = read_offset_ - target_.offset;
    if (image_pos + filled <= crc_covered_) return;
    const std::uint64_t skip = crc_covered_ > image_pos ? crc_covered_ - image_pos : 0;
    tally_.add(std::span<const std::uint8_t>(batch_).first(filled).subspan(static_cast<std::size_t>(skip)));
    crc_covered_ = image_pos + filled;
}

void NandImageWriter::unwind_block() {
    const std::uint64_t done = cursor_.done_in_block();
    read_offset_ -= done;
    remaining_ += static_cast<std::uint32_t>(done);
}

// The one path of a block that failed. A page that would not program has
// the block tested: a block that passes is programmed once more from its
// start. A block that fails its test, fails again after it, or does not
// read back as programmed is retired, and its data starts over in the next
// good block; a third such block ends the image.
bool NandImageWriter::recover(BlockOutcome outcome) {
    const std::uint64_t block = cursor_.block_start();
    const std::string_view part = field_text(target_.part_name);
    if (outcome == BlockOutcome::ProgramFailed && retried_block_ != block) {
        if (block_passes_test(device_, info_, block, batch_, readback_)) {
            block_cause(part, block, "failed to program but passed its test; programming it again");
            retried_block_ = block;
            unwind_block();
            cursor_.restart_block();
            return true;
        }
    }
    if (retired_ == kMaxRetiredBlocks) {
        block_cause(part, block, "failed as well; two blocks of this image are retired already, so the write stops");
        if (outcome == BlockOutcome::ProgramFailed) {
            errno = EIO;
            report_errno("pwrite");
        }
        return false;
    }
    if (mtd::mark_bad(device_, static_cast<mtd::Offset>(block)) < 0) {
        report_errno("ioctl(MEMSETBADBLOCK)");
        return false;
    }
    ++retired_;
    block_cause(part, block,
                outcome == BlockOutcome::ReadBackDiffers
                    ? "did not read back as programmed; marked bad, the image goes on in the next good block"
                    : "failed to program and failed its test; marked bad, the image goes on in the next good block");
    unwind_block();
    cursor_.leave_block();
    return true;
}

}  // namespace

std::unique_ptr<std::uint8_t[]> xzalloc(std::size_t n) { return sys::allocate_zeroed(n); }

int nand_flash_write_file(const char* path, const UpdateTarget& target) {
    sys::Fd image(sys::open(path, O_RDONLY));
    const int open_errno = errno;
    return nand_flash_write_image(image.valid() ? image.get() : -1, open_errno, target, nullptr, false);
}

int nand_flash_write_image(int package_fd, int open_errno, const UpdateTarget& target, const ImageProof* proof,
                           bool in_memory) {
    // The working block lives as long as this write.
    const std::unique_ptr<std::uint8_t[]> working = xzalloc(kNandWorkingBlockSize);
    if (!working) {
        errno = ENOMEM;
        report_errno("xzalloc");
        return -1;
    }
    const std::span<std::uint8_t> batch(working.get(), kNandBatchSize);
    const std::span<std::uint8_t> readback(working.get() + kNandBatchSize, kNandBatchSize);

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
    if (!nand_geometry_accepted(info)) {
        say_err("Unknown flash (not normal NAND)\n");
        return -1;
    }

    ImageTally tally(proof);
    bool completed = false;
    std::uint32_t remaining = target.size;
    if (package_fd >= 0) {
        ImageSource image(package_fd);
        // An image written in place is read and checked whole before its
        // partition is erased: a package changed since the verification
        // then leaves the partition as it was.
        if (in_memory) {
            if (!nand_image_fits(target, info, true)) {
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
        NandImageWriter writer(device.get(), info, image, target, tally, batch, readback);
        completed = writer.erase_and_program();
        remaining = writer.remaining();
    } else {
        errno = open_errno;
        report_errno("open input file");
    }
    device.reset();
    // Every failure counts, also for an image of no bytes at all, so that a
    // failed erase is never followed by a record claiming success.
    if (!completed || remaining > 0) {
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
