// How env/ reports a failure upward. A load or save prints each failure on
// standard error where it happens: its lines interleave with the flash
// operations and with the lines of the copy read or written next, in the
// order the device's application expects. The same line, without its
// newline, is then handed up as the Verdict's reason, so that callers act on
// a value and never on what was printed.
#pragma once

#include "common/verdict.h"

namespace upfw {

// Prints the formatted line (which ends in "\n") on standard error and
// returns it as a failure (code -1, the line without the newline).
Verdict env_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for "<format with %s path and %s error text>", from errno.
Verdict env_device_failure(const char* format, const char* path);

// The same as report_errno: "<prefix>: <error text>".
Verdict env_errno_failure(const char* prefix);

}  // namespace upfw
