// The library's update on a stream, as a test drives it: the package's
// bytes sent through a socket by a thread of their own while the update
// reads the other end (a run's context of its own, on the process's store).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upfw::test {

// update_from_stream's result code, or -100 when no socket could be made.
// A cut or a refusal that stops the update's reads leaves the sender facing
// a closed socket; it then stops.
int update_from_bytes(const std::vector<std::uint8_t>& bytes, const std::string& signature_path);

}  // namespace upfw::test
