// Command-line options of the update program: the option and help tables,
// the run flags the package actions raise, and the package path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace upfw {

class EnvStore;

struct RunFlags {
    bool update = false;    // -u
    bool analysis = false;  // -a
    bool oem = false;       // -e: extraction without the compatibility check
    bool list = false;      // -l
    bool test = false;      // --test: check only; the other package actions do not run
    bool json_status = false;  // --json-status: the status document only
    bool mark_good = false;    // --mark-good: end the running bank's trial only
};

inline constexpr int kPackagePathSize = 128;
inline constexpr const char* kDefaultPackagePath = "/dev/shm/updateFM.bin";

// A package download that sends nothing for two minutes has failed.
inline constexpr unsigned kDefaultReadTimeout = 120;
inline constexpr unsigned kMaxReadTimeout = 86400;

struct RunRequest {
    RunFlags flags;
    char package_path[kPackagePathSize] = "/dev/shm/updateFM.bin";
    int progress_fd = -1;  // --progress-fd N; -1 without
    std::string signature_path;  // --signature FILE; empty: "<package>.minisig"
    unsigned read_timeout = kDefaultReadTimeout;  // --read-timeout SECONDS: the longest a stream may stall

    // "-" names standard input: the package comes as a stream.
    bool from_stream() const { return std::string_view(package_path) == "-"; }
};

// Prints the usage text and one line per option on standard output.
void print_help();

// Every long option name, in table order (getopt accepts any unique prefix).
std::vector<std::string_view> long_option_names();

// Processes every option in command-line order: display options print at
// once, setting options store at once (in `env`, the run's store), package
// options raise flags. When an option failed, prints the help and ends the
// process with status 255.
int process_options(int argc, char* argv[], RunRequest& request, EnvStore& env);

}  // namespace upfw
