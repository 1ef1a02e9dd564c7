// Byte access to the identity EEPROM, on the device's own I2C driver and on a
// standard Linux adapter.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "chip_fixture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

using Writes = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

// Exercises dm2016 byte access to the identity EEPROM on both adapter kinds the fixture offers:
// opening the bus, reading consecutive registers, writing single bytes, and reporting failures.
// The fixture fills the simulated EEPROM so that byte n holds n ^ 0x5A, and pattern gives the
// value any address should read. The simulator records each write and each pause for comparison.
// Each test opens a descriptor, works on it and closes it, with Output capturing what is printed
// in between.
class Dm2016Test : public ChipTest {
protected:
    // Only the low eight bits select a register: 0x1FE reads as 0xFE, so pattern(0x1FE) is 0xFE ^
    // 0x5A.
    std::uint8_t pattern(unsigned address) const { return static_cast<std::uint8_t>((address & 0xFFu) ^ 0x5A); }
};

TEST_P(Dm2016Test, OpenGivesABusDescriptorQuietly) {
    Output output;
    const int fd = dm2016_open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dm2016_close(fd), 0);
    EXPECT_EQ(output.out(), "");
    EXPECT_EQ(output.err(), "");
}

struct ReadCase {
    const char* what;
    unsigned start;
    unsigned length;
};

TEST_P(Dm2016Test, ReadsConsecutiveAddressesWrappingAt256) {
    // Reads wrap from 255 to 0 and drop address bits above the low eight. Starting at 3 for 300
    // bytes passes the whole chip and comes round to register 47 again.
    const ReadCase cases[] = {
        {"nothing", 7, 0},
        {"one byte", 0, 1},
        {"the identity", 0, 32},
        {"across the end", 254, 4},  // registers 254, 255, 0, 1
        {"high bits ignored", 0x1FE, 4},
        {"the whole chip and again", 3, 300},
    };
    const int fd = dm2016_open();
    ASSERT_GE(fd, 0);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Eight 0xCC guard bytes past the length show that the read fills no more than length
        // bytes; a zero-length read leaves the whole buffer as it was.
        std::vector<std::uint8_t> buf(c.length + 8, 0xCC);
        Output output;
        ASSERT_EQ(dm2016_eeprom_read(fd, c.start, c.length, buf.data()), 0);
        for (unsigned i = 0; i < c.length; ++i) ASSERT_EQ(buf[i], pattern(c.start + i)) << "byte " << i;
        for (unsigned i = c.length; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCC) << "past the end, byte " << i;
        EXPECT_EQ(output.out(), "");
    }
    dm2016_close(fd);
}

TEST_P(Dm2016Test, ReadFailureStopsAtTheFailingAddress) {
    dev_.fail_eeprom_address(5);
    const int fd = dm2016_open();
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> buf(8, 0xCC);
    Output output;
    EXPECT_LT(dm2016_eeprom_read(fd, 0, 8, buf.data()), 0);
    // A failed read goes to standard output as the address in hex with a trailing space, and the
    // call returns negative. The bytes before the failure are already in the buffer.
    EXPECT_EQ(output.out(), "dm2016 read addr 0x5 error. \n");
    EXPECT_EQ(output.err(), "");
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(buf[i], pattern(i)) << "byte " << i;
    EXPECT_EQ(buf[5], 0x05);  // still the register address it was to be read from
    // Nothing after the failing byte is touched.
    EXPECT_EQ(buf[6], 0xCC);
    dm2016_close(fd);
}

TEST_P(Dm2016Test, ReadFailureNamesTheFullAddress) {
    dev_.fail_eeprom_address(5);
    const int fd = dm2016_open();
    ASSERT_GE(fd, 0);
    std::uint8_t buf[4] = {};
    Output output;
    EXPECT_LT(dm2016_eeprom_read(fd, 0x103, 4, buf), 0);
    // The message shows the address as the caller passed it: start 0x103 plus 2 gives 0x105,
    // although the register that failed is 5.
    EXPECT_EQ(output.out(), "dm2016 read addr 0x105 error. \n");
    dm2016_close(fd);
}

// Null pointers are refused with -1 before any bus transfer, so no write or pause is recorded.
TEST_P(Dm2016Test, NullBufferOrDataIsRefusedWithoutTransfers) {
    const int fd = dm2016_open();
    ASSERT_GE(fd, 0);
    Output output;
    EXPECT_EQ(dm2016_eeprom_read(fd, 0, 4, nullptr), -1);
    EXPECT_EQ(dm2016_eeprom_write(fd, 0, 4, nullptr), -1);
    EXPECT_EQ(output.out(), "");
    EXPECT_EQ(output.err(), "");
    EXPECT_TRUE(dev_.eeprom_writes().empty());
    EXPECT_TRUE(dev_.sleeps().empty());
    dm2016_close(fd);
}

TEST_P(Dm2016Test, WritesEachByteWithItsAddressAndAWriteCyclePause) {
    const int fd = dm2016_open();
    ASSERT_GE(fd, 0);
    const unsigned char data[] = {0x41, 0x42, 0x43};
    Output output;
    EXPECT_EQ(dm2016_eeprom_write(fd, 16, 3, data), 0);
    EXPECT_EQ(output.out(), "");
    EXPECT_EQ(output.err(), "");
    EXPECT_EQ(dev_.eeprom_writes(), (Writes{{16, 0x41}, {17, 0x42}, {18, 0x43}}));
    // Each byte is written to its own register and followed by its own 12000-microsecond pause;
    // register 19 keeps its pattern, so the write stops at the given length.
    EXPECT_EQ(dev_.sleeps(), (std::vector<unsigned>{12000, 12000, 12000}));
    EXPECT_EQ(dev_.eeprom()[16], 0x41);
    EXPECT_EQ(dev_.eeprom()[18], 0x43);
    EXPECT_EQ(dev_.eeprom()[19], pattern(19));
    dm2016_close(fd);
}

TEST_P(Dm2016Test, WriteWrapsAt256AndZeroLengthWritesNothing) {
    const int fd = dm2016_open();
    ASSERT_GE(fd, 0);
    const unsigned char data[] = {0xA0, 0xA1, 0xA2};
    EXPECT_EQ(dm2016_eeprom_write(fd, 0x2FE, 3, data), 0);
    EXPECT_EQ(dm2016_eeprom_write(fd, 9, 0, data), 0);
    // Writes wrap like reads, so 0x2FE gives 254, 255, then 0; the zero-length write adds neither
    // a write nor a pause.
    EXPECT_EQ(dev_.eeprom_writes(), (Writes{{254, 0xA0}, {255, 0xA1}, {0, 0xA2}}));
    EXPECT_EQ(dev_.slept_us(), 3u * 12000u);
    dm2016_close(fd);
}

TEST_P(Dm2016Test, WriteFailureIsReportedAndStopsTheSequence) {
    dev_.fail_eeprom_address(17);
    const int fd = dm2016_open();
    ASSERT_GE(fd, 0);
    const unsigned char data[] = {0x41, 0x42, 0x43};
    Output output;
    EXPECT_LT(dm2016_eeprom_write(fd, 16, 3, data), 0);
    EXPECT_EQ(output.out(), "");
    // Unlike a read failure, a write failure goes to standard error as the function name and the
    // errno text. Only the first byte's write and pause happen; the third byte is never tried.
    EXPECT_EQ(output.err(), "write_dm2016_eeprom: Input/output error\n");
    EXPECT_EQ(dev_.eeprom_writes(), (Writes{{16, 0x41}}));
    EXPECT_EQ(dev_.sleeps(), (std::vector<unsigned>{12000}));
    dm2016_close(fd);
}

TEST_P(Dm2016Test, MissingChipFailsTheFirstTransfer) {
    // The open still succeeds without the chip; each call then fails on its first transfer, so
    // nothing is written.
    dev_.set_eeprom_present(false);
    const int fd = dm2016_open();
    ASSERT_GE(fd, 0);
    std::uint8_t buf[2] = {0xCC, 0xCC};
    const unsigned char data[] = {0x41};
    Output output;
    EXPECT_LT(dm2016_eeprom_read(fd, 0, 2, buf), 0);
    EXPECT_LT(dm2016_eeprom_write(fd, 0, 1, data), 0);
    EXPECT_EQ(output.out(), "dm2016 read addr 0x0 error. \n");
    EXPECT_EQ(output.err(), "write_dm2016_eeprom: No such device or address\n");
    EXPECT_TRUE(dev_.eeprom_writes().empty());
    dm2016_close(fd);
}

// The qv_ forms give the same wrap across 255 and the same -1 for a null buffer.
TEST_P(Dm2016Test, LibraryFormsForwardToTheEepromAccess) {
    const int fd = qv_dm2016_open();
    ASSERT_GE(fd, 0);
    std::uint8_t buf[3] = {};
    EXPECT_EQ(qv_dm2016_eeprom_read(fd, 254, 3, buf), 0);
    EXPECT_EQ(buf[0], pattern(254));
    EXPECT_EQ(buf[2], pattern(0));
    EXPECT_EQ(qv_dm2016_eeprom_read(fd, 0, 3, nullptr), -1);
    EXPECT_EQ(qv_dm2016_close(fd), 0);
}

INSTANTIATE_TEST_SUITE_P(Adapters, Dm2016Test, kBothAdapters, ByTitle{});

TEST(Dm2016BusTest, MissingBusIsReportedAndGivesTheNegativeDescriptor) {
    sim::SimDevice dev;
    dev.set_i2c_adapter(sim::I2cAdapter::Absent);
    Output output;
    EXPECT_LT(dm2016_open(), 0);
    EXPECT_LT(qv_dm2016_open(), 0);
    // With no bus, each open form prints the message once and returns a negative descriptor.
    EXPECT_EQ(output.out(), "Unable to open i2c bus 2!!!\nUnable to open i2c bus 2!!!\n");
    EXPECT_EQ(output.err(), "");
}

}  // namespace
}  // namespace upfw::test
