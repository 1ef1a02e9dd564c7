/*
 * Moves single bytes to and from a chip through one of two kinds of I2C driver. set_byte_widths
 * tells them apart: if the vendor width request succeeds the adapter is Platform, where plain read
 * and write on the descriptor carry the bytes, and otherwise it is Standard i2c-dev, driven by
 * SMBus ioctls. select_chip, read_register, write_register and receive_byte take that Adapter and
 * choose their path by it. Each failure becomes a Verdict with a readable text, and errno is kept
 * for the caller.
 */
#include "chip/i2c_bus.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <cstdint>

#include "platform/platform.h"

namespace upfw::i2c {
namespace {

// The vendor driver's requests; the standard i2c-dev knows neither.
constexpr unsigned long kSetRegisterWidth = 0x0709;
constexpr unsigned long kSetDataWidth = 0x070A;

// Requests that take their argument by value, as i2c-dev does.
int ioctl_value(int fd, unsigned long request, unsigned long value) {
    // sys::ioctl takes a pointer, so the number travels cast to one.
    return sys::ioctl(fd, request, reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
}

int smbus_transfer(int fd, std::uint8_t read_write, std::uint8_t command, std::uint32_t size,
                   i2c_smbus_data& data) {
    i2c_smbus_ioctl_data request{};
    request.read_write = read_write;
    request.command = command;
    request.size = size;
    request.data = &data;
    // Only the sign of the ioctl result matters; for reads the byte arrives in `data`.
    return sys::ioctl(fd, I2C_SMBUS, &request) < 0 ? -1 : 0;
}

// A transfer that moved fewer bytes than asked did not reach the chip:
// never let it pass as a register value.
int whole_transfer(ssize_t result, std::size_t expected) {
    // A short count, such as a read returning 0, is turned into EIO so the failure text names an
    // error.
    if (result < 0) return -1;
    if (static_cast<std::size_t>(result) != expected) {
        errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace

Adapter set_byte_widths(int fd) {
    // Standard i2c-dev refuses the vendor request, and that refusal alone picks Standard. The
    // data-width result is not checked.
    const int width = ioctl_value(fd, kSetRegisterWidth, 0);
    if (width < 0) return Adapter::Standard;
    ioctl_value(fd, kSetDataWidth, 0);
    return Adapter::Platform;
}

namespace {

// The failure of a transfer just made, "I2C <what>[ 0x<NN>]: <system
// error>"; errno is kept as the transfer set it.
Verdict transfer_failure(const char* what, std::optional<std::uint8_t> address = std::nullopt) {
    // errno is saved before snprintf and strerror run and restored afterwards, so a caller such as
    // report_errno still sees the transfer's error. The hex buffer holds " 0xA2" and its
    // terminator.
    const int err = errno;
    char hex[8] = "";
    if (address) std::snprintf(hex, sizeof hex, " 0x%02X", static_cast<unsigned>(*address));
    Verdict failure{-1, std::string("I2C ") + what + hex + ": " + std::strerror(err)};
    errno = err;
    return failure;
}

}  // namespace

Verdict select_chip(int fd, Adapter adapter, std::uint8_t platform_address, bool force) {
    // The 8-bit form 0xA2 becomes the 7-bit 0x51 for Standard; Platform gets 0xA2 unchanged.
    const unsigned long address =
        adapter == Adapter::Standard ? static_cast<unsigned long>(platform_address >> 1) : platform_address;
    // With `force`, I2C_SLAVE_FORCE selects the address even when a kernel driver has claimed it.
    if (ioctl_value(fd, force ? I2C_SLAVE_FORCE : I2C_SLAVE, address) < 0) {
        return transfer_failure("selection of chip", platform_address);
    }
    return Verdict{};
}

Outcome<std::uint8_t> read_register(int fd, Adapter adapter, std::uint8_t reg) {
    if (adapter == Adapter::Standard) {
        i2c_smbus_data data{};
        // On a Standard adapter the register goes as the SMBus command of a byte-data read.
        if (smbus_transfer(fd, I2C_SMBUS_READ, reg, I2C_SMBUS_BYTE_DATA, data) < 0) {
            return transfer_failure("read of register", reg);
        }
        return data.byte;
    }
    // The register number is placed in the one-byte buffer that a successful read then overwrites
    // with the value.
    std::uint8_t buf = reg;
    if (whole_transfer(sys::read(fd, &buf, 1), 1) < 0) return transfer_failure("read of register", reg);
    return buf;
}

Verdict write_register(int fd, Adapter adapter, std::uint8_t reg, std::uint8_t value) {
    if (adapter == Adapter::Standard) {
        i2c_smbus_data data{};
        data.byte = value;
        if (smbus_transfer(fd, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, data) < 0) {
            return transfer_failure("write of register", reg);
        }
        return Verdict{};
    }
    // The two bytes go as register first, then value, in a single write.
    const std::uint8_t buf[2] = {reg, value};
    if (whole_transfer(sys::write(fd, buf, sizeof buf), sizeof buf) < 0) {
        return transfer_failure("write of register", reg);
    }
    return Verdict{};
}

Outcome<std::uint8_t> receive_byte(int fd, Adapter adapter) {
    if (adapter == Adapter::Standard) {
        i2c_smbus_data data{};
        // Receive names no register; a Standard adapter gets command 0 with the SMBus receive-byte
        // size.
        if (smbus_transfer(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, data) < 0) {
            return transfer_failure("receive");
        }
        return data.byte;
    }
    std::uint8_t buf = 0;
    if (whole_transfer(sys::read(fd, &buf, 1), 1) < 0) return transfer_failure("receive");
    return buf;
}

}  // namespace upfw::i2c
