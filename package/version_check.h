// The compatibility policy: whether a package may go onto this device. Its
// rules ask facts of the device (markers of the vendor's builds, the model,
// the environment's chip and flash type, a probe of the power-sourcing
// chip) only when a rule needs them: some run commands or probe hardware.
#pragma once

namespace upfw {

class ProvenPackage;
class Transcript;
struct RunContext;

int check_oem_db();       // "/mnt/nand2/oem.db" exists
int check_special_oem();  // "/opt/app/bin/special_oem.cfg" exists

// The policy's verdict (UPFW_version_check's), changing nothing: `result`
// 0 when the package may go onto this device, -1 when not; the rule that
// refused (its line without the newline; none for a header that cannot be
// read), and
// whether taking the package leaves the note for the application (a file
// system moving from 7.x or lower to 8.x or higher). The policy's lines
// go to `lines`, for the caller to print.
struct Compatibility {
    int result = 0;
    const char* rule = nullptr;
    bool leaves_marker = false;
};
Compatibility judge_compatibility(const ProvenPackage& package, RunContext& run, Transcript& lines);

// The note for the application: "touch /mnt/nand/updb.cfg".
void leave_update_marker();

}  // namespace upfw
