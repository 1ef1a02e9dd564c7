// Command-line options of the update program: the option and help tables,
// the run flags the package actions raise, and the package path.
#pragma once

namespace upfw {

struct RunFlags {
    bool update = false;    // -u
    bool analysis = false;  // -a
    bool oem = false;       // -e: extraction without the compatibility check
    bool list = false;      // -l
    bool test = false;      // --test: check only; the other package actions do not run
};

inline constexpr int kPackagePathSize = 128;
inline constexpr const char* kDefaultPackagePath = "/dev/shm/updateFM.bin";

struct RunRequest {
    RunFlags flags;
    char package_path[kPackagePathSize] = "/dev/shm/updateFM.bin";
};

// Prints the usage text and one line per option on standard output.
void print_help();

// Processes every option in command-line order: display options print at
// once, setting options store at once, package options raise flags. When an
// option failed, prints the help and ends the process with status 255.
int process_options(int argc, char* argv[], RunRequest& request);

}  // namespace upfw
