// The simulated clock: a settable time of day (local time is UTC), a
// monotonic clock that steps by a fixed amount per reading, and sleeps
// that are only recorded, so tests never wait. Also whether standard
// error is a terminal.
#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/sim/sim_device.h"
#include "platform/sim/sim_state.h"

namespace upfw::sim {

std::uint64_t SimDevice::slept_us() const { return state_->shared->slept_total; }

std::vector<unsigned int> SimDevice::sleeps() const {
    const Shared& sh = *state_->shared;
    std::size_t n = std::min<std::size_t>(sh.sleep_count, Shared::kSleepLog);
    return {sh.sleep_log, sh.sleep_log + n};
}

void SimDevice::set_time(std::time_t t) { state_->time = t; }

void SimDevice::sleep_us(unsigned int microseconds) {
    Shared& sh = *state_->shared;
    if (!sh.powered) return;
    sh.slept_total += microseconds;
    if (sh.sleep_count < Shared::kSleepLog) sh.sleep_log[sh.sleep_count] = microseconds;
    ++sh.sleep_count;
}

void SimDevice::set_monotonic_clock(std::uint64_t start, std::uint64_t step) {
    state_->clock_ms = start;
    state_->clock_step_ms = step;
}

std::uint64_t SimDevice::monotonic_ms() {
    const std::uint64_t t = state_->clock_ms;
    state_->clock_ms += state_->clock_step_ms;
    return t;
}

void SimDevice::set_stderr_terminal(bool terminal) { state_->stderr_terminal = terminal; }

int SimDevice::isatty(int fd) {
    if (fd == 2 && state_->stderr_terminal) return 1;
    errno = ENOTTY;
    return 0;
}

std::time_t SimDevice::now() { return state_->time; }

void SimDevice::set_euid(uid_t uid) { state_->euid = uid; }

uid_t SimDevice::geteuid() { return state_->euid; }

struct tm SimDevice::localtime(std::time_t t) {
    struct tm out {};
    ::gmtime_r(&t, &out);
    return out;
}

}  // namespace upfw::sim
