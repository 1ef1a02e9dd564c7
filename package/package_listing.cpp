// The listing behind the command line's list option: the header only, no
// image data is read and no CRC is checked, so a damaged package still lists.
// With keys provisioned one line follows: whether the signature verifies,
// and the package's rollback index.
#include "common/report.h"
#include "package/entry_report.h"
#include "package/package_header.h"
#include "package/rollback_index.h"
#include "package/signature.h"
#include "package/trusted_keys.h"
#include "upfw.h"

extern "C" int UPFW_list_intfo(const char* path) {
    if (path == nullptr) {
        upfw::say_err("Please input datafile\n");
        return -1;
    }
    upfw::sys::Fd package;
    PackageHeader header{};
    if (upfw::open_package(path, package, header) != 0) return -1;

    upfw::say_out("Image info: \n");
    for (const PackageEntry& e : header.entries) {
        if (upfw::entry_name(e).empty()) continue;
        upfw::print_entry(e, upfw::SizeStyle::Kib, e.offset != 0 && e.size != 0);
    }
    // With keys provisioned, whether this package would be accepted.
    const upfw::TrustedKeys keys = upfw::load_trusted_keys();
    if (keys.state != upfw::KeyState::none) {
        upfw::SignatureCheck check = upfw::verify_package_signature(keys, package.get(), path);
        std::uint32_t index = 0;
        if (check.ok) {
            check.ok = upfw::parse_rollback_index(check.trusted_comment, std::string(path) + std::string(upfw::kSignatureSuffix), index,
                                                  check.reason);
        }
        if (check.ok) {
            upfw::say_out("signature: verified with key %s, rollback index %u\n", check.key_file.c_str(),
                          static_cast<unsigned>(index));
        } else {
            upfw::say_out("signature: NOT verified: %s\n", check.reason.c_str());
        }
    }
    return 0;
}
