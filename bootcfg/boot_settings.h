// The boot loader's settings, one environment variable each, stored in the
// store given (the command line's setting options and the exported
// set_ptb_* functions, which take the process's store). Each returns 0, or
// -1 when nothing was stored.
#pragma once

#include <string_view>

namespace upfw {

class EnvStore;

// The settings stored as given; a missing text (null) is refused rather
// than stored as an empty value.
enum class BootSetting {
    SerialNumber,     // "sn"
    BootFile,         // "bootfile"
    ServerIp,         // "serverip"
    EthernetMac,      // "ethaddr"
    EthernetIp,       // "ipaddr"
    EthernetMask,     // "netmask"
    EthernetGateway,  // "gateway"
    WifiMac,          // "wifimac"
    WifiIp,           // "wifiip"
    WifiMask,         // "wifinm"
    WifiGateway,      // "wifigw"
};
int store_boot_setting(EnvStore& env, BootSetting setting, const char* value);

// "bootargs": refused when it names a bank that is not bootable (the next
// boot would run it), or when missing.
int store_boot_args(EnvStore& env, const char* cmdline);

// "bootdelay": the delay's low byte, in decimal.
int store_boot_delay(EnvStore& env, int delay);

// The boot loader record's version, from "xx.xx.xx.xx"; a text that is
// not such a version is refused after "uboot version format invalid, eg:
// xx.xx.xx.xx", before anything is read or written.
int store_boot_loader_version(EnvStore& env, const char* version);

}  // namespace upfw
