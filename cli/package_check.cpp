#include "cli/package_check.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/rollback_floor.h"
#include "common/io.h"
#include "common/report.h"
#include "common/text_field.h"
#include "cli/result_codes.h"
#include "package/package_header.h"
#include "package/package_policy.h"
#include "package/package_shape.h"
#include "package/version_check.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

constexpr const char* kEnvDevice = "/dev/mtd1";

enum class Shape { Unreadable, NotPackage, Package };

// What the file at `path` is; errno tells why it could not be read.
Shape package_shape(const char* path) {
    sys::Fd fd(sys::open(path, O_RDONLY));
    if (!fd.valid()) return Shape::Unreadable;
    struct ::stat st {};
    if (sys::fstat(fd.get(), &st) != 0) return Shape::Unreadable;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < kHeaderSize) return Shape::NotPackage;
    RawHeader raw{};
    if (!read_exact(fd.get(), raw, ENODATA).complete()) return Shape::Unreadable;
    PackageHeader header{};
    decode_package_header(raw, header);
    return looks_like_package(header, size) ? Shape::Package : Shape::NotPackage;
}

// Keeps the checks' messages from the streams; remembers the last one of
// each stream, which names what failed.
struct HeldMessages {
    std::string last_out;
    std::string last_err;

    static void handler(void* ctx, int stream, const char* text) {
        auto* self = static_cast<HeldMessages*>(ctx);
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty()) return;
        (stream == UPFW_MESSAGE_STDERR ? self->last_err : self->last_out) = std::move(line);
    }
};

// The checks; 0 when -u would accept, else the reason in `reason`.
int run_checks(const char* path, int env_status, HeldMessages& held, std::string& reason) {
    // ---- Signature check -------------------------------------------------
    // The same step -u runs first on the package (the signature policy in
    // package/); it is called here, before anything else reads the images,
    // so that --test accepts exactly what -u accepts.
    if (package_signature_required()) {
        sys::Fd package(sys::open(path, O_RDONLY));
        PackageSignature signature;
        if (const int refused = check_package_signature_policy(package.get(), path, signature); refused != 0) {
            reason = result_message(refused);
            if (!held.last_err.empty()) reason += ": " + held.last_err;
            return -1;
        }
    }

    const int compatible = check_package_compatibility(path, /*dry_run=*/true);
    if (compatible == -4) {
        reason = std::string("partition table could not be read from the boot environment on ") + kEnvDevice;
        return -1;
    }
    if (compatible != 0) {
        if (held.last_out.empty() || held.last_out.rfind("version = ", 0) == 0) {
            reason = held.last_err;  // the header could not be read
        } else if (env_status != 0) {
            reason = std::string("boot environment could not be loaded from ") + kEnvDevice + " (" + held.last_out + ")";
        } else {
            reason = "not accepted by this device: " + held.last_out;
        }
        return -1;
    }

    PartitionTable table{};
    if (get_env_mtd_table(&table) < 0) {
        reason = std::string("partition table could not be read from the boot environment on ") + kEnvDevice;
        return -1;
    }
    if (UPFW_verify(path, &table) != 0) {
        reason = "image check failed: " + held.last_err;
        return -1;
    }
    std::array<MtdDeviceEntry, UPFW_PART_COUNT> devices{};
    if (get_mtd_info(devices.data()) != 0) {
        reason = "MTD devices could not be read: " + held.last_err;
        return -1;
    }

    // The banks the update would switch, on copies of the boot texts.
    std::string bootargs(field_text(table.bootargs));
    std::string bootcmd(field_text(table.bootcmd));
    if (flip_bank_digit(std::span(bootargs.data(), bootargs.size()), kFilesysMark) <= 0) {
        reason = "bootargs name no file system bank: " + bootargs;
        return -1;
    }
    if (flip_bank_digit(std::span(bootcmd.data(), bootcmd.size()), kKernelMark) <= 0) {
        reason = "bootcmd names no kernel bank: " + bootcmd;
        return -1;
    }

    PackageHeader header{};
    if (image_get_header_info(path, &header) != 0) {
        reason = "package header could not be read: " + held.last_err;
        return -1;
    }
    const auto present = [&](std::size_t slot) {
        return header.entries[slot].offset != 0 && header.entries[slot].size != 0;
    };
    if (!present(kFsSlot)) {
        reason = "no file system image in the package";
        return -1;
    }
    if (!present(1)) {
        reason = "no kernel image in the package";
        return -1;
    }
    return 0;
}

}  // namespace

int test_package(const char* path, int env_status) {
    if (package_signature_required()) report_rollback_floor();
    HeldMessages held;
    UPFW_set_message_handler(&HeldMessages::handler, &held);
    std::string reason;
    const int result = run_checks(path, env_status, held, reason);
    UPFW_set_message_handler(nullptr, nullptr);
    if (result == 0) return 0;
    // A file that is no package at all, or none that can be read, is
    // named as such, whichever check noticed first.
    if (const Shape shape = package_shape(path); shape == Shape::Unreadable) {
        reason = std::string("cannot open package: ") + std::strerror(errno);
    } else if (shape == Shape::NotPackage) {
        reason = "not an upgrade package";
    }
    say_err("update: %s: %s\n", path, reason.c_str());
    return 1;
}

void hint_package_problem(const char* path, int env_status) {
    if (sys::isatty(2) != 1) return;
    switch (package_shape(path)) {
    case Shape::Unreadable: say_err("update: cannot open package %s: %s\n", path, std::strerror(errno)); return;
    case Shape::NotPackage: say_err("update: not an upgrade package: %s\n", path); return;
    case Shape::Package: break;
    }
    if (env_status != 0) {
        say_err("update: boot environment could not be loaded from %s; the package checks below may fail for that\n",
                kEnvDevice);
    }
}

}  // namespace upfw
