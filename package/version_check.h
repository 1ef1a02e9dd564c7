// Facts about this device that decide whether a package may go onto it.
// Each answers 1 for yes and 0 for no, and is asked only when a rule of the
// compatibility check needs it (some run commands or probe hardware).
#pragma once

namespace upfw {

class ProvenPackage;

int check_oem_db();       // "/mnt/nand2/oem.db" exists
int check_special_oem();  // "/opt/app/bin/special_oem.cfg" exists
// "chipinfo" (first 64 characters) names "QVR3302" and its 15th character is 'N'.
int check_is_3302_unc();
int check_flash_mx35();   // "flashtype" is exactly "MX35LF2G24AD"

// The compatibility policy of UPFW_version_check: 0 when the package may
// go onto this device, -1 (or -4 without a partition table) when not, with
// the same messages. With `dry_run` nothing is changed: the note left for
// the application (a marker file) is not written; probes and model queries
// still run.
int check_package_compatibility(const char* path, bool dry_run);

// The same with the header the proof pass read. A refusal by a rule also
// leaves its line (without the newline) in `refusal`.
int check_compatibility(const ProvenPackage& package, bool dry_run, const char** refusal = nullptr);

// The policy's verdict, changing nothing: `result` as above, the rule that
// refused (its line without the newline; none for -4 or a header that
// cannot be read), and whether taking the package leaves the note for the
// application (a file system moving from 7.x or lower to 8.x or higher).
// Prints the policy's lines.
struct Compatibility {
    int result = 0;
    const char* rule = nullptr;
    bool leaves_marker = false;
    bool table_unreadable = false;  // the -4: no partition table to judge by
};
Compatibility judge_compatibility(const ProvenPackage& package);

// The note for the application: "touch /mnt/nand/updb.cfg".
void leave_update_marker();

}  // namespace upfw
