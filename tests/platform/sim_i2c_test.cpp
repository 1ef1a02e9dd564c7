/*
 * Exercises the simulated I2C bus at /dev/i2c-0 through the sys platform layer, under each adapter
 * kind the simulator offers. With the default platform driver, the EEPROM is selected by its 8-bit
 * address and bytes move with plain read and write: the byte already in the read buffer, or the
 * first byte written, names the EEPROM offset. The Standard adapter accepts only the 7-bit address
 * and SMBus requests, and an Absent adapter removes the device node. Each test seeds or faults the
 * EEPROM through sim, then checks return codes, errno and the simulator's log of EEPROM writes.
 */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace upfw::test {
namespace {

using sim::I2cAdapter;

// Turns a number into the pointer-typed argument that I2C_SLAVE and I2C_SLAVE_FORCE take, since
// those requests carry the address in the argument itself rather than pointing at it.
void* address(std::uintptr_t a) { return reinterpret_cast<void*>(a); }

class I2cTest : public SimTest {
protected:
    sys::Fd open_bus() { return sys::Fd(sys::open("/dev/i2c-0", O_RDWR)); }
    // Packs one SMBus transfer into the request I2C_SMBUS expects and returns the ioctl result, -1
    // with errno on failure; data may be null when the transfer carries no payload, as in a byte
    // write whose command field is the byte itself.
    static int smbus(int fd, std::uint8_t rw, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data) {
        i2c_smbus_ioctl_data req{rw, command, size, data};
        return sys::ioctl(fd, I2C_SMBUS, &req);
    }
};

// The two raw request numbers succeed on this driver; then a read whose buffer holds 0x10 returns
// eeprom[0x10], and a two-byte write stores 0x99 at offset 0x20 and is logged as exactly one
// write.
TEST_F(I2cTest, PlatformDriverByteTransfers) {
    sim.eeprom()[0x10] = 0x42;
    sys::Fd bus = open_bus();
    ASSERT_TRUE(bus.valid());
    ASSERT_EQ(0, sys::ioctl(bus.get(), I2C_SLAVE, address(0xA2)));
    EXPECT_EQ(0, sys::ioctl(bus.get(), 0x0709, nullptr));
    EXPECT_EQ(0, sys::ioctl(bus.get(), 0x070A, nullptr));
    std::uint8_t byte = 0x10;
    ASSERT_EQ(1, sys::read(bus.get(), &byte, 1));
    EXPECT_EQ(0x42, byte);
    const std::uint8_t write[] = {0x20, 0x99};
    ASSERT_EQ(2, sys::write(bus.get(), write, 2));
    EXPECT_EQ(0x99, sim.eeprom()[0x20]);
    EXPECT_EQ((std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0x20, 0x99}}), sim.eeprom_writes());

    // Faulting offset 0x21 makes both the read and the write there fail with EIO, and the failed
    // write is not logged, so the log still holds only the 0x20 entry.
    sim.fail_eeprom_address(0x21);
    byte = 0x21;
    EXPECT_EQ(-1, sys::read(bus.get(), &byte, 1));
    EXPECT_EQ(EIO, errno);
    const std::uint8_t failing[] = {0x21, 0x00};
    EXPECT_EQ(-1, sys::write(bus.get(), failing, 2));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(1u, sim.eeprom_writes().size());

    // The 7-bit form names no chip on this driver.
    ASSERT_EQ(0, sys::ioctl(bus.get(), I2C_SLAVE_FORCE, address(0x51)));
    // I2C_SLAVE_FORCE accepted 0x51, but transfers to it report ENXIO, and an SMBus read fails as
    // well.
    byte = 0;
    EXPECT_EQ(-1, sys::read(bus.get(), &byte, 1));
    EXPECT_EQ(ENXIO, errno);
    EXPECT_EQ(-1, smbus(bus.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, nullptr));
}

TEST_F(I2cTest, PoeChipAnswersOnlyWhenPresent) {
    // Runs once with the PSE chip present and once absent, reopening the bus each pass; a present
    // chip yields one byte, an absent one -1 with ENXIO.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present);
        sim.set_pse_present(present);
        sys::Fd bus = open_bus();
        (void)sys::ioctl(bus.get(), I2C_SLAVE_FORCE, address(0xE0));  // the read below checks
        std::uint8_t byte = 0;
        EXPECT_EQ(present ? 1 : -1, sys::read(bus.get(), &byte, 1));
        if (!present) {
            EXPECT_EQ(ENXIO, errno);
        }
    }
}

TEST_F(I2cTest, StandardAdapterSpeaksSmbusOnly) {
    sim.set_i2c_adapter(I2cAdapter::Standard);
    sim.eeprom()[5] = 0x55;
    sim.eeprom()[6] = 0x66;
    sys::Fd bus = open_bus();
    ASSERT_TRUE(bus.valid());
    // The 8-bit form 0xA2 (0x51 shifted left one bit) is rejected with EINVAL here; the raw
    // requests give ENOTTY and read, write and I2C_RDWR give EOPNOTSUPP, so only I2C_SMBUS reaches
    // the chip.
    EXPECT_EQ(-1, sys::ioctl(bus.get(), I2C_SLAVE, address(0xA2)));
    EXPECT_EQ(EINVAL, errno);
    ASSERT_EQ(0, sys::ioctl(bus.get(), I2C_SLAVE, address(0x51)));
    EXPECT_EQ(-1, sys::ioctl(bus.get(), 0x0709, nullptr));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(-1, sys::ioctl(bus.get(), 0x070A, nullptr));
    EXPECT_EQ(ENOTTY, errno);
    std::uint8_t byte = 5;
    EXPECT_EQ(-1, sys::read(bus.get(), &byte, 1));
    EXPECT_EQ(EOPNOTSUPP, errno);
    EXPECT_EQ(-1, sys::write(bus.get(), &byte, 1));
    EXPECT_EQ(EOPNOTSUPP, errno);
    i2c_rdwr_ioctl_data rdwr{};
    EXPECT_EQ(-1, sys::ioctl(bus.get(), I2C_RDWR, &rdwr));
    EXPECT_EQ(EOPNOTSUPP, errno);

    i2c_smbus_data data{};
    // eeprom[5] is 0x55 and eeprom[6] is 0x66; reading offset 5 leaves the chip's pointer at 6.
    ASSERT_EQ(0, smbus(bus.get(), I2C_SMBUS_READ, 5, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(0x55, data.byte);
    // A plain byte read continues at the chip's address pointer.
    ASSERT_EQ(0, smbus(bus.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data));
    EXPECT_EQ(0x66, data.byte);
    // A plain byte write sends only its command byte, 5, which moves the pointer back, so the next
    // plain read returns 0x55 again.
    ASSERT_EQ(0, smbus(bus.get(), I2C_SMBUS_WRITE, 5, I2C_SMBUS_BYTE, nullptr));
    ASSERT_EQ(0, smbus(bus.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data));
    EXPECT_EQ(0x55, data.byte);
    data.byte = 0xAB;
    // Writing 0xAB at 0xFF, the last offset, both stores and logs it and leaves the pointer one
    // past the end.
    ASSERT_EQ(0, smbus(bus.get(), I2C_SMBUS_WRITE, 0xFF, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(0xAB, sim.eeprom()[0xFF]);
    EXPECT_EQ((std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0xFF, 0xAB}}), sim.eeprom_writes());
    // The pointer wraps at the end of the chip.
    ASSERT_EQ(0, smbus(bus.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data));
    EXPECT_EQ(sim.eeprom()[0], data.byte);

    sim.fail_eeprom_address(7);
    EXPECT_EQ(-1, smbus(bus.get(), I2C_SMBUS_READ, 7, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(EIO, errno);
    // Word-sized transfers are not supported by the simulated chip and fail with EOPNOTSUPP.
    EXPECT_EQ(-1, smbus(bus.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(EOPNOTSUPP, errno);

    // 0x70 answers a plain byte read; then, with the EEPROM marked absent, reselecting 0x51 still
    // succeeds and only the transfer reports ENXIO, so absence shows at transfer time, not at
    // address selection.
    ASSERT_EQ(0, sys::ioctl(bus.get(), I2C_SLAVE_FORCE, address(0x70)));
    EXPECT_EQ(0, smbus(bus.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data));
    sim.set_eeprom_present(false);
    ASSERT_EQ(0, sys::ioctl(bus.get(), I2C_SLAVE, address(0x51)));
    EXPECT_EQ(-1, smbus(bus.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(ENXIO, errno);
}

// With no adapter the device node itself is gone, so open fails with ENOENT and the path does not
// exist in the simulated tree.
TEST_F(I2cTest, AbsentBus) {
    sim.set_i2c_adapter(I2cAdapter::Absent);
    EXPECT_EQ(-1, sys::open("/dev/i2c-0", O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_FALSE(sim.exists("/dev/i2c-0"));
}

}  // namespace
}  // namespace upfw::test
