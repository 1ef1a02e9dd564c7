// The boot loader's settings: one environment variable each, stored as given.
// The interface number of the Ethernet and Wi-Fi setters is accepted for the
// callers' sake; the boot loader knows one interface of each kind.

#include <string>
#include <string_view>

#include "bootcfg/bank_state.h"
#include "bootcfg/partition_table.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "upfw.h"

namespace upfw {
namespace {

// A missing text is refused rather than stored as an empty value: an empty
// "bootargs" leaves the kernel without its root file system.
int store(const char* name, const char* value) {
    return value != nullptr ? env_set(process_env(), name, std::string_view(value), false) : -1;
}

}  // namespace
}  // namespace upfw

extern "C" {

UPFW_API int set_ptb_sn(const char* sn) { return upfw::store("sn", sn); }
UPFW_API int set_ptb_cmdline(const char* cmdline) {
    // Boot arguments that name a bank that is not bootable are refused,
    // whatever the stored ones named: the next boot would run it.
    if (cmdline != nullptr && upfw::boot_texts_refused(upfw::process_env(), cmdline, {})) return -1;
    return upfw::store("bootargs", cmdline);
}
UPFW_API int set_ptb_pri_file(const char* file) { return upfw::store("bootfile", file); }
UPFW_API int set_ptb_tftpd_ip(const char* ip) { return upfw::store("serverip", ip); }

UPFW_API int set_ptb_eth_mac(int, const char* mac) { return upfw::store("ethaddr", mac); }
UPFW_API int set_ptb_eth_ip(int, const char* ip) { return upfw::store("ipaddr", ip); }
UPFW_API int set_ptb_eth_netmask(int, const char* mask) { return upfw::store("netmask", mask); }
UPFW_API int set_ptb_eth_gateway(int, const char* gw) { return upfw::store("gateway", gw); }
UPFW_API int set_ptb_wifi_mac(int, const char* mac) { return upfw::store("wifimac", mac); }
UPFW_API int set_ptb_wifi_ip(int, const char* ip) { return upfw::store("wifiip", ip); }
UPFW_API int set_ptb_wifi_netmask(int, const char* mask) { return upfw::store("wifinm", mask); }
UPFW_API int set_ptb_wifi_gateway(int, const char* gw) { return upfw::store("wifigw", gw); }

UPFW_API int set_ptb_bootdelay(int delay) {
    // The boot loader keeps the delay in one byte.
    const std::string text = std::to_string(static_cast<unsigned>(delay) & 0xFFu);
    return upfw::env_set(upfw::process_env(), "bootdelay", std::string_view(text), false);
}

// The boot loader has no variables for these; they are accepted so that
// callers written for boards that do keep working.
UPFW_API int set_ptb_autoboot(uint8_t) { return 0; }
UPFW_API int set_ptb_autodownload(uint8_t) { return 0; }
UPFW_API int set_ptb_pri_addr(uint32_t) { return 0; }

UPFW_API int set_ptb_uboot_version(const char* version) {
    // A text that is not a version is refused before anything is read or
    // written: storing 0 would wipe the boot loader's record.
    const auto word = upfw::parse_uboot_version(version != nullptr ? std::string_view(version) : std::string_view());
    if (!word) {
        upfw::report_invalid_uboot_version();
        return -1;
    }
    upfw::EnvStore& env = upfw::process_env();
    PartitionTable table;
    upfw::read_partition_table(env, table);
    PartitionRecord& uboot = table.records[upfw::kPartUboot];
    uboot.version = *word;
    return upfw::store_partition_record(env, upfw::kPartUboot, uboot);
}

}  // extern "C"
