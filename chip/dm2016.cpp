#include "chip/dm2016.h"

#include <fcntl.h>

#include "common/report.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {

i2c::Adapter dm2016_prepare(int fd) {
    const i2c::Adapter adapter = i2c::set_byte_widths(fd);
    if (adapter == i2c::Adapter::Standard) i2c::select_chip(fd, adapter, kDm2016Address, false);
    return adapter;
}

}  // namespace upfw

using upfw::i2c::Adapter;

extern "C" int dm2016_open(void) {
    const int fd = upfw::sys::open(upfw::i2c::kBusPath, O_RDWR);
    if (fd < 0) {
        upfw::say_out("Unable to open i2c bus 2!!!\n");
        return fd;
    }
    // A standard adapter refuses this 8-bit form; the chip is selected again
    // once the transfers find out which adapter this is.
    upfw::i2c::select_chip(fd, Adapter::Platform, upfw::kDm2016Address, false);
    return fd;
}

extern "C" int dm2016_close(int fd) { return upfw::sys::close(fd); }

extern "C" int dm2016_eeprom_read(int fd, unsigned int start, unsigned int length, unsigned char* buf) {
    if (buf == nullptr) return -1;
    const Adapter adapter = upfw::dm2016_prepare(fd);
    for (unsigned int i = 0; i < length; ++i) {
        const unsigned int address = start + i;
        // The chip has 256 bytes: addresses wrap.
        buf[i] = static_cast<unsigned char>(address & 0xFFu);
        const int result = upfw::i2c::read_register(fd, adapter, buf[i], buf[i]);
        if (result < 0) {
            upfw::say_out("dm2016 read addr 0x%x error. \n", address);
            return result;
        }
    }
    return 0;
}

extern "C" int dm2016_eeprom_write(int fd, unsigned int start, unsigned int length, const unsigned char* data) {
    if (data == nullptr) return -1;
    const Adapter adapter = upfw::dm2016_prepare(fd);
    for (unsigned int i = 0; i < length; ++i) {
        const auto reg = static_cast<std::uint8_t>((start + i) & 0xFFu);
        const int result = upfw::i2c::write_register(fd, adapter, reg, data[i]);
        if (result < 0) {
            upfw::report_errno("write_dm2016_eeprom");
            return result;
        }
        upfw::sys::sleep_us(upfw::kDm2016WriteCycleUs);
    }
    return 0;
}
