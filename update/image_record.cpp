#include "update/image_record.h"

#include <string_view>

#include "bootcfg/partition_table.h"
#include "common/report.h"
#include "common/text_field.h"
#include "platform/platform.h"

namespace upfw {

int record_index(const char (&part_name)[sizeof(UpdateTarget::part_name)]) {
    const std::string_view name = field_text(part_name);
    for (int i = 0; i < UPFW_PART_COUNT; ++i) {
        if (name == g_part_str[i]) return i;
    }
    return -1;
}

int record_written_image(const UpdateTarget& target, const RecordMessages& messages) {
    const int index = record_index(target.part_name);
    if (index < 0) {
        say_err("Not valid image, exit without update ptb!\n");
        return -1;
    }
    PartitionTable table{};
    if (get_env_mtd_table(&table) < 0) {
        say_err("%s", messages.table_unreadable);
        return -1;
    }
    // Only this record changes; the others are stored by their own writes.
    PartitionRecord& record = table.records[index];
    record.size = target.size;
    record.version = target.version;
    record.date = target.date;
    // A record the environment had no variable for takes its slot's name.
    if (record.name[0] == '\0') copy_to_field(record.name, g_part_str[index]);
    if (set_env_partition(&record) < 0) {
        say_err("%s", messages.record_not_stored);
        return -1;
    }
    sys::sync();
    return 0;
}

}  // namespace upfw
