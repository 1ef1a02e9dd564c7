#include "package/package_policy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/report.h"
#include "package/rollback_index.h"
#include "package/signature.h"
#include "package/trusted_keys.h"
#include "platform/platform.h"

namespace upfw {
namespace {

constexpr std::size_t kBindChunk = 64 * 1024;

int refuse(const std::string& reason) {
    say_err("%s\n", reason.c_str());
    return RESULT_SIGNATURE_INVALID;
}

}  // namespace

bool package_signature_required() { return load_trusted_keys().state != KeyState::none; }

bool verified_slot(const PackageEntry& entry) {
    return !entry_name(entry).empty() && entry.offset != 0 && entry.size != 0;
}

int check_package_signature_policy(int package_fd, const char* path, PackageSignature& signature) {
    signature = PackageSignature{};
    const TrustedKeys keys = load_trusted_keys();
    if (keys.state == KeyState::none) return 0;
    signature.required = true;
    const std::string name = path != nullptr ? path : "(no package)";
    if (package_fd < 0) return refuse(name + ": " + std::strerror(errno));
    SignatureCheck check = verify_package_signature(keys, package_fd, name);
    if (!check.ok) return refuse(check.reason);
    signature.digest = check.digest;
    signature.key_file = std::move(check.key_file);
    return check_rollback_index(check.trusted_comment, name, signature);
}

int bind_images_to_signature(int package_fd, const char* path, const PackageHeader& header,
                             const PackageSignature& signature, PackageProofs& proofs) {
    if (!signature.required) return 0;
    const std::string name = path != nullptr ? path : "(no package)";
    Blake2b512 whole;
    std::array<std::unique_ptr<Blake2b512>, kSlotCount> images;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (verified_slot(header.entries[slot])) images[slot] = std::make_unique<Blake2b512>();
    }
    std::vector<std::uint8_t> chunk(kBindChunk);
    std::uint64_t offset = 0;
    for (;;) {
        const ssize_t got = sys::pread(package_fd, chunk.data(), chunk.size(), static_cast<std::int64_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return refuse(name + ": " + std::strerror(errno));
        }
        if (got == 0) break;
        const auto n = static_cast<std::uint64_t>(got);
        const std::span<const std::uint8_t> bytes = std::span(chunk).first(static_cast<std::size_t>(n));
        whole.update(bytes);
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            if (!images[slot]) continue;
            const PackageEntry& e = header.entries[slot];
            const std::uint64_t begin = std::max<std::uint64_t>(offset, e.offset);
            const std::uint64_t end = std::min<std::uint64_t>(offset + n, std::uint64_t{e.offset} + e.size);
            // Both bounds lie inside this chunk, so they fit its size type.
            if (begin < end) {
                images[slot]->update(
                    bytes.subspan(static_cast<std::size_t>(begin - offset), static_cast<std::size_t>(end - begin)));
            }
        }
        offset += n;
    }
    if (whole.finish() != signature.digest) {
        return refuse(name + ": package changed after its signature was checked");
    }
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!images[slot]) continue;
        proofs[slot].has_digest = true;
        proofs[slot].digest = images[slot]->finish();
    }
    return 0;
}

}  // namespace upfw
