#include "package/entry_report.h"

#include <cstdio>

#include "common/version.h"
#include "package/package_header.h"

namespace upfw {

void print_entry(const PackageEntry& e, SizeStyle size_style, bool details) {
    const std::string_view name = entry_name(e);
    std::printf("%.*s: \n", static_cast<int>(name.size()), name.data());
    if (details) {
        const int kib = static_cast<int>(e.size >> 10);
        std::printf("offset  = 0x%08X\n", e.offset);
        if (size_style == SizeStyle::Kib) {
            std::printf("size    = %d K\n", kib);
        } else {
            std::printf("size    = 0x%08X (%d K)\n", e.size, kib);
        }
        std::printf("addr    = 0x%08X\n", e.load_addr);
        std::printf("flag    = 0x%08X\n", e.flag);
        std::printf("date    = %u/%u/%u\n", date_year(e.date), date_month(e.date), date_day(e.date));
        std::printf("crc32   = 0x%08X\n", e.crc);
    }
    std::printf("version = %u.%u.%u.%u\n", version_platform(e.version), version_major(e.version),
                version_minor(e.version), version_patch(e.version));
}

}  // namespace upfw
