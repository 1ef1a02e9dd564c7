// Fault injection and power cuts: the gate every simulated call passes
// (power on, no injected fault for it), the count of flash-modifying
// operations with the pending cut, read-back bit flips, and power_on().
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/sim/sim_device.h"
#include "platform/sim/sim_state.h"

namespace upfw::sim {

// Checked before every simulated call. With power off, each call fails with EIO before any
// injected fault is consulted, so fault countdowns are not used up while the device is unpowered.
bool SimDevice::State::gate(Op op, std::string_view path, unsigned long request) {
    if (!shared->powered) {
        errno = EIO;
        return false;
    }
    return !injected_fault(op, path, request);
}

// Each fault whose op matches and whose filter occurs as a substring of path counts down by one.
// It fires on the call that brings it to zero, sets errno to its code and is removed, so a fault
// added with n = 3 passes two matching calls and fails the third. The loop returns right after
// erase because erase invalidates the iterator; faults after the one that fires are not counted
// for that call.
bool SimDevice::State::injected_fault(Op op, std::string_view path, unsigned long request) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->op != op || path.find(it->filter) == std::string_view::npos) continue;
        // For ioctls, a stored request of zero matches every request code.
        if (op == Op::Ioctl && it->request != 0 && it->request != request) continue;
        if (--it->remaining == 0) {
            int err = it->err;
            faults.erase(it);
            errno = err;
            return true;
        }
    }
    return false;
}

// Every flash-modifying operation is counted, whether or not a cut is armed. A countdown of zero
// or less means no cut; otherwise it is reduced, and the operation that takes it to zero powers
// the device off and reports how that last operation lands, as the tear mode chooses. With
// cut_power_after(3), the first two operations return Cut::No and the third cuts.
Cut SimDevice::State::flash_op() {
    ++shared->flash_ops;
    if (shared->cut_countdown <= 0 || --shared->cut_countdown > 0) return Cut::No;
    shared->powered = 0;
    switch (static_cast<Tear>(shared->cut_tear)) {
        case Tear::None: return Cut::Full;
        case Tear::Partial: return Cut::Partial;
        case Tear::Skipped: return Cut::Skip;
    }
    // Reached only for a stored tear value outside the enumeration.
    return Cut::Skip;
}

// Counts down only entries for this mtd and fires the one reaching zero, setting its errno and
// removing it, the same way injected_fault handles calls.
bool SimDevice::State::page_program_fails(int mtd) {
    for (auto it = page_faults.begin(); it != page_faults.end(); ++it) {
        if (it->mtd != mtd || --it->remaining != 0) continue;
        errno = it->err;
        page_faults.erase(it);
        return true;
    }
    return false;
}

// Wear does not wear off: a listed page fails every time, with errno set to EIO for the caller.
bool SimDevice::State::page_worn(int mtd, std::uint32_t page) const {
    const bool worn = std::any_of(worn_pages.begin(), worn_pages.end(),
                                  [&](const WornSpot& w) { return w.mtd == mtd && w.index == page; });
    if (worn) errno = EIO;
    return worn;
}

// Unlike page_worn, this leaves errno alone; the shell's erase loop simply skips such blocks.
bool SimDevice::State::erase_worn(int mtd, std::uint32_t block) const {
    return std::any_of(worn_erase_blocks.begin(), worn_erase_blocks.end(),
                       [&](const WornSpot& w) { return w.mtd == mtd && w.index == block; });
}

// ---- faults ------------------------------------------------------------------------------------

void SimDevice::fail_nth(Op op, int n, int err, std::string path_filter, unsigned long request) {
    // A count of zero or less adds nothing.
    if (n <= 0) return;
    state_->faults.push_back(Fault{op, n, err, std::move(path_filter), request});
}

void SimDevice::fail_page_program(int mtd, int n, int err) {
    if (n > 0) state_->page_faults.push_back(PageFault{mtd, n, err});
}

void SimDevice::wear_out_page(int mtd, std::uint32_t page) { state_->worn_pages.push_back(WornSpot{mtd, page}); }

void SimDevice::wear_out_erase(int mtd, std::uint32_t block) {
    state_->worn_erase_blocks.push_back(WornSpot{mtd, block});
}

// Lets code outside the device ask whether an allocation should fail. It answers false whenever
// the active backend is not a simulated device, and checks Allocate faults against an empty path.
bool SimDevice::allocation_refused() {
    auto* device = dynamic_cast<SimDevice*>(&sys::backend());
    return device != nullptr && device->state_->injected_fault(Op::Allocate, "");
}

// Removes every kind of injected fault but leaves power, any armed cut, the flash operation count
// and the command log as they are.
void SimDevice::clear_faults() {
    state_->faults.clear();
    state_->page_faults.clear();
    state_->worn_pages.clear();
    state_->worn_erase_blocks.clear();
    state_->flips.clear();
    state_->file_changes.clear();
    state_->file_limits.clear();
}

void SimDevice::limit_file_size(std::string path_filter, std::uint64_t bytes) {
    state_->file_limits.push_back(FileLimit{std::move(path_filter), bytes});
}

// Each limit whose filter occurs in the file's path clips count so the access ends at the limit,
// and a start at or past the limit leaves nothing. With several matches the smallest room wins.
// With a limit of 100, offset 90 and count 20 give 10.
std::size_t SimDevice::State::room_in_file(const OpenFile& f, std::uint64_t offset, std::size_t count) const {
    for (const FileLimit& l : file_limits) {
        if (f.path.find(l.filter) == std::string::npos) continue;
        count = offset >= l.size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, l.size - offset));
    }
    return count;
}

void SimDevice::change_file_after_reads(std::string path_filter, int n, std::uint64_t offset, std::uint8_t mask) {
    if (n > 0) state_->file_changes.push_back(FileChange{std::move(path_filter), n, offset, mask});
}

void SimDevice::change_file_for_one_read(std::string path, int n, std::uint64_t offset, std::uint8_t mask) {
    if (n > 0) state_->file_changes.push_back(FileChange{std::move(path), n, offset, mask, true});
}

void SimDevice::resize_file_after_reads(std::string path, int n, std::int64_t delta, bool every_read) {
    if (n > 0 && delta != 0) {
        state_->file_changes.push_back(FileChange{std::move(path), n, 0, 0, false, delta, every_read});
    }
}

// Takes the file and the bytes a read produced, and runs every pending change whose countdown this
// read finishes. Spent entries stay in the list and are skipped until clear_faults.
void SimDevice::State::count_file_read(const OpenFile& f, void* buf, std::size_t n, std::uint64_t offset) {
    for (FileChange& c : file_changes) {
        if (c.remaining <= 0) continue;
        // Resizes need an exact path. With every_read the countdown is reset to 1, so each later
        // read resizes again. The new size is clamped at zero, so a 1000-byte file with delta -100
        // becomes 900 bytes.
        if (c.resize != 0) {
            if (f.path != c.filter || --c.remaining != 0) continue;
            if (c.every_read) c.remaining = 1;
            const int fd = ::open(host_path(f.path).c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) continue;
            struct ::stat st {};
            if (::fstat(fd, &st) == 0) {
                const std::int64_t size = std::max<std::int64_t>(0, static_cast<std::int64_t>(st.st_size) + c.resize);
                (void)::ftruncate(fd, static_cast<off_t>(size));
            }
            ::close(fd);
            continue;
        }
        // Flips only the caller's copy, and only when the target offset lies inside this read's
        // range [offset, offset + n). If the nth read misses it, the entry is spent with no
        // effect, and the file itself stays unchanged.
        if (c.one_read) {
            if (f.path != c.filter || --c.remaining != 0) continue;
            if (c.offset >= offset && c.offset - offset < n) static_cast<std::uint8_t*>(buf)[c.offset - offset] ^= c.mask;
            continue;
        }
        // The persistent kind matches a substring and XORs the byte in the host file after the nth
        // read, so later reads see it. A byte past the end of the file is left unwritten.
        if (f.path.find(c.filter) == std::string::npos) continue;
        if (--c.remaining != 0) continue;
        const int fd = ::open(host_path(f.path).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        std::uint8_t byte = 0;
        if (::pread(fd, &byte, 1, static_cast<off_t>(c.offset)) == 1) {
            byte = static_cast<std::uint8_t>(byte ^ c.mask);
            (void)::pwrite(fd, &byte, 1, static_cast<off_t>(c.offset));
        }
        ::close(fd);
    }
}

void SimDevice::flip_read_bits(int mtd, std::uint32_t offset, std::uint8_t mask, int times) {
    if (times > 0) state_->flips.push_back(ReadFlip{mtd, offset, mask, times});
}

// ---- power -----------------------------------------------------------------------------------------

int SimDevice::flash_ops() const { return state_->shared->flash_ops; }

// A count of zero or less cuts power at once and disarms the countdown. Otherwise the nth flash
// operation from now cuts it, in the way the tear mode sets.
void SimDevice::cut_power_after(int n, Tear tear) {
    Shared& sh = *state_->shared;
    sh.cut_tear = static_cast<int>(tear);
    if (n <= 0) {
        sh.cut_countdown = 0;
        sh.powered = 0;
    } else {
        sh.cut_countdown = n;
    }
}

bool SimDevice::powered() const { return state_->shared->powered != 0; }

// Closes and forgets descriptors opened before the cut, so no handle from before it stays usable,
// and drops any armed cut; injected faults stay.
void SimDevice::power_on() {
    State& s = *state_;
    for (auto& [fd, f] : s.files) {
        if (f.real_fd >= 0) ::close(f.real_fd);
    }
    s.files.clear();
    s.shared->powered = 1;
    s.shared->cut_countdown = 0;
}

}  // namespace upfw::sim
