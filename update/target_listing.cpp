/*
 * Formats the block that introduces each target: its name, device, offset and size in hex, the
 * size in K (size shifted right by 10, so 0x5000 gives 20), then load address, flag, date and
 * four-part version. target_lines adds these lines to a transcript, and print_target prints them
 * at once.
 */
#include "update/target_listing.h"

#include "common/transcript.h"
#include "common/version.h"

namespace upfw {

void target_lines(Transcript& lines, const UpdateTarget& t) {
    lines.out("Update %s partition:\n", t.part_name);
    lines.out("dev \t    = %s\n", t.dev_path);
    lines.out("offset   = 0x%08X\n", t.offset);
    lines.out("size\t    = 0x%08X (%d K)\n", t.size, static_cast<int>(t.size >> 10));
    lines.out("addr\t    = 0x%08X\n", t.load_addr);
    lines.out("flag\t    = 0x%08X\n", t.flag);
    lines.out("date\t    = %d/%d/%d\n", static_cast<int>(date_year(t.date)), static_cast<int>(date_month(t.date)),
              static_cast<int>(date_day(t.date)));
    lines.out("version = %d.%d.%d.%d\n", static_cast<int>(version_platform(t.version)),
              static_cast<int>(version_major(t.version)), static_cast<int>(version_minor(t.version)),
              static_cast<int>(version_patch(t.version)));
}

void print_target(const UpdateTarget& target) {
    Transcript lines;
    target_lines(lines, target);
    lines.print();
}

}  // namespace upfw
