#include "update/target_listing.h"

#include "common/report.h"
#include "common/version.h"

namespace upfw {

void print_target(const UpdateTarget& t) {
    say_out("Update %s partition:\n", t.part_name);
    say_out("dev \t    = %s\n", t.dev_path);
    say_out("offset   = 0x%08X\n", t.offset);
    say_out("size\t    = 0x%08X (%d K)\n", t.size, static_cast<int>(t.size >> 10));
    say_out("addr\t    = 0x%08X\n", t.load_addr);
    say_out("flag\t    = 0x%08X\n", t.flag);
    say_out("date\t    = %d/%d/%d\n", static_cast<int>(date_year(t.date)), static_cast<int>(date_month(t.date)),
            static_cast<int>(date_day(t.date)));
    say_out("version = %d.%d.%d.%d\n", static_cast<int>(version_platform(t.version)),
            static_cast<int>(version_major(t.version)), static_cast<int>(version_minor(t.version)),
            static_cast<int>(version_patch(t.version)));
}

}  // namespace upfw
