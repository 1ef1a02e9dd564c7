// Small text files that come from outside the program (signature and key
// files): read whole, bounded, and only when they are regular files.
//
// The file is opened and accepted by the rule of common/regular_file.h:
// without blocking, regular files only, so a FIFO, directory, socket or
// device planted under the name never reaches read().
#pragma once

#include <cstddef>
#include <string>

#include "common/outcome.h"

namespace upfw {

// The whole text of the file `path`, read through the platform layer, at
// most `limit` bytes. A failure's reason is one line: "<path>: <system
// error>", "<path>: Is a directory", "<path>: not a regular file (a FIFO)"
// (or a socket, a character device, a block device) or "<path>: larger
// than N bytes".
Outcome<std::string> read_text_file(const std::string& path, std::size_t limit);

}  // namespace upfw
