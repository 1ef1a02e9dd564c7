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
bool package_signature_required() { return load_trusted_keys().state != KeyState::none; }

bool verified_slot(const PackageEntry& entry) {
    return !entry_name(entry).empty() && entry.offset != 0 && entry.size != 0;
}

}  // namespace upfw
