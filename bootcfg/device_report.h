// The device information reports: the partition records with the running
// bank marked, for the show and version options.
#pragma once

namespace upfw {

// Banner and every record that holds an image (size not 0).
void display_part_table();

// Version banner and every record that carries a version.
void display_version();

}  // namespace upfw
