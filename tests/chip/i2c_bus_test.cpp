// Register and plain byte access on both adapter kinds, as the identity EEPROM
// and the PoE chip probe use them.
#include "chip/i2c_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "chip_fixture.h"
#include "platform/platform.h"

namespace upfw::test {
namespace {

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
    ASSERT_EQ(i2c::select_chip(bus.get(), adapter, 0xA2, false), 0);
    std::uint8_t value = 0;
    ASSERT_EQ(i2c::read_register(bus.get(), adapter, 200, value), 0);
    EXPECT_EQ(value, 200 ^ 0x5A);
    ASSERT_EQ(i2c::write_register(bus.get(), adapter, 200, 0x33), 0);
    ASSERT_EQ(i2c::read_register(bus.get(), adapter, 200, value), 0);
    EXPECT_EQ(value, 0x33);
    EXPECT_EQ(dev_.eeprom()[200], 0x33);
}

TEST_P(I2cBusTest, PseChipAnswersAPlainByteReadOnlyWhenPresent) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "present" : "absent");
        dev_.set_pse_present(present);
        sys::Fd bus(sys::open(i2c::kBusPath, O_RDWR));
        ASSERT_TRUE(bus.valid());
        const i2c::Adapter adapter = i2c::set_byte_widths(bus.get());
        ASSERT_EQ(i2c::select_chip(bus.get(), adapter, 0xE0, true), 0);
        std::uint8_t value = 0xCC;
        EXPECT_EQ(i2c::receive_byte(bus.get(), adapter, value) == 0, present);
    }
}

TEST_P(I2cBusTest, TransfersToAnEmptyAddressFail) {
    sys::Fd bus(sys::open(i2c::kBusPath, O_RDWR));
    ASSERT_TRUE(bus.valid());
    const i2c::Adapter adapter = i2c::set_byte_widths(bus.get());
    ASSERT_EQ(i2c::select_chip(bus.get(), adapter, 0x40, false), 0);
    std::uint8_t value = 0;
    EXPECT_LT(i2c::read_register(bus.get(), adapter, 0, value), 0);
    EXPECT_LT(i2c::write_register(bus.get(), adapter, 0, 1), 0);
    EXPECT_LT(i2c::receive_byte(bus.get(), adapter, value), 0);
    EXPECT_TRUE(dev_.eeprom_writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Adapters, I2cBusTest, kBothAdapters, ByTitle{});

}  // namespace
}  // namespace upfw::test
