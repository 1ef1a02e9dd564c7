// The names in a directory of the machine the code runs on, without "." and
// "..": what the Linux backend answers for a listing, and what the simulated
// device answers for the host directory behind one of its paths.
#pragma once

#include <string>
#include <vector>

namespace upfw::sys {

// 0, or -1 with errno (and no names) when the directory cannot be read.
int list_host_directory(const char* path, std::vector<std::string>& names);

}  // namespace upfw::sys
