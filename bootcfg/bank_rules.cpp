/*
 * Carries out the bank rules with no shared state: a bank and image map to a fixed partition
 * index, the digit after a mark is found, read, flipped or overwritten in place, and
 * boot_text_bank folds every partition name it meets through add_named_bank, so meeting both banks
 * yields kBothBanks.
 */
#include "bootcfg/bank_rules.h"

#include <algorithm>

#include <string>

#include "bootcfg/kernel_cmdline.h"
#include "bootcfg/partition_table.h"
#include "upfw_records.h"

namespace upfw {

// Any bank other than 2, including 0, maps to bank 1's partitions.
std::size_t bank_partition(BankImage image, int bank) {
    const bool second = bank == 2;
    if (image == BankImage::Kernel) return second ? kPartKer2 : kPartKer1;
    return second ? kPartFs2 : kPartFs1;
}

int other_bank(int bank) { return bank == 1 ? 2 : 1; }

// Example: text "root=fs2" with mark "=fs": find gives 4, plus 3 is 7, the index of '2'.
std::size_t bank_digit_at(std::string_view text, std::string_view mark) {
    const std::size_t at = text.find(mark);
    return at == std::string_view::npos ? at : at + mark.size();
}

int bank_named(std::string_view text, std::string_view mark) {
    const std::size_t at = bank_digit_at(text, mark);
    // The size check keeps text[at] in range when the mark ends the text.
    if (at == std::string_view::npos || at == text.size()) return 0;
    return text[at] == '1' ? 1 : text[at] == '2' ? 2 : 0;
}

// The returned bank is the digit found before the flip, not the one written.
int flip_bank_digit(std::span<char> text, std::string_view mark) {
    const std::size_t at = bank_digit_at({text.data(), text.size()}, mark);
    if (at == std::string_view::npos) return 0;
    if (at == text.size()) return -1;
    char& digit = text[at];
    if (digit == '2') {
        digit = '1';
        return 2;
    }
    if (digit == '1') {
        digit = '2';
        return 1;
    }
    return -1;
}

std::optional<char> select_bank_digit(std::string& text, std::string_view mark, int bank) {
    const std::size_t at = bank_digit_at(text, mark);
    if (at == std::string_view::npos) return std::nullopt;
    const char old = at < text.size() ? text[at] : '\0';
    // Bank 0 computes 99 - c: '1' (49) becomes '2' (50) and '2' becomes '1'; a missing character
    // (NUL) gives 99. Bank 3 writes '3'.
    const char digit = bank != 0 ? static_cast<char>(('0' + (static_cast<unsigned>(bank) & 0xFFu)) & 0xFFu)
                                 : static_cast<char>((99 - static_cast<unsigned char>(old)) & 0xFF);
    if (at < text.size()) {
        text[at] = digit;
    } else {
        text.push_back(digit);
    }
    return digit;
}

namespace {

// Folds one more partition name into the bank named so far.
int add_named_bank(int named, std::string_view word, BankImage image) {
    // Example: named 1 and the word is bank 2's partition, so the result is kBothBanks; once
    // kBothBanks, a later match keeps it, since it is neither 0 nor the matched bank.
    for (const int bank : {1, 2}) {
        if (word != partition_name(bank_partition(image, bank))) continue;
        return named == 0 || named == bank ? bank : kBothBanks;
    }
    return named;
}

// The boot loader's command separators and blanks end a word.
constexpr std::string_view kCommandBreaks = " \t\n;";

}  // namespace

int boot_text_bank(std::string_view text, BootText kind) {
    int named = 0;
    if (kind == BootText::Bootargs) {
        // Only the value up to the first ',' is compared, and each ubi.mtd value is folded in.
        for (const std::string& value : kernel_param_values(text, "ubi.mtd")) {
            named = add_named_bank(named, std::string_view(value).substr(0, value.find(',')), BankImage::Filesys);
        }
        return named;
    }
    while (!text.empty()) {
        // find_first_of gives npos when no break remains, capped to the size so the last word is
        // the rest; the min in remove_prefix stops it skipping past the end.
        const std::size_t end = std::min(text.find_first_of(kCommandBreaks), text.size());
        named = add_named_bank(named, text.substr(0, end), BankImage::Kernel);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return named;
}

// A plain substring search: a mention inside any other parameter also picks bank 2.
int filesys_bank_named(std::string_view bootargs) {
    return bootargs.find(partition_name(kPartFs2)) != std::string_view::npos ? 2 : 1;
}

bool partition_running(std::string_view bootargs, std::string_view bootcmd, std::string_view name) {
    return bootargs.find(name) != std::string_view::npos || bootcmd.find(name) != std::string_view::npos;
}

// Both tests are substring searches, so any boot arguments containing "nfs" mark every partition
// name containing "fs".
bool partition_replaced_by_network_root(std::string_view bootargs, std::string_view name) {
    return bootargs.find("nfs") != std::string_view::npos && name.find("fs") != std::string_view::npos;
}

}  // namespace upfw
