#include "update/update_engine.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/partition_table.h"
#include "common/report.h"
#include "common/version.h"
#include "chip/model_query.h"
#include "package/package_header.h"
#include "package/package_policy.h"
#include "package/package_verify.h"
#include "update/nand_writer.h"
#include "update/spi_writer.h"

namespace upfw {
namespace {

// Package slots (as in img_name).
enum Slot : std::size_t { kSlotBld = 0, kSlotKer = 1, kSlotFs = 2, kSlotJpg = 4, kSlotBld2 = 5 };

using Targets = std::array<UpdateTarget, UPFW_SLOT_COUNT>;
using Devices = std::array<MtdDeviceEntry, UPFW_PART_COUNT>;

// Only what the verification checked is ever written: a slot with an
// offset and size but no name is not an image of the package.
bool present(const PackageEntry& entry) { return verified_slot(entry); }

// A boot loader image is taken only for the memory variant installed (same
// minor byte) and only when it is newer within it.
bool newer_boot_loader(const PackageEntry& entry, std::uint32_t installed) {
    return present(entry) && version_minor(entry.version) == version_minor(installed) &&
           version_patch(entry.version) > version_patch(installed);
}

// The partition name a boot loader or logo target records under. A record
// the environment had no variable for has no name; its slot names it, as
// when such a record is stored.
std::string_view record_name(const PartitionTable& table, std::size_t part) {
    const std::string_view name = field_text(table.records[part].name);
    return name.empty() ? std::string_view(g_part_str[part]) : name;
}

void choose(UpdateTarget& target, std::string_view part_name, const MtdDeviceEntry& device) {
    target.selected = 1;
    copy_to_field(target.part_name, part_name);
    copy_to_field(target.dev_path, field_text(device.dev_path));
}

void rewrite_bootargs_mem(std::span<char> bootargs, std::string_view megabytes) {
    if (bootargs.empty()) return;
    bootargs.back() = '\0';
    char* text = bootargs.data();
    if (char* mem = std::strstr(text, "mem=1024M")) megabytes.copy(mem + 4, 4);
    if (std::strstr(text, "vmalloc") != nullptr) return;
    constexpr std::string_view kVmalloc = " vmalloc=1024M";
    const std::size_t length = std::strlen(text);
    if (length + kVmalloc.size() >= bootargs.size()) return;
    kVmalloc.copy(text + length, kVmalloc.size());
    text[length + kVmalloc.size()] = '\0';
}

void print_target(const UpdateTarget& t) {
    say_out("Update %s partition:\n", t.part_name);
    say_out("dev \t    = %s\n", t.dev_path);
    say_out("offset   = 0x%08X\n", t.offset);
    say_out("size\t    = 0x%08X (%d K)\n", t.size, static_cast<int>(t.size >> 10));
    say_out("addr\t    = 0x%08X\n", t.load_addr);
    say_out("flag\t    = 0x%08X\n", t.flag);
    say_out("date\t    = %d/%d/%d\n", static_cast<int>(date_year(t.date)), static_cast<int>(date_month(t.date)),
            static_cast<int>(date_day(t.date)));
    say_out("version = %d.%d.%d.%d\n", static_cast<int>(version_platform(t.version)),
            static_cast<int>(version_major(t.version)), static_cast<int>(version_minor(t.version)),
            static_cast<int>(version_patch(t.version)));
}

// The characters of a boot text field, up to its NUL.
template <std::size_t N>
std::span<char> text_of(char (&field)[N]) {
    return {field, field_text(field).size()};
}

// Writes the chosen targets in slot order. The result code of the update,
// 0 when every write succeeded.
// Each image's bytes as read for writing must be the bytes verified (and,
// with a signature, signed) before its record is stored.
int write_targets(int package, const PackageHeader& header, const PackageProofs& proofs, Targets& targets) {
    for (std::size_t slot = 0; slot < targets.size(); ++slot) {
        UpdateTarget& target = targets[slot];
        if (target.selected != 1) continue;
        const PackageEntry& entry = header.entries[slot];
        target.offset = entry.offset;
        target.size = entry.size;
        target.flag = entry.flag;
        target.load_addr = entry.load_addr;
        target.version = entry.version;
        target.date = entry.date;
        print_target(target);

        (void)clean_memory_and_sync();
        if (slot == kSlotBld || slot == kSlotBld2) {
            if (spi_flash_write_image(package, target, &proofs[slot]) != 0) return RESULT_BLD_FAILED;
        } else if (nand_flash_write_image(package, 0, target, &proofs[slot], slot == kSlotJpg) != 0) {
            if (slot == kSlotKer) return RESULT_KERNEL_FAILED;
            if (slot == kSlotFs) return RESULT_FILESYS_FAILED;
            say_err("nand_flash_write_file unkown parttition faild!\n");
            return RESULT_FAILED;
        }
        (void)clean_memory_and_sync();
    }
    return RESULT_SUCCESS;
}

}  // namespace

int check_is_4420_5520_7730() { return model_line_names({"QVR4420", "QVR5520", "QVR7730"}) ? 1 : 0; }

void rewrite_bootargs_mem_1224(std::span<char> bootargs) { rewrite_bootargs_mem(bootargs, "1224"); }
void rewrite_bootargs_mem_2048(std::span<char> bootargs) { rewrite_bootargs_mem(bootargs, "2048"); }

}  // namespace upfw

extern "C" UPFW_API int UPFW_run_update(const char* path) {
    using namespace upfw;

    sys::Fd package;
    PackageHeader header{};
    if (open_package(path, package, header) != 0) {
        say_err("image_get_header_info faild!\n");
        return RESULT_FAILED;
    }
    PackageSignature signature;
    if (const int refused = check_package_signature_policy(package.get(), path, signature); refused != 0) {
        return refused;
    }
    return run_update_package(package.get(), path, header, signature);
}

int upfw::run_update_package(int package, const char* path, const PackageHeader& header,
                             const PackageSignature& signature) {

    say_out("Get old ptb information!\n");
    PartitionTable table{};
    if (get_env_mtd_table(&table) < 0) {
        say_err("flprog_get_part_table faild!\n");
        return RESULT_PTB_FAILED;
    }
    // The texts are edited in place below; they must end inside their fields.
    table.bootargs[sizeof table.bootargs - 1] = '\0';
    table.bootcmd[sizeof table.bootcmd - 1] = '\0';

    say_out("Verify image %s \n", path);
    PackageProofs proofs{};
    if (verify_package(package, header, proofs) != 0) {
        say_err("Verify update firmware faild!\n");
        return RESULT_VERIFY_FAILED;
    }
    if (bind_images_to_signature(package, path, header, signature, proofs) != 0) return RESULT_SIGNATURE_INVALID;

    say_out("Get mtd device information!\n");
    Devices devices{};
    if (get_mtd_info(devices.data()) != 0) {
        say_err("get_mtd_info faild!\n");
        return RESULT_PTB_FAILED;
    }

    // Only the working copy is switched here; the environment keeps naming
    // the running bank until every image of the new one is on flash.
    const int current_bank = flip_bank_digit(text_of(table.bootargs), kFilesysMark);
    if (current_bank == 0) {
        say_err("cmdline: %s \n", table.bootargs);
        say_err("bootargs not find fs, maybe NFS!\n");
        return RESULT_PTB_FAILED;
    }
    if (current_bank < 0) {
        say_err("unknow fs partition!\n");
        return RESULT_PTB_FAILED;
    }
    say_out("  current is fs%d \n", current_bank);

    // The boot command's digit follows the boot arguments' new bank only by
    // being flipped; the kernel's target is chosen from the boot arguments.
    const int command_bank = flip_bank_digit(text_of(table.bootcmd), kKernelMark);
    if (command_bank == 0) {
        say_err(" bootcmd is null!\n");
        return RESULT_PTB_FAILED;
    }
    if (command_bank < 0) {
        say_err("  unknow bootcmd!\n");
        return RESULT_PTB_FAILED;
    }
    say_out("  current is ker%d \n", command_bank);

    Targets targets{};
    const PackageEntry* entries = header.entries;
    const PartitionRecord& uboot = table.records[kPartUboot];
    const PartitionRecord& logo = table.records[kPartLogo];

    if (newer_boot_loader(entries[kSlotBld], uboot.version)) {
        choose(targets[kSlotBld], record_name(table, kPartUboot), devices[kPartUboot]);
        if (check_is_4420_5520_7730() == 1) rewrite_bootargs_mem_1224(table.bootargs);
    }
    if (newer_boot_loader(entries[kSlotBld2], uboot.version)) {
        choose(targets[kSlotBld2], record_name(table, kPartUboot), devices[kPartUboot]);
    }
    // The QVR4410 takes only the second boot loader, by its patch byte alone.
    if (check_is_4410() != 0) {
        targets[kSlotBld].selected = 0;
        if (present(entries[kSlotBld2]) && version_patch(entries[kSlotBld2].version) > version_patch(uboot.version)) {
            choose(targets[kSlotBld2], record_name(table, kPartUboot), devices[kPartUboot]);
            rewrite_bootargs_mem_2048(table.bootargs);
        }
    }
    const PackageEntry& jpg = entries[kSlotJpg];
    if (present(jpg) && version_minor(jpg.version) == version_minor(logo.version) && jpg.version != logo.version) {
        choose(targets[kSlotJpg], record_name(table, kPartLogo), devices[kPartLogo]);
    }

    if (!present(entries[kSlotFs])) {
        say_err("No filesys image!\n");
        return RESULT_FILESYS_FAILED;
    }
    const int new_bank = other_bank(current_bank);
    const MtdDeviceEntry& fs = devices[bank_partition(BankImage::Filesys, new_bank)];
    choose(targets[kSlotFs], field_text(fs.part_name), fs);

    if (!present(entries[kSlotKer])) {
        say_err("No kernel image!\n");
        return RESULT_KERNEL_FAILED;
    }
    const MtdDeviceEntry& ker = devices[bank_partition(BankImage::Kernel, new_bank)];
    choose(targets[kSlotKer], field_text(ker.part_name), ker);

    if (const int result = write_targets(package, header, proofs, targets); result != RESULT_SUCCESS) return result;

    // One save switches both texts, so no boot ever sees them name
    // different banks.
    if (set_env_cmdline(&table) < 0) {
        say_err("set_env_cmdline faild!\n");
        return RESULT_PTB_FAILED;
    }
    return RESULT_SUCCESS;
}
