// The boot loader's settings: one environment variable each, stored as given.
// The interface number of the Ethernet and Wi-Fi setters is accepted for the
// callers' sake; the boot loader knows one interface of each kind.
#include "bootcfg/boot_settings.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "bootcfg/bank_state.h"
#include "bootcfg/partition_table.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "upfw.h"

namespace upfw {
namespace {

constexpr std::string_view kSettingNames[] = {"sn",     "bootfile", "serverip", "ethaddr", "ipaddr", "netmask",
                                              "gateway", "wifimac", "wifiip",   "wifinm",  "wifigw"};

// A missing text is refused rather than stored as an empty value: an empty
// "bootargs" leaves the kernel without its root file system.
int store(EnvStore& env, std::string_view name, const char* value) {
    return value != nullptr ? env_set(env, name, std::string_view(value), false) : -1;
}

}  // namespace

int store_boot_setting(EnvStore& env, BootSetting setting, const char* value) {
    return store(env, kSettingNames[static_cast<std::size_t>(setting)], value);
}

int store_boot_args(EnvStore& env, const char* cmdline) {
    // Boot arguments that name a bank that is not bootable are refused,
    // whatever the stored ones named: the next boot would run it.
    if (cmdline != nullptr && boot_texts_refused(env, cmdline, {})) return -1;
    return store(env, "bootargs", cmdline);
}

int store_boot_delay(EnvStore& env, int delay) {
    // The boot loader keeps the delay in one byte.
    const std::string text = std::to_string(static_cast<unsigned>(delay) & 0xFFu);
    return env_set(env, "bootdelay", std::string_view(text), false);
}

int store_boot_loader_version(EnvStore& env, const char* version) {
    // A text that is not a version is refused before anything is read or
    // written: storing 0 would wipe the boot loader's record.
    const auto word = parse_uboot_version(version != nullptr ? std::string_view(version) : std::string_view());
    if (!word) {
        report_invalid_uboot_version();
        return -1;
    }
    PartitionTable table;
    read_partition_table(env, table);
    PartitionRecord& uboot = table.records[kPartUboot];
    uboot.version = *word;
    return store_partition_record(env, kPartUboot, uboot);
}

}  // namespace upfw

extern "C" {

UPFW_API int set_ptb_sn(const char* sn) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::SerialNumber, sn);
}
UPFW_API int set_ptb_cmdline(const char* cmdline) { return upfw::store_boot_args(upfw::process_env(), cmdline); }
UPFW_API int set_ptb_pri_file(const char* file) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::BootFile, file);
}
UPFW_API int set_ptb_tftpd_ip(const char* ip) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::ServerIp, ip);
}

UPFW_API int set_ptb_eth_mac(int, const char* mac) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::EthernetMac, mac);
}
UPFW_API int set_ptb_eth_ip(int, const char* ip) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::EthernetIp, ip);
}
UPFW_API int set_ptb_eth_netmask(int, const char* mask) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::EthernetMask, mask);
}
UPFW_API int set_ptb_eth_gateway(int, const char* gw) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::EthernetGateway, gw);
}
UPFW_API int set_ptb_wifi_mac(int, const char* mac) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::WifiMac, mac);
}
UPFW_API int set_ptb_wifi_ip(int, const char* ip) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::WifiIp, ip);
}
UPFW_API int set_ptb_wifi_netmask(int, const char* mask) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::WifiMask, mask);
}
UPFW_API int set_ptb_wifi_gateway(int, const char* gw) {
    return upfw::store_boot_setting(upfw::process_env(), upfw::BootSetting::WifiGateway, gw);
}

UPFW_API int set_ptb_bootdelay(int delay) { return upfw::store_boot_delay(upfw::process_env(), delay); }

// The boot loader has no variables for these; they are accepted so that
// callers written for boards that do keep working.
UPFW_API int set_ptb_autoboot(uint8_t) { return 0; }
UPFW_API int set_ptb_autodownload(uint8_t) { return 0; }
UPFW_API int set_ptb_pri_addr(uint32_t) { return 0; }

UPFW_API int set_ptb_uboot_version(const char* version) {
    return upfw::store_boot_loader_version(upfw::process_env(), version);
}

}  // extern "C"
