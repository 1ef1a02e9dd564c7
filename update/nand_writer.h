// Writing one package image into a raw NAND partition: whole-partition
// erase, page-by-page program with read-back, bad-block skipping, and the
// partition record once the image is on flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "upfw.h"

namespace upfw {

// The largest page of the accepted geometries.
inline constexpr std::size_t kNandMaxPage = 2048;
// The working block begins with the page buffer.
inline constexpr std::size_t kNandWorkingBlockSize = kNandMaxPage;

// `n` bytes, all zero; null when memory is exhausted.
std::unique_ptr<std::uint8_t[]> xzalloc(std::size_t n);

// The writer's working block: allocated on the first write, cleared at the
// start of every later one, kept until the process ends.
extern std::unique_ptr<std::uint8_t[]> ptr_to_globals;

// Writes `target.size` bytes of package `path` from `target.offset` to
// `target.dev_path` and stores the record of `target.part_name`. A non-zero
// `target.selected` lets a last partial page be filled up with 0xFF.
// 0, or -1 after printing why.
int nand_flash_write_file(const char* path, const UpdateTarget& target);

}  // namespace upfw
