// Taking images out of a package into files under "/dev/shm".
#pragma once

#include <cstdint>

#include "package/package_policy.h"
#include "upfw_records.h"

namespace upfw {

class EnvStore;

class ProvenPackage;

enum class OutputMode {
    Data,        // left with the mode it was created with
    Executable,  // made rwxr-xr-x once the whole image is in it and proven
};

// Copies `size` bytes from `offset` of the open `package` into the file
// `out_path` (created 0666 less the umask, or emptied). "/dev/shm" is
// writable by every local user: a symbolic link or anything but a regular
// file at `out_path` is refused, so a planted name cannot redirect the copy.
// The bytes come through a CheckedImage of `proof` (package/checked_image.h):
// only chunks that match what the proof pass read reach the file. An image
// that ends before `size` bytes is a failed copy. An executable is written
// under a fresh name beside `out_path`, made executable and only then
// renamed to `out_path`, so that name never holds an unproven or partial
// program. After any failure nothing is left under either name. Reports
// "open output imager", "read input imager", "write output imager" (or
// which chunk differs from the proof); 0, -1, or RESULT_SIGNATURE_INVALID
// when a chunk of a signed image differs.
int image_extract_data(int package, const char* out_path, std::uint32_t offset, std::uint32_t size,
                       OutputMode mode, const ImageProof& proof);

// UPFW_analysis_img on the proven package: the name line, the header, the
// signature policy (against `env`'s rollback floor), then the same files
// and lines. 0, -1 or RESULT_SIGNATURE_INVALID.
int analysis_from_package(const ProvenPackage& package, const EnvStore& env, int flag);

}  // namespace upfw
