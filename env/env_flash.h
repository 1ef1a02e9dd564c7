// Moving byte ranges of one environment copy between memory and flash.
//
// A copy may span `sectors` erase blocks; on NAND a bad block inside that
// range is skipped whole and the data continues at the same place in the next
// good block. NOR has no bad blocks and is read and written in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "env/env_devices.h"

namespace upfw {

// 0 good, positive bad, negative when the test itself failed (reported).
// NOR blocks are always good.
[[nodiscard]] int env_block_is_bad(int fd, std::uint8_t flash_type, std::int64_t block_start);

// Reads dst.size() bytes of the copy at `device` from device offset `offset`.
// Result: the byte count, or -1 with the message printed.
[[nodiscard]] std::int64_t env_read_range(const EnvDevice& device, int fd, std::span<std::uint8_t> dst,
                                          std::int64_t offset, std::uint8_t flash_type);

// Erases and writes src at device offset `offset` of the copy at `device`,
// keeping the bytes of partly covered blocks. Result: the bytes processed
// (src rounded up to whole erase blocks), or a negative value with the
// message printed.
[[nodiscard]] std::int64_t env_write_range(const EnvDevice& device, int fd, std::span<const std::uint8_t> src,
                                           std::int64_t offset, std::uint8_t flash_type);

// "<format with %s path and %s error text>" on stderr, from errno.
void env_report_device_error(const char* format, const char* path);

}  // namespace upfw
