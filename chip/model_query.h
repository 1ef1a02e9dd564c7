// Which model this device is, as the device's own model-query command
// "qvchip_update" tells it: the first line it prints names the model.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace upfw {

// One run of the model-query command. The first line of its output (at most
// 63 characters, as fgets with a 64-byte buffer reads it) is taken when the
// query is made; the pipe stays open, so that a hardware probe belonging to
// the same question runs while the command is still attached, and is closed
// when the query ends (close() or destruction). A command that cannot be
// started or prints nothing gives an empty line, which names no model.
class ModelQuery {
public:
    ModelQuery();
    ~ModelQuery();
    ModelQuery(const ModelQuery&) = delete;
    ModelQuery& operator=(const ModelQuery&) = delete;

    // True when the line contains any of `models`.
    bool names(std::initializer_list<std::string_view> models) const;
    // Whether the command could be started, and the line it printed.
    bool started() const { return started_; }
    std::string_view line() const { return line_; }
    // Waits for the command; further output and its status are ignored.
    void close();

private:
    std::unique_ptr<sys::Pipe> pipe_;
    char line_[64] = {};
    bool started_ = false;
};

// Answers whether the model line names any of `models`: one run of the
// command, whose pipe is closed before returning. (A run asks its
// DeviceFacts, bootcfg/device_facts.h, which keeps the line.)
bool model_line_names(std::initializer_list<std::string_view> models);
// The model line names QVR4410 (check_is_4410 for the C programs).
bool model_is_4410();

int check_is_7717();
int check_is_3302();
// 1 when the model line names QVR4420, QVR5520 or QVR7730 (their new boot
// loader takes the memory settings of bootcfg/boot_memory.h), else 0.
int check_is_4420_5520_7730();
// A QVR3301 whose power-sourcing chip answers on the I2C bus (the probe runs
// while the query's pipe is still open; a bus that cannot be opened counts
// as yes).
int check_is_3301_ir804ar();

}  // namespace upfw
