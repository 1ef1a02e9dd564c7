// The listing behind the command line's list option: the header only, no
// image data is read and no CRC is checked, so a damaged package still lists.
#include "common/report.h"
#include "package/entry_report.h"
#include "package/package_header.h"
#include "upfw.h"

extern "C" int UPFW_list_intfo(const char* path) {
    if (path == nullptr) {
        upfw::say_err("Please input datafile\n");
        return -1;
    }
    PackageHeader header{};
    if (upfw::image_get_header_info(path, &header) != 0) return -1;

    upfw::say_out("Image info: \n");
    for (const PackageEntry& e : header.entries) {
        if (upfw::entry_name(e).empty()) continue;
        upfw::print_entry(e, upfw::SizeStyle::Kib, e.offset != 0 && e.size != 0);
    }
    return 0;
}
