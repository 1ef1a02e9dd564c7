// Choosing the boot bank and keeping the boot state marker, in the store
// given (the command line's -S and -B, and the exported set_env_boot,
// set_switch_filesys and set_boot_state, which take the process's store).
#pragma once

namespace upfw {

class EnvStore;

// Switches both boot texts to `bank` (1 or 2) in one save, after
// "\tFilesys will switch to fsN after reboot!"; boot arguments that take no
// bank digit are replaced by the device's standard flash boot arguments.
// With trial boot on, the bank goes on trial in that save (or, back on a
// trial's fallback bank, the trial ends). 0, or -1 after saying why (a
// text naming a bank that is not bootable is refused before the notice).
int switch_boot_bank(EnvStore& env, int bank);

// -S: the switch, then, only when it was stored, a restart after 3 s (the
// restart command's status). An index other than 0, 1 or 2 is refused.
int switch_bank_and_restart(EnvStore& env, unsigned int index);

// -B: "bootState" goes from "None" to "Done" (`state` not 0) or back; any
// other stored value, or none, is left alone (0).
int store_boot_state(EnvStore& env, int state);

}  // namespace upfw
