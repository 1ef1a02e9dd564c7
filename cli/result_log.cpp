// The result log: the outcome of the last package action, for whoever started
// the program (usually the device's own application, after we have exited).
#include "cli/result_log.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/io.h"
#include "common/output_file.h"
#include "common/report.h"
#include "platform/platform.h"
#include "upfw.h"

namespace {
constexpr const char* kLogPath = "/mnt/nand/upfw.log";
}

int upfw::write_result_log(int code, const char* message) {
    if (message == nullptr) message = "";
    // Never through a link planted there, nor into another user's file.
    upfw::sys::Fd log = upfw::open_output_file(kLogPath, 0666);
    if (!log.valid()) {
        upfw::report_errno("open /mnt/nand/upfw.log");
        return -1;
    }

    char line[256];
    std::snprintf(line, sizeof line, "%d\n", code);
    // A line written only in part is a failed one: the reader would take it
    // for another code.
    if (!upfw::write_all(log.get(), std::string_view(line), ENOSPC).complete()) {
        upfw::report_errno("write /mnt/nand/upfw.log");
        return -1;
    }

    upfw::say_err("%s", message);

    // The file keeps at most 255 bytes of the message; stderr got it whole.
    std::snprintf(line, sizeof line, "%s", message);
    const auto written = upfw::write_all(log.get(), std::string_view(line), ENOSPC);
    if (!written.complete()) {
        upfw::report_errno("write upfw.log");
        return -1;
    }
    return static_cast<int>(written.count);
}

extern "C" int UPFW_log(int code, const char* message) { return upfw::write_result_log(code, message); }
