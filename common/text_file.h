// Small text files that come from outside the program (signature and key
// files): read whole, bounded, and only when they are regular files.
//
// The file is opened and accepted by the rule of common/regular_file.h:
// without blocking, regular files only, so a FIFO, directory, socket or
// device planted under the name never reaches read().
#pragma once

#include <cstddef>
#include <string>

namespace upfw {

// Reads the whole file `path` through the platform layer, at most `limit`
// bytes. False with a one-line reason in `reason`: "<path>: <system error>",
// "<path>: Is a directory", "<path>: not a regular file (a FIFO)" (or a
// socket, a character device, a block device) or "<path>: larger than N
// bytes".
bool read_text_file(const std::string& path, std::size_t limit, std::string& text, std::string& reason);

}  // namespace upfw
