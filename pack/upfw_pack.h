// upfw-pack: builds an upgrade package on the build host from image files
// named on its command line. Unlike the library builder it never changes its
// inputs: the padding to 2048 bytes happens in the output. With the default
// versions, flags, load addresses and date its package is byte for byte the
// library builder's for the same inputs and build time.
#pragma once

namespace upfw {

inline constexpr int kPackExitOk = 0;
inline constexpr int kPackExitFailed = 1;  // an input or the output failed
inline constexpr int kPackExitUsage = 2;   // bad command line or environment

// The program: `argv` as main gets it, `source_date_epoch` the value of
// SOURCE_DATE_EPOCH in the environment (null when unset). Returns the exit
// status. Files are accessed through the platform layer.
int upfw_pack_main(int argc, char* const argv[], const char* source_date_epoch);

}  // namespace upfw
