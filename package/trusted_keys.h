// The public keys a package signature may come from: every file in one
// directory whose name ends in ".pub" in any letter case (".pub" and "x.PUB"
// included), fixed at build time (UPFW_KEY_DIR, /etc/upfw/keys by
// default). There is no run-time way to skip the check: a device whose
// directory holds no key file is in the "none" state and its callers keep
// the unsigned behaviour; any key file that cannot be read or parsed makes
// the whole set "broken", and then every package is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package/minisign_format.h"

namespace upfw {

enum class KeyState {
    none,    // no key file: signatures are not checked
    ready,   // at least one key, every key file parsed
    broken,  // a key file or the directory is unusable: refuse every package
};

struct TrustedKey {
    PublicKey key;
    std::string file;  // the .pub it came from
};

struct TrustedKeys {
    KeyState state = KeyState::none;
    std::string dir;
    std::vector<TrustedKey> keys;  // by file name; empty unless ready
    // broken: why, naming the file or directory; none: "no keys provisioned
    // in <dir>"; ready: empty.
    std::string reason;

    // The key with this id, or null.
    const TrustedKey* find(const KeyId& id) const;
};

// The compiled-in key directory.
std::string_view default_key_dir();

// Loads every key file of `dir` through the platform layer, in name order.
// Each must be a regular file (a FIFO or device is refused, never waited
// on). A missing directory counts as no keys.
TrustedKeys load_trusted_keys(std::string_view dir = default_key_dir());

}  // namespace upfw
