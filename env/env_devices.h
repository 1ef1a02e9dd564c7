// Where the two copies of the boot loader's environment lie on flash.
//
// The boot loader and this store must agree on these locations byte for
// byte, so they are built in rather than configurable: two 64 KiB copies,
// one per erase block, at the start of the "env" partition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/verdict.h"

namespace upfw {

// The MTD character device that holds both copies.
inline constexpr char kEnvDevicePath[] = "/dev/mtd1";

// Each copy's size, and so where copy 1 begins (copy 0 begins at 0).
inline constexpr std::uint32_t kEnvCopySize = 0x10000;

inline constexpr std::uint8_t kFlashNor = 3;   // MTD type of SPI-NOR
inline constexpr std::uint8_t kFlashNand = 4;  // MTD type of raw NAND

struct EnvDevice {
    char path[16];            // MTD character device
    std::uint32_t offset;     // of the copy within the device
    std::uint32_t size;       // of the copy
    std::uint32_t erase_size; // block size of all block arithmetic; a power of two
    std::uint32_t sectors;    // erase blocks, bad ones included, the copy may span
    std::uint8_t flash_type;  // MTD type seen when the copy was last read; 0 before
};

// Copy 0 and copy 1.
using EnvDevices = std::array<EnvDevice, 2>;

// Fills `devices` with the fixed locations (flash_type is kept) and checks
// that the devices exist, or fails with the message printed.
[[nodiscard]] Verdict env_setup_devices(EnvDevices& devices);

}  // namespace upfw
