/*
 * Checks a minisign signature in two steps, so that the package is read only after everything else
 * about the signature holds. read_package_signature checks that keys are ready and libsodium is
 * initialised, then reads and parses the signature file. It refuses the legacy form, finds the
 * trusted key by its id, and verifies the trusted comment's own signature. The result is a
 * PendingSignature. verify_package_digest later checks the Ed25519 signature against the package's
 * BLAKE2b-512 digest. Each refusal is -1 with one line naming the file concerned.
 */
#include "package/signature.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace upfw {
namespace {

Verdict refusal(std::string reason) { return Verdict{-1, std::move(reason)}; }

}  // namespace

Outcome<PendingSignature> read_package_signature(const TrustedKeys& keys, std::string_view package_path,
                                                 std::string_view signature_file) {
    // An empty reason from the key store becomes "no keys provisioned".
    if (keys.state != KeyState::ready) return refusal(keys.reason.empty() ? "no keys provisioned" : keys.reason);
    if (!sodium_ready()) return refusal("cannot initialise libsodium");

    // With no path given, "fw.pkg" is checked against "fw.pkg.minisig".
    const std::string signature_path = signature_file.empty()
                                           ? std::string(package_path) + std::string(kSignatureSuffix)
                                           : std::string(signature_file);
    const Outcome<std::string> text = read_text_file(signature_path, kMaxSignatureFile);
    if (!text) return text.failure();
    Outcome<SignatureFile> signature = parse_signature_file(*text, signature_path);
    if (!signature) return signature.failure();
    // Only the prehashed form can be checked here, because verify_package_digest is given a
    // digest, not the package bytes.
    if (signature->algorithm == SignatureAlgorithm::legacy) {
        return refusal(signature_path +
                       ": legacy (non-prehashed) minisign signature not supported: re-sign with a current minisign");
    }
    const TrustedKey* key = keys.find(signature->key_id);
    if (!key) {
        return refusal(signature_path + ": signed with key ID " + key_id_text(signature->key_id) +
                       ", which is not a trusted key in " + keys.dir);
    }

    // The trusted comment first: it needs no package bytes.
    std::vector<std::uint8_t> global(signature->signature.begin(), signature->signature.end());
    // The global signature covers the signature bytes followed by the comment text, so a comment
    // taken from another signature fails.
    global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
    if (crypto_sign_verify_detached(signature->global_signature.data(), global.data(), global.size(),
                                    key->key.key.data()) != 0) {
        return refusal(signature_path + ": trusted comment signature does not match key " + key->file);
    }
    // The key and comment are copied, so the pending signature does not depend on `keys` staying
    // alive.
    PendingSignature pending;
    pending.signature = signature->signature;
    pending.key = key->key;
    pending.key_file = key->file;
    pending.trusted_comment = std::move(signature->trusted_comment);
    return pending;
}

Outcome<SignedPackage> verify_package_digest(const PendingSignature& pending, std::string_view package_path,
                                             const Blake2b512::Digest& digest) {
    // The signed message is the 64-byte digest itself.
    if (crypto_sign_verify_detached(pending.signature.data(), digest.data(), digest.size(), pending.key.key.data()) !=
        0) {
        return refusal(std::string(package_path) + ": signature does not match key " + pending.key_file +
                       " (package altered or signed with another key)");
    }
    return SignedPackage{digest, pending.trusted_comment, pending.key_file};
}

}  // namespace upfw
