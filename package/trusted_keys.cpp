/*
 * Builds the trusted key set from one directory. Names are listed through the platform layer,
 * filtered by suffix and sorted, then each file is read and parsed in turn. The first failure
 * turns the whole set broken with a reason, as do two files that give one key ID to different
 * keys. A directory with no matching names leaves the set none; otherwise it becomes ready.
 */
#include "package/trusted_keys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

#ifndef UPFW_KEY_DIR
#error "UPFW_KEY_DIR (the directory of trusted package keys) must be defined by the build"
#endif

namespace upfw {
namespace {

constexpr std::string_view kKeySuffix = ".pub";

// A key file's name ends in ".pub" in any letter case; ".pub" alone is one
// too. A misnamed key must not go unnoticed: ignoring it would leave a
// device with no key, which accepts unsigned packages.
bool key_file_name(std::string_view name) {
    if (name.size() < kKeySuffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - kKeySuffix.size());
    // Only the name's letters are lowered, and the suffix is already lower case, so "KEY.Pub"
    // matches.
    return std::equal(tail.begin(), tail.end(), kKeySuffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

// Clears any keys already loaded, so find on a broken set returns null.
TrustedKeys broken(TrustedKeys& keys, std::string reason) {
    keys.state = KeyState::broken;
    keys.keys.clear();
    keys.reason = std::move(reason);
    return std::move(keys);
}

}  // namespace

const TrustedKey* TrustedKeys::find(const KeyId& id) const {
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.key.id == id; });
    return it == keys.end() ? nullptr : &*it;
}

std::string_view default_key_dir() { return UPFW_KEY_DIR; }

TrustedKeys load_trusted_keys(std::string_view dir) {
    TrustedKeys result;
    result.dir.assign(dir);
    std::string prefix = result.dir;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';

    std::vector<std::string> names;
    if (sys::list_directory(result.dir.c_str(), names) != 0) {
        // Only a missing directory counts as no keys. Any other listing error refuses every
        // package.
        if (errno != ENOENT) {
            return broken(result, result.dir + ": cannot list the key directory: " + std::strerror(errno));
        }
        names.clear();
    }
    std::erase_if(names, [](const std::string& n) { return !key_file_name(n); });
    // Sorting fixes the load order, so find returns the key from the earliest file name when two
    // files hold the same key.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        result.reason = "no keys provisioned in " + result.dir;
        return result;
    }

    for (const std::string& name : names) {
        TrustedKey trusted;
        trusted.file = prefix + name;
        const Outcome<std::string> text = read_text_file(trusted.file, kMaxPublicKeyFile);
        if (!text) return broken(result, "unusable key file " + text.reason());
        const Outcome<PublicKey> key = parse_public_key(*text, trusted.file);
        if (!key) return broken(result, "unusable key file " + key.reason());
        trusted.key = *key;
        // The same ID with identical key bytes is accepted, and both files are kept.
        if (const TrustedKey* same = result.find(trusted.key.id); same && same->key.key != trusted.key.key) {
            return broken(result, "unusable key file " + trusted.file + ": key ID " +
                                                 key_id_text(trusted.key.id) + " already used by " + same->file +
                                                 " for another key");
        }
        result.keys.push_back(std::move(trusted));
    }
    result.state = KeyState::ready;
    return result;
}

}  // namespace upfw
