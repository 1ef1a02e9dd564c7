#include "cli/run_sequence.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/json_status.h"
#include "cli/mark_good.h"
#include "cli/options.h"
#include "cli/package_check.h"
#include "cli/progress_fd.h"
#include "cli/result_codes.h"
#include "cli/result_log.h"
#include "bootcfg/run_context.h"
#include "common/report.h"
#include "package/package_extract.h"
#include "package/package_listing.h"
#include "package/proven_package.h"
#include "package/package_admission.h"
#include "env/env_store.h"
#include "platform/platform.h"
#include "update/update_engine.h"
#include "update/stream_update.h"
#include "update/update_plan.h"

namespace upfw {
namespace {

// Every logged message is cut to what the log holds.
void log_result(int code, const char* format, const char* argument) {
    char message[256];
    std::snprintf(message, sizeof message, format, argument);
    (void)write_result_log(code, message);
}

}  // namespace

void update_main(int argc, char* argv[]) {
    // The device's application reads stdout and stderr through pipes, often
    // merged: line buffering keeps progress lines and errors in order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The device's facts (model, partition list, running bank) are the
    // run's: each read once, when a step first asks (none can change while
    // the updater runs).
    DeviceFacts device;
    RunContext run{process_env(), device};

    // A device with a damaged environment must still be updatable, so the
    // load's outcome does not stop the run (its lines were printed).
    const int env_status = run.env.init().refused() ? -1 : 0;

    RunRequest request;
    process_options(argc, argv, request, run.env);
    const RunFlags& flags = request.flags;
    const char* path = request.package_path;

    if (flags.json_status) {
        std::fputs(json_status_document(run, env_status).c_str(), stdout);
        run.env.release();
        std::exit(0);
    }
    if (flags.mark_good) std::exit(mark_good_command(run, env_status));
    if (request.progress_fd >= 0) report_progress_to(request.progress_fd);

    // "-": the package comes from standard input, read once. One action
    // then takes it: an update, a listing or a check.
    PackageInput input = request.from_stream() ? PackageInput{} : PackageInput::file(path);
    if (request.from_stream()) {
        input.path = path;
        input.stream_fd = 0;
        if (!flags.test && (flags.oem || flags.analysis || (flags.list && flags.update))) {
            std::fputs("update: a package from standard input is read once: take -u, -l or --test alone\n", stderr);
            run.env.release();
            std::exit(-1);
        }
    }
    input.signature_path = request.signature_path;
    input.stall_seconds = request.read_timeout;

    if (flags.test) {
        const int status = test_package(input, run, env_status);
        run.env.release();
        std::exit(status);
    }
    // The package is opened once for the whole run and read once, from its
    // first byte, before any action uses it (package/proven_package.h):
    // every action takes the header, the images' proofs and, with keys, the
    // signature's verdict from that pass.
    const bool uses_package = flags.oem || flags.analysis || flags.update;
    std::optional<ProvenPackage> proven;
    if (uses_package || flags.list) {
        // No progress lines here: on a terminal the run's first lines stay
        // the hints and the compatibility check's.
        // From a stream an update reads the images as it writes them; a
        // listing reads them all, for the signature's line.
        const bool images = request.from_stream() ? !flags.update : uses_package;
        proven.emplace(input, ProofRequest{.images = images, .signature = true, .progress = request.progress_fd >= 0});
    }
    // For a person at a terminal only: what is plainly wrong, named first.
    if (proven) hint_package_problem(*proven, env_status);
    // With keys provisioned, the signature is the first check of a package
    // that is extracted from or written; a signed package below the device's
    // rollback floor is refused there too. Then the compatibility policy,
    // unless the OEM action skips it. Taken once for every action.
    const bool checks_compatibility = !flags.oem && (flags.analysis || flags.update);
    const Admission admission = uses_package ? admit_package(*proven, run, checks_compatibility) : Admission{};
    // An update alone leaves the policy's note once its plan is accepted;
    // an extraction leaves it here, as always.
    const bool marker_now = flags.analysis;
    if (const int refused = carry_out_admission(admission, marker_now); refused != 0) {
        log_result(refused, "%s\n", result_message(refused));
        std::exit(refused);
    }

    if (flags.list) {
        say_out("List upfw %s infomation.\n", path);
        const int result = list_package(*proven);
        if (result != 0) {
            say_err("List upfw %s infomation failed!\n", path);
            std::exit(result);
        }
    }

    if (flags.oem || flags.analysis) {
        say_out("Analysis image %s \n", path);
        const int result = analysis_from_package(*proven, run.env, 0);
        if (result != 0) {
            log_result(result, "Analysis %s faild!\n", path);
            std::exit(result);
        }
    }

    if (flags.update) {
        // Decided whole before "Begin update" is printed, carried out after it.
        UpdatePlan plan = plan_update(*proven, admission, run);
        if (marker_now) plan.leave_marker = false;
        say_out("Begin update %s \n", path);
        const int result = proven->streamed() ? carry_out_streamed_plan(*proven, plan, run.env)
                                              : carry_out_plan(*proven, plan, run.env);
        // The update's outcome goes to the log, never to the exit status;
        // but a stream's signature or rollback floor, which only its end
        // can prove, refuses as a package file's does before its writes.
        log_result(result, "%s\n", result_message(result));
        if (proven->streamed() && (result == RESULT_SIGNATURE_INVALID || result == RESULT_ROLLBACK_REFUSED)) {
            run.env.release();
            std::exit(result);
        }
    }

    run.env.release();
    std::exit(0);
}

}  // namespace upfw
