// Output files in places other users can write to (/dev/shm, /mnt/nand).
//
// A file there may have been planted: a symbolic link to a file of ours, a
// hard link to one, a file another user owns and can still write to (or
// holds open), or one of ours that group or others may write to (and so
// may have opened). None of them may receive what we write. The output is
// therefore either a regular file this process's user owns with no other
// name and no write bit for group or others, which is reused and emptied,
// or a fresh one made with O_EXCL after whatever else stood under the name
// was removed. A symbolic link, a directory or another special file is
// refused as before.
#pragma once

#include <sys/types.h>

#include "platform/platform.h"

namespace upfw {

// Opens `path` for writing, empty, as described above; a new file gets
// `create_mode` (less the umask). Invalid with errno set when refused or
// failed; a file that could not be taken over from another user or from
// other links is also named in one line on stderr.
sys::Fd open_output_file(const char* path, mode_t create_mode);

// Removes the output opened as `fd` after a failed write: emptied through
// the descriptor, and unlinked only while `path` still names that very
// file. errno is kept.
void discard_output_file(int fd, const char* path);

}  // namespace upfw
