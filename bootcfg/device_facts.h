// What one run knows of the device it runs on: its model, the kernel's
// partition list and the bank the system runs from. A run (the program's,
// or one call of a library entry point) makes one DeviceFacts where it
// begins and hands it to every step that asks; each fact is read on the
// first question and kept for the rest of the run, since none can change
// while the updater runs. A fact no step asks for is never read: the model
// command runs only for a run whose checks need the model, as it always did.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"

namespace upfw {

class DeviceFacts {
public:
    DeviceFacts() = default;
    DeviceFacts(const DeviceFacts&) = delete;
    DeviceFacts& operator=(const DeviceFacts&) = delete;

    // Whether the model line (the first line of "qvchip_update") names any
    // of `models`. A command that cannot be started names no model, and
    // the next question tries again.
    bool model_names(std::initializer_list<std::string_view> models);

    // The kernel's partition list (/proc/mtd), or why it could not be read
    // ("/proc/mtd: <system error>"; partition_list_error() holds the errno).
    const Outcome<std::string>& partition_list();
    int partition_list_error() const { return partition_list_error_; }

    // The bank the system runs from (bootcfg/running_bank.h), 0 when
    // nothing tells; its partitions are named through partition_list().
    int running_bank();

private:
    std::optional<std::string> model_line_;
    std::optional<Outcome<std::string>> partition_list_;
    int partition_list_error_ = 0;
    std::optional<int> running_bank_;
};

}  // namespace upfw
