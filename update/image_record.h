// The last step of both partition writers: once an image is on flash and
// read back intact, its partition record takes the image's size, version
// and date.
#pragma once

#include "upfw_records.h"

namespace upfw {

// The two writers word their failures differently.
struct RecordMessages {
    const char* table_unreadable;
    const char* record_not_stored;
};

// Index of `part_name` among the ten partitions that have records, or -1.
int record_index(const char (&part_name)[sizeof(UpdateTarget::part_name)]);

// Stores the record of `target.part_name`; then syncs. 0, or -1 after
// printing why (a name outside the ten partitions is refused before the
// environment is touched).
int record_written_image(const UpdateTarget& target, const RecordMessages& messages);

}  // namespace upfw
