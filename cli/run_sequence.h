// The update program's run: environment, options, then the package actions in
// their fixed order, the result log, and the exit status.
#pragma once

namespace upfw {

// The program's entry; ends the process with exit() and never returns.
[[noreturn]] void update_main(int argc, char* argv[]);

}  // namespace upfw
