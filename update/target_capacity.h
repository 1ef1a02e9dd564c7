// Whether each image an update chose fits where it goes, checked for every
// target before the first erase of anything: an update that will refuse an
// image leaves every partition and the environment as they were. The
// writers keep their own checks (they are also called alone); both print
// the same lines, from here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "platform/mtd.h"
#include "upfw_records.h"

namespace upfw {

class Transcript;

// The NAND writer's refusal of an image larger than its device, the same
// whether the image is written in place or streamed: added to `lines`, or
// printed.
void oversized_lines(Transcript& lines, const UpdateTarget& target, const mtd::Info& info);
void report_oversized(const UpdateTarget& target, const mtd::Info& info);

// The NAND geometries (page and OOB size) the NAND writer knows.
bool nand_geometry_accepted(const mtd::Info& info);

// A streamed NAND image fits when its whole pages fit into the device (a
// padded last page that runs into the device end is the page loop's
// failure); one written in place must fit whole.
bool nand_image_fits(const UpdateTarget& target, const mtd::Info& info, bool in_place);

// The boot loader fits into its SPI-NOR device.
bool spi_image_fits(const UpdateTarget& target, const mtd::Info& info);

// The first chosen target, in write order, that does not fit its device,
// with the lines its writer prints when it refuses it added to `lines`. Targets
// whose device cannot be opened or is not one the writer takes are left to
// the writer. Empty when all fit.
std::optional<std::size_t> first_target_too_large(std::span<const UpdateTarget> targets, Transcript& lines);

}  // namespace upfw
