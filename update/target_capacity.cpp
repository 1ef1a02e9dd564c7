/*
 * Checks, before anything is erased, whether each chosen image fits its MTD device, and builds the
 * same refusal lines the writers print. first_target_too_large walks the targets in slot order and
 * opens each selected device to read its geometry. Boot loader slots go to the SPI size rule; the
 * others go to the NAND rules, with the logo checked whole as written in place. Devices that
 * cannot be opened or read, SPI devices reporting erase size zero, and NAND geometries outside the
 * accepted list are passed over.
 */
#include "update/target_capacity.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "common/transcript.h"
#include "package/package_header.h"
#include "platform/platform.h"
#include "update/target_listing.h"

namespace upfw {
namespace {

bool spi_slot(std::size_t slot) { return slot == kBldSlot || slot == kBld2Slot; }

// (OOB size, page size) of the NAND chips the NAND writer knows.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 3> kAcceptedGeometries{{
    {16, 512},
    {8, 256},
    {64, 2048},
}};

}  // namespace

bool nand_geometry_accepted(const mtd::Info& info) {
    return std::any_of(kAcceptedGeometries.begin(), kAcceptedGeometries.end(),
                       [&](const auto& g) { return g.first == info.oobsize && g.second == info.writesize; });
}

void oversized_lines(Transcript& lines, const UpdateTarget& target, const mtd::Info& info) {
    lines.err("Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes\n",
              static_cast<int>(target.size), static_cast<int>(info.writesize), info.oobsize, info.size);
    lines.err_errno("Input file does not fit into device", EFBIG);
}

void report_oversized(const UpdateTarget& target, const mtd::Info& info) {
    Transcript lines;
    oversized_lines(lines, target, info);
    lines.print();
    // Set after printing, so the caller sees EFBIG whatever the printing left in errno.
    errno = EFBIG;
}

bool nand_image_fits(const UpdateTarget& target, const mtd::Info& info, bool in_place) {
    if (in_place) return target.size <= info.size;
    const std::uint32_t page_size = info.writesize;
    // Only whole pages are counted: a 5000-byte image on 2048-byte pages gives 5000 / 2048 = 2
    // pages, so 4096 bytes are compared with the device size.
    return static_cast<std::uint32_t>(target.size / page_size * page_size) <= info.size;
}

bool spi_image_fits(const UpdateTarget& target, const mtd::Info& info) { return target.size <= info.size; }

std::optional<std::size_t> first_target_too_large(std::span<const UpdateTarget> targets, Transcript& lines) {
    for (std::size_t slot = 0; slot < targets.size(); ++slot) {
        const UpdateTarget& target = targets[slot];
        if (target.selected != 1) continue;
        sys::Fd device(sys::open(target.dev_path, O_RDONLY));
        mtd::Info info{};
        if (!device.valid() || mtd::get_info(device.get(), info) < 0) continue;
        if (spi_slot(slot)) {
            // A device reporting erase size zero is not judged here.
            if (info.erasesize == 0 || spi_image_fits(target, info)) continue;
            target_lines(lines, target);
            lines.out("The image length > mtd size ! \n");
            return slot;
        }
        const bool in_place = slot == kJpgSlot;
        if (!nand_geometry_accepted(info) || nand_image_fits(target, info, in_place)) continue;
        target_lines(lines, target);
        oversized_lines(lines, target, info);
        // A streamed image ends as the writer ends any write it gave up.
        if (!in_place) lines.err("Data was only partially written due to error\n");
        return slot;
    }
    return std::nullopt;
}

}  // namespace upfw
