// The identity EEPROM (a dm2016) on I2C bus 0 and the device identity string
// kept in its first 32 bytes and in the environment variable "chipinfo".
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/i2c_bus.h"

namespace upfw {

// The EEPROM's address in the platform driver's 8-bit form (7-bit: 0x51).
inline constexpr std::uint8_t kDm2016Address = 0xA2;

// Every written byte needs this long before the chip takes the next one.
inline constexpr unsigned int kDm2016WriteCycleUs = 12000;

inline constexpr std::size_t kChipinfoLength = 32;
inline constexpr const char* kChipinfoVariable = "chipinfo";
// Served when neither the environment nor the EEPROM has an identity.
inline constexpr const char kDefaultChipinfo[] = "QVR330102H10EU000000S13155100010";
static_assert(sizeof kDefaultChipinfo - 1 == kChipinfoLength);

// Readies an opened bus for byte transfers with the EEPROM: sets the driver's
// byte widths and, on a standard adapter (which refused the 8-bit address
// when the bus was opened), selects the chip by its 7-bit address.
i2c::Adapter dm2016_prepare(int fd);

}  // namespace upfw
