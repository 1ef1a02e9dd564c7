#include "update/image_record.h"

#include <string_view>

#include "bootcfg/partition_table.h"
#include "common/report.h"
#include "common/text_field.h"
#include "env/env_store.h"
#include "platform/platform.h"

namespace upfw {

int record_index(const char (&part_name)[sizeof(UpdateTarget::part_name)]) {
    const std::string_view name = field_text(part_name);
    for (int i = 0; i < UPFW_PART_COUNT; ++i) {
        if (name == partition_name(static_cast<std::size_t>(i))) return i;
    }
    return -1;
}

int record_written_image(const UpdateTarget& target, const RecordMessages& messages) {
    const int index = record_index(target.part_name);
    if (index < 0) {
        say_err("Not valid image, exit without update ptb!\n");
        return -1;
    }
    // The records as the loaded environment holds them. Reading cannot fail
    // (without a loaded environment the records are empty and the store
    // below fails), so this step never prints messages.table_unreadable.
    EnvStore& store = process_env();
    PartitionTable table{};
    read_partition_table(store, table);
    // Only this record changes; the others are stored by their own writes.
    const auto slot = static_cast<std::size_t>(index);
    PartitionRecord& record = table.records[slot];
    record.size = target.size;
    record.version = target.version;
    record.date = target.date;
    // A record the environment had no variable for takes its slot's name there.
    if (store_partition_record(store, slot, record) < 0) {
        say_err("%s", messages.record_not_stored);
        return -1;
    }
    sys::sync();
    return 0;
}

}  // namespace upfw
