#include "bootcfg/bank_state.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "bootcfg/bank_rules.h"
#include "bootcfg/partition_table.h"
#include "common/report.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "platform/platform.h"

namespace upfw {
namespace {

constexpr std::array<BankImage, 2> kBankImages = {BankImage::Kernel, BankImage::Filesys};

// The bank `text` names after `mark` where `stored` names the other bank; 0
// when the text is not changed, names no bank or the same one, or when the
// stored text named none (a first setting, a network root): nothing is
// switched away from then.
int newly_named_bank(std::string_view text, std::string_view stored, std::string_view mark) {
    if (text.empty()) return 0;
    const int before = bank_named(stored, mark);
    const int bank = bank_named(text, mark);
    return before != 0 && bank != before ? bank : 0;
}

}  // namespace

std::optional<std::size_t> incomplete_partition(const PartitionTable& table, int bank) {
    if (bank != 1 && bank != 2) return std::nullopt;
    for (const BankImage image : kBankImages) {
        const std::size_t part = bank_partition(image, bank);
        if (table.records[part].size == 0) return part;
    }
    return std::nullopt;
}

bool bank_is_bootable(const PartitionTable& table, int bank) {
    return (bank == 1 || bank == 2) && !incomplete_partition(table, bank);
}

int mark_bank_not_bootable(EnvStore& store, int bank) {
    if (bank != 1 && bank != 2) return -1;
    std::array<std::string, 2> texts;
    std::array<std::pair<std::string_view, std::string_view>, 2> vars;
    for (std::size_t i = 0; i < kBankImages.size(); ++i) {
        const char* name = g_part_str[bank_partition(kBankImages[i], bank)];
        PartitionRecord empty{};
        copy_to_field(empty.name, name);
        texts[i] = format_partition_record(empty);
        vars[i] = {name, texts[i]};
    }
    return env_set_many(store, vars) == 0 ? 0 : -1;
}

bool bank_switch_refused(const EnvStore& store, std::string_view bootargs, std::string_view bootcmd) {
    PartitionTable stored;
    read_partition_table(store, stored);
    const std::array<std::pair<std::string_view, std::string_view>, 2> checks = {{
        {bootargs, kFilesysMark},
        {bootcmd, kKernelMark},
    }};
    for (const auto& [text, mark] : checks) {
        const std::string_view stored_text =
            field_text(mark == kFilesysMark ? stored.bootargs : stored.bootcmd);
        const int bank = newly_named_bank(text, stored_text, mark);
        const auto part = incomplete_partition(stored, bank);
        if (!part) continue;
        if (sys::isatty(2) == 1) {
            say_err("bank %d is not bootable: %s holds no complete image\n", bank, g_part_str[*part]);
        }
        return true;
    }
    return false;
}

int activate_bank(EnvStore& store, const PartitionTable& texts, std::span<const EnvSetting> extra) {
    const std::string_view bootargs = field_text(texts.bootargs);
    const std::string_view bootcmd = field_text(texts.bootcmd);
    if (bank_switch_refused(store, bootargs, bootcmd)) return -1;
    // Both texts go to flash in one save: a power cut between two saves would
    // leave a boot command naming one bank and boot arguments naming the other.
    std::vector<std::pair<std::string_view, std::string_view>> vars;
    if (!bootargs.empty()) vars.emplace_back("bootargs", bootargs);
    if (!bootcmd.empty()) vars.emplace_back("bootcmd", bootcmd);
    for (const EnvSetting& setting : extra) vars.emplace_back(setting.name, setting.value);
    if (vars.empty()) return 0;
    return env_set_many(store, vars) == 0 ? 0 : -1;
}

}  // namespace upfw
