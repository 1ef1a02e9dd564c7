/*
 * Judges each A/B bank from its partition records and the first page of its kernel partition, and
 * refuses boot texts that point at a bank not fit to boot. bank_state checks in a fixed order: an
 * update mark first, then an erased kernel page, then whether both records are present.
 * not_bootable_reason and boot_texts_refusal build on that judgement, mark_bank_not_bootable
 * writes the mark, and activate_bank checks the texts against the records as its own save will
 * leave them before writing texts and extra settings together.
 */
#include "bootcfg/bank_state.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "bootcfg/bank_rules.h"
#include "bootcfg/kernel_image.h"
#include "bootcfg/partition_table.h"
#include "common/report.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "platform/platform.h"

namespace upfw {
namespace {

// The order decides which partition marked_partition names when both carry the mark: the kernel
// first.
constexpr std::array<BankImage, 2> kBankImages = {BankImage::Kernel, BankImage::Filesys};

bool is_bank(int bank) { return bank == 1 || bank == 2; }

// A record stored under its name (an absent or unreadable one has none)
// whose size is 0: the update's mark.
bool marked(const PartitionRecord& record) { return record.name[0] != '\0' && record.size == 0; }

// The opposite of marked: a named record with a nonzero size.
bool recorded(const PartitionRecord& record) { return record.name[0] != '\0' && record.size != 0; }

// The first partition of the bank whose record is the update's mark.
std::optional<std::size_t> marked_partition(const PartitionTable& table, int bank) {
    for (const BankImage image : kBankImages) {
        const std::size_t part = bank_partition(image, bank);
        if (marked(table.records[part])) return part;
    }
    return std::nullopt;
}

}  // namespace

// A mark outranks everything; an erased first page outranks complete records, so both records
// present but kernel erased gives NoKernelImage.
BankState bank_state(const PartitionTable& table, int bank) {
    if (marked_partition(table, bank)) return BankState::Marked;
    // A kernel partition that cannot be read tells nothing: the records decide.
    const Outcome<KernelPage> page = kernel_first_page(partition_name(bank_partition(BankImage::Kernel, bank)));
    if (page && *page == KernelPage::Erased) return BankState::NoKernelImage;
    const bool complete = recorded(table.records[bank_partition(BankImage::Kernel, bank)]) &&
                          recorded(table.records[bank_partition(BankImage::Filesys, bank)]);
    return complete ? BankState::Recorded : BankState::NoRecord;
}

// NoRecord counts as bootable: a bank without records, unmarked and with a kernel page that is not
// erased, may still be chosen.
bool bank_state_bootable(BankState state) { return state == BankState::Recorded || state == BankState::NoRecord; }

bool bank_is_bootable(const PartitionTable& table, int bank) {
    return is_bank(bank) && bank_state_bootable(bank_state(table, bank));
}

// Gives a reason only for a marked bank or an erased kernel; 0 and kBothBanks are not banks and
// get none, so texts naming neither bank pass.
std::optional<std::string> not_bootable_reason(const PartitionTable& table, int bank) {
    if (!is_bank(bank)) return std::nullopt;
    const std::string prefix = "bank " + std::to_string(bank) + " is not bootable: ";
    if (const auto part = marked_partition(table, bank)) {
        return prefix + partition_name(*part) + " was left incomplete by an update";
    }
    if (bank_state(table, bank) == BankState::NoKernelImage) {
        return prefix + partition_name(bank_partition(BankImage::Kernel, bank)) + " holds no image";
    }
    return std::nullopt;
}

// Each image's record keeps only its name with every other field zeroed, the zero size that
// marked() tests for; both are written in one env_set_many call.
int mark_bank_not_bootable(EnvStore& store, int bank) {
    if (!is_bank(bank)) return -1;
    std::array<std::string, 2> texts;
    std::array<std::pair<std::string_view, std::string_view>, 2> vars;
    for (std::size_t i = 0; i < kBankImages.size(); ++i) {
        const char* name = partition_name(bank_partition(kBankImages[i], bank));
        PartitionRecord empty{};
        copy_to_field(empty.name, name);
        texts[i] = format_partition_record(empty);
        vars[i] = {name, texts[i]};
    }
    return env_set_many(store, vars) == 0 ? 0 : -1;
}

// Empty texts are skipped, and a text naming the bank being written is not judged, since its
// images are about to change.
std::optional<std::string> boot_texts_refusal(const PartitionTable& table, std::string_view bootargs,
                                              std::string_view bootcmd, int written_bank) {
    const std::array<std::pair<std::string_view, BootText>, 2> texts = {{
        {bootargs, BootText::Bootargs},
        {bootcmd, BootText::Bootcmd},
    }};
    for (const auto& [text, kind] : texts) {
        if (text.empty()) continue;
        const int bank = boot_text_bank(text, kind);
        // Naming both banks refuses the text whatever the records say.
        if (bank == kBothBanks) {
            return std::string(kind == BootText::Bootargs ? "bootargs" : "bootcmd") + " names both banks";
        }
        if (bank == written_bank) continue;
        if (auto reason = not_bootable_reason(table, bank)) return reason;
    }
    return std::nullopt;
}

bool boot_texts_refused(const EnvStore& store, std::string_view bootargs, std::string_view bootcmd) {
    PartitionTable stored;
    read_partition_table(store, stored, true);
    const auto reason = boot_texts_refusal(stored, bootargs, bootcmd);
    if (!reason) return false;
    // The message is printed only when standard error is a terminal; the refusal is returned
    // either way.
    if (sys::isatty(2) == 1) say_err("%s\n", reason->c_str());
    return true;
}

int activate_bank(EnvStore& store, const PartitionTable& texts, std::span<const EnvSetting> extra) {
    const std::string_view bootargs = field_text(texts.bootargs);
    const std::string_view bootcmd = field_text(texts.bootcmd);
    // The texts are held against the records as this save leaves them: a
    // bank whose records join the save (images from a stream) is judged by
    // those.
    PartitionTable after;
    read_partition_table(store, after, true);
    // A valued setting under a partition's name is parsed into a fresh record, so no field of the
    // stored one survives; a setting without a value leaves the stored record in this check.
    for (const EnvSetting& setting : extra) {
        for (std::size_t part = 0; part < UPFW_PART_COUNT; ++part) {
            if (setting.value && setting.name == partition_name(part)) {
                after.records[part] = PartitionRecord{};
                parse_partition_record(*setting.value, after.records[part]);
            }
        }
    }
    if (const auto reason = boot_texts_refusal(after, bootargs, bootcmd)) {
        if (sys::isatty(2) == 1) say_err("%s\n", reason->c_str());
        return -1;
    }
    // Both texts go to flash in one save: a power cut between two saves would
    // leave a boot command naming one bank and boot arguments naming the other.
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> vars;
    // An empty text is left out of the change rather than written empty.
    if (!bootargs.empty()) vars.emplace_back("bootargs", bootargs);
    if (!bootcmd.empty()) vars.emplace_back("bootcmd", bootcmd);
    for (const EnvSetting& setting : extra) vars.emplace_back(setting.name, setting.value);
    // With nothing to change, success is returned without saving.
    if (vars.empty()) return 0;
    // Any nonzero result from env_change_many becomes -1.
    return env_change_many(store, vars) == 0 ? 0 : -1;
}

}  // namespace upfw
