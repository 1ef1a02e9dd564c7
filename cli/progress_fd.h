// `update --progress-fd N`: the library's progress events as JSON lines on
// descriptor N, for the application that started the program, e.g.
//   {"phase":"write","image":"fs2","done":65536,"total":4194304}
// Nothing else changes: standard output, standard error and the result log
// are the same byte for byte with or without it.
#pragma once

#include <string>

namespace upfw {

// One event as its line (with the line end).
std::string progress_line(int phase, const char* image, unsigned long long done, unsigned long long total);

// Parses N: a decimal descriptor above 2 that is open. Empty text when it
// is usable, else why not (for the option error).
std::string check_progress_fd(const char* text, int& fd);

// Installs the progress handler that writes to `fd`. A reader that went
// away or a failed write ends the reports, never the update; a reader that
// does not keep up loses events but never holds up the update (the last
// event of each phase is sent once it fits, or dropped at the end).
void report_progress_to(int fd);

}  // namespace upfw
