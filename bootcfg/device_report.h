// The device information reports: the partition records with the running
// bank marked, for the show and version options.
#pragma once

namespace upfw {

class EnvStore;

// Banner and every record of `env` that holds an image (size not 0).
void display_part_table(const EnvStore& env);

// Version banner and every record that carries a version.
void display_version(const EnvStore& env);

// --show: the records, the kernel's partition list and the environment's
// variables (display_info). 0, or hs_printenv's failure after "hs_printenv
// faild!".
int display_info(const EnvStore& env);

}  // namespace upfw
