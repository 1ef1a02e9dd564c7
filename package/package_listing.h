// The listing behind the command line's list option.
#pragma once

namespace upfw {

class ProvenPackage;

// UPFW_list_intfo on the header the proof pass read: "Image info: " and the
// entries; with keys provisioned one line more, whether the signature over
// those very bytes verifies. 0, or -1 when there is no header.
int list_package(const ProvenPackage& package);

}  // namespace upfw
