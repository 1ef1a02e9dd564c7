// The result log "/mnt/nand/upfw.log": the outcome of the last package
// action, for whoever started the program (usually the device's own
// application, after the program has exited).
#pragma once

namespace upfw {

// Replaces the log with `code` on its first line and `message` (at most
// 255 bytes of it) after it; `message` also goes to standard error whole.
// The bytes of the message written, or -1 after saying why.
int write_result_log(int code, const char* message);

}  // namespace upfw
