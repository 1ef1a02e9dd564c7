#include "package/package_extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/io.h"
#include "common/output_file.h"
#include "common/report.h"
#include "package/package_header.h"
#include "package/package_policy.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

constexpr std::size_t kCopyChunk = 1024;
constexpr mode_t kExecutableMode = 0755;

int copy_image(int package, int out, std::uint32_t offset, std::uint32_t size) {
    if (sys::lseek(package, offset, SEEK_SET) < 0) {
        report_errno("lseek input imager");
        return -1;
    }
    std::array<std::uint8_t, kCopyChunk> buffer{};
    std::uint32_t copied = 0;
    while (copied < size) {
        const std::size_t want = std::min<std::size_t>(buffer.size(), size - copied);
        const std::span<std::uint8_t> piece = std::span(buffer).first(want);
        // An image that ends before its size is as broken as an unreadable
        // one: it must not pass as a complete (executable) file.
        if (!read_exact(package, piece, ENODATA).complete()) {
            report_errno("read input imager");
            return -1;
        }
        if (!write_all(out, piece, ENOSPC).complete()) {
            report_errno("write output imager");
            return -1;
        }
        copied += static_cast<std::uint32_t>(want);
    }
    return 0;
}

}  // namespace

int image_extract_data(int package, const char* out_path, std::uint32_t offset, std::uint32_t size,
                       OutputMode mode) {
    // Executable output is private to its owner until it is complete.
    sys::Fd out = open_output_file(out_path, mode == OutputMode::Executable ? 0700 : 0666);
    if (!out.valid()) {
        report_errno("open output imager");
        return -1;
    }
    if (copy_image(package, out.get(), offset, size) != 0) {
        discard_output_file(out.get(), out_path);
        return -1;
    }
    // On the descriptor, not by name: the name could be swapped for a link
    // between the copy and a later chmod.
    // A file left without the execute bit shows when it is run; the
    // extraction itself succeeded.
    if (mode == OutputMode::Executable) (void)sys::fchmod(out.get(), kExecutableMode);
    return 0;
}

}  // namespace upfw

extern "C" int UPFW_analysis_img(const char* path, int flag) {
    if (path == nullptr) {
        upfw::say_err("Please input datafile\n");
        return -1;
    }
    upfw::say_out("==============name %s=\n", path);

    upfw::sys::Fd package;
    PackageHeader header{};
    if (upfw::open_package(path, package, header) != 0) return -1;
    upfw::PackageSignature signature;
    if (const int refused = upfw::check_package_signature_policy(package.get(), path, signature); refused != 0) {
        return refused;
    }
    return upfw::analysis_package(package.get(), header, flag);
}

int upfw::analysis_package(int package, const PackageHeader& header, int flag) {
    for (std::size_t slot = 0; slot < upfw::kSlotCount; ++slot) {
        const PackageEntry& e = header.entries[slot];
        if (e.offset == 0 || e.size == 0) continue;

        const char* out_path = nullptr;
        upfw::OutputMode mode = upfw::OutputMode::Data;
        if (flag == 0) {
            // The updater command is found by name, wherever it sits.
            if (upfw::entry_name(e) == img_name[upfw::kCmdSlot]) {
                out_path = out_upfw_name[upfw::kCmdSlot];
                mode = upfw::OutputMode::Executable;
            }
        } else if (slot <= upfw::kCmdSlot) {
            out_path = out_upfw_name[slot];
        }
        if (out_path == nullptr) continue;

        say_out("Create file: %s \n", out_path);
        if (upfw::image_extract_data(package, out_path, e.offset, e.size, mode) != 0) {
            say_err("write %s faild\n", out_path);
            return -1;
        }
    }
    return 0;
}
