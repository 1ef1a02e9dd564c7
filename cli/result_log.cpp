// The result log: the outcome of the last package action, for whoever started
// the program (usually the device's own application, after we have exited).
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/io.h"
#include "common/report.h"
#include "platform/platform.h"
#include "upfw.h"

namespace {
constexpr const char* kLogPath = "/mnt/nand/upfw.log";
}

extern "C" int UPFW_log(int code, const char* message) {
    if (message == nullptr) message = "";
    upfw::sys::Fd log(upfw::sys::open(kLogPath, O_RDWR | O_CREAT | O_TRUNC, 0666));
    if (!log.valid()) {
        upfw::report_errno("open /mnt/nand/upfw.log");
        return -1;
    }

    char line[256];
    std::snprintf(line, sizeof line, "%d\n", code);
    // Only a line of which nothing could be written counts as a failure.
    if (upfw::write_all(log.get(), std::string_view(line), ENOSPC).count <= 0) {
        upfw::report_errno("write /mnt/nand/upfw.log");
        return -1;
    }

    std::fputs(message, stderr);

    // The file keeps at most 255 bytes of the message; stderr got it whole.
    std::snprintf(line, sizeof line, "%s", message);
    const ssize_t written = upfw::write_all(log.get(), std::string_view(line), ENOSPC).count;
    if (written < 0) {
        upfw::report_errno("write upfw.log");
        return -1;
    }
    return static_cast<int>(written);
}
