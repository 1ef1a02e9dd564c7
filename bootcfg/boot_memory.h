// The boot arguments' memory settings for a newly written boot loader (the
// update's plan edits its working copy of the boot texts with them).
#pragma once

#include <span>

namespace upfw {

// The first "mem=1024M" becomes mem=1224M (or mem=2048M), and
// " vmalloc=1024M" is appended unless a vmalloc setting is already there.
// The append is left out when it would not fit into `bootargs` with its NUL.
void rewrite_bootargs_mem_1224(std::span<char> bootargs);
void rewrite_bootargs_mem_2048(std::span<char> bootargs);

}  // namespace upfw
