#include "package/signature.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace upfw {
namespace {

SignatureCheck refuse(SignatureCheck check, std::string reason) {
    check.ok = false;
    check.reason = std::move(reason);
    return check;
}

}  // namespace

SignatureCheck prepare_package_signature(const TrustedKeys& keys, std::string_view package_path,
                                         PendingSignature& pending, std::string_view signature_file) {
    SignatureCheck check;
    if (keys.state != KeyState::ready) {
        return refuse(std::move(check), keys.reason.empty() ? "no keys provisioned" : keys.reason);
    }
    if (!sodium_ready()) return refuse(std::move(check), "cannot initialise libsodium");

    const std::string signature_path = signature_file.empty()
                                           ? std::string(package_path) + std::string(kSignatureSuffix)
                                           : std::string(signature_file);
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
    pending.signature = signature.signature;
    pending.key = key->key;
    pending.key_file = key->file;
    pending.trusted_comment = std::move(signature.trusted_comment);
    check.ok = true;
    return check;
}

SignatureCheck finish_package_signature(const PendingSignature& pending, std::string_view package_path,
                                        const Blake2b512::Digest& digest) {
    SignatureCheck check;
    check.digest = digest;
    if (crypto_sign_verify_detached(pending.signature.data(), digest.data(), digest.size(), pending.key.key.data()) !=
        0) {
        return refuse(std::move(check), std::string(package_path) + ": signature does not match key " +
                                            pending.key_file + " (package altered or signed with another key)");
    }
    check.ok = true;
    check.trusted_comment = pending.trusted_comment;
    check.key_file = pending.key_file;
    return check;
}

}  // namespace upfw
