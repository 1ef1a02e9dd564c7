#include "package/signature.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace upfw {
namespace {

constexpr std::size_t kHashChunk = 64 * 1024;

SignatureCheck refuse(SignatureCheck check, std::string reason) {
    check.ok = false;
    check.reason = std::move(reason);
    return check;
}

}  // namespace

bool hash_descriptor(int fd, Blake2b512::Digest& digest) {
    int err = 0;
    {
        Blake2b512 hash;
        std::vector<std::uint8_t> chunk(kHashChunk);
        std::int64_t offset = 0;
        for (;;) {
            const ssize_t got = sys::pread(fd, chunk.data(), chunk.size(), offset);
            if (got < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            if (got == 0) {
                digest = hash.finish();
                break;
            }
            hash.update(std::span(chunk).first(static_cast<std::size_t>(got)));
            offset += got;
        }
    }
    // errno as the failed read left it, whatever the clean-up did.
    if (err != 0) errno = err;
    return err == 0;
}

SignatureCheck verify_package_signature(const TrustedKeys& keys, int package_fd, std::string_view package_path) {
    SignatureCheck check;
    if (keys.state != KeyState::ready) {
        return refuse(std::move(check), keys.reason.empty() ? "no keys provisioned" : keys.reason);
    }
    if (!sodium_ready()) return refuse(std::move(check), "cannot initialise libsodium");

    const std::string package(package_path);
    const std::string signature_path = package + std::string(kSignatureSuffix);
    std::string text;
    std::string reason;
    SignatureFile signature;
    if (!read_text_file(signature_path, kMaxSignatureFile, text, reason) ||
        !parse_signature_file(text, signature_path, signature, reason)) {
        return refuse(std::move(check), std::move(reason));
    }
    if (signature.algorithm == SignatureAlgorithm::legacy) {
        return refuse(std::move(check), signature_path +
                                            ": legacy (non-prehashed) minisign signature not supported: "
                                            "re-sign with a current minisign");
    }
    const TrustedKey* key = keys.find(signature.key_id);
    if (!key) {
        return refuse(std::move(check), signature_path + ": signed with key ID " + key_id_text(signature.key_id) +
                                            ", which is not a trusted key in " + keys.dir);
    }

    // The trusted comment first: it needs no package bytes.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key->key.key.data()) != 0) {
        return refuse(std::move(check), signature_path + ": trusted comment signature does not match key " +
                                            key->file);
    }

    if (!hash_descriptor(package_fd, check.digest)) {
        return refuse(std::move(check), package + ": " + std::strerror(errno));
    }
    if (crypto_sign_verify_detached(signature.signature.data(), check.digest.data(), check.digest.size(),
                                    key->key.key.data()) != 0) {
        return refuse(std::move(check), package + ": signature does not match key " + key->file +
                                            " (package altered or signed with another key)");
    }
    check.ok = true;
    check.trusted_comment = std::move(signature.trusted_comment);
    check.key_file = key->file;
    return check;
}

}  // namespace upfw
