#include "cli/package_check.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/rollback_floor.h"
#include "bootcfg/running_bank.h"
#include "cli/result_codes.h"
#include "common/report.h"
#include "common/text_field.h"
#include "env/env_devices.h"
#include "package/package_header.h"
#include "package/package_shape.h"
#include "package/proven_package.h"
#include "package/version_check.h"
#include "platform/platform.h"
#include "update/update_plan.h"
#include "upfw.h"

namespace upfw {
namespace {

enum class Shape { Unreadable, NotPackage, Package };

// What the proof pass found at the path; `err` tells why it could not be read.
Shape package_shape(const ProvenPackage& package, int& err) {
    if (!package.opened()) {
        err = package.open_errno();
        return Shape::Unreadable;
    }
    if (package.file_size() < kHeaderSize) return Shape::NotPackage;
    if (!package.has_header()) {
        err = EIO;
        return Shape::Unreadable;
    }
    return looks_like_package(package.header(), package.file_size()) ? Shape::Package : Shape::NotPackage;
}

// Why an unreadable package is so: the open's problem (a system error, or
// what stood under the name when it was no regular file), else `err`.
std::string unreadable_reason(const ProvenPackage& package, int err) {
    return package.opened() ? std::string(std::strerror(err)) : package.open_problem();
}

// Keeps the checks' messages from the streams; remembers the last error
// line, which names what failed in a step outside the package (the MTD
// device list).
struct HeldMessages {
    std::string last_err;

    static void handler(void* ctx, int stream, const char* text) {
        auto* self = static_cast<HeldMessages*>(ctx);
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty() || stream != UPFW_MESSAGE_STDERR) return;
        self->last_err = std::move(line);
    }
};

const std::string kEnvDevice = kEnvDevicePath;

// Why the plan refuses, for a person.
std::string plan_reason(const ProvenPackage& package, const UpdatePlan& plan, const HeldMessages& held) {
    switch (plan.refusal) {
    case PlanRefusal::None: return {};
    case PlanRefusal::PartitionTable:
        return "partition table could not be read from the boot environment on " + kEnvDevice;
    case PlanRefusal::ImageCheck: return "image check failed: " + package.verification_failure();
    case PlanRefusal::MtdDevices: return "MTD devices could not be read: " + held.last_err;
    case PlanRefusal::NoFilesysBank:
    case PlanRefusal::UnknownFilesysBank:
        return "bootargs name no file system bank: " + std::string(field_text(plan.table.bootargs));
    case PlanRefusal::NoKernelBank:
    case PlanRefusal::UnknownKernelBank:
        return "bootcmd names no kernel bank: " + std::string(field_text(plan.table.bootcmd));
    case PlanRefusal::RunningBank:
        return running_bank_refusal(other_bank(plan.current_bank)).value_or("the bank to write is running");
    case PlanRefusal::BankNotBootable: return plan.not_bootable;
    case PlanRefusal::UnconfirmedTrial: return plan.unconfirmed_trial;
    case PlanRefusal::TargetTooLarge: {
        const UpdateTarget& target = plan.targets[plan.too_large_slot];
        return "image " + std::to_string(plan.too_large_slot) + " (" + std::to_string(target.size) +
               " bytes) does not fit into " + std::string(field_text(target.part_name)) + " (" +
               std::string(field_text(target.dev_path)) + ")";
    }
    case PlanRefusal::NoFilesysImage: return "no file system image in the package";
    case PlanRefusal::NoKernelImage: return "no kernel image in the package";
    }
    return "refused";
}

// The checks of -u on the proven package; 0 when -u would accept, else the
// reason in `reason`.
int run_checks(const ProvenPackage& package, int env_status, const HeldMessages& held, std::string& reason) {
    if (package.report_header() != 0) {
        reason = "package header could not be read";
        return -1;
    }
    // The same step -u runs first: --test accepts exactly what -u accepts.
    // A signed package below the rollback floor is refused there too.
    if (const int refused = package.check_signature(); refused != 0) {
        reason = std::string(result_message(refused)) + ": " +
                 (refused == RESULT_SIGNATURE_INVALID ? package.signature_reason() : held.last_err);
        return -1;
    }

    const char* refusal = nullptr;
    const int compatible = check_compatibility(package, /*dry_run=*/true, &refusal);
    if (compatible == -4) {
        reason = "partition table could not be read from the boot environment on " + kEnvDevice;
        return -1;
    }
    if (compatible != 0) {
        const std::string rule = refusal != nullptr ? refusal : "refused";
        if (env_status != 0) {
            reason = "boot environment could not be loaded from " + kEnvDevice + " (" + rule + ")";
        } else {
            reason = "not accepted by this device: " + rule;
        }
        return -1;
    }

    // The plan -u would carry out, built by the same function.
    const UpdatePlan plan = plan_update(package);
    if (plan.refusal != PlanRefusal::None) {
        reason = plan_reason(package, plan, held);
        return -1;
    }
    return 0;
}

}  // namespace

int test_package(const char* path, int env_status) {
    if (package_signature_required()) report_rollback_floor();
    HeldMessages held;
    UPFW_set_message_handler(&HeldMessages::handler, &held);
    const ProvenPackage package(path, ProofRequest{.images = true, .signature = true, .chunk_digests = false});
    std::string reason;
    const int result = run_checks(package, env_status, held, reason);
    UPFW_set_message_handler(nullptr, nullptr);
    if (result == 0) return 0;
    // A file that is no package at all, or none that can be read, is
    // named as such, whichever check noticed first.
    int err = 0;
    if (const Shape shape = package_shape(package, err); shape == Shape::Unreadable) {
        reason = "cannot open package: " + unreadable_reason(package, err);
    } else if (shape == Shape::NotPackage) {
        reason = "not an upgrade package";
    }
    say_err("update: %s: %s\n", path, reason.c_str());
    return 1;
}

void hint_package_problem(const ProvenPackage& package, int env_status) {
    if (sys::isatty(2) != 1) return;
    const char* path = package.path();
    int err = 0;
    switch (package_shape(package, err)) {
    case Shape::Unreadable:
        say_err("update: cannot open package %s: %s\n", path, unreadable_reason(package, err).c_str());
        return;
    case Shape::NotPackage: say_err("update: not an upgrade package: %s\n", path); return;
    case Shape::Package: break;
    }
    if (env_status != 0) {
        say_err("update: boot environment could not be loaded from %s; the package checks below may fail for that\n",
                kEnvDevicePath);
    }
}

}  // namespace upfw
