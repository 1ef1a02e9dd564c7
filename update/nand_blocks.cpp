/*
 * Builds the NAND writer's steps: a forward-only cursor that skips bad erase blocks, a page
 * programmer that checks by reading back, and a destructive erase-and-pattern test of one block.
 * The two free functions keep no state between calls and use only the buffers they are handed.
 */
#include "update/nand_blocks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/io.h"
#include "common/report.h"

namespace upfw {

bool GoodBlockCursor::settle() {
    const std::uint64_t block = info_.erasesize;
    // Loops until the position's block has been queried. A bad block moves the position to the
    // next block's start, which is queried in turn. A good one leaves the position unchanged, even
    // mid-block. With erase size 0x20000 and position 0x41000, block 0x40000 is queried, and if it
    // is bad, 0x60000 next.
    while (!entered_ || position_ / block * block != block_start_) {
        entered_ = true;
        block_start_ = position_ / block * block;
        const int bad = mtd::is_bad(device_, static_cast<mtd::Offset>(block_start_));
        if (bad < 0) {
            report_errno("ioctl(MEMGETBADBLOCK)");
            return false;
        }
        if (bad == 1) {
            const auto start = static_cast<unsigned>(block_start_);
            // The count is always one, because each bad block is reported as soon as the cursor
            // meets it.
            say_err("Bad block at %x, %u block(s) from %x will be skipped\n", start, 1u, start);
            position_ = block_start_ + block;
        }
    }
    return true;
}

std::uint64_t GoodBlockCursor::room_in_block() const {
    // Clamped to the partition size so a last partial block is not overrun: with erase size
    // 0x20000, block 0x40000, size 0x50000 and position 0x44000, this gives 0x50000 - 0x44000 =
    // 0xC000.
    return std::min<std::uint64_t>(block_start_ + info_.erasesize, info_.size) - position_;
}

BlockOutcome program_block(int device, std::uint64_t offset, std::span<const std::uint8_t> pages,
                           std::size_t image_bytes, std::span<std::uint8_t> readback) {
    if (pages.empty()) return BlockOutcome::Done;
    if (!pwrite_all(device, pages, static_cast<std::int64_t>(offset), EIO).complete()) {
        // EIO is the chip's own refusal of a page; anything else is the
        // request or the driver, which a test of the block cannot mend.
        if (errno == EIO) return BlockOutcome::ProgramFailed;
        report_errno("pwrite");
        return BlockOutcome::IoError;
    }
    // `readback` must be at least as long as `pages`, and `image_bytes` no longer than `pages`,
    // for first() and the memcmp below to stay in range.
    if (!pread_exact(device, readback.first(pages.size()), static_cast<std::int64_t>(offset), EIO).complete()) {
        report_errno("pread");
        return BlockOutcome::IoError;
    }
    return std::memcmp(pages.data(), readback.data(), image_bytes) == 0 ? BlockOutcome::Done
                                                                       : BlockOutcome::ReadBackDiffers;
}

namespace {

// A read the device refuses once may be a passing fault of the bus or the
// controller rather than of the block: it is tried again once before it
// counts against the block.
bool read_twice_at_most(int device, std::span<std::uint8_t> piece, std::uint64_t at) {
    return pread_exact(device, piece, static_cast<std::int64_t>(at), EIO).complete() ||
           pread_exact(device, piece, static_cast<std::int64_t>(at), EIO).complete();
}

// Whether `length` bytes at `start` all read back as `value`.
bool reads_back_as(int device, std::uint64_t start, std::uint64_t length, std::uint8_t value,
                   std::span<std::uint8_t> readback) {
    for (std::uint64_t done = 0; done < length;) {
        // Checked in pieces no larger than the buffer: a 0x20000 block with a 0x800 buffer takes
        // 64 reads.
        const auto piece = readback.first(static_cast<std::size_t>(std::min<std::uint64_t>(length - done, readback.size())));
        if (!read_twice_at_most(device, piece, start + done)) return false;
        if (!std::all_of(piece.begin(), piece.end(), [value](std::uint8_t b) { return b == value; })) return false;
        done += piece.size();
    }
    return true;
}

bool fill_with(int device, std::uint64_t start, std::uint64_t length, std::uint8_t value,
               std::span<std::uint8_t> scratch) {
    // Filled once, since every piece written below is a prefix of the same pattern buffer.
    std::fill(scratch.begin(), scratch.end(), value);
    for (std::uint64_t done = 0; done < length;) {
        const auto piece = scratch.first(static_cast<std::size_t>(std::min<std::uint64_t>(length - done, scratch.size())));
        // A refused write fails the test at once, unlike a refused read, which gets a second try.
        if (!pwrite_all(device, piece, static_cast<std::int64_t>(start + done), EIO).complete()) return false;
        done += piece.size();
    }
    return true;
}

}  // namespace

bool block_passes_test(int device, const mtd::Info& info, std::uint64_t start, std::span<std::uint8_t> scratch,
                       std::span<std::uint8_t> readback) {
    const mtd::EraseRange block{static_cast<std::uint32_t>(start), info.erasesize};
    // An erase counts only when the whole block then reads back as 0xFF, not merely when the erase
    // request succeeds.
    const auto erased = [&] {
        return mtd::erase(device, block) == 0 && reads_back_as(device, start, info.erasesize, 0xFF, readback);
    };
    // 0x55 and 0xAA set each bit both ways; 0x00 programs every bit.
    for (const std::uint8_t pattern : {std::uint8_t{0x55}, std::uint8_t{0xAA}, std::uint8_t{0x00}}) {
        if (!erased() || !fill_with(device, start, info.erasesize, pattern, scratch) ||
            !reads_back_as(device, start, info.erasesize, pattern, readback)) {
            return false;
        }
    }
    // Ends with an erase, so the 0x00 pattern is not left behind. A failure here fails the test
    // even after all three patterns passed.
    return erased();
}

}  // namespace upfw
