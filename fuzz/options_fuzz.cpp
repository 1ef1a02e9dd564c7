// Option values as the command line hands them over: numbers in any base
// (bootdelay, boot state, bank, pri_addr), MAC and IP texts, the serial
// number, the boot arguments, the version text and the package path, each
// stored in the environment of the simulated device.
//
// Input: up to six records, each one byte choosing the option (by its place
// in the option table; 0xFF: a package path word) and its value up to the
// next NUL. A failed option makes the program print its help and exit;
// here exit() is wrapped (-Wl,--wrap=exit) to return to the harness.
//
// Invariants: options that only store a text never fail; after a run that
// did not fail, the last value of each such option is in the environment
// exactly (cut to the boot loader's field for sn, pri_file and cmdline).
#include <getopt.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "env/env_store.h"
#include "fuzz_support.h"
#include "upfw.h"

namespace {

struct Option {
    const char* name;
    bool takes_value;
    const char* variable;  // where the value is stored as text, or null
    std::size_t limit;     // characters kept of the value
    bool may_fail;         // a value it refuses makes the run fail
};

constexpr std::size_t kNoLimit = std::string::npos;

// In the order of the program's option table.
constexpr Option kOptions[] = {
    {"help", false, nullptr, 0, false},         {"version", false, nullptr, 0, false},
    {"show", false, nullptr, 0, false},         {"upfw", false, nullptr, 0, false},
    {"analysis", false, nullptr, 0, false},     {"oem", false, nullptr, 0, false},
    {"list", false, nullptr, 0, false},         {"bootState", true, nullptr, 0, true},
    {"system", true, nullptr, 0, true},         {"sn", true, "sn", 32, false},
    {"cmdline", true, "bootargs", 512, false},  {"delay", true, nullptr, 0, false},
    {"auto_boot", true, nullptr, 0, false},     {"auto_dl", true, nullptr, 0, false},
    {"pri_addr", true, nullptr, 0, false},      {"pri_file", true, "bootfile", 32, false},
    {"serverip", true, "serverip", kNoLimit, false}, {"eth0_mac", true, "ethaddr", kNoLimit, false},
    {"eth0_ip", true, "ipaddr", kNoLimit, false},    {"eth0_mask", true, "netmask", kNoLimit, false},
    {"eth0_gw", true, "gateway", kNoLimit, false},   {"uboot_ver", true, nullptr, 0, true},
    {"wifi0_mac", true, "wifimac", kNoLimit, false}, {"wifi0_ip", true, "wifiip", kNoLimit, false},
    {"wifi0_mask", true, "wifinm", kNoLimit, false}, {"wifi0_gw", true, "wifigw", kNoLimit, false},
};
constexpr std::size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];
constexpr std::size_t kMaxRecords = 6;
constexpr std::size_t kMaxValue = 600;

std::jmp_buf exit_jump;
bool exit_armed = false;

// No object with a destructor may live between the setjmp and the exit.
bool run_options(int argc, char** argv, upfw::RunRequest& request) {
    if (setjmp(exit_jump) != 0) return false;
    exit_armed = true;
    optind = 0;  // glibc: start a new scan
    upfw::process_options(argc, argv, request, upfw::process_env());
    exit_armed = false;
    return true;
}

}  // namespace

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (exit_armed) {
        exit_armed = false;
        std::longjmp(exit_jump, 1);
    }
    __real_exit(status);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upfw::fuzz::device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args{"update"};
    std::map<std::string, std::string> stored;  // variable -> last value given
    bool may_fail = false;
    std::size_t at = 0;
    for (std::size_t n = 0; n < kMaxRecords && at < input.size(); ++n) {
        const auto choice = static_cast<std::uint8_t>(input[at++]);
        const std::size_t end = std::min(input.find('\0', at), input.size());
        const std::string value(input.substr(at, std::min(end - at, kMaxValue)));
        at = end + 1;
        if (choice == 0xFF) {
            // A word starting with '-' would be an option, not a path.
            args.push_back(value.starts_with('-') ? "x" + value : value);
            may_fail |= args.back().size() >= sizeof upfw::RunRequest{}.package_path;
            continue;
        }
        const Option& option = kOptions[choice % kOptionCount];
        args.push_back(std::string("--") + option.name + (option.takes_value ? "=" + value : ""));
        may_fail |= option.may_fail;
        if (option.variable) stored[option.variable] = value.substr(0, option.limit);
        // The bank switch rewrites the boot arguments.
        if (std::string_view(option.name) == "system") stored.erase("bootargs");
    }

    upfw::fuzz::load_env({{"bootargs", "mem=128M console=ttyAMA0 root=/dev/mtdblock5 rootfstype=squashfs =fs1"},
                          {"bootcmd", "nand read 0x82000000 ker1; bootm"},
                          {"bootState", "normal"}});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    upfw::RunRequest request;
    const bool completed = run_options(static_cast<int>(args.size()), argv.data(), request);
    if (!completed) {
        upfw::fuzz::check(may_fail, "storing a text option does not fail");
        return 0;
    }
    for (const auto& [variable, value] : stored) {
        const char* found = hs_getenv(variable.c_str());
        upfw::fuzz::check(found != nullptr && found == value, "an option's value is stored exactly");
    }
    return 0;
}
