// How failures are reported: a fixed message, or a failed system call as
// "<prefix>: <system error text>\n" on standard error.
#pragma once

namespace upfw {

// The system error printer: prefix, ": ", strerror(errno), newline.
void report_errno(const char* prefix);

}  // namespace upfw
