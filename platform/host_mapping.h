// A read-only mapping of a file of the machine the code runs on: what the
// Linux backend answers for map_readonly, and what the simulated device
// answers for the real file behind one of its descriptors.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/platform.h"

namespace upfw::sys {

// The first `length` bytes of `fd`, unmapped when the result is destroyed;
// null with errno when the file cannot be mapped.
std::unique_ptr<Mapping> map_host_file(int fd, std::size_t length);

}  // namespace upfw::sys
