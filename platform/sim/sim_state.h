// Internal state of the simulated device, shared by its source files, and
// the few helpers they have in common.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/sim_device.h"

namespace upfw::sim {

// What a forked child changes and its parent inspects afterwards: kept in
// one MAP_SHARED anonymous mapping. Fixed capacities; what does not fit is
// counted but dropped.
struct Shared {
    static constexpr std::size_t kCommandBytes = 1u << 20;
    static constexpr std::size_t kEepromLog = 1u << 16;
    static constexpr std::size_t kSleepLog = 1u << 16;

    std::uint8_t eeprom[256];
    std::uint32_t eeprom_write_count;
    std::uint8_t eeprom_log[kEepromLog][2];

    std::uint64_t slept_total;
    std::uint32_t sleep_count;
    std::uint32_t sleep_log[kSleepLog];

    int reboots;
    int flash_ops;
    int powered;         // 0 after a power cut until power_on()
    int cut_countdown;   // flash-modifying operations left before the cut; 0 = none
    int cut_tear;        // Tear of the pending cut

    std::uint32_t command_count;
    std::uint32_t command_bytes;  // used bytes of command_log
    // Records: u32 length (host order) followed by the command's bytes.
    char command_log[kCommandBytes];
};

struct MtdDevice {
    std::string name;
    MtdGeometry geometry;
    std::uint8_t* bytes = nullptr;  // geometry.size bytes, shared
    std::uint8_t* bad = nullptr;    // one byte per erase block, shared
    std::size_t map_length = 0;
    std::uint32_t blocks() const { return geometry.erasesize ? geometry.size / geometry.erasesize : 0; }
};

enum class FileKind { Real, Mtd, I2c };

struct OpenFile {
    FileKind kind = FileKind::Real;
    int real_fd = -1;
    int mtd = -1;
    std::string path;  // as handed to open(), for fault filters
    int flags = 0;
    std::int64_t pos = 0;
    int slave = -1;  // I2C address set by I2C_SLAVE / I2C_SLAVE_FORCE
};

struct Fault {
    Op op;
    int remaining;
    int err;
    std::string filter;
    unsigned long request;
};

struct PageFault {
    int mtd;
    int remaining;  // NAND pages still to be programmed before the failing one
    int err;
};

// A page or erase block of an MTD device that fails for good.
struct WornSpot {
    int mtd;
    std::uint32_t index;  // page (programs) or erase block (erases) within the device
};

struct ReadFlip {
    int mtd;
    std::uint32_t offset;
    std::uint8_t mask;
    int times;
};

struct FileChange {
    std::string filter;  // part of the path the descriptor was opened with
    int remaining;       // reads (read/pread) still to come before the change
    std::uint64_t offset;
    std::uint8_t mask;
    bool one_read = false;  // only that read sees the change; `filter` is the whole path
    std::int64_t resize = 0;  // else the file grows (zeros) or shrinks by this many bytes
    bool every_read = false;  // the resize repeats after every later read
};

struct FileLimit {
    std::string filter;  // part of the path the descriptor was opened with
    std::uint64_t size;  // the file cannot grow past this many bytes
};

// The outcome of one flash-modifying operation with respect to the power.
enum class Cut {
    No,       // power stays on, perform fully
    Full,     // perform fully; the power is gone afterwards
    Partial,  // perform half; the power is gone
    Skip,     // perform nothing; the power is gone
};

// Device nodes the simulation answers itself instead of passing them to
// the root directory.
constexpr const char kI2cPath[] = "/dev/i2c-0";
constexpr const char kProcMtd[] = "/proc/mtd";
constexpr int kMtdMajor = 90;
constexpr int kI2cMajor = 89;

inline int fail(int err) {
    errno = err;
    return -1;
}

inline bool writable(int flags) { return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR; }
inline bool readable(int flags) { return (flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR; }

inline void fill_char_device_stat(struct ::stat* st, unsigned int major, unsigned int minor) {
    *st = {};
    st->st_mode = S_IFCHR | 0660;
    st->st_nlink = 1;
    st->st_rdev = makedev(major, minor);
    st->st_blksize = 4096;
}

// Anonymous MAP_SHARED memory, so that a forked child's changes reach the
// parent; throws when none can be had.
void* map_shared(std::size_t length);

struct SimDevice::State {
    std::string root;
    pid_t owner = 0;
    Shared* shared = nullptr;
    std::map<int, MtdDevice> mtds;
    std::map<int, OpenFile> files;
    std::vector<Fault> faults;
    std::vector<ReadFlip> flips;
    std::vector<PageFault> page_faults;
    std::vector<WornSpot> worn_pages;
    std::vector<WornSpot> worn_erase_blocks;
    std::vector<FileChange> file_changes;
    std::vector<FileLimit> file_limits;
    std::optional<std::string> proc_mtd_override;
    std::optional<std::string> model_line;
    std::vector<std::pair<std::string, int>> command_status;
    I2cAdapter adapter = I2cAdapter::Platform;
    bool eeprom_present = true;
    bool pse_present = true;
    int failing_eeprom_address = -1;
    std::uint8_t eeprom_pointer = 0;  // the EEPROM's current address register
    std::time_t time = 0;
    uid_t euid = ::geteuid();
    std::uint64_t clock_ms = 0;       // monotonic_ms(): the value it returns next
    std::uint64_t clock_step_ms = 0;  // added after every monotonic_ms()
    bool stderr_terminal = false;     // isatty(2)
    int next_fd = 0;  // simulated descriptors are never reused

    // Faults and power (sim_power.cpp).
    // Power and fault gate for a call of kind `op`: false (errno set) when
    // the call must fail without effect.
    bool gate(Op op, std::string_view path, unsigned long request = 0);
    // The injected-fault half of gate(), whatever the power.
    bool injected_fault(Op op, std::string_view path, unsigned long request = 0);
    // Counts a flash-modifying operation and applies a pending power cut.
    Cut flash_op();
    // True (errno set) when the next page programmed on device `mtd` is
    // to fail by an injected page fault.
    bool page_program_fails(int mtd);
    // True (errno EIO) when page `page` of device `mtd` is worn out.
    bool page_worn(int mtd, std::uint32_t page) const;
    // True when block `block` of device `mtd` can no longer be erased.
    bool erase_worn(int mtd, std::uint32_t block) const;

    // MTD devices (sim_flash.cpp).
    std::string proc_mtd() const;
    int mtd_number(std::string_view path) const;  // -1 unless a present "/dev/mtdN"
    // Erases one block of a device through the power model. 0: done and the
    // power is on; 1: done and the power went off with it; -1: torn or
    // skipped (errno EIO).
    int erase_block(MtdDevice& dev, std::uint32_t block);
    // Requests on an MTD descriptor, answered as the kernel answers them.
    ssize_t mtd_read(int number, void* buf, std::size_t count, std::int64_t offset);
    ssize_t mtd_write(int number, const void* buf, std::size_t count, std::int64_t offset);
    int mtd_erase(int number, std::uint64_t start, std::uint64_t length);
    int mtd_ioctl(OpenFile& f, unsigned long request, void* arg);

    // Counts a successful read of an ordinary file; applies file changes due.
    // After a successful read of `n` bytes into `buf` from `offset` of `f`.
    void count_file_read(const OpenFile& f, void* buf, std::size_t n, std::uint64_t offset);
    // How many of `count` bytes written at `offset` fit under the file's
    // size limits (limit_file_size).
    std::size_t room_in_file(const OpenFile& f, std::uint64_t offset, std::size_t count) const;
    // A write to an ordinary file, at the descriptor's position or at
    // `offset`, held to the size limits.
    ssize_t write_real(const OpenFile& f, const void* buf, std::size_t count, std::optional<std::int64_t> offset) const;

    // Paths under the root (sim_files.cpp).
    std::string host_path(std::string_view device_path) const;

    // Shell (sim_shell.cpp).
    void record_command(std::string_view command);
    // Shell interpreter: runs `command`; stdout goes to `out` when given,
    // else to descriptor 1. Result: exit status, or -1 (errno) when the
    // power failed underneath.
    int execute(std::string_view command, std::string* out);

    // I2C bus (sim_i2c.cpp).
    int i2c_ioctl(OpenFile& f, unsigned long request, void* arg);
    ssize_t i2c_read(OpenFile& f, void* buf, std::size_t count);
    ssize_t i2c_write(OpenFile& f, const void* buf, std::size_t count);
};

}  // namespace upfw::sim
