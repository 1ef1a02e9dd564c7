#include "package/package_extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "common/blake2b.h"
#include "common/io.h"
#include "common/output_file.h"
#include "common/report.h"
#include "env/env_store.h"
#include "package/package_header.h"
#include "package/checked_image.h"
#include "package/package_policy.h"
#include "package/proven_package.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

constexpr std::size_t kCopyChunk = 1024;
constexpr mode_t kExecutableMode = 0755;
// Attempts at a fresh name for an executable before giving up.
constexpr int kFreshNameTries = 8;

// Copies the image through its checked source: only bytes of chunks that
// match the proof reach the output. 0; -1 after printing why; the proof's
// changed result when a chunk differs.
int copy_image(CheckedImage& image, int out, std::uint32_t size, const ImageProof& proof) {
    std::array<std::uint8_t, kCopyChunk> buffer{};
    std::uint32_t copied = 0;
    while (copied < size) {
        const std::size_t want = std::min<std::size_t>(buffer.size(), size - copied);
        const std::span<std::uint8_t> piece = std::span(buffer).first(want);
        // An image that ends before its size is as broken as an unreadable
        // one: it must not pass as a complete (executable) file.
        const ImageRead got = image.read(piece, copied);
        if (got.end == ImageReadEnd::Changed) return changed_image_result(proof);
        if (!got.complete()) {
            errno = got.error;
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

// A new file beside `out_path` that nothing else names: "<out_path>.<8 hex
// digits>", made with O_EXCL and O_NOFOLLOW, readable only by its owner.
sys::Fd fresh_file_beside(const char* out_path, std::string& name) {
    if (!sodium_ready()) {
        errno = ENOSYS;
        return sys::Fd();
    }
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(randombytes_random()));
        name = std::string(out_path) + suffix;
        sys::Fd fd(sys::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CREAT | O_EXCL, 0700));
        if (fd.valid() || errno != EEXIST) return fd;
    }
    return sys::Fd();
}

}  // namespace

int image_extract_data(int package, const char* out_path, std::uint32_t offset, std::uint32_t size,
                       OutputMode mode, const ImageProof& proof) {
    // Executable output is private to its owner until it is complete.
    sys::Fd out = open_output_file(out_path, mode == OutputMode::Executable ? 0700 : 0666);
    if (!out.valid()) {
        report_errno("open output imager");
        return -1;
    }
    // An executable goes in under a fresh name first; `out` (emptied, ours
    // alone) only holds its final name until the proven copy replaces it.
    std::string fresh_name;
    sys::Fd fresh;
    if (mode == OutputMode::Executable) {
        fresh = fresh_file_beside(out_path, fresh_name);
        if (!fresh.valid()) {
            report_errno("open output imager");
            discard_output_file(out.get(), out_path);
            return -1;
        }
    }
    const int copy_fd = fresh.valid() ? fresh.get() : out.get();
    const auto fail = [&](int result) {
        if (fresh.valid()) discard_output_file(fresh.get(), fresh_name.c_str());
        discard_output_file(out.get(), out_path);
        return result;
    };
    // An image the pass did not read whole is refused as changed (the
    // source says so): the file changed in between.
    CheckedImage image(package, offset, proof);
    if (const int copied = copy_image(image, copy_fd, size, proof); copied != 0) return fail(copied);
    if (mode != OutputMode::Executable) return 0;
    // On the descriptor, not by name: the name could be swapped for a link
    // between the copy and a later chmod.
    // A file left without the execute bit shows when it is run; the
    // extraction itself succeeded.
    (void)sys::fchmod(copy_fd, kExecutableMode);
    if (sys::rename(fresh_name.c_str(), out_path) != 0) {
        report_errno("write output imager");
        return fail(-1);
    }
    return 0;
}

}  // namespace upfw

extern "C" int UPFW_analysis_img(const char* path, int flag) {
    const upfw::ProvenPackage package(path, upfw::ProofRequest{.images = true, .signature = true});
    return upfw::analysis_from_package(package, upfw::process_env(), flag);
}

int upfw::analysis_from_package(const ProvenPackage& package, const EnvStore& env, int flag) {
    if (package.path() == nullptr) {
        say_err("Please input datafile\n");
        return -1;
    }
    say_out("==============name %s=\n", package.path());
    if (package.report_header() != 0) return -1;
    if (const int refused = package.check_signature(env); refused != 0) return refused;

    const PackageHeader& header = package.header();
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        const PackageEntry& e = header.entries[slot];
        if (e.offset == 0 || e.size == 0) continue;

        const char* out_path = nullptr;
        OutputMode mode = OutputMode::Data;
        if (flag == 0) {
            // The updater command is found by name, wherever it sits.
            if (entry_name(e) == img_name[kCmdSlot]) {
                out_path = out_upfw_name[kCmdSlot];
                mode = OutputMode::Executable;
            }
        } else if (slot <= kCmdSlot) {
            out_path = out_upfw_name[slot];
        }
        if (out_path == nullptr) continue;

        say_out("Create file: %s \n", out_path);
        // Every file written holds the bytes the proof pass read.
        const ImageProof proof = package.proof(slot);
        if (const int result = image_extract_data(package.fd(), out_path, e.offset, e.size, mode, proof);
            result != 0) {
            say_err("write %s faild\n", out_path);
            return result;
        }
    }
    return 0;
}
