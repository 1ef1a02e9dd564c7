// The device identity: kept in the environment as "chipinfo", recovered from
// the identity EEPROM, or the built-in default; and the environment entry
// points of the library.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "chip_fixture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Tests how qvchip_read fills a 32-byte destination. It uses the chipinfo variable when that is
// set; otherwise it takes the EEPROM's first 32 bytes and stores them as chipinfo; otherwise it
// serves kDefault without storing it. The file also covers the library's qv_ environment entries
// and qvchip_write. The destination carries an 8-byte 0xAA guard past the 32 bytes, so a write
// beyond them or an added terminator shows. reload drops and reloads the environment to show what
// reached flash.
constexpr std::string_view kDefault = "QVR330102H10EU000000S13155100010";
constexpr std::string_view kEepromIdentity = "QVR441001H10EU000000S13155100099";

// 32 identity bytes and a guard behind them.
using Identity = std::array<char, 40>;

Identity blank_identity() {
    // Every byte starts as 0xAA, so both the identity bytes and the guard can be checked for
    // change.
    Identity dst;
    dst.fill('\xAA');
    return dst;
}

// The 32 bytes as written: the text, then NULs up to 32.
std::string padded(std::string_view text) {
    // Longer text is cut at 32 and shorter text is NUL-filled: "QVR3302ABC" becomes its 10
    // characters followed by 22 NULs.
    std::string bytes(text.substr(0, 32));
    bytes.resize(32, '\0');
    return bytes;
}

std::string first32(const Identity& dst) { return std::string(dst.data(), 32); }

bool guard_intact(const Identity& dst) {
    for (std::size_t i = 32; i < dst.size(); ++i)
        if (dst[i] != '\xAA') return false;
    return true;
}

class IdentityTest : public ChipTest {
protected:
    void SetUp() override {
        // Gives the device the flash layout that env_init loads; a failed load stops the test at
        // once.
        dev_.add_standard_layout();
        Output quiet;  // a blank flash loads the default environment with a warning
        ASSERT_EQ(env_init(), 0);
    }
    void TearDown() override { env_deinit(); }

    void reload() {
        env_deinit();
        Output quiet;
        ASSERT_EQ(env_init(), 0);
    }

    std::string chipinfo() {
        const char* value = hs_getenv("chipinfo");
        // "(absent)" stands in for a missing variable so results compare as strings.
        return value ? value : "(absent)";
    }
};

TEST_P(IdentityTest, StoredIdentityIsPaddedWithNulsAndTouchesNothing) {
    ASSERT_EQ(hs_setenv("chipinfo", "QVR3302ABC"), 0);
    // Any bus open would now print, so empty output shows the stored value was served without the
    // EEPROM; the unchanged flash count shows nothing was written.
    dev_.set_i2c_adapter(sim::I2cAdapter::Absent);  // any bus access would be reported
    const int flash_ops = dev_.flash_ops();
    Identity dst = blank_identity();
    Output output;
    EXPECT_EQ(qvchip_read(dst.data()), 0);
    EXPECT_EQ(output.out(), "");
    EXPECT_EQ(output.err(), "");
    EXPECT_EQ(first32(dst), padded("QVR3302ABC"));
    EXPECT_TRUE(guard_intact(dst));
    EXPECT_EQ(dev_.flash_ops(), flash_ops);
}

TEST_P(IdentityTest, LongStoredIdentityFillsAll32BytesWithoutTerminator) {
    ASSERT_EQ(hs_setenv("chipinfo", "QVR330102H10EU000000S13155100010-extra"), 0);
    Identity dst = blank_identity();
    EXPECT_EQ(qvchip_read(dst.data()), 0);
    // The stored value has 38 characters; exactly the first 32 reach the destination, and here
    // they equal kDefault.
    EXPECT_EQ(first32(dst), kDefault);
    EXPECT_TRUE(guard_intact(dst));
}

TEST_P(IdentityTest, MissingIdentityIsRecoveredFromTheEepromOnce) {
    put_eeprom(0, kEepromIdentity);
    Identity dst = blank_identity();
    {
        Output output;
        EXPECT_EQ(qvchip_read(dst.data()), 0);
        EXPECT_EQ(output.out(), "Recover form dm2016.\n");
    }
    EXPECT_EQ(first32(dst), kEepromIdentity);
    EXPECT_TRUE(guard_intact(dst));
    EXPECT_EQ(chipinfo(), kEepromIdentity);
    // The recovered identity is stored in the environment only; the EEPROM is not written back.
    EXPECT_TRUE(dev_.eeprom_writes().empty());

    // Stored on flash, and later calls no longer open the bus.
    reload();
    EXPECT_EQ(chipinfo(), kEepromIdentity);
    // With the bus gone, the second read must come from the chipinfo that survived the reload.
    dev_.set_i2c_adapter(sim::I2cAdapter::Absent);
    Identity again = blank_identity();
    Output output;
    EXPECT_EQ(qvchip_read(again.data()), 0);
    EXPECT_EQ(output.out(), "");
    EXPECT_EQ(first32(again), kEepromIdentity);
}

TEST_P(IdentityTest, ShortEepromIdentityEndsAtItsFirstNul) {
    // Only the text before the NUL is kept, both in the NUL-padded destination and as chipinfo.
    put_eeprom(0, std::string_view("QVR5520\0garbage", 15));
    Identity dst = blank_identity();
    Output output;
    EXPECT_EQ(qvchip_read(dst.data()), 0);
    EXPECT_EQ(output.out(), "Recover form dm2016.\n");
    EXPECT_EQ(first32(dst), padded("QVR5520"));
    EXPECT_EQ(chipinfo(), "QVR5520");
}

struct FallbackCase {
    const char* what;
    bool bus_present;
    int failing_address;
    const char* out;
};

TEST_P(IdentityTest, WithoutEepromIdentityTheDefaultIsServedAndNothingStored) {
    const FallbackCase cases[] = {
        {"bus missing", false, -1,
         "Unable to open i2c bus 2!!!\nThere is no Chipinfo in the env. Use default Chipinfo.\n"},
        {"read failure at address 5", true, 5,
         "dm2016 read addr 0x5 error. \nThere is no Chipinfo in the env. Use default Chipinfo.\n"},
        {"read failure at address 31", true, 31,
         "dm2016 read addr 0x1f error. \nThere is no Chipinfo in the env. Use default Chipinfo.\n"},
    };
    // The EEPROM holds a full identity, yet with no bus, or with a read failure anywhere in the 32
    // bytes including the last at 31, none of it is used.
    put_eeprom(0, kEepromIdentity);
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row sets both the adapter and the failing address, so no row inherits the previous
        // row's setup.
        dev_.set_i2c_adapter(c.bus_present ? GetParam().adapter : sim::I2cAdapter::Absent);
        dev_.fail_eeprom_address(c.failing_address);
        const int flash_ops = dev_.flash_ops();
        Identity dst = blank_identity();
        Output output;
        EXPECT_EQ(qvchip_read(dst.data()), 0);
        EXPECT_EQ(output.out(), c.out);
        EXPECT_EQ(output.err(), "");
        EXPECT_EQ(first32(dst), kDefault);
        EXPECT_TRUE(guard_intact(dst));  // exactly 32 bytes, no terminator added
        // The default is not stored as chipinfo, and the flash count stays as it was.
        EXPECT_EQ(chipinfo(), "(absent)");
        EXPECT_EQ(dev_.flash_ops(), flash_ops);
    }
}

TEST_P(IdentityTest, RecoveredIdentityThatCannotBeStoredLeavesTheDestination) {
    put_eeprom(0, kEepromIdentity);
    // The simulated cut makes storing the recovered identity fail; qvchip_read still returns 0 but
    // prints the store error instead of the recovery message.
    dev_.cut_power_after(1, sim::Tear::Skipped);
    Identity dst = blank_identity();
    Output output;
    EXPECT_EQ(qvchip_read(dst.data()), 0);
    // Ending the capture once lets both searches run on the same finished text.
    output.take();
    EXPECT_NE(output.out().find("Write Chipinfo error.\n"), std::string::npos) << output.out();
    EXPECT_EQ(output.out().find("Recover form dm2016."), std::string::npos);
    // The destination is left exactly blank when the identity cannot be stored.
    EXPECT_EQ(dst, blank_identity());
}

TEST_P(IdentityTest, NullDestinationIsRefused) {
    Output output;
    EXPECT_EQ(qvchip_read(nullptr), -1);
    EXPECT_EQ(output.out(), "Chipinfo pointer error!\n");
}

INSTANTIATE_TEST_SUITE_P(Adapters, IdentityTest, kBothAdapters, ByTitle{});

// The rest does not touch the bus: one adapter kind is enough.
class LibraryEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev_.add_standard_layout();
        Output quiet;
        // The qv_ init loads the same environment and must succeed just as env_init does.
        ASSERT_EQ(qv_env_init(), 0);
    }
    void TearDown() override { qv_env_deinit(); }

    void reload() {
        EXPECT_EQ(qv_env_deinit(), 0);
        Output quiet;
        ASSERT_EQ(qv_env_init(), 0);
    }

    sim::SimDevice dev_;
};

TEST_F(LibraryEnvTest, IdentityIsStoredOnFlashAndReadBack) {
    EXPECT_EQ(qvchip_write("QVR7717XYZ"), 0);
    reload();
    EXPECT_STREQ(qv_getenv("chipinfo"), "QVR7717XYZ");
    // A null identity is refused with -1 and leaves the stored value in place.
    EXPECT_EQ(qvchip_write(nullptr), -1);
    EXPECT_STREQ(qv_getenv("chipinfo"), "QVR7717XYZ");
}

TEST_F(LibraryEnvTest, IdentityThatCannotBeStoredIsAFailure) {
    dev_.cut_power_after(1, sim::Tear::Skipped);
    Output quiet;
    // A store that fails on the cut flash comes back as -1.
    EXPECT_EQ(qvchip_write("QVR7717XYZ"), -1);
}

TEST_F(LibraryEnvTest, SetAndGetForwardToTheLoadedEnvironment) {
    EXPECT_EQ(qv_getenv("no_such_name"), nullptr);
    EXPECT_EQ(qv_setenv("serverip", "192.168.1.10"), 0);
    EXPECT_STREQ(qv_getenv("serverip"), "192.168.1.10");
    reload();
    EXPECT_STREQ(qv_getenv("serverip"), "192.168.1.10");
}

TEST_F(LibraryEnvTest, AnyStoreFailureIsMinusOne) {
    dev_.cut_power_after(1, sim::Tear::Skipped);
    Output quiet;
    EXPECT_EQ(qv_setenv("serverip", "192.168.1.10"), -1);
}

TEST(LibraryEnvLoadTest, MissingEnvironmentDeviceFailsCleanly) {
    sim::SimDevice dev;  // no flash at all
    Output output;
    // With no flash, the load fails with -1 and prints the MTD open error to standard error only.
    EXPECT_EQ(qv_env_init(), -1);
    EXPECT_EQ(output.out(), "");
    EXPECT_EQ(output.err(), "Cannot access MTD device /dev/mtd1: No such file or directory\n");
    // Deinit after a failed init still returns 0.
    EXPECT_EQ(qv_env_deinit(), 0);
}

}  // namespace
}  // namespace upfw::test
