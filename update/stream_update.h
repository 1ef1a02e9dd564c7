// An update from a package read once from a stream (`update -u -`): the
// plan is made from the header alone; the images are then taken in the
// order the stream holds them. The new bank's kernel and file system go to
// flash as their bytes arrive, after the save that marks the bank not
// bootable; the images written in place (boot loader, logo) are held in
// memory. Only when the stream has ended and every image's CRC, the
// signature and the rollback floor hold are the held images written and
// the bank's records stored with the switch of the boot texts, in one
// save. Any other end leaves the bank marked not bootable, and nothing in
// place written.
#pragma once

namespace upfw {

class EnvStore;
class ProvenPackage;
struct PackageInput;
struct RunContext;
struct UpdatePlan;

// The update's result code, as for a package file with the same fault
// (a stream that ends early, stalls or runs on is one whose images are
// not whole: the verification's code, or the signature's with keys).
int carry_out_streamed_plan(ProvenPackage& package, const UpdatePlan& plan, EnvStore& env);

// The library's update (UPFW_run_update's steps) on a stream: the header,
// the admission (the compatibility policy is the caller's, as there), the
// plan, then carry_out_streamed_plan.
int update_from_stream(const PackageInput& input, RunContext& run);

}  // namespace upfw
