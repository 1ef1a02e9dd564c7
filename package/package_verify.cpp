#include "package/package_verify.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "common/io.h"
#include "common/progress.h"
#include "common/report.h"
#include "package/entry_report.h"
#include "package/package_header.h"
#include "package/proven_package.h"
#include "platform/platform.h"

namespace upfw {

int check_img_crc(int package, const PackageEntry& entry, std::span<std::uint8_t> buffer) {
    if (sys::lseek(package, entry.offset, SEEK_SET) < 0) {
        report_errno("lseek output imager");
        return -1;
    }
    ProgressMeter meter;  // on a terminal only
    meter.begin(entry_name(entry), "verify", entry.size);
    std::uint32_t crc = 0;
    std::uint32_t consumed = 0;
    while (consumed < entry.size) {
        const std::size_t want = std::min<std::size_t>(buffer.size(), entry.size - consumed);
        if (!read_exact(package, buffer.first(want), ENODATA).complete()) {
            report_errno("read output imager");
            return -1;
        }
        crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<std::uint32_t>(want)));
        consumed += static_cast<std::uint32_t>(want);
        meter.set_done(consumed);
    }
    meter.end();
    if (crc != entry.crc) {
        const std::string_view name = entry_name(entry);
        say_err("check_img_crc %.*s failed\n", static_cast<int>(name.size()), name.data());
        return -1;
    }
    return 0;
}

}  // namespace upfw

extern "C" int UPFW_verify(const char* path, PartitionTable* /*table: the update hands it over; unused*/) {
    const upfw::ProvenPackage package(path, upfw::ProofRequest{.images = true, .signature = false});
    if (package.report_header() != 0) return -1;
    upfw::PackageProofs proofs{};
    return package.verify_images(proofs);
}
