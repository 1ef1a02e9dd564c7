#include "cli/options.h"

#include <getopt.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bootcfg/boot_bank.h"
#include "bootcfg/boot_settings.h"
#include "bootcfg/device_report.h"
#include "cli/progress_fd.h"
#include "common/text_field.h"

namespace upfw {
namespace {

// Option codes of the long-only options; the others use their letter.
enum LongOnly : int {
    kHelp = 0,
    kVersion = 1,
    kShow = 2,
    kAutoDownload = 3,
    kAutoBoot = 4,
    kPriAddr = 5,
    kPriFile = 6,
    kServerIp = 20,
    kEth0Ip = 22,
    kEth0Mask = 23,
    kEth0Gw = 24,
    kUbootVer = 25,
    kWifi0Ip = 27,
    kWifi0Mask = 28,
    kWifi0Gw = 29,
    kTest = 30,
    kJsonStatus = 31,
    kProgressFd = 32,
    kMarkGood = 33,
    kSignature = 34,
    kReadTimeout = 35,
};

constexpr const char* kShortOptions = "?uaelB:S:N:C:D:E:W:";
// The options the help lists; the table has these first, then the ones it
// does not list (--test, --json-status, --progress-fd, --mark-good,
// --signature, --read-timeout: the help text is read
// by the device's application and stays as it is; the manual page describes
// them).
constexpr std::size_t kOptionCount = 26;
constexpr std::size_t kUnlistedCount = 6;

const std::array<option, kOptionCount + kUnlistedCount + 1> option_table{{
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"show", no_argument, nullptr, kShow},
    {"upfw", no_argument, nullptr, 'u'},
    {"analysis", no_argument, nullptr, 'a'},
    {"oem", no_argument, nullptr, 'e'},
    {"list", no_argument, nullptr, 'l'},
    {"bootState", required_argument, nullptr, 'B'},
    {"system", required_argument, nullptr, 'S'},
    {"sn", required_argument, nullptr, 'N'},
    {"cmdline", required_argument, nullptr, 'C'},
    {"delay", required_argument, nullptr, 'D'},
    {"auto_boot", required_argument, nullptr, kAutoBoot},
    {"auto_dl", required_argument, nullptr, kAutoDownload},
    {"pri_addr", required_argument, nullptr, kPriAddr},
    {"pri_file", required_argument, nullptr, kPriFile},
    {"serverip", required_argument, nullptr, kServerIp},
    {"eth0_mac", required_argument, nullptr, 'E'},
    {"eth0_ip", required_argument, nullptr, kEth0Ip},
    {"eth0_mask", required_argument, nullptr, kEth0Mask},
    {"eth0_gw", required_argument, nullptr, kEth0Gw},
    {"uboot_ver", required_argument, nullptr, kUbootVer},
    {"wifi0_mac", required_argument, nullptr, 'W'},
    {"wifi0_ip", required_argument, nullptr, kWifi0Ip},
    {"wifi0_mask", required_argument, nullptr, kWifi0Mask},
    {"wifi0_gw", required_argument, nullptr, kWifi0Gw},
    // No other long option begins with "t", so every abbreviation that was
    // unique before still is.
    {"test", no_argument, nullptr, kTest},
    // Nor with "j"; "pr" was already ambiguous (pri_addr, pri_file), so
    // "pro" and longer are new prefixes that took nothing from them.
    {"json-status", no_argument, nullptr, kJsonStatus},
    {"progress-fd", required_argument, nullptr, kProgressFd},
    // Nor with "m".
    {"mark-good", no_argument, nullptr, kMarkGood},
    // "si" named no option ("s" and "se" were ambiguous, "sh", "sn", "sy"
    // are unique and stay so); no option began with "r".
    {"signature", required_argument, nullptr, kSignature},
    {"read-timeout", required_argument, nullptr, kReadTimeout},
    {nullptr, 0, nullptr, 0},
}};

struct HelpRow {
    const char* argument;  // empty for options without argument
    const char* description;
};

// Parallel to option_table by index.
constexpr std::array<HelpRow, kOptionCount> option_help{{
    {"", "display this help and exit"},
    {"", "output version information and exit"},
    {"", "Show Vantorell AMBOOT information "},
    {"", "Update Vantorell upgrade images"},
    {"", "Analysis Vantorell upgrade images"},
    {"", "Analysis Vantorell upgrade OEM images"},
    {"", "List upgrade image information"},
    {"state", "set boot state"},
    {"id", "Switch Vantorell System"},
    {"sn", "Update Vantorell AMBOOT SN "},
    {"str", "Update Vantorell AMBOOT cmdline "},
    {"digit", "Update Vantorell AMBOOT bootdelay "},
    {"digit", "Update Vantorell AMBOOT load linux from nandflash or no "},
    {"digit", "Update Vantorell AMBOOT load linux from network or no "},
    {"hex", "Update Vantorell AMBOOT pri_addr "},
    {"str", "Update Vantorell updated file name(32bytes) "},
    {"ip", "Update Vantorell AMBOOT tftpd server ip "},
    {"MAC", "Update Vantorell AMBOOT eth0 MAC "},
    {"ip", "Update Vantorell AMBOOT eth0 lan ip "},
    {"ip", "Update Vantorell AMBOOT eth0 lan mask "},
    {"ip", "Update Vantorell AMBOOT eth0 lan gw "},
    {"ver", "set uboot version , eg: xx.xx.xx.xx"},
    {"MAC", "Update Vantorell AMBOOT wifi0 MAC "},
    {"ip", "Update Vantorell AMBOOT wifi0 ip "},
    {"ip", "Update Vantorell AMBOOT wifi0 mask"},
    {"ip", "Update Vantorell AMBOOT wifi0 gw "},
}};

constexpr bool is_letter(int code) { return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'); }

// Unsigned number with its base taken from the prefix; stops at the first
// character that does not belong to it, 0 when there is no number. Parsed
// in 64 bits and cut by the caller, so host and device agree on overflow.
std::uint64_t parse_number(const char* text) { return std::strtoull(text, nullptr, 0); }
std::uint8_t low8(const char* text) { return static_cast<std::uint8_t>(parse_number(text) & 0xFFu); }
std::uint32_t low32(const char* text) { return static_cast<std::uint32_t>(parse_number(text) & 0xFFFFFFFFu); }

// At most `limit` characters of an argument: the boot loader's fields for
// these settings hold no more.
std::string cut(const char* text, std::size_t limit) { return std::string(std::string_view(text).substr(0, limit)); }

struct SettingResult {
    bool handled;
    int status;
    const char* failure_message;
};

// Runs the setter of a setting option on `env`. Not a setting option:
// handled false. The auto-boot, auto-download and address settings have no
// variable in the boot loader: accepted, nothing stored.
SettingResult apply_setting(EnvStore& env, int code, const char* arg) {
    const auto setting = [&env](BootSetting which, const std::string& value) {
        return store_boot_setting(env, which, value.c_str());
    };
    switch (code) {
    case 'B': return {true, store_boot_state(env, static_cast<int>(low32(arg))), "set boot state faild.\n"};
    case 'S': return {true, switch_bank_and_restart(env, low32(arg)), "switch system faild.\n"};
    case 'N': return {true, setting(BootSetting::SerialNumber, cut(arg, 32)), "update sn faild.\n"};
    case 'C': return {true, store_boot_args(env, cut(arg, 512).c_str()), "update cmdline faild.\n"};
    case 'D': return {true, store_boot_delay(env, low8(arg)), "update bootdelay faild.\n"};
    case kAutoBoot: return {true, 0, "update auto_boot faild.\n"};
    case kAutoDownload: return {true, 0, "update auto_dl faild.\n"};
    case kPriAddr: return {true, 0, "update pri_addr faild.\n"};
    case kPriFile: return {true, setting(BootSetting::BootFile, cut(arg, 32)), "update pri_file faild.\n"};
    case kServerIp: return {true, setting(BootSetting::ServerIp, arg), "update tftpd ip address faild.\n"};
    case 'E': return {true, setting(BootSetting::EthernetMac, arg), "update eth0 mac faild.\n"};
    case kEth0Ip: return {true, setting(BootSetting::EthernetIp, arg), "update eth0 ip address faild.\n"};
    case kEth0Mask: return {true, setting(BootSetting::EthernetMask, arg), "update eth0 netmask faild.\n"};
    case kEth0Gw: return {true, setting(BootSetting::EthernetGateway, arg), "update eth0 gateway faild.\n"};
    case kUbootVer: return {true, store_boot_loader_version(env, arg), "update uboot version faild.\n"};
    case 'W': return {true, setting(BootSetting::WifiMac, arg), "update wifi0 mac faild.\n"};
    case kWifi0Ip: return {true, setting(BootSetting::WifiIp, arg), "update wifi0 ip address faild.\n"};
    case kWifi0Mask: return {true, setting(BootSetting::WifiMask, arg), "update wifi0 netmask faild.\n"};
    case kWifi0Gw: return {true, setting(BootSetting::WifiGateway, arg), "update wifi0 gateway faild.\n"};
    default: return {false, 0, nullptr};
    }
}

// Whole seconds, 1 to a day: a stream may stall that long between bytes.
std::string check_read_timeout(const char* text, unsigned& seconds) {
    const std::string_view digits(text != nullptr ? text : "");
    unsigned value = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() || value == 0 ||
        value > kMaxReadTimeout) {
        return "read-timeout: not a number of seconds from 1 to " + std::to_string(kMaxReadTimeout) + ": " +
               std::string(digits);
    }
    seconds = value;
    return {};
}

[[noreturn]] void fail_options() {
    print_help();
    std::exit(-1);
}

}  // namespace

void print_help() {
    std::fputs("Usage:\n  update [OPTION] upfw_file \n  Writes to the specified MTD device.\n\n", stdout);
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        const option& row = option_table[i];
        if (is_letter(row.val)) {
            std::printf("-%c ", row.val);
        } else {
            std::fputs("   ", stdout);
        }
        std::printf("--%s", row.name);
        if (option_help[i].argument[0] != '\0') std::printf(" [%s]", option_help[i].argument);
        std::printf("\t%s\n", option_help[i].description);
    }
    std::fputc('\n', stdout);
}

std::vector<std::string_view> long_option_names() {
    std::vector<std::string_view> names;
    for (const option& row : option_table) {
        if (row.name != nullptr) names.emplace_back(row.name);
    }
    return names;
}

int process_options(int argc, char* argv[], RunRequest& request, EnvStore& env) {
    bool failed = false;
    int code;
    while ((code = getopt_long(argc, argv, kShortOptions, option_table.data(), nullptr)) != -1) {
        switch (code) {
        case kHelp: print_help(); continue;
        case kVersion: display_version(env); continue;
        case kShow: (void)display_info(env); continue;
        case 'u': request.flags.update = true; continue;
        case 'a': request.flags.analysis = true; continue;
        case 'e': request.flags.oem = true; continue;
        case 'l': request.flags.list = true; continue;
        case kTest: request.flags.test = true; continue;
        case kJsonStatus: request.flags.json_status = true; continue;
        case kMarkGood: request.flags.mark_good = true; continue;
        case kProgressFd: {
            const std::string problem = check_progress_fd(optarg, request.progress_fd);
            if (problem.empty()) continue;
            std::fprintf(stderr, "%s\n", problem.c_str());
            fail_options();
        }
        case kSignature: request.signature_path = optarg; continue;
        case kReadTimeout: {
            const std::string problem = check_read_timeout(optarg, request.read_timeout);
            if (problem.empty()) continue;
            std::fprintf(stderr, "%s\n", problem.c_str());
            fail_options();
        }
        default: break;
        }
        const SettingResult setting = apply_setting(env, code, optarg);
        if (!setting.handled) {
            // Unknown option, missing argument, or -? itself.
            std::fputs("Error: Unknow option\n", stderr);
            failed = true;
            break;
        }
        if (setting.status != 0) {
            std::fputs(setting.failure_message, stderr);
            failed = true;
        }
    }
    if (failed) fail_options();

    // Exactly one word names the package; none or several leave the default.
    if (argc - optind == 1) {
        const char* word = argv[optind];
        if (std::strlen(word) >= sizeof request.package_path) {
            std::fputs("package path too long\n", stderr);
            fail_options();
        }
        std::memset(request.package_path, 0, sizeof request.package_path);
        copy_to_field(request.package_path, word);
    }
    return 0;
}

}  // namespace upfw
