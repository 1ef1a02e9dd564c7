// The listing: the header only, no CRC is checked, so a damaged package
// still lists. With keys provisioned one line follows: whether the
// signature verifies, and the package's rollback index.
#include "package/package_listing.h"

#include "common/report.h"
#include "package/entry_report.h"
#include "package/package_header.h"
#include "package/proven_package.h"
#include "upfw.h"

int upfw::list_package(const ProvenPackage& package) {
    if (package.report_header() != 0) return -1;
    say_out("Image info: \n");
    for (const PackageEntry& e : package.header().entries) {
        if (entry_name(e).empty()) continue;
        print_entry(e, SizeStyle::Kib, e.offset != 0 && e.size != 0);
    }
    if (package.signature_required()) {
        if (package.signature_verified()) {
            say_out("signature: verified with key %s, rollback index %u\n", package.signature().key_file.c_str(),
                    static_cast<unsigned>(package.signature().rollback_index));
        } else {
            say_out("signature: NOT verified: %s\n", package.signature_reason().c_str());
        }
    }
    return 0;
}

extern "C" int UPFW_list_intfo(const char* path) {
    // Without keys the header is all the listing reads.
    const upfw::ProvenPackage package(path, upfw::ProofRequest{.images = false, .signature = true});
    return upfw::list_package(package);
}
