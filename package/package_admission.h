// Whether a package may be taken at all, decided once per run before any
// action uses it: the signature and the rollback floor (with keys), then the
// compatibility policy. Prints nothing: the checks' lines are held in the
// verdict and printed by the run that acts on it, where they always stood.
#pragma once

#include "common/transcript.h"
#include "common/verdict.h"

namespace upfw {

class ProvenPackage;
struct RunContext;

enum class AdmissionStep { None, Signature, Compatibility };

struct Admission {
    Transcript lines;  // the checks' lines, in order
    // The first refusal: its result code (the signature's -15/-16, or -14
    // "firmware mismatch!" for the policy) and the reason for a person.
    Verdict verdict;
    AdmissionStep refused_by = AdmissionStep::None;
    bool leaves_marker = false;  // the note for the application is a step of taking it

    bool refused() const { return refused_by != AdmissionStep::None; }
};

// The signature verdict, then, when `compatibility`, the policy's, judged
// with `run`'s environment and device facts; the policy is not asked once
// the signature refused.
Admission admit_package(const ProvenPackage& package, RunContext& run, bool compatibility);

// What taking an admitted package does before anything else: its lines, then,
// with `leave_marker`, the note for the application when the policy asks
// for it (an update leaves it only once its plan is accepted). The
// refusal's result code, or 0.
int carry_out_admission(const Admission& admission, bool leave_marker);

}  // namespace upfw
