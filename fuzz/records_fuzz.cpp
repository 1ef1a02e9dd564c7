// The texts stored in the environment and read back by hand: partition
// records ("name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x "), the boot loader's
// version text ("%2d.%2d.%2d.%2d") and the bank marks of the boot texts.
//
// Invariants: a record read from text and formatted again reads back the
// same; a version read from text reads back the same from its own digits;
// the bank helpers stay inside the text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/partition_table.h"
#include "fuzz_support.h"

namespace {

bool same_record(const PartitionRecord& a, const PartitionRecord& b) {
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.size == b.size && a.version == b.version &&
           a.date == b.date;
}

void records(std::string_view text) {
    PartitionRecord record{};
    upfw::parse_partition_record(text, record);
    upfw::fuzz::check(record.name[sizeof record.name - 1] == '\0', "a record's name stays terminated");
    if (record.name[0] == '\0') return;
    PartitionRecord again{};
    upfw::parse_partition_record(upfw::format_partition_record(record), again);
    upfw::fuzz::check(same_record(record, again), "a formatted record reads back the same");
}

void version(std::string_view text) {
    const auto word = upfw::parse_uboot_version(text);
    if (!word) return;
    // Each part is one byte of the word when the text's numbers are 0..99.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u.%u.%u.%u", *word >> 24, (*word >> 16) & 0xFFu, (*word >> 8) & 0xFFu,
                  *word & 0xFFu);
    const auto again = upfw::parse_uboot_version(digits);
    if ((*word >> 24) < 100 && ((*word >> 16) & 0xFFu) < 100 && ((*word >> 8) & 0xFFu) < 100 && (*word & 0xFFu) < 100)
        upfw::fuzz::check(again == word, "a version reads back from its own digits");
}

void banks(std::string_view text) {
    for (std::string_view mark : {upfw::kKernelMark, upfw::kFilesysMark}) {
        const std::size_t at = upfw::bank_digit_at(text, mark);
        upfw::fuzz::check(at == std::string_view::npos || at <= text.size(), "a bank digit lies inside the text");

        std::string flipped(text);
        const int bank = upfw::flip_bank_digit(flipped, mark);
        upfw::fuzz::check(bank >= -1 && bank <= 2 && flipped.size() == text.size(), "a flip keeps the text's size");
        if (bank <= 0) upfw::fuzz::check(flipped == text, "a refused flip leaves the text");

        for (int choice : {0, 1, 2}) {
            std::string selected(text);
            const auto digit = upfw::select_bank_digit(selected, mark, choice);
            upfw::fuzz::check(digit ? selected.size() >= text.size() && selected.size() <= text.size() + 1
                                    : selected == text,
                              "a bank selection changes at most one character");
        }
    }
    const int named = upfw::filesys_bank_named(text);
    upfw::fuzz::check(named == 1 || named == 2, "the running bank is 1 or 2");
    (void)upfw::partition_running(text, text, "fs1");
    (void)upfw::partition_replaced_by_network_root(text, "fs2");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    records(text);
    version(text);
    banks(text);
    return 0;
}
