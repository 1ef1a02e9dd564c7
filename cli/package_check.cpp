#include "cli/package_check.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bootcfg/rollback_floor.h"
#include "cli/result_codes.h"
#include "common/report.h"
#include "common/transcript.h"
#include "common/text_field.h"
#include "env/env_devices.h"
#include "bootcfg/run_context.h"
#include "package/package_header.h"
#include "package/package_shape.h"
#include "package/proven_package.h"
#include "package/package_admission.h"
#include "platform/platform.h"
#include "update/update_plan.h"

namespace upfw {
namespace {

enum class Shape { Unreadable, NotPackage, Package };

// What the proof pass found at the path; `err` tells why it could not be read.
Shape package_shape(const ProvenPackage& package, int& err) {
    if (!package.opened()) {
        err = package.open_errno();
        return Shape::Unreadable;
    }
    if (package.file_size() < kHeaderSize) return Shape::NotPackage;
    if (!package.has_header()) {
        err = EIO;
        return Shape::Unreadable;
    }
    return looks_like_package(package.header(), package.file_size()) ? Shape::Package : Shape::NotPackage;
}

// Why an unreadable package is so: the open's problem (a system error, or
// what stood under the name when it was no regular file), else `err`.
std::string unreadable_reason(const ProvenPackage& package, int err) {
    return package.opened() ? std::string(std::strerror(err)) : package.open_problem();
}

const std::string kEnvDevice = kEnvDevicePath;

// Why the admission refuses, for a person.
std::string admission_reason(const Admission& admission, int env_status) {
    if (admission.refused_by == AdmissionStep::Signature) {
        return std::string(result_message(admission.verdict.code)) + ": " + admission.verdict.reason;
    }
    if (env_status != 0) {
        return "boot environment could not be loaded from " + kEnvDevice + " (" + admission.verdict.reason + ")";
    }
    return "not accepted by this device: " + admission.verdict.reason;
}

// The plan -u would carry out, built by the same functions and not carried
// out; empty when -u would accept, else why not.
std::string refusal_of(const ProvenPackage& package, RunContext& run, int env_status) {
    // Only whether the header reads; its lines are -u's.
    Transcript unused;
    if (package.header_problem(unused) != 0) return "package header could not be read";
    const UpdatePlan plan = plan_update(package, admit_package(package, run, /*compatibility=*/true), run);
    if (plan.refusal == PlanRefusal::NotAdmitted) return admission_reason(plan.admission, env_status);
    return plan.reason;
}

}  // namespace

int test_package(const PackageInput& input, RunContext& run, int env_status) {
    if (package_signature_required()) report_rollback_floor(run.env);
    const ProvenPackage package(input, ProofRequest{.images = true, .signature = true, .chunk_digests = false});
    const char* path = package.path();
    std::string reason = refusal_of(package, run, env_status);
    if (reason.empty()) return 0;
    // A file that is no package at all, or none that can be read, is
    // named as such, whichever check noticed first.
    int err = 0;
    if (const Shape shape = package_shape(package, err); shape == Shape::Unreadable) {
        reason = "cannot open package: " + unreadable_reason(package, err);
    } else if (shape == Shape::NotPackage) {
        reason = "not an upgrade package";
    }
    say_err("update: %s: %s\n", path, reason.c_str());
    return 1;
}

void hint_package_problem(const ProvenPackage& package, int env_status) {
    if (sys::isatty(2) != 1) return;
    const char* path = package.path();
    int err = 0;
    switch (package_shape(package, err)) {
    case Shape::Unreadable:
        say_err("update: cannot open package %s: %s\n", path, unreadable_reason(package, err).c_str());
        return;
    case Shape::NotPackage: say_err("update: not an upgrade package: %s\n", path); return;
    case Shape::Package: break;
    }
    if (env_status != 0) {
        say_err("update: boot environment could not be loaded from %s; the package checks below may fail for that\n",
                kEnvDevicePath);
    }
}

}  // namespace upfw
