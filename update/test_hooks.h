// Test-only hooks into the update subsystem. The program never calls them;
// only the tests include this header.
#pragma once

namespace upfw::test_hooks {

// The next working-block allocation of the NAND writer (xzalloc) fails as
// if memory were exhausted.
void fail_next_xzalloc();

}  // namespace upfw::test_hooks
