// Captures what a block of code writes to the standard streams, at the
// descriptor level: stdio, iostreams and direct writes to 1 and 2 (such as
// a simulated shell command's output) all land in order.
#pragma once

#include <functional>
#include <string>

namespace upfw::test {

struct Output {
    std::string out;
    std::string err;
};

// Runs `body` with descriptors 1 and 2 redirected to temporary files;
// flushes stdio before and after. Exceptions propagate after the streams
// are restored.
Output capture(const std::function<void()>& body);

}  // namespace upfw::test
