/*
 * Tests the partition-table setters, each of which stores one environment variable or stores
 * nothing. A table pairs every text setter, wrapped in a lambda where it also takes an interface
 * index, with the variable it must write. One loop over that table checks storing, clearing and
 * refusing null, and a separate test checks that a failed store is passed back. Further tests
 * check that bootdelay is cut to eight bits, that settings with no variable leave flash alone, and
 * that a dotted boot loader version replaces only the version of the uboot record or creates that
 * record.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "bootcfg/partition_table.h"
#include "bootcfg_fixture.h"
#include "support/capture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

struct TextSetter {
    const char* what;
    std::function<int(const char*)> set;
    // Interface indices 0 and 7 both write ethaddr here, and wifi_ip is called with index 1.
    const char* variable;
};

const TextSetter kTextSetters[] = {
    {"sn", set_ptb_sn, "sn"},
    {"cmdline", set_ptb_cmdline, "bootargs"},
    {"pri_file", set_ptb_pri_file, "bootfile"},
    {"tftpd_ip", set_ptb_tftpd_ip, "serverip"},
    {"eth_mac", [](const char* v) { return set_ptb_eth_mac(0, v); }, "ethaddr"},
    {"eth_mac of interface 7", [](const char* v) { return set_ptb_eth_mac(7, v); }, "ethaddr"},
    {"eth_ip", [](const char* v) { return set_ptb_eth_ip(0, v); }, "ipaddr"},
    {"eth_netmask", [](const char* v) { return set_ptb_eth_netmask(0, v); }, "netmask"},
    {"eth_gateway", [](const char* v) { return set_ptb_eth_gateway(0, v); }, "gateway"},
    {"wifi_mac", [](const char* v) { return set_ptb_wifi_mac(0, v); }, "wifimac"},
    {"wifi_ip", [](const char* v) { return set_ptb_wifi_ip(1, v); }, "wifiip"},
    {"wifi_netmask", [](const char* v) { return set_ptb_wifi_netmask(0, v); }, "wifinm"},
    {"wifi_gateway", [](const char* v) { return set_ptb_wifi_gateway(0, v); }, "wifigw"},
};

TEST_F(BootcfgTest, EachTextSetterStoresItsTextUnchangedInItsVariable) {
    for (const TextSetter& setter : kTextSetters) {
        SCOPED_TRACE(setter.what);
        const EnvVars before = {{setter.variable, "old"}, {"bootdelay", "1"}};
        load(before);
        // Blanks and equals signs must be stored exactly as given.
        const std::string value = std::string("value of ") + setter.what + " with blanks, =signs=";
        EXPECT_EQ(setter.set(value.c_str()), 0);
        // After the store the setter's variable follows bootdelay, although it was loaded first.
        EXPECT_EQ(stored(), (EnvVars{{"bootdelay", "1"}, {setter.variable, value}}));
        // An empty text is stored as an empty value, not deleted.
        EXPECT_EQ(setter.set(""), 0);
        EXPECT_EQ(stored(), (EnvVars{{"bootdelay", "1"}, {setter.variable, ""}}));
        env_deinit();
    }
}

TEST_F(BootcfgTest, ATextSetterWithoutTextStoresNothing) {
    for (const TextSetter& setter : kTextSetters) {
        SCOPED_TRACE(setter.what);
        load({{setter.variable, "old"}});
        const int ops = sim.flash_ops();
        // null is refused with -1 before any flash operation, and the loaded value stays.
        EXPECT_EQ(setter.set(nullptr), -1);
        EXPECT_EQ(sim.flash_ops(), ops);
        EXPECT_STREQ(hs_getenv(setter.variable), "old");
        env_deinit();
    }
}

TEST_F(BootcfgTest, ATextSetterPassesOnAFailedStore) {
    load({{"bootdelay", "1"}});
    int result = 0;
    // 70000 characters overflow the environment, so the store reports the overflow, drops sn and
    // returns -1.
    const Output output = capture([&] { result = set_ptb_sn(std::string(70000, 's').c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, "Error: environment overflow, \"sn\" deleted\n");
}

TEST_F(BootcfgTest, BootDelayKeepsItsLowEightBits) {
    // Only the low eight bits are kept: 256 gives 0, 300 gives 44 (300 - 256) and -1 gives 255.
    const std::pair<int, const char*> cases[] = {{5, "5"}, {0, "0"}, {255, "255"}, {256, "0"}, {300, "44"}, {-1, "255"}};
    load({{"bootdelay", "1"}});
    for (const auto& [delay, text] : cases) {
        EXPECT_EQ(set_ptb_bootdelay(delay), 0) << delay;
        EXPECT_EQ(stored_value("bootdelay"), text) << delay;
    }
}

TEST_F(BootcfgTest, SettingsWithoutAVariableStoreNothing) {
    load({{"bootdelay", "1"}});
    const int ops = sim.flash_ops();
    // These calls return 0 but map to no variable, so neither the flash count nor the stored list
    // may change.
    EXPECT_EQ(set_ptb_autoboot(0), 0);
    EXPECT_EQ(set_ptb_autoboot(255), 0);
    EXPECT_EQ(set_ptb_autodownload(1), 0);
    EXPECT_EQ(set_ptb_pri_addr(0x82000000u), 0);
    EXPECT_EQ(set_ptb_pri_addr(UINT32_MAX), 0);
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_EQ(stored(), (EnvVars{{"bootdelay", "1"}}));
}

// ---- boot loader version ----------------------------------------------------------------

TEST_F(BootcfgTest, BootLoaderVersionReplacesOnlyTheRecordsVersion) {
    load({{"uboot", format_partition_record(record("uboot", 262144, 0x49010203, 0x07e30101))}, {"bootdelay", "1"}});
    EXPECT_EQ(set_ptb_uboot_version("9.1.2.3"), 0);
    EXPECT_EQ(stored(), (EnvVars{{"bootdelay", "1"},
                                 {"uboot", "name:uboot\tver:0x09010203\tsize:262144\tdate:0x07e30101 "}}));
}

TEST_F(BootcfgTest, BootLoaderVersionWithoutARecordCreatesTheUbootRecord) {
    load({{"bootdelay", "1"}});
    // 73 is stored as byte 0x49; the newly created record has size 0 and date 0.
    EXPECT_EQ(set_ptb_uboot_version("73.1.2.3"), 0);
    EXPECT_EQ(stored(), (EnvVars{{"bootdelay", "1"},
                                 {"uboot", "name:uboot\tver:0x49010203\tsize:0\tdate:0x00000000 "}}));
}

TEST_F(BootcfgTest, AMalformedBootLoaderVersionIsRefused) {
    const EnvVars before = {{"uboot", format_partition_record(record("uboot", 262144, 0x49010203, 0x07e30101))}};
    load(before);
    const int ops = sim.flash_ops();
    // Three parts, a three-digit part, letters, an empty text and null are each refused, with the
    // notice on stdout rather than stderr.
    for (const char* text : {"abc", "1.2.3", "100.1.2.3", "", static_cast<const char*>(nullptr)}) {
        int result = 0;
        const Output output = capture([&] { result = set_ptb_uboot_version(text); });
        EXPECT_EQ(result, -1) << (text ? text : "(null)");
        EXPECT_EQ(output.out, "uboot version format invalid, eg: xx.xx.xx.xx\n");
        EXPECT_EQ(output.err, "");
    }
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_EQ(stored(), before);
}

TEST_F(BootcfgTest, AFailedBootLoaderVersionStoreIsReported) {
    load({{"uboot", format_partition_record(record("uboot", 1, 0x49010203, 1))}});
    // Fails the store at its first open of /dev/mtd1, so the setter must return -1.
    sim.fail_nth(sim::Op::Open, 1, EACCES, "/dev/mtd1");
    int result = 0;
    capture([&] { result = set_ptb_uboot_version("73.1.2.4"); });
    EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace upfw::test
