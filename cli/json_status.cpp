#include "cli/json_status.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "bootcfg/bank_rules.h"
#include "bootcfg/bank_state.h"
#include "bootcfg/partition_table.h"
#include "bootcfg/run_context.h"
#include "bootcfg/trial_boot.h"
#include "cli/json_writer.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "common/io.h"
#include "common/regular_file.h"
#include "common/version.h"
#include "package/trusted_keys.h"
#include "platform/platform.h"
#include "upfw_records.h"

namespace upfw {
namespace {

constexpr const char* kResultLogPath = "/mnt/nand/upfw.log";
constexpr std::size_t kResultLogMax = 512;  // "%d\n" and at most 255 bytes

std::string version_text(std::uint32_t v) {
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "%u.%u.%u.%u", version_platform(v), version_major(v), version_minor(v),
                  version_patch(v));
    return text.data();
}

std::string date_text(std::uint32_t d) {
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "%04u-%02u-%02u", date_year(d), date_month(d), date_day(d));
    return text.data();
}

// A partition record, or null when the environment holds none (no size).
void write_record(JsonWriter& json, const PartitionRecord& record) {
    if (record.size == 0) {
        json.null();
        return;
    }
    json.begin_object()
        .key("name").value(field_text(record.name))
        .key("version").value(version_text(record.version))
        .key("size").value(record.size)
        .key("date").value(date_text(record.date))
        .end_object();
}

// Bootable: "recorded" (both records describe an image) or "no record";
// not bootable: "incomplete" (an update marked it and did not complete) or
// "no kernel image" (its kernel partition reads as erased).
const char* bank_state_name(BankState state) {
    switch (state) {
    case BankState::Recorded: return "recorded";
    case BankState::NoRecord: return "no record";
    case BankState::Marked: return "incomplete";
    case BankState::NoKernelImage: return "no kernel image";
    }
    return "unknown";
}

// 1 or 2, or "unknown".
void write_bank(JsonWriter& json, int bank) {
    if (bank == 1 || bank == 2) {
        json.value(bank);
    } else {
        json.value("unknown");
    }
}

// The bank both boot texts select: the file-system digit of the boot
// arguments and the kernel digit of the boot command; 0 when either is
// missing or they disagree.
int next_boot_bank(const PartitionTable& table) {
    const auto digit = [](std::string_view text, std::string_view mark) {
        const std::size_t at = bank_digit_at(text, mark);
        if (at == std::string_view::npos || at == text.size()) return 0;
        return text[at] == '1' ? 1 : text[at] == '2' ? 2 : 0;
    };
    const int filesys = digit(field_text(table.bootargs), kFilesysMark);
    const int kernel = digit(field_text(table.bootcmd), kKernelMark);
    return filesys == kernel ? filesys : 0;
}

// "trial_starts": the enabled limit or null (trial boot off); "trial": the
// stored trial or null.
void write_trial(JsonWriter& json, const EnvStore& env, int env_status) {
    const TrialState state = env_status == 0 ? trial_state(env) : TrialState{};
    json.key("trial_starts");
    if (state.starts != 0) {
        json.value(state.starts);
    } else {
        json.null();
    }
    json.key("trial");
    if (!state.present) {
        json.null();
        return;
    }
    json.begin_object().key("bank");
    write_bank(json, state.bank);
    json.key("starts_left");
    if (state.starts_left >= 0) {
        json.value(state.starts_left);
    } else {
        json.null();
    }
    json.key("fallback_bank");
    write_bank(json, state.fallback_bank);
    json.key("complete").value(state.complete).end_object();
}

void write_keys(JsonWriter& json) {
    const TrustedKeys keys = load_trusted_keys();
    json.begin_object();
    switch (keys.state) {
        case KeyState::none: json.key("state").value("none"); break;
        case KeyState::ready: json.key("state").value("ready"); break;
        case KeyState::broken: json.key("state").value("broken"); break;
    }
    json.key("dir").value(keys.dir);
    if (keys.state == KeyState::ready) {
        json.key("files").begin_array();
        for (const TrustedKey& key : keys.keys) json.value(key.file);
        json.end_array();
    }
    if (keys.state == KeyState::broken) json.key("reason").value(keys.reason);
    json.end_object();
}

// The result log: the code on its first line, the message after it (its
// own line end left off); null when there is none or it cannot be read.
void write_last_result(JsonWriter& json) {
    // The folder is writable by others: whatever stands under the name is
    // read only when it is a regular file, never followed through a link,
    // and no further than its size at open (common/regular_file.h), so a
    // planted FIFO or device cannot stall the status.
    const Outcome<RegularFile> log = open_regular_file(kResultLogPath, O_NOFOLLOW);
    std::array<std::uint8_t, kResultLogMax> buffer{};
    const auto size = log ? static_cast<std::uint64_t>(log->st.st_size) : 0;
    const std::span<std::uint8_t> wanted(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size)));
    const Transfer n = log ? read_exact(log->fd.get(), wanted, ENODATA) : Transfer{-1, 0};
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()),
                                n.count > 0 ? static_cast<std::size_t>(n.count) : 0);
    const std::size_t line_end = text.find('\n');
    int code = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + (line_end == std::string_view::npos ? 0 : line_end), code);
    if (line_end == std::string_view::npos || parsed.ec != std::errc{} || parsed.ptr != text.data() + line_end) {
        json.null();
        return;
    }
    std::string_view message = text.substr(line_end + 1);
    if (message.ends_with('\n')) message.remove_suffix(1);
    json.begin_object().key("code").value(code).key("message").value(message).end_object();
}

}  // namespace

std::optional<std::uint32_t> rollback_floor_setting(const EnvStore& env) {
    const char* value = env_get(env, "upfw_rollback");
    if (value == nullptr) return 0;
    const std::string_view text(value);
    std::uint32_t floor = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), floor, 10);
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) return std::nullopt;
    return floor;
}

std::string json_status_document(RunContext& run, int env_status) {
    PartitionTable table{};
    if (env_status == 0) read_partition_table(run.env, table, true);

    JsonWriter json(true);
    json.begin_object();
    json.key("format").value(kJsonStatusFormat);
    json.key("environment").value(env_status == 0 ? "loaded" : "unreadable");
    json.key("running_bank");
    write_bank(json, run.device.running_bank());
    json.key("next_bank");
    write_bank(json, next_boot_bank(table));
    json.key("banks").begin_array();
    for (int bank = 1; bank <= 2; ++bank) {
        const BankState state = bank_state(table, bank);
        json.begin_object().key("bank").value(bank).key("bootable").value(bank_state_bootable(state));
        json.key("state").value(bank_state_name(state));
        json.key("kernel");
        write_record(json, table.records[bank_partition(BankImage::Kernel, bank)]);
        json.key("filesys");
        write_record(json, table.records[bank_partition(BankImage::Filesys, bank)]);
        json.end_object();
    }
    json.end_array();
    json.key("boot_loader");
    write_record(json, table.records[kPartUboot]);
    json.key("logo");
    write_record(json, table.records[kPartLogo]);
    write_trial(json, run.env, env_status);
    json.key("keys");
    write_keys(json);
    json.key("rollback_floor");
    if (const auto floor = env_status == 0 ? rollback_floor_setting(run.env) : std::nullopt) {
        json.value(*floor);
    } else {
        json.null();
    }
    json.key("last_result");
    write_last_result(json);
    json.end_object();
    return json.text();
}

}  // namespace upfw
