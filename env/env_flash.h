// Moving byte ranges of one environment copy between memory and flash.
//
// A copy may span `sectors` erase blocks; on NAND a bad block inside that
// range is skipped whole and the data continues at the same place in the next
// good block. NOR has no bad blocks and is read and written in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/outcome.h"
#include "common/verdict.h"
#include "env/env_devices.h"

namespace upfw {

// What the bad-block mark of a block says. NOR blocks are always good.
enum class EnvBlock { Good, Bad };

// The mark of the block at `block_start`, or the failure of the test itself
// (printed, env/env_failure.h).
[[nodiscard]] Outcome<EnvBlock> env_block_health(int fd, std::uint8_t flash_type, std::int64_t block_start);

// Reads all dst.size() bytes of the copy at `device` from device offset
// `offset`, or fails with the message printed.
[[nodiscard]] Verdict env_read_range(const EnvDevice& device, int fd, std::span<std::uint8_t> dst,
                                     std::int64_t offset, std::uint8_t flash_type);

// Erases and writes src at device offset `offset` of the copy at `device`,
// keeping the bytes of partly covered blocks. Result: the bytes processed
// (src rounded up to whole erase blocks), or the failure with the message
// printed.
[[nodiscard]] Outcome<std::int64_t> env_write_range(const EnvDevice& device, int fd,
                                                    std::span<const std::uint8_t> src, std::int64_t offset,
                                                    std::uint8_t flash_type);

}  // namespace upfw
