#include "cli/run_sequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/options.h"
#include "cli/package_check.h"
#include "cli/result_codes.h"
#include "common/report.h"
#include "package/package_extract.h"
#include "package/package_header.h"
#include "package/package_policy.h"
#include "package/version_check.h"
#include "platform/platform.h"
#include "update/update_engine.h"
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
    // With keys provisioned, the package is opened once for the whole run
    // and its signature checked before anything else is done with it; every
    // action then reads through that descriptor.
    sys::Fd package;
    PackageSignature signature;
    const bool uses_package = flags.oem || flags.analysis || flags.update;
    if (uses_package && package_signature_required()) {
        package = sys::Fd(sys::open(path, O_RDONLY));
        if (const int refused = check_package_signature_policy(package.get(), path, signature); refused != 0) {
            log_result(refused, "%s\n", result_message(refused));
            std::exit(refused);
        }
    }
    // The header as the actions read it from the signed descriptor.
    const auto header_of = [&](PackageHeader& header) {
        return sys::lseek(package.get(), 0, SEEK_SET) == 0 ? read_package_header(package.get(), path, header) : -1;
    };

    if (!flags.oem && (flags.analysis || flags.update)) {
        const int compatible = package.valid() ? (sys::lseek(package.get(), 0, SEEK_SET) == 0 ? version_check_package(package.get(), false) : -1)
                                               : UPFW_version_check(path);
        if (compatible != 0) {
            log_result(RESULT_FIRMWARE_MISMATCH, "%s\n", "firmware mismatch!");
            std::exit(RESULT_FIRMWARE_MISMATCH);
        }
    }

    if (flags.list) {
        say_out("List upfw %s infomation.\n", path);
        const int result = UPFW_list_intfo(path);
        if (result != 0) {
            say_err("List upfw %s infomation failed!\n", path);
            std::exit(result);
        }
    }

    if (flags.oem || flags.analysis) {
        say_out("Analysis image %s \n", path);
        int result = 0;
        if (package.valid()) {
            say_out("==============name %s=\n", path);
            PackageHeader header{};
            result = header_of(header) == 0 ? analysis_package(package.get(), header, 0) : -1;
        } else {
            result = UPFW_analysis_img(path, 0);
        }
        if (result != 0) {
            log_result(result, "Analysis %s faild!\n", path);
            std::exit(result);
        }
    }

    if (flags.update) {
        say_out("Begin update %s \n", path);
        int result = RESULT_FAILED;
        if (package.valid()) {
            PackageHeader header{};
            if (header_of(header) == 0) {
                result = run_update_package(package.get(), path, header, signature);
            } else {
                say_err("image_get_header_info faild!\n");
            }
        } else {
            result = UPFW_run_update(path);
        }
        // The update's outcome goes to the log, never to the exit status.
        log_result(result, "%s\n", result_message(result));
    }

    (void)env_deinit();
    std::exit(0);
}

}  // namespace upfw
