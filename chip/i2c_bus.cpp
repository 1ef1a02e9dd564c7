#include "chip/i2c_bus.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace upfw::i2c {
namespace {

// The vendor driver's requests; the standard i2c-dev knows neither.
constexpr unsigned long kSetRegisterWidth = 0x0709;
constexpr unsigned long kSetDataWidth = 0x070A;

// Requests that take their argument by value, as i2c-dev does.
int ioctl_value(int fd, unsigned long request, unsigned long value) {
    return sys::ioctl(fd, request, reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
}

int smbus_transfer(int fd, std::uint8_t read_write, std::uint8_t command, std::uint32_t size,
                   i2c_smbus_data& data) {
    i2c_smbus_ioctl_data request{};
    request.read_write = read_write;
    request.command = command;
    request.size = size;
    request.data = &data;
    return sys::ioctl(fd, I2C_SMBUS, &request) < 0 ? -1 : 0;
}

// A transfer that moved fewer bytes than asked did not reach the chip:
// never let it pass as a register value.
int whole_transfer(ssize_t result, std::size_t expected) {
    if (result < 0) return -1;
    if (static_cast<std::size_t>(result) != expected) {
        errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace

Adapter set_byte_widths(int fd) {
    const int width = ioctl_value(fd, kSetRegisterWidth, 0);
    if (width < 0) return Adapter::Standard;
    ioctl_value(fd, kSetDataWidth, 0);
    return Adapter::Platform;
}

int select_chip(int fd, Adapter adapter, std::uint8_t platform_address, bool force) {
    const unsigned long address =
        adapter == Adapter::Standard ? static_cast<unsigned long>(platform_address >> 1) : platform_address;
    return ioctl_value(fd, force ? I2C_SLAVE_FORCE : I2C_SLAVE, address);
}

int read_register(int fd, Adapter adapter, std::uint8_t reg, std::uint8_t& value) {
    if (adapter == Adapter::Standard) {
        i2c_smbus_data data{};
        if (smbus_transfer(fd, I2C_SMBUS_READ, reg, I2C_SMBUS_BYTE_DATA, data) < 0) return -1;
        value = data.byte;
        return 0;
    }
    std::uint8_t buf = reg;
    if (whole_transfer(sys::read(fd, &buf, 1), 1) < 0) return -1;
    value = buf;
    return 0;
}

int write_register(int fd, Adapter adapter, std::uint8_t reg, std::uint8_t value) {
    if (adapter == Adapter::Standard) {
        i2c_smbus_data data{};
        data.byte = value;
        return smbus_transfer(fd, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, data);
    }
    const std::uint8_t buf[2] = {reg, value};
    return whole_transfer(sys::write(fd, buf, sizeof buf), sizeof buf);
}

int receive_byte(int fd, Adapter adapter, std::uint8_t& value) {
    if (adapter == Adapter::Standard) {
        i2c_smbus_data data{};
        if (smbus_transfer(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, data) < 0) return -1;
        value = data.byte;
        return 0;
    }
    std::uint8_t buf = 0;
    if (whole_transfer(sys::read(fd, &buf, 1), 1) < 0) return -1;
    value = buf;
    return 0;
}

}  // namespace upfw::i2c
