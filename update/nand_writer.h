// Writing one package image into a raw NAND partition: whole-partition
// erase, program with read-back a good block at a time, bad-block skipping,
// worn blocks tested and retired (update/nand_blocks.h). The partition
// record is the engine's to store once the write succeeded
// (update/image_record.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "package/package_policy.h"
#include "upfw_records.h"

namespace upfw {

class ImageSource;

// The largest page of the accepted geometries.
inline constexpr std::size_t kNandMaxPage = 2048;
// The most bytes programmed with one write request and read back with one
// read: a whole erase block of the device's NAND (64 KiB), and a multiple
// of every accepted page size.
inline constexpr std::size_t kNandBatchSize = 64 * 1024;
// The working block of one write: the pages to program, then their
// read-back. Allocated at the start of the write, freed at its end.
inline constexpr std::size_t kNandWorkingBlockSize = 2 * kNandBatchSize;

// `n` bytes, all zero (through the platform layer); null when memory is
// exhausted.
std::unique_ptr<std::uint8_t[]> xzalloc(std::size_t n);

// Writes `target.size` bytes of the package at `target.offset` to
// `target.dev_path`, reading through the package descriptor the update holds (-1: the package could
// not be opened, `open_errno` says why). A non-zero `target.selected` lets a
// last partial page be filled up with 0xFF. Every byte comes through a
// CheckedImage of `proof`: nothing of a chunk that differs from what the
// proof pass read is programmed. `in_memory` reads and checks the whole
// image before the partition is erased (images written in place, outside
// the banks). 0 after the image_length and image_crc lines; -1 after
// printing why; the proof's changed_result() after a chunk that differs.
int nand_flash_write_image(int package_fd, int open_errno, const UpdateTarget& target, const ImageProof& proof,
                           bool in_memory);

// The same write from any image source (a stream, an image held in
// memory); `in_place` as `in_memory` above. 0, or -1 after printing why.
int nand_write_image(ImageSource& image, const UpdateTarget& target, bool in_place);

}  // namespace upfw
