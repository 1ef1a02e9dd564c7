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

// The one line that may stand on standard error without a newline: a
// progress line on a terminal. draw_status_line writes "\r" and the text;
// say_out and say_err first wipe a line standing there ("\r\033[K"), so a
// message always starts on a clean line. The line's owner draws it again
// at its next redraw.
void draw_status_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void wipe_status_line();

}  // namespace upfw
