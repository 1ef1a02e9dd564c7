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
#include "package/checked_image.h"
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
    std::size_t filled = 0;           // image bytes read and checked, whole pages unless the image ends
    std::optional<int> read_failure;  // of the page after them: errno, or 0 for a read of no bytes
    bool changed = false;             // a chunk differs from the proof: nothing more is programmed
};

// Writes one image into one NAND partition: walks its good blocks and
// programs each with `program_block`; a block that fails takes the one
// path of `recover`.
class NandImageWriter {
public:
    NandImageWriter(int device, const mtd::Info& info, ImageSource& image, const UpdateTarget& target,
                    std::span<std::uint8_t> batch, std::span<std::uint8_t> readback)
        : device_(device),
          info_(info),
          image_(image),
          target_(target),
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
    // The write stopped at a chunk that differs from the proof.
    bool changed() const { return changed_; }

private:
    bool fits() const;
    BatchRead read_batch(std::size_t wanted);
    bool recover(BlockOutcome outcome);
    // The image position goes back to where the current block began.
    void unwind_block();
    // Gives up the current block, which failed (`why`, for a terminal).
    bool retire(std::uint64_t block, const char* why);

    int device_;
    const mtd::Info& info_;
    ImageSource& image_;
    const UpdateTarget& target_;
    std::span<std::uint8_t> batch_;
    std::span<std::uint8_t> readback_;
    GoodBlockCursor cursor_;
    std::uint32_t remaining_;          // image bytes not yet on flash
    std::uint64_t read_offset_;        // in the package
    bool changed_ = false;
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
        if (read.changed) {
            changed_ = true;
            return false;
        }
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
// flash, as when every page went on its own. Only bytes of chunks that
// were read whole and checked come back; the pages of a chunk that cannot
// be read whole are not programmed.
BatchRead NandImageWriter::read_batch(std::size_t wanted) {
    BatchRead read;
    const std::uint64_t image_pos = read_offset_ - target_.offset;
    const ImageRead got = image_.read(batch_.first(wanted), image_pos);
    if (got.complete()) {
        read.filled = wanted;
        return read;
    }
    if (got.end == ImageReadEnd::Changed) {
        read.changed = true;
        return read;
    }
    const std::uint32_t page_size = info_.writesize;
    read.filled = got.count / page_size * page_size;
    // The file ending on a page boundary is a read of no bytes for that page.
    const bool ended_at_page = got.error == ENODATA && got.short_at % page_size == 0;
    read.read_failure = ended_at_page ? 0 : got.error;
    return read;
}

void NandImageWriter::unwind_block() {
    const std::uint64_t done = cursor_.done_in_block();
    read_offset_ -= done;
    remaining_ += static_cast<std::uint32_t>(done);
}

// The one path of a block that failed, whatever failed: a page that would
// not program or a block that does not read back as programmed has the
// block tested, and a block that passes is programmed once more from its
// start (a bit that flipped once, a page that failed once, leave it in
// service). A block that fails its test, or fails again right after
// passing it, is retired and its data starts over in the next good block;
// a third such block ends the image.
bool NandImageWriter::recover(BlockOutcome outcome) {
    const std::uint64_t block = cursor_.block_start();
    const std::string_view part = field_text(target_.part_name);
    const bool failed_again = retried_block_ == block;
    if (!failed_again && block_passes_test(device_, info_, block, batch_, readback_)) {
        block_cause(part, block,
                    outcome == BlockOutcome::ReadBackDiffers
                        ? "did not read back as programmed but passed its test; programming it again"
                        : "failed to program but passed its test; programming it again");
        retried_block_ = block;
        unwind_block();
        cursor_.restart_block();
        return true;
    }
    if (retired_ == kMaxRetiredBlocks) {
        block_cause(part, block, "failed as well; two blocks of this image are retired already, so the write stops");
        if (outcome == BlockOutcome::ProgramFailed) {
            errno = EIO;
            report_errno("pwrite");
        }
        return false;
    }
    const char* why = failed_again                                   ? "failed again after passing its test"
                      : outcome == BlockOutcome::ReadBackDiffers ? "did not read back as programmed and failed its test"
                                                                 : "failed to program and failed its test";
    return retire(block, why);
}

// Marks the block bad and goes on in the next good block. The marker lives
// in the spare area of the block's first page; when that page is the worn
// one the device refuses the mark (EIO), and the kernel may hold it in its
// table in memory only, forgotten at the next start. The file system checks
// its blocks itself when it attaches, so there the block is left behind
// unmarked (the cursor never comes back to it) and the image goes on; the
// boot loader reads the kernel and the logo by skipping marked blocks only,
// so there such a block would be read as image data, and the image ends.
bool NandImageWriter::retire(std::uint64_t block, const char* why) {
    const std::string_view part = field_text(target_.part_name);
    const bool file_system = part == "fs1" || part == "fs2";
    char cause[192];  // the longest `why` and remedy with room to spare
    const int marked = mtd::mark_bad(device_, static_cast<mtd::Offset>(block));
    const int mark_errno = errno;
    if (marked == 0) {
        std::snprintf(cause, sizeof cause, "%s; marked bad, the image goes on in the next good block", why);
    } else if (mark_errno == EIO && file_system) {
        std::snprintf(cause, sizeof cause,
                      "%s and cannot be marked bad; the file system passes over it, the image goes on in the next "
                      "good block",
                      why);
    } else {
        std::snprintf(cause, sizeof cause,
                      file_system ? "%s and cannot be marked bad, so the write stops"
                                  : "%s and cannot be marked bad; the boot loader would read it, so the write stops",
                      why);
        block_cause(part, block, cause);
        errno = mark_errno;
        report_errno("ioctl(MEMSETBADBLOCK)");
        return false;
    }
    ++retired_;
    block_cause(part, block, cause);
    unwind_block();
    cursor_.leave_block();
    return true;
}

}  // namespace

std::unique_ptr<std::uint8_t[]> xzalloc(std::size_t n) { return sys::allocate_zeroed(n); }

namespace {

// The one NAND write: `image` null when the package could not be opened
// (`open_errno`); `changed_result` is what a chunk that differs from the
// proof ends the write with.
int write_nand(ImageSource* image, int open_errno, const UpdateTarget& target, bool in_place, int changed_result) {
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

    bool completed = false;
    bool changed = false;
    std::uint32_t remaining = target.size;
    if (image != nullptr) {
        // An image written in place is read and checked whole before its
        // partition is erased: a package changed since the proof pass then
        // leaves the partition as it was.
        if (in_place) {
            if (!nand_image_fits(target, info, true)) {
                report_oversized(target, info);
                return -1;
            }
            const ImageRead loaded = image->load_all();
            if (loaded.end == ImageReadEnd::Changed) return changed_result;
            if (!loaded.complete()) {
                errno = loaded.error;
                report_errno("File I/O error on input file");
                return -1;
            }
        }
        NandImageWriter writer(device.get(), info, *image, target, batch, readback);
        completed = writer.erase_and_program();
        changed = writer.changed();
        remaining = writer.remaining();
    } else {
        errno = open_errno;
        report_errno("open input file");
    }
    device.reset();
    // Every failure counts, also for an image of no bytes at all, so that a
    // failed erase is never followed by the record claiming success.
    if (!completed || remaining > 0) {
        say_err("Data was only partially written due to error\n");
        return changed ? changed_result : -1;
    }

    say_out("image_length = 0x%08x\n", target.size);
    // Every byte on flash came from the source whole and checked: the
    // image's CRC is the source's.
    say_out("image_crc = 0x%08x\n", image->crc());
    return 0;
}

}  // namespace

int nand_flash_write_image(int package_fd, int open_errno, const UpdateTarget& target, const ImageProof& proof,
                           bool in_memory) {
    if (package_fd < 0) return write_nand(nullptr, open_errno, target, in_memory, -1);
    CheckedImage image(package_fd, target.offset, proof);
    return write_nand(&image, 0, target, in_memory, changed_image_result(proof));
}

int nand_write_image(ImageSource& image, const UpdateTarget& target, bool in_place) {
    return write_nand(&image, 0, target, in_place, -1);
}

}  // namespace upfw
