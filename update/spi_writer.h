// Writing one package image into a SPI-NOR partition (the boot loader):
// erase of exactly the blocks the image needs, chunked write, read-back,
// and the partition record once the image is on flash.
#pragma once

#include <cstddef>

#include "upfw.h"

namespace upfw {

// Package and flash data move through two buffers of this size.
inline constexpr std::size_t kSpiChunk = 10240;

// Writes `target.size` bytes of package `path` from `target.offset` to the
// start of `target.dev_path` and stores the record of `target.part_name`.
// 0, or -1 after printing why.
int spi_flash_write_file(const char* path, const UpdateTarget& target);

}  // namespace upfw
