#include "package/entry_report.h"

#include "common/report.h"
#include "common/version.h"
#include "package/package_header.h"

namespace upfw {

void print_entry(const PackageEntry& e, SizeStyle size_style, bool details) {
    const std::string_view name = entry_name(e);
    upfw::say_out("%.*s: \n", static_cast<int>(name.size()), name.data());
    if (details) {
        const int kib = static_cast<int>(e.size >> 10);
        upfw::say_out("offset  = 0x%08X\n", e.offset);
        if (size_style == SizeStyle::Kib) {
            upfw::say_out("size    = %d K\n", kib);
        } else {
            upfw::say_out("size    = 0x%08X (%d K)\n", e.size, kib);
        }
        upfw::say_out("addr    = 0x%08X\n", e.load_addr);
        upfw::say_out("flag    = 0x%08X\n", e.flag);
        upfw::say_out("date    = %u/%u/%u\n", date_year(e.date), date_month(e.date), date_day(e.date));
        upfw::say_out("crc32   = 0x%08X\n", e.crc);
    }
    upfw::say_out("version = %u.%u.%u.%u\n", version_platform(e.version), version_major(e.version),
                version_minor(e.version), version_patch(e.version));
}

}  // namespace upfw
