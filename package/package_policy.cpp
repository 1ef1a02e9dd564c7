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

}  // namespace upfw
