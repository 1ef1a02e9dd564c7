#include "bootcfg/partition_table.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "bootcfg/bank_state.h"
#include "common/report.h"
#include "common/transcript.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "upfw.h"


extern "C" UPFW_API const char* const g_part_str[UPFW_PART_COUNT + 1] = {
    "uboot", "env", "logo", "ker1", "ker2", "fs1", "fs2", "cfg", "oem", "rsd", "all",
};

namespace upfw {
namespace {

constexpr const char* kInvalidUbootVersion = "uboot version format invalid, eg: xx.xx.xx.xx\n";

// A cursor over a stored value that reads it the way the C library's
// formatted input does, so that records written by older firmware or edited
// by hand are understood the same way the boot loader tools understand them.
class FormattedInput {
public:
    explicit FormattedInput(std::string_view text) : text_(text) {}

    // A blank in a format: any amount of white space, none included.
    void skip_space() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    }

    // Ordinary characters must match one for one.
    bool literal(std::string_view expected) {
        if (text_.substr(pos_, expected.size()) != expected) return false;
        pos_ += expected.size();
        return true;
    }

    // "%Ns": leading white space skipped, then up to `max` other characters.
    bool word(char* dst, std::size_t max) {
        skip_space();
        std::size_t n = 0;
        while (n < max && pos_ < text_.size() && !is_space(text_[pos_])) dst[n++] = text_[pos_++];
        dst[n] = '\0';
        return n > 0;
    }

    // "%Nx" (width > 0) and "%u" (width 0: unlimited): an optional sign, then
    // digits; a result beyond 32 bits saturates as the device's 32-bit
    // strtoul does, and a minus sign negates modulo 2^32.
    bool unsigned_number(std::uint32_t& out, unsigned base, std::size_t width) {
        skip_space();
        std::size_t left = width == 0 ? text_.size() : width;
        bool negative = false;
        if (left > 0 && pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            negative = text_[pos_] == '-';
            ++pos_;
            --left;
        }
        std::uint64_t value = 0;
        bool saturated = false;
        std::size_t digits = 0;
        while (left > 0 && pos_ < text_.size()) {
            const int d = digit_value(text_[pos_], base);
            if (d < 0) break;
            value = value * base + static_cast<unsigned>(d);
            if (value > 0xFFFFFFFFu) {
                saturated = true;
                value = 0xFFFFFFFFu;
            }
            ++pos_;
            --left;
            ++digits;
        }
        if (digits == 0) return false;
        auto word = static_cast<std::uint32_t>(value);
        if (negative && !saturated) word = 0u - word;
        out = word;
        return true;
    }

    // "%2d": an optional sign and decimal digits, two characters at most.
    bool small_int(int& out) {
        skip_space();
        std::size_t left = 2;
        bool negative = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            negative = text_[pos_] == '-';
            ++pos_;
            --left;
        }
        int value = 0;
        std::size_t digits = 0;
        while (left > 0 && pos_ < text_.size()) {
            const int d = digit_value(text_[pos_], 10);
            if (d < 0) break;
            value = value * 10 + d;
            ++pos_;
            --left;
            ++digits;
        }
        if (digits == 0) return false;
        out = negative ? -value : value;
        return true;
    }

private:
    static bool is_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    static int digit_value(char c, unsigned base) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// A boot loader record whose bits 8-15 are 0 does not tell which boot loader
// is installed; the boot loader's own "ver" text, from the platform number
// on, does.
constexpr std::uint32_t kUbootMinorMask = 0x0000FF00u;
constexpr std::string_view kPlatformVersionPrefix = "73.";

// The boot loader's version as its own "ver" text tells it, when the record
// does not; empty when the record already does or "ver" has no version
// (said on standard output unless `quiet`).
// A "ver" that names no valid version is said in `lines`, or printed, or
// (`quiet`) not at all.
std::optional<std::uint32_t> boot_loader_version_from_ver(const EnvStore& store, const PartitionRecord& uboot,
                                                          bool quiet, Transcript* lines = nullptr) {
    if ((uboot.version & kUbootMinorMask) != 0) return std::nullopt;
    const char* ver = env_get(store, "ver");
    if (ver == nullptr) return std::nullopt;
    const std::string_view text(ver);
    const std::size_t at = text.find(kPlatformVersionPrefix);
    if (at == std::string_view::npos) return std::nullopt;
    const auto version = parse_uboot_version(text.substr(at));
    // Keep what the record holds: a version of 0 would be no better.
    if (!version && !quiet) {
        if (lines != nullptr) {
            lines->out("%s", kInvalidUbootVersion);
        } else {
            report_invalid_uboot_version();
        }
    }
    return version;
}

}  // namespace

std::string format_partition_record(const PartitionRecord& record) {
    const std::string name(field_text(record.name));
    std::array<char, 128> text{};
    const int n = std::snprintf(text.data(), text.size(), "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ",
                                name.c_str(), record.version, record.size, record.date);
    if (n < 0) return {};
    return std::string(text.data());
}

void parse_partition_record(std::string_view text, PartitionRecord& record) {
    // Every byte of the record is defined, the name field's tail included:
    // records are copied out whole through the C interface.
    record = PartitionRecord{};
    FormattedInput in(text);
    if (!in.literal("name:")) return;
    char name[sizeof record.name] = {};
    if (!in.word(name, sizeof name - 1)) return;
    copy_to_field(record.name, name);
    in.skip_space();
    if (!in.literal("ver:0x") || !in.unsigned_number(record.version, 16, 8)) return;
    in.skip_space();
    if (!in.literal("size:") || !in.unsigned_number(record.size, 10, 0)) return;
    in.skip_space();
    if (!in.literal("date:0x") || !in.unsigned_number(record.date, 16, 8)) return;
}

std::optional<std::uint32_t> parse_uboot_version(std::string_view text) {
    FormattedInput in(text);
    int part[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && !in.literal(".")) return std::nullopt;
        if (!in.small_int(part[i])) return std::nullopt;
    }
    return static_cast<std::uint32_t>(part[0]) << 24 | static_cast<std::uint32_t>(part[1]) << 16 |
           static_cast<std::uint32_t>(part[2]) << 8 | static_cast<std::uint32_t>(part[3]);
}

void report_invalid_uboot_version() { say_out("%s", kInvalidUbootVersion); }

std::uint32_t uboot_version_from_text(const char* text) {
    const auto version = parse_uboot_version(text != nullptr ? std::string_view(text) : std::string_view());
    if (!version) {
        report_invalid_uboot_version();
        return 0;
    }
    return *version;
}

const char* partition_name(std::size_t index) { return g_part_str[index]; }

int store_partition_record(EnvStore& store, std::size_t slot, PartitionRecord& record) {
    if (slot >= UPFW_PART_COUNT) return -1;
    if (record.name[0] == '\0') copy_to_field(record.name, g_part_str[slot]);
    const std::string name(field_text(record.name));
    return env_set(store, name, std::string_view(format_partition_record(record)), false);
}

namespace {

void read_table(const EnvStore& store, PartitionTable& table, bool quiet, Transcript* lines) {
    table = PartitionTable{};
    for (std::size_t i = 0; i < UPFW_PART_COUNT; ++i) {
        if (const char* value = env_get(store, g_part_str[i])) parse_partition_record(value, table.records[i]);
    }
    if (const char* bootargs = env_get(store, "bootargs")) copy_to_field(table.bootargs, bootargs);
    if (const char* bootcmd = env_get(store, "bootcmd")) copy_to_field(table.bootcmd, bootcmd);
    PartitionRecord& uboot = table.records[kPartUboot];
    if (const auto version = boot_loader_version_from_ver(store, uboot, quiet, lines)) {
        uboot.version = *version;
        if (uboot.name[0] == '\0') copy_to_field(uboot.name, g_part_str[kPartUboot]);
    }
}

}  // namespace

void read_partition_table(const EnvStore& store, PartitionTable& table, bool quiet) {
    read_table(store, table, quiet, nullptr);
}

void read_partition_table(const EnvStore& store, PartitionTable& table, Transcript& lines) {
    read_table(store, table, false, &lines);
}

std::optional<PartitionRecord> boot_loader_record_to_store(const EnvStore& store) {
    PartitionRecord uboot{};
    if (const char* value = env_get(store, g_part_str[kPartUboot])) parse_partition_record(value, uboot);
    const auto version = boot_loader_version_from_ver(store, uboot, true);
    if (!version) return std::nullopt;
    uboot.version = *version;
    // The record is stored under its own name, or the slot's when it has none.
    if (uboot.name[0] == '\0') copy_to_field(uboot.name, g_part_str[kPartUboot]);
    // Written only when the stored text actually changes, not again on
    // every later update.
    const char* stored = env_get(store, std::string(field_text(uboot.name)));
    if (stored != nullptr && format_partition_record(uboot) == stored) return std::nullopt;
    return uboot;
}

int store_boot_loader_record(EnvStore& store) {
    std::optional<PartitionRecord> record = boot_loader_record_to_store(store);
    return record ? store_partition_record(store, kPartUboot, *record) : 0;
}

}  // namespace upfw

extern "C" {

UPFW_API int get_env_mtd_table(PartitionTable* table) {
    if (table == nullptr) return -1;
    upfw::read_partition_table(upfw::process_env(), *table);
    return 0;
}

UPFW_API int set_env_mtd_table(PartitionTable* table) {
    if (table == nullptr) return -1;
    int result = 0;
    for (std::size_t i = 0; i < UPFW_PART_COUNT; ++i) {
        const PartitionRecord& record = table->records[i];
        if (upfw::field_text(record.name) != g_part_str[i]) continue;
        const std::string text = upfw::format_partition_record(record);
        result |= upfw::env_set(upfw::process_env(), g_part_str[i], std::string_view(text), false);
    }
    return result;
}

UPFW_API int set_env_partition(PartitionRecord* record) {
    if (record == nullptr) return -1;
    const std::string name(upfw::field_text(record->name));
    if (name.empty()) {
        // Would be stored as an entry without a name, which nothing reads back.
        upfw::say_err("Partition record without name, not stored!\n");
        return -1;
    }
    const std::string text = upfw::format_partition_record(*record);
    return upfw::env_set(upfw::process_env(), name, std::string_view(text), false);
}

UPFW_API int set_env_cmdline(PartitionTable* table) {
    if (table == nullptr) return -1;
    return upfw::activate_bank(upfw::process_env(), *table);
}

UPFW_API int get_part_name(int index, char* dst) {
    if (index < 0 || index >= UPFW_PART_COUNT || dst == nullptr) return -1;
    const std::size_t n = std::strlen(g_part_str[index]);
    std::memcpy(dst, g_part_str[index], n + 1);
    return 0;
}

}  // extern "C"
