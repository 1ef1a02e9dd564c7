// The check-only action (--test) and the hints a person at a terminal gets
// about a package before the usual messages.
#pragma once

namespace upfw {

class ProvenPackage;
struct PackageInput;
struct RunContext;

// update --test PATH: every check -u makes before it writes anything (the
// package header, the signature, the compatibility policy, every image's
// CRC, the partition table and the MTD devices, the banks of the boot
// texts), changing nothing: no flash, no environment, no result log, no
// marker file. The checks' own lines are not printed. Returns the exit
// status: 0 when -u would accept the package, else 1 after one line on
// standard error naming the reason. `run` is the run's environment and
// device facts; `env_status` is env_init()'s result. A stream (`update
// --test -`) is read once, whole.
int test_package(const PackageInput& input, RunContext& run, int env_status);

// Only when standard error is a terminal: one line naming what is plainly
// wrong before a package action starts (the package cannot be opened, is
// not a package at all, or the boot environment did not load, which the
// compatibility check would otherwise blame on the package).
// `env_status` is env_init()'s result.
void hint_package_problem(const ProvenPackage& package, int env_status);

}  // namespace upfw
