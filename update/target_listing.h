// The lines that introduce each image an update writes ("Update %s
// partition:", its device, offset, size, address, flag, date and version).
#pragma once

#include "upfw_records.h"

namespace upfw {

class Transcript;

// Added to `lines`, or printed.
void target_lines(Transcript& lines, const UpdateTarget& target);
void print_target(const UpdateTarget& target);

}  // namespace upfw
