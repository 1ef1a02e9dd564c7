#include "cli/run_sequence.h"

#include <cstdio>
#include <cstdlib>

#include "cli/options.h"
#include "cli/package_check.h"
#include "cli/result_codes.h"
#include "upfw.h"

namespace upfw {
namespace {

// Every logged message is cut to what the log holds.
void log_result(int code, const char* format, const char* argument) {
    char message[256];
    std::snprintf(message, sizeof message, format, argument);
    (void)UPFW_log(code, message);
}

}  // namespace

void update_main(int argc, char* argv[]) {
    // The device's application reads stdout and stderr through pipes, often
    // merged: line buffering keeps progress lines and errors in order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // A device with a damaged environment must still be updatable, so the
    // load's outcome does not stop the run.
    const int env_status = env_init();

    RunRequest request;
    process_options(argc, argv, request);
    const RunFlags& flags = request.flags;
    const char* path = request.package_path;

    if (flags.test) {
        const int status = test_package(path, env_status);
        (void)env_deinit();
        std::exit(status);
    }
    // For a person at a terminal only: what is plainly wrong, named first.
    if (flags.update || flags.analysis || flags.oem || flags.list) hint_package_problem(path, env_status);

    if (!flags.oem && (flags.analysis || flags.update)) {
        if (UPFW_version_check(path) != 0) {
            log_result(RESULT_FIRMWARE_MISMATCH, "%s\n", "firmware mismatch!");
            std::exit(RESULT_FIRMWARE_MISMATCH);
        }
    }

    if (flags.list) {
        std::printf("List upfw %s infomation.\n", path);
        const int result = UPFW_list_intfo(path);
        if (result != 0) {
            std::fprintf(stderr, "List upfw %s infomation failed!\n", path);
            std::exit(result);
        }
    }

    if (flags.oem || flags.analysis) {
        std::printf("Analysis image %s \n", path);
        const int result = UPFW_analysis_img(path, 0);
        if (result != 0) {
            log_result(result, "Analysis %s faild!\n", path);
            std::exit(result);
        }
    }

    if (flags.update) {
        std::printf("Begin update %s \n", path);
        const int result = UPFW_run_update(path);
        // The update's outcome goes to the log, never to the exit status.
        log_result(result, "%s\n", result_message(result));
    }

    (void)env_deinit();
    std::exit(0);
}

}  // namespace upfw
