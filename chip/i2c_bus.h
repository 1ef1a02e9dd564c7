// Register access to chips on I2C bus 0, on either kind of adapter the
// updater meets: the SoC vendor's I2C driver on the device, or a standard
// Linux adapter (a development board, the kernel's stub bus).
//
// The two differ in three ways. The vendor driver takes 8-bit chip addresses
// (0xA2, 0xE0), needs its register-width and data-width requests, and reads
// a register by a one-byte read() whose buffer holds the register address on
// entry. A standard adapter takes 7-bit addresses (0x51, 0x70), refuses the
// width requests, and reaches a register through SMBus transfers only.
#pragma once

#include <cstdint>

#include "common/outcome.h"
#include "common/verdict.h"

namespace upfw::i2c {

inline constexpr const char* kBusPath = "/dev/i2c-0";

enum class Adapter { Platform, Standard };

// Issues the platform driver's register-width (0x0709) and data-width
// (0x070A) requests with 0 (one-byte registers and data). A refusal of the
// width request means a standard Linux adapter.
Adapter set_byte_widths(int fd);

// Selects a chip given its platform (8-bit) address, e.g. 0xA2 or 0xE0; on a
// standard adapter the 7-bit form (address >> 1) is used. `force` selects the
// chip even when a kernel driver has claimed it.
//
// Each transfer below fails with a reason naming what was asked ("I2C read
// of register 0xC8: Input/output error") and errno left as the failure set
// it, for the exported dm2016_* functions that report it.
Verdict select_chip(int fd, Adapter adapter, std::uint8_t platform_address, bool force);

// Reads / writes one register of the selected chip.
Outcome<std::uint8_t> read_register(int fd, Adapter adapter, std::uint8_t reg);
Verdict write_register(int fd, Adapter adapter, std::uint8_t reg, std::uint8_t value);

// Reads one byte from the selected chip without addressing a register
// (platform: a plain one-byte read; standard: SMBus receive byte).
Outcome<std::uint8_t> receive_byte(int fd, Adapter adapter);

}  // namespace upfw::i2c
