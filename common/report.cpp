#include "common/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace upfw {

void report_errno(const char* prefix) {
    const int err = errno;
    std::fprintf(stderr, "%s: %s\n", prefix, std::strerror(err));
    errno = err;
}

}  // namespace upfw
