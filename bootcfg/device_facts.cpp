/*
 * Answers questions about the device once each and keeps each answer in its optional members, so
 * later questions reuse the first reading.
 */
#include "bootcfg/device_facts.h"

#include <cerrno>
#include <cstring>

#include "bootcfg/proc_mtd.h"
#include "bootcfg/running_bank.h"
#include "chip/model_query.h"

namespace upfw {

bool DeviceFacts::model_names(std::initializer_list<std::string_view> models) {
    // Only a query that started is kept; a failed start leaves model_line_ empty, so the next call
    // runs the query again.
    if (!model_line_) {
        ModelQuery query;
        query.close();
        if (query.started()) model_line_ = std::string(query.line());
        return query.names(models);
    }
    for (std::string_view model : models) {
        if (model_line_->find(model) != std::string::npos) return true;
    }
    return false;
}

const Outcome<std::string>& DeviceFacts::partition_list() {
    if (!partition_list_) {
        partition_list_.emplace(read_partition_list());
        // The failure's errno is kept, with EIO in its place when errno is 0.
        if (!partition_list_->ok()) partition_list_error_ = errno != 0 ? errno : EIO;
    }
    return *partition_list_;
}

int DeviceFacts::running_bank() {
    if (!running_bank_) {
        const Outcome<std::string>& list = partition_list();
        // An unreadable list names no MTD number: it is not read again.
        running_bank_ = upfw::running_bank(list ? std::string_view(*list) : std::string_view());
    }
    return *running_bank_;
}

}  // namespace upfw
