// The steps the NAND writer is built from: walking the good erase blocks of
// a partition, programming pages of one block with their read-back, and
// testing a block that failed: only a block that fails its test is given up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/mtd.h"

namespace upfw {

// Walks a NAND partition from its start, one erase block after the other,
// past the blocks marked bad. Each block is asked about once, when the
// position first enters it; a bad one is reported and left.
class GoodBlockCursor {
public:
    GoodBlockCursor(int device, const mtd::Info& info) : device_(device), info_(info) {}

    // True when the position has reached the partition's end.
    bool at_end() const { return position_ >= info_.size; }
    // Makes the position stand in a good block: false after a failed
    // bad-block query was reported. Passing the last block leaves it at the
    // partition's end, where the device refuses the query.
    [[nodiscard]] bool settle();

    std::uint64_t position() const { return position_; }
    std::uint64_t block_start() const { return block_start_; }
    // Bytes from the position to the end of its block (or partition).
    std::uint64_t room_in_block() const;
    // Bytes of the current block programmed so far.
    std::uint64_t done_in_block() const { return position_ - block_start_; }

    void advance(std::uint64_t bytes) { position_ += bytes; }
    // Back to the start of the current block (it is programmed again).
    void restart_block() { position_ = block_start_; }
    // On to the block after the current one (the current one is retired,
    // marked bad or left behind unmarked: the cursor never goes back).
    void leave_block() { position_ = block_start_ + info_.erasesize; }

private:
    int device_;
    mtd::Info info_;
    std::uint64_t position_ = 0;
    std::uint64_t block_start_ = 0;
    bool entered_ = false;  // block_start_ names a block already asked about
};

// What became of programming pages into one block.
enum class BlockOutcome {
    Done,             // programmed, and every image byte read back as written
    ProgramFailed,    // the device refused to program a page (EIO); errno kept
    ReadBackDiffers,  // programmed, but a page does not hold its bytes
    IoError,          // any other failure of the device; already reported
};

// Programs `pages` (whole pages) at `offset` with one request, reads them
// back with one into `readback` (as long as `pages`) and compares the first
// `image_bytes`: a 0xFF fill after the image's last byte is not compared.
BlockOutcome program_block(int device, std::uint64_t offset, std::span<const std::uint8_t> pages,
                           std::size_t image_bytes, std::span<std::uint8_t> readback);

// Tests the block at `start` as a flash translation layer does before it
// gives up on a block: for each of 0x55, 0xAA and 0x00 the block is erased,
// read back erased, filled with the pattern and read back holding it; then
// it is erased once more. True when every step succeeded: the block is
// sound and erased. A read the device refuses is tried once more before it
// fails the test; a byte that reads back wrong fails it at once. Uses `scratch` and `readback` (of equal size, a
// multiple of the page size) in pieces.
bool block_passes_test(int device, const mtd::Info& info, std::uint64_t start, std::span<std::uint8_t> scratch,
                       std::span<std::uint8_t> readback);

}  // namespace upfw
