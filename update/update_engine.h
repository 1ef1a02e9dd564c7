// Applying an upgrade package: bank selection, the choice of images, the
// writes and the final switch of the boot texts to the new bank.
#pragma once

#include <span>

#include "package/package_policy.h"
#include "upfw.h"

namespace upfw {

class ProvenPackage;

// 1 when the device's model line names QVR4420, QVR5520 or QVR7730, else 0.
int check_is_4420_5520_7730();

// Boot arguments for the memory layout of a newly written boot loader: the
// first "mem=1024M" becomes mem=1224M (or mem=2048M), and " vmalloc=1024M"
// is appended unless a vmalloc setting is already there. The append is left
// out when it would not fit into `bootargs` with its NUL.
void rewrite_bootargs_mem_1224(std::span<char> bootargs);
void rewrite_bootargs_mem_2048(std::span<char> bootargs);

// UPFW_run_update on the proven package: its header, its signature policy,
// the plan, the writes in slot order (each image's bytes checked chunk by
// chunk against its proof before they are programmed), then the one save
// that switches the boot texts. The result code.
int update_from_package(const ProvenPackage& package);

}  // namespace upfw
