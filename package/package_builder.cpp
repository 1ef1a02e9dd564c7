/*
 * Builds an upgrade package. For each slot with a path, build_package pads the input in place,
 * sizes it, places it in a PackageLayout and records its CRC-32. It then stamps the layout with
 * local time, writes the encoded header, and appends each image in the same slot order. The file
 * helpers report errno and return 0 or -1. image_get_size returns -1 without a message.
 * UPFW_creat_img supplies the build tree's fixed paths.
 */
#include "package/package_builder.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

#include "common/io.h"
#include "common/report.h"
#include "common/text_field.h"
#include "package/package_header.h"
#include "package/package_layout.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

constexpr std::size_t kCrcChunk = 1024;

}  // namespace

int image_pad_data(const char* path) {
    sys::Fd file(sys::open(path, O_RDWR));
    if (!file.valid()) {
        report_errno(path);
        return -1;
    }
    struct ::stat st {};
    if (sys::fstat(file.get(), &st) != 0) {
        report_errno("fstat pc_file_name");
        return -1;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // For example, with a 2048-byte alignment, a 5000-byte file has a tail of 904 and gets 1144
    // fill bytes.
    const std::uint64_t tail = size % kImageAlign;
    if (tail == 0) return 0;

    std::array<std::uint8_t, kImageAlign> fill;
    fill.fill(kImageFill);
    const auto missing = static_cast<std::size_t>(kImageAlign - tail);
    // Written at the old end, so the file grows to exactly the next multiple.
    if (!pwrite_all(file.get(), std::span(fill).first(missing), static_cast<std::int64_t>(size), ENOSPC).complete()) {
        report_errno("write pc_file_name");
        return -1;
    }
    return 0;
}

std::int64_t image_get_size(const char* path) {
    struct ::stat st {};
    // Fails silently; build_package then returns -1 with no message of its own.
    if (sys::stat(path, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int image_calc_crc(const char* path, std::uint32_t& crc) {
    sys::Fd file(sys::open(path, O_RDONLY));
    if (!file.valid()) {
        report_errno("open");
        return -1;
    }
    std::array<std::uint8_t, kCrcChunk> buffer{};
    for (;;) {
        const ssize_t got = sys::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            report_errno("read datafile failed");
            return -1;
        }
        if (got == 0) return 0;
        // The CRC carries over from chunk to chunk, starting from whatever value the caller passed
        // in.
        crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<std::uint32_t>(got)));
    }
}

int image_copy_data(int out, const char* path) {
    sys::Fd file(sys::open(path, O_RDONLY));
    if (!file.valid()) {
        report_errno("open datafile");
        return -1;
    }
    struct ::stat st {};
    if (sys::fstat(file.get(), &st) != 0) {
        report_errno("fstat datafile");
        return -1;
    }
    const auto length = static_cast<std::uint64_t>(st.st_size);
    std::unique_ptr<sys::Mapping> map;
    // A file larger than size_t can hold cannot be mapped; setting EFBIG makes the report below
    // say why.
    if (length <= std::numeric_limits<std::size_t>::max()) {
        map = sys::map_readonly(file.get(), static_cast<std::size_t>(length));
    } else {
        errno = EFBIG;
    }
    if (!map) {
        report_errno("mmap datafile");
        return -1;
    }
    if (!write_all(out, {map->data(), map->size()}, ENOSPC).complete()) {
        // Unmapping may change errno, so it is saved across the reset for the report.
        const int err = errno;
        map.reset();
        errno = err;
        report_errno("write output imager");
        return -1;
    }
    return 0;
}

int build_package(std::span<const std::string_view, UPFW_SLOT_COUNT> inputs, const char* output_path) {
    // The platform calls want terminated paths.
    std::array<std::string, kSlotCount> paths;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) paths[slot] = std::string(inputs[slot]);

    PackageLayout layout;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (paths[slot].empty()) continue;
        const char* path = paths[slot].c_str();

        // Padding comes first, so the size placed and the CRC both cover the fill bytes.
        if (image_pad_data(path) != 0) return -1;
        const std::int64_t size = image_get_size(path);
        if (size < 0) return -1;
        // Offsets and sizes are 32-bit in the format; a package that does
        // not fit would silently point its entries at the wrong bytes.
        PackageEntry* e = layout.place(slot, static_cast<std::uint64_t>(size), default_slot_settings(slot));
        if (!e) {
            upfw::say_err("%s: package larger than 4 GiB\n", path);
            return -1;
        }
        // Each image's CRC starts from 0.
        std::uint32_t crc = 0;
        if (image_calc_crc(path, crc) != 0) return -1;
        e->crc = crc;
    }
    // Stamped after every entry is placed, just before the layout is encoded.
    layout.stamp(sys::localtime(sys::now()));

    sys::Fd out(sys::open(output_path, O_RDWR | O_CREAT | O_TRUNC, 0666));
    if (!out.valid()) {
        report_errno((std::string("open output imager ") + output_path).c_str());
        return -1;
    }
    const RawHeader raw = layout.encode();
    // The images follow the header in the same slot order, with the same empty slots skipped, as
    // when they were placed.
    if (!write_all(out.get(), raw, ENOSPC).complete()) {
        report_errno("write output imager");
        return -1;
    }

    upfw::say_out("Copy data to image!!!\n");
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (paths[slot].empty()) continue;
        if (image_copy_data(out.get(), paths[slot].c_str()) != 0) {
            upfw::say_err("   Copy %s: %s failed!\n", img_name[slot], paths[slot].c_str());
            upfw::say_err("image_copy_data faild.\n");
            return -1;
        }
        // Each image on storage before the next: a build host that loses
        // power leaves a package whose images so far are complete. Durability
        // only: the bytes are written, so a failure does not stop the build.
        (void)sys::fsync(out.get());
    }

    // A write error can surface only at close, so the result of close is checked.
    if (out.close() != 0) {
        upfw::say_err("close output imager\n");
        return -1;
    }
    return 0;
}

}  // namespace upfw

extern "C" int UPFW_creat_img(void) {
    std::array<std::string_view, UPFW_SLOT_COUNT> inputs;
    // Takes one fixed input path per slot from img_file.
    for (std::size_t slot = 0; slot < inputs.size(); ++slot) inputs[slot] = img_file[slot];
    return upfw::build_package(inputs, upfw::kPackageOutput);
}
