// Extraction: the images of a package holding the input bytes (after a
// first byte that picks the mode: 0 the updater command only, else the
// first four slots) are copied to their files under /dev/shm.
// Invariants: an extraction that succeeds leaves each chosen image's exact
// bytes; one that fails leaves no partial file of the image it failed on.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "fuzz_support.h"
#include "package/package_header.h"
#include "upfw.h"

namespace {

constexpr const char* kPackage = "/dev/shm/fuzz.bin";

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The output file of `slot` in `mode`, as the extraction chooses it.
const char* chosen_output(const std::uint8_t* entry, std::size_t slot, int mode) {
    if (le32(entry) == 0 || le32(entry + 4) == 0) return nullptr;
    if (mode == 0) {
        const std::string_view name(reinterpret_cast<const char*>(entry + 24), ::strnlen(reinterpret_cast<const char*>(entry + 24), 52));
        return name == img_name[3] ? out_upfw_name[3] : nullptr;
    }
    return slot <= 3 ? out_upfw_name[slot] : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upfw::fuzz::device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    upfw::sim::SimDevice& sim = upfw::fuzz::device();
    const int mode = data[0] & 1;
    const std::uint8_t* package = data + 1;
    const std::size_t length = size - 1;
    for (const char* out : out_upfw_name) sim.remove(out);
    sim.write_file(kPackage, std::span(package, length));

    const int result = UPFW_analysis_img(kPackage, mode);
    if (length < UPFW_HEADER_SIZE) {
        upfw::fuzz::check(result != 0, "a file shorter than a header is refused");
        return 0;
    }
    // Replays the extraction: in slot order, each chosen image replaces its
    // file, and the first one past the end of the file stops it.
    std::map<std::string_view, std::span<const std::uint8_t>> expected;
    const char* failed = nullptr;
    for (std::size_t slot = 0; slot < UPFW_SLOT_COUNT && failed == nullptr; ++slot) {
        const std::uint8_t* entry = package + 80 * slot;
        const char* out = chosen_output(entry, slot, mode);
        if (out == nullptr) continue;
        const std::uint32_t offset = le32(entry), bytes = le32(entry + 4);
        if (std::uint64_t{offset} + bytes > length) {
            failed = out;
            expected.erase(out);
        } else {
            expected[out] = std::span(package + offset, bytes);
        }
    }
    upfw::fuzz::check((result == 0) == (failed == nullptr), "extraction fails iff an image lies past the end");
    if (failed) upfw::fuzz::check(!sim.exists(failed), "a failed image leaves no partial file");
    for (const auto& [out, bytes] : expected) {
        const auto written = sim.read_file(out);
        upfw::fuzz::check(written && std::equal(written->begin(), written->end(), bytes.begin(), bytes.end()),
                          "an extracted image holds the package's bytes");
    }
    return 0;
}
