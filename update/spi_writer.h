// Writing one package image into a SPI-NOR partition (the boot loader):
// erase of exactly the blocks the image needs, chunked write, read-back.
// The partition record is the engine's to store once the write succeeded
// (update/image_record.h).
#pragma once

#include <cstddef>

#include "package/package_policy.h"
#include "upfw_records.h"

namespace upfw {

class ImageSource;

// Package and flash data move through two buffers of this size.
inline constexpr std::size_t kSpiChunk = 10240;

// Writes `target.size` bytes of the package at `target.offset` to the start
// of `target.dev_path`, reading through the package descriptor the update holds (-1: it could not be
// opened). The whole image is read into memory through a CheckedImage of
// `proof` before anything is erased; it is then written and read back from
// that copy. 0; -1 after printing why; changed_image_result(proof) when a
// chunk differs from what the proof pass read.
int spi_flash_write_image(int package_fd, const UpdateTarget& target, const ImageProof& proof);

// The same write from any image source (an image held in memory). 0, or -1
// after printing why.
int spi_write_image(ImageSource& image, const UpdateTarget& target);

}  // namespace upfw
