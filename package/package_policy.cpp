/*
 * Decides whether a signature is required: it is when the trusted key state is anything but none.
 * Also picks the slots the update treats as images and orders them by offset, for a reader that
 * sees the package only once.
 */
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

std::vector<std::size_t> slots_in_stream_order(const PackageHeader& header) {
    std::vector<std::size_t> order;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (verified_slot(header.entries[slot])) order.push_back(slot);
    }
    // stable_sort keeps ascending slot order among entries that share an offset.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return header.entries[a].offset < header.entries[b].offset;
    });
    return order;
}

}  // namespace upfw
