// Files that come from outside the program and are read (the package, the
// signature and key files, the result log in a folder others may write
// to): only regular files, opened so that nothing planted under the name
// can stall the caller.
//
// The file is opened O_NONBLOCK, so that a FIFO cannot keep open() waiting
// for a writer, and O_NOCTTY, so that a terminal never becomes ours; then
// fstat() on the descriptor decides, and anything but a regular file (a
// FIFO, a directory, a socket, a device such as /dev/zero that never ends)
// is refused before the first read. For a regular file O_NONBLOCK changes
// nothing. Readers bound what they read by the size fstat() gave.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/outcome.h"
#include "platform/platform.h"

namespace upfw {

// The flags such a file is opened with (callers may add O_NOFOLLOW).
inline constexpr int kOutsideFileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The rule applied to fstat()'s answer for `path`: 0 for a regular file;
// else EISDIR with `reason` "<path>: Is a directory" (the system's words),
// or EINVAL with "<path>: not a regular file (a FIFO)" (or a socket, a
// character device, a block device...), as an output file that is no
// regular file is refused.
int refuse_irregular(const struct ::stat& st, std::string_view path, std::string& reason);

// A file accepted by the rule: open, and its status as fstat() gave it.
struct RegularFile {
    sys::Fd fd;
    struct ::stat st {};
};

// Opens `path` with kOutsideFileFlags | `extra_flags` and applies the rule.
// A failure or refusal says why in one line ("<path>: <system error>" or
// the rule's line), with errno set.
Outcome<RegularFile> open_regular_file(std::string_view path, int extra_flags);

}  // namespace upfw
