// The bank the running system was booted from.
#pragma once

namespace upfw {

// 1 or 2: the bank digit of the root file system the kernel's command line
// names (e.g. "ubi.mtd=fs2"); 0 when it names none (a network root) or
// cannot be read.
int running_bank();

}  // namespace upfw
