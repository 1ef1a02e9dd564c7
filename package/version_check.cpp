// The compatibility policy: whether the package may go onto this device.
#include "package/version_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/partition_table.h"
#include "bootcfg/run_context.h"
#include "chip/pse_probe.h"
#include "common/transcript.h"
#include "common/io.h"
#include "common/version.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "package/package_header.h"
#include "package/proven_package.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

constexpr const char* kOemDbMarker = "/mnt/nand2/oem.db";
constexpr const char* kSpecialOemMarker = "/opt/app/bin/special_oem.cfg";
// Left for the application when a package moves the file system from 7.x
// or lower to 8.x or higher.
constexpr const char* kUpdbMarker = "/mnt/nand/updb.cfg";

constexpr std::size_t kChipinfoExamined = 64;
constexpr std::size_t kChipinfoVariantIndex = 14;

bool exists(const char* path) { return sys::access(path, F_OK) == 0; }

// "chipinfo" (first 64 characters) names "QVR3302" and its 15th character is 'N'.
bool chipinfo_names_3302_unc(const EnvStore& env) {
    const char* value = env_get(env, "chipinfo");
    if (value == nullptr) return false;
    const std::string_view chipinfo(value, ::strnlen(value, kChipinfoExamined));
    return chipinfo.find("QVR3302") != std::string_view::npos && chipinfo.size() > kChipinfoVariantIndex &&
           chipinfo[kChipinfoVariantIndex] == 'N';
}

// "flashtype" is exactly "MX35LF2G24AD".
bool flashtype_is_mx35(const EnvStore& env) {
    const char* value = env_get(env, "flashtype");
    return value != nullptr && std::strcmp(value, "MX35LF2G24AD") == 0;
}


// A model that must not go back below a version: its probe runs first, in
// the table's order, whatever the versions (a probe prints, runs commands
// or reads the I2C bus), then the package's version decides.
struct ModelRefusal {
    bool (*is_model)(RunContext& run, Transcript& lines);
    unsigned major;         // the package's major version
    unsigned highest_patch; // refused at this patch level and below
    // Only when the running file system has this major version and at least
    // this patch level (0/0: whatever runs).
    unsigned running_major;
    unsigned running_lowest_patch;
    const char* message;

    bool refuses(unsigned nmaj, unsigned npat, unsigned cmaj, unsigned cpat) const {
        if (nmaj != major || npat > highest_patch) return false;
        return running_major == 0 || (cmaj == running_major && cpat >= running_lowest_patch);
    }
};

bool is_4410(RunContext& run, Transcript&) { return run.device.model_names({"QVR4410"}); }
bool is_7717(RunContext& run, Transcript&) { return run.device.model_names({"QVR7717"}); }
bool is_3302_unc(RunContext& run, Transcript&) { return chipinfo_names_3302_unc(run.env); }
bool is_3302(RunContext& run, Transcript&) { return run.device.model_names({"QVR3302"}); }
// The probe of the power-sourcing chip runs only for a QVR3301 (a bus that
// cannot be opened counts as yes); it says what it found.
bool is_3301_ir804ar(RunContext& run, Transcript& lines) {
    if (!run.device.model_names({"QVR3301"})) return false;
    const Outcome<PseChip> chip = probe_pse_chip(lines);
    return !chip || *chip == PseChip::Ir804ar;
}
bool is_flash_mx35(RunContext& run, Transcript&) { return flashtype_is_mx35(run.env); }

constexpr ModelRefusal kModelRefusals[] = {
    {is_4410, 7, 8, 7, 9, "4410 do not support update 7.x.9+ to 7.x.8- "},
    {is_7717, 9, 9, 0, 0, "7717 do not support update 9+.x.10+ to 9-.x.10- "},
    {is_3302_unc, 9, 14, 0, 0, "3302UNC/UNPC do not support update 9+.x.15+ to 9.x.15- "},
    {is_3302, 9, 11, 0, 0, "3302 do not support update 9+.x.12+ to 9.x.12- "},
    {is_3301_ir804ar, 9, 13, 0, 0, "3301_ir804ar do not support update 9+.x.14+ to 9.x.14- "},
    {is_flash_mx35, 9, 14, 0, 0, "new flash[MX35LF2G24AD] do not support update 9+.x.15+ to 9.x.15- "},
};

}  // namespace

int check_oem_db() { return exists(kOemDbMarker) ? 1 : 0; }

int check_special_oem() { return exists(kSpecialOemMarker) ? 1 : 0; }

Compatibility judge_compatibility(const ProvenPackage& package, RunContext& run, Transcript& lines) {
    if (package.header_problem(lines, ProvenPackage::HeaderUse::Check) != 0) return {.result = -1};
    const PackageHeader& header = package.header();
    const auto refuse = [&lines](const char* message) {
        lines.out("%s\n", message);
        return Compatibility{.result = -1, .rule = message};
    };

    PartitionTable table{};
    read_partition_table(run.env, table, lines);
    const std::string_view bootargs(table.bootargs, ::strnlen(table.bootargs, sizeof table.bootargs));
    const int running = filesys_bank_named(bootargs);
    const std::uint32_t current = table.records[bank_partition(BankImage::Filesys, running)].version;
    const std::uint32_t next = header.entries[kFsSlot].version;

    const unsigned nmaj = version_major(next);
    const unsigned nmin = version_minor(next);
    const unsigned npat = version_patch(next);
    const unsigned cmaj = version_major(current);
    const unsigned cpat = version_patch(current);
    const unsigned pdev = version_platform(table.records[kPartUboot].version);
    const unsigned pbld = version_platform(header.entries[kBldSlot].version);
    const unsigned pbld2 = version_platform(header.entries[kBld2Slot].version);

    lines.out("version = %u.%u.%u\n", nmaj, nmin, npat);

    // The order of the rules, and of the tests inside each, is part of the
    // policy: the first rule that holds decides, and later probes (commands,
    // the I2C bus) must not run once a rule has decided.
    if (pbld != pdev && pbld2 != pdev) {
        return refuse("platform dismatch !");
    }
    if (nmaj <= 7 && cmaj <= 7 && check_oem_db()) {
        if (nmin == 0 && check_special_oem()) {
            return refuse("OEM special do not support update 7.0.x ");
        }
        return {};
    }
    if (nmaj >= 8 && cmaj <= 7 && check_oem_db()) {
        if (!check_special_oem()) {
            return refuse("OEM do not support update 7.x to 8.x ");
        }
        return {};
    }
    if (nmaj <= 7 && cmaj >= 8 && check_oem_db()) {
        return refuse("OEM do not support update 8.x to 7.x ");
    }
    if (nmaj >= 9 && cmaj <= 8 && check_oem_db()) {
        if (!check_special_oem()) {
            return refuse("OEM do not support update 8.x to 9.x ");
        }
        return {};
    }
    // Hardware whose one-byte attribute is 0x44 or 0xE3 would refuse any
    // package below 8.x.10 ("do not support update < 8.x.10 0x%x"). Nothing
    // on this device supplies that attribute; it is held at 0, so the rule
    // never fires.
    constexpr unsigned kHardwareAttribute = 0;
    if ((kHardwareAttribute == 0x44 || kHardwareAttribute == 0xE3) && nmaj <= 7 && npat <= 9) {
        lines.out("do not support update < 8.x.10 0x%x\n", kHardwareAttribute);
        return {.result = -1};
    }
    if (nmaj <= 8 && cmaj >= 9) {
        return refuse("do not support back to < 9.0.x from 9.0.x. ");
    }
    for (const ModelRefusal& rule : kModelRefusals) {
        if (rule.is_model(run, lines) && rule.refuses(nmaj, npat, cmaj, cpat)) {
            return refuse(rule.message);
        }
    }
    // A note for the application; the package is compatible either way.
    return {.leaves_marker = nmaj >= 8 && cmaj <= 7};
}

void leave_update_marker() {
    char command[64];
    std::snprintf(command, sizeof command, "touch %s", kUpdbMarker);
    (void)sys::run(command);
}

}  // namespace upfw

extern "C" int UPFW_version_check(const char* path) {
    const upfw::ProvenPackage package(path, upfw::ProofRequest{.images = false, .signature = false});
    upfw::DeviceFacts device;  // the model is asked once per check
    upfw::RunContext run{upfw::process_env(), device};
    upfw::Transcript lines;
    const upfw::Compatibility verdict = upfw::judge_compatibility(package, run, lines);
    lines.print();
    if (verdict.result == 0 && verdict.leaves_marker) upfw::leave_update_marker();
    return verdict.result;
}
