#include "chip/dm2016.h"

#include <fcntl.h>

#include "common/report.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {

i2c::Adapter dm2016_prepare(int fd) {
    const i2c::Adapter adapter = i2c::set_byte_widths(fd);
    // The outcome is not examined: a chip that is not there shows in the
    // transfers.
    if (adapter == i2c::Adapter::Standard) (void)i2c::select_chip(fd, adapter, kDm2016Address, false);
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
    (void)upfw::i2c::select_chip(fd, Adapter::Platform, upfw::kDm2016Address, false);
    return fd;
}

extern "C" int dm2016_close(int fd) { return upfw::sys::close(fd); }

extern "C" int dm2016_eeprom_read(int fd, unsigned int start, unsigned int length, unsigned char* buf) {
    if (buf == nullptr) return -1;
    const Adapter adapter = upfw::dm2016_prepare(fd);
    for (unsigned int i = 0; i < length; ++i) {
        const unsigned int address = start + i;
        // The chip has 256 bytes: addresses wrap.
        const auto reg = static_cast<std::uint8_t>(address & 0xFFu);
        // The register address stands in the byte until its value came.
        buf[i] = reg;
        const upfw::Outcome<std::uint8_t> value = upfw::i2c::read_register(fd, adapter, reg);
        if (!value) {
            upfw::say_out("dm2016 read addr 0x%x error. \n", address);
            return value.failure().code;
        }
        buf[i] = *value;
    }
    return 0;
}

extern "C" int dm2016_eeprom_write(int fd, unsigned int start, unsigned int length, const unsigned char* data) {
    if (data == nullptr) return -1;
    const Adapter adapter = upfw::dm2016_prepare(fd);
    for (unsigned int i = 0; i < length; ++i) {
        const auto reg = static_cast<std::uint8_t>((start + i) & 0xFFu);
        const upfw::Verdict written = upfw::i2c::write_register(fd, adapter, reg, data[i]);
        if (written.refused()) {
            upfw::report_errno("write_dm2016_eeprom");  // errno as the transfer left it
            return written.code;
        }
        upfw::sys::sleep_us(upfw::kDm2016WriteCycleUs);
    }
    return 0;
}
