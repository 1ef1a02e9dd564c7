// Register and plain byte access on both adapter kinds, as the identity EEPROM
// and the PoE chip probe use them.
#include "chip/i2c_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "chip_fixture.h"
#include "platform/platform.h"

namespace upfw::test {
namespace {

// Tests the i2c helpers on the simulated bus for both adapter kinds. set_byte_widths reports which
// adapter kind it found, and that value is passed to each later call: select_chip, then
// read_register, write_register or receive_byte. expected_adapter maps the simulator's adapter
// kind to the library's. Failures come back as Verdict or Outcome values that carry -1 and a
// reason built from the request and the errno text.
class I2cBusTest : public ChipTest {
protected:
    i2c::Adapter expected_adapter() const {
        return GetParam().adapter == sim::I2cAdapter::Platform ? i2c::Adapter::Platform : i2c::Adapter::Standard;
    }
};

TEST_P(I2cBusTest, WidthRequestsTellTheAdapterKind) {
    sys::Fd bus(sys::open(i2c::kBusPath, O_RDWR));
    ASSERT_TRUE(bus.valid());
    EXPECT_EQ(i2c::set_byte_widths(bus.get()), expected_adapter());
}

TEST_P(I2cBusTest, EepromRegistersReadAndWriteByTheirPlatformAddress) {
    sys::Fd bus(sys::open(i2c::kBusPath, O_RDWR));
    ASSERT_TRUE(bus.valid());
    const i2c::Adapter adapter = i2c::set_byte_widths(bus.get());
    // Selects the EEPROM at 0xA2; register 200 then reads its fixture pattern, 200 ^ 0x5A, which
    // is 146.
    ASSERT_FALSE(i2c::select_chip(bus.get(), adapter, 0xA2, false).refused());
    const Outcome<std::uint8_t> before = i2c::read_register(bus.get(), adapter, 200);
    ASSERT_TRUE(before.ok()) << before.reason();
    EXPECT_EQ(*before, 200 ^ 0x5A);
    ASSERT_FALSE(i2c::write_register(bus.get(), adapter, 200, 0x33).refused());
    const Outcome<std::uint8_t> after = i2c::read_register(bus.get(), adapter, 200);
    ASSERT_TRUE(after.ok()) << after.reason();
    EXPECT_EQ(*after, 0x33);
    // The simulator's EEPROM holds the new value, so the write reached the chip and not just a
    // cache.
    EXPECT_EQ(dev_.eeprom()[200], 0x33);
}

TEST_P(I2cBusTest, PseChipAnswersAPlainByteReadOnlyWhenPresent) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "present" : "absent");
        dev_.set_pse_present(present);
        sys::Fd bus(sys::open(i2c::kBusPath, O_RDWR));
        ASSERT_TRUE(bus.valid());
        const i2c::Adapter adapter = i2c::set_byte_widths(bus.get());
        ASSERT_FALSE(i2c::select_chip(bus.get(), adapter, 0xE0, true).refused());
        // Selecting the chip succeeds either way; only the plain byte receive depends on the PSE
        // chip being there.
        EXPECT_EQ(i2c::receive_byte(bus.get(), adapter).ok(), present);
    }
}

TEST_P(I2cBusTest, TransfersToAnEmptyAddressFail) {
    sys::Fd bus(sys::open(i2c::kBusPath, O_RDWR));
    ASSERT_TRUE(bus.valid());
    const i2c::Adapter adapter = i2c::set_byte_widths(bus.get());
    ASSERT_FALSE(i2c::select_chip(bus.get(), adapter, 0x40, false).refused());
    // Each failure names what was asked, and leaves errno for the exported
    // functions that report it.
    const auto expect_failure = [](const Verdict& failure, const std::string& what) {
        // errno is read before any EXPECT can change it.
        const int err = errno;
        EXPECT_EQ(failure.code, -1) << what;
        EXPECT_EQ(failure.reason, "I2C " + what + ": " + std::strerror(err)) << what;
        EXPECT_NE(err, 0) << what;
    };
    // errno is cleared before each call so a nonzero errno proves that call set it.
    errno = 0;
    const Outcome<std::uint8_t> read = i2c::read_register(bus.get(), adapter, 0xC8);
    ASSERT_FALSE(read.ok());
    // Registers appear in two-digit hex: 200 shows as 0xC8 and 0 as 0x00.
    expect_failure(read.failure(), "read of register 0xC8");
    errno = 0;
    expect_failure(i2c::write_register(bus.get(), adapter, 0, 1), "write of register 0x00");
    errno = 0;
    const Outcome<std::uint8_t> received = i2c::receive_byte(bus.get(), adapter);
    ASSERT_FALSE(received.ok());
    expect_failure(received.failure(), "receive");
    // The failed write at the empty address did not reach the EEPROM.
    EXPECT_TRUE(dev_.eeprom_writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Adapters, I2cBusTest, kBothAdapters, ByTitle{});

}  // namespace
}  // namespace upfw::test
