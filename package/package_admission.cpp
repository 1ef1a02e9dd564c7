/*
 * Decides once whether a package is taken. admit_package runs the signature check and, when asked,
 * the compatibility policy, collecting their lines without printing them. carry_out_admission
 * later prints those lines and acts on the result it is given.
 */
#include "package/package_admission.h"

#include <string>

#include "bootcfg/run_context.h"
#include "package/proven_package.h"
#include "package/version_check.h"
#include "upfw_records.h"

namespace upfw {

Admission admit_package(const ProvenPackage& package, RunContext& run, bool compatibility) {
    Admission admission;
    admission.verdict = package.signature_verdict(run.env);
    if (admission.verdict.refused()) {
        admission.lines.err("%s\n", admission.verdict.reason.c_str());
        admission.refused_by = AdmissionStep::Signature;
        return admission;
    }
    if (!compatibility) return admission;
    const Compatibility policy = judge_compatibility(package, run, admission.lines);
    if (policy.result != 0) {
        admission.refused_by = AdmissionStep::Compatibility;
        // A policy refusal carries the mismatch code, and a null rule gives the reason "refused".
        admission.verdict = {RESULT_FIRMWARE_MISMATCH, policy.rule != nullptr ? policy.rule : "refused"};
        return admission;
    }
    admission.leaves_marker = policy.leaves_marker;
    return admission;
}

int carry_out_admission(const Admission& admission, bool leave_marker) {
    admission.lines.print();
    if (admission.refused()) return admission.verdict.code;
    if (leave_marker && admission.leaves_marker) leave_update_marker();
    return 0;
}

}  // namespace upfw
