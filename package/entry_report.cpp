/*
 * Writes one package entry into a Transcript: the name line, then the detail lines if asked for,
 * then the version line. print_entry builds such a transcript for a single entry and prints it.
 */
#include "package/entry_report.h"

#include "common/transcript.h"
#include "common/version.h"
#include "package/package_header.h"

namespace upfw {

void entry_lines(Transcript& lines, const PackageEntry& e, SizeStyle size_style, bool details) {
    const std::string_view name = entry_name(e);
    lines.out("%.*s: \n", static_cast<int>(name.size()), name.data());
    if (details) {
        // Sizes in K are truncated: 0x1800 (6144 bytes) shows as 6 K, and 0x1FFF as 7 K.
        const int kib = static_cast<int>(e.size >> 10);
        lines.out("offset  = 0x%08X\n", e.offset);
        if (size_style == SizeStyle::Kib) {
            lines.out("size    = %d K\n", kib);
        } else {
            lines.out("size    = 0x%08X (%d K)\n", e.size, kib);
        }
        lines.out("addr    = 0x%08X\n", e.load_addr);
        lines.out("flag    = 0x%08X\n", e.flag);
        lines.out("date    = %u/%u/%u\n", date_year(e.date), date_month(e.date), date_day(e.date));
        lines.out("crc32   = 0x%08X\n", e.crc);
    }
    lines.out("version = %u.%u.%u.%u\n", version_platform(e.version), version_major(e.version),
              version_minor(e.version), version_patch(e.version));
}

void print_entry(const PackageEntry& entry, SizeStyle size_style, bool details) {
    // Each call builds its own Transcript and prints it at once.
    Transcript lines;
    entry_lines(lines, entry, size_style, details);
    lines.print();
}

}  // namespace upfw
