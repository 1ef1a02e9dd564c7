// The package file: header decoding, the listing, CRC verification of every
// image and the compatibility check, on a file holding the input bytes.
// Invariant: a package that verifies has every named, non-empty image
// inside the file with its stored CRC.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "package/package_header.h"
#include "package/proven_package.h"
#include "upfw.h"

namespace {

constexpr const char* kPackage = "/dev/shm/fuzz.bin";

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// What verification must have seen: each slot named and non-empty lies
// wholly in the file and matches its CRC.
bool images_intact(const std::uint8_t* data, std::size_t size) {
    for (std::size_t slot = 0; slot < UPFW_SLOT_COUNT; ++slot) {
        const std::uint8_t* e = data + 80 * slot;
        const std::uint32_t offset = le32(e), length = le32(e + 4), crc = le32(e + 76);
        if (e[24] == 0 || offset == 0 || length == 0) continue;
        if (std::uint64_t{offset} + length > size) return false;
        if (crc32(0, data + offset, length) != crc) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upfw::fuzz::device();
    upfw::fuzz::load_env({{"bootargs", "mem=128M root=/dev/mtdblock5 rootfstype=squashfs"},
                          {"uboot", "name:uboot\tver:0x49010000\tsize:524288\tdate:0x07e80111 "},
                          {"fs1", "name:fs1\tver:0x49090013\tsize:2097152\tdate:0x07e80111 "}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    upfw::sim::SimDevice& sim = upfw::fuzz::device();
    sim.write_file(kPackage, std::span(data, size));

    const upfw::ProvenPackage package(kPackage, upfw::ProofRequest{.images = true, .signature = false, .progress = false});
    const bool got = package.has_header();
    upfw::fuzz::check(got == (size >= UPFW_HEADER_SIZE), "header read iff 2048 bytes are there");
    if (got) {
        upfw::RawHeader raw{};
        upfw::encode_package_header(package.header(), raw);
        upfw::fuzz::check(std::memcmp(raw.data(), data, raw.size()) == 0, "header encodes back to its bytes");
    }
    (void)UPFW_list_intfo(kPackage);
    if (UPFW_verify(kPackage, nullptr) == 0) {
        upfw::fuzz::check(size >= UPFW_HEADER_SIZE && images_intact(data, size), "verified package is intact");
    }
    (void)UPFW_version_check(kPackage);
    return 0;
}
