// How the library's messages reach people: reports and notices for standard
// output, failures for standard error. Every message goes through say_out or
// say_err (or report_errno), which write to the process's stdout/stderr
// exactly as printf/fprintf would, unless a program using the library routed
// them elsewhere with UPFW_set_message_handler (upfw.h).
#pragma once

#include <cstdarg>

namespace upfw {

// printf to standard output, or to the installed message handler.
void say_out(const char* format, ...) __attribute__((format(printf, 1, 2)));

// fprintf to standard error, or to the installed message handler.
void say_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system error printer: prefix, ": ", strerror(errno), newline, on
// standard error (or the handler). errno is left as it was.
void report_errno(const char* prefix);

}  // namespace upfw
