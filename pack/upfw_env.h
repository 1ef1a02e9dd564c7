// upfw-env: the boot environment partition's image on the build host.
// `build` makes a factory image from a text file of NAME=VALUE lines, with
// the bytes the device itself writes; `dump` prints the variables of such an
// image, or of a device's dump, as those lines. A program of its own rather
// than a mode of upfw-pack: it shares no input, option or output with the
// package builder.
#pragma once

namespace upfw {

inline constexpr int kEnvToolExitOk = 0;
inline constexpr int kEnvToolExitFailed = 1;  // an input was refused, or a file could not be read or written
inline constexpr int kEnvToolExitUsage = 2;   // bad command line

// The program: `argv` as main gets it. Returns the exit status. Files are
// accessed through the platform layer.
int upfw_env_main(int argc, char* const argv[]);

}  // namespace upfw
