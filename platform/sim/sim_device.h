// A simulated device: one coherent model of the NVR's flash, files, shell
// commands, I2C bus and clock, behind the same Backend as the Linux one.
//
// - MTD devices "/dev/mtdN" with their type (NOR 3, NAND 4, RAM 1) and
//   geometry, answering MEMGETINFO, MEMERASE, MEMLOCK, MEMUNLOCK,
//   MEMGETBADBLOCK and MEMSETBADBLOCK as Linux does: erase sets 0xFF,
//   programming only clears bits, NAND writes must be whole aligned pages,
//   erasing a bad NAND block fails with EIO, NAND refuses lock requests.
//   As in the kernel: a multi-block erase stops at the first bad block (the
//   blocks before it are erased), requests that change flash need a
//   descriptor opened for writing (else EPERM), bad-block offsets outside
//   the device are EINVAL on every type, writes at the end give ENOSPC and
//   across it a short count.
// - Every other path lives under a private temporary root directory
//   (relative paths count from the root; ".." never leaves it). The root
//   starts with /dev/shm, /mnt/nand, /mnt/nand2, /opt/app/bin, /tmp and the
//   file /proc/sys/vm/drop_caches. "/proc/mtd" reads as the partition list.
//   The kernel's own state that names the running bank (/proc/cmdline,
//   /sys/class/ubi, /proc/self/mountinfo) is absent until a test sets it.
// - Shell commands are interpreted, never run, and recorded in order:
//   cat (with "/proc/mtd"), grep (plain substring), echo with "> file"
//   (files under /proc are never created and are writable only with a write
//   bit in their mode, so removing drop_caches or making it 0444 makes the
//   cache drop fail), sync, true, false, reboot (counted), qvchip_update,
//   flash_erase DEV START COUNT (one erase per good block, bad blocks
//   skipped, quiet), chmod MODE PATH..., touch PATH..., and pipes of these.
//   Anything else: status 127 and "sh: 1: NAME: not found" on stderr. With
//   run() the output goes to descriptor 1 at once, like a child's would.
// - "/dev/i2c-0" plays the platform's I2C driver or a standard Linux adapter.
//   The platform driver answers read()/write() only (SMBus and combined
//   transfers EOPNOTSUPP); the standard adapter SMBus quick, byte and
//   byte-data transfers and I2C_FUNCS. The EEPROM's address pointer follows
//   every transfer; a missing chip gives ENXIO.
// - Faults: the Nth call of a kind fails (an allocation through
//   sys::allocate_zeroed included), the Nth NAND page program fails, worn
//   pages and blocks that fail to program or erase for good, read-back bit
//   flips, and a power cut after the Nth flash-modifying operation,
//   optionally tearing it.
// - Descriptors of opened paths are numbered from 10000 and never reused;
//   smaller numbers not opened here (0, 1, 2, ...) go to the real system.
//
// State that a test inspects after a forked child ran the program (flash,
// bad blocks, EEPROM and its write log, command log, reboots, sleeps, the
// flash-operation count and the power state) lives in shared memory or in
// files under the root, so it survives fork(). Settings (faults, model line,
// command statuses, I2C adapter, time) are per process: set them before
// forking.
//
// Creating a SimDevice installs it as the platform backend; destroying it
// restores the Linux backend and removes the root directory.
//
// Each part is implemented in a file of its own (sim_flash.cpp, sim_files.cpp,
// sim_descriptors.cpp, sim_shell.cpp, sim_i2c.cpp, sim_clock.cpp,
// sim_power.cpp); sim_device.cpp puts them together.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace upfw::sim {

enum MtdType : std::uint8_t { kMtdRam = 1, kMtdNor = 3, kMtdNand = 4 };

struct MtdGeometry {
    std::uint8_t type = kMtdNand;
    std::uint32_t size = 0;
    std::uint32_t erasesize = 0;
    std::uint32_t writesize = 0;  // page size; 1 for NOR and RAM
    std::uint32_t oobsize = 0;
};

// Common geometries: 2 KiB pages, 64-byte OOB, 64 KiB blocks (like the
// device's SLC NAND); 64 KiB-sector SPI-NOR.
MtdGeometry nand(std::uint32_t size, std::uint32_t erasesize = 0x10000,
                 std::uint32_t writesize = 2048, std::uint32_t oobsize = 64);
MtdGeometry nor(std::uint32_t size, std::uint32_t erasesize = 0x10000);

// Kinds of platform calls that fault injection can target.
enum class Op {
    Open, Close, Read, Write, Pread, Pwrite, Lseek, Fstat, Stat, Access,
    Fchmod, Fsync, Ftruncate, Unlink, Ioctl, Map, Run, Popen, ListDirectory, Rename,
    Allocate,  // sys::allocate_zeroed (platform/memory.h; no path, fails whatever the power)
};

// How the operation at which the power is cut is left on flash.
enum class Tear {
    None,     // the operation completes, then the power is gone
    Partial,  // a write programs only its first half; an erase erases only
              // the first half of each block it covers
    Skipped,  // the operation does not reach the flash at all
};

enum class I2cAdapter {
    Platform,  // HiSilicon driver: width requests accepted, 1-byte read with
               // the register address in the buffer, 2-byte write
    Standard,  // Linux adapter: width requests refused (ENOTTY), only SMBus
               // byte / byte-data transfers, read()/write() EOPNOTSUPP
    Absent,    // "/dev/i2c-0" does not exist
};

class SimDevice : public sys::Backend {
public:
    SimDevice();
    // The root directory is made under `parent` instead of /tmp (a tmpfs
    // such as /dev/shm makes file-heavy loops, e.g. fuzzing, much cheaper).
    explicit SimDevice(std::string_view parent);
    ~SimDevice() override;
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // ---- flash ---------------------------------------------------------
    // Adds "/dev/mtdN" named `name` in the kernel's partition list. With
    // number -1 the next free number is used. Contents start erased (0xFF).
    int add_mtd(std::string_view name, MtdGeometry geometry, int number = -1);
    // The usual layout: mtd0 "uboot" on NOR (512 KiB, 64 KiB sectors); on
    // NAND (2 KiB pages, 64-byte OOB, 64 KiB blocks) mtd1 "env" 128 KiB,
    // mtd2 "logo" 384 KiB, mtd3 "ker1" 1 MiB, mtd4 "ker2" 1 MiB, mtd5 "fs1"
    // 2 MiB, mtd6 "fs2" 2 MiB, mtd7 "cfg", mtd8 "oem", mtd9 "rsd" 256 KiB each.
    void add_standard_layout();
    // Direct access to a device's bytes; bypasses counters and faults.
    std::span<std::uint8_t> flash(int mtd);
    std::vector<std::uint8_t> flash_copy(int mtd, std::uint32_t offset, std::uint32_t length);
    void program(int mtd, std::uint32_t offset, std::span<const std::uint8_t> bytes);  // raw overwrite
    const MtdGeometry& geometry(int mtd) const;
    std::string mtd_path(int mtd) const;  // "/dev/mtdN"
    // Bad blocks by erase-block index within the device.
    void mark_bad(int mtd, std::uint32_t block);
    bool is_bad(int mtd, std::uint32_t block) const;
    // Forgets every bad-block mark of `mtd`, as a fresh chip (for tests that
    // run the same update many times on one device).
    void forget_bad_blocks(int mtd);
    // Replaces the text behind "cat /proc/mtd" (normally generated from the
    // devices added); empty optional returns to the generated list.
    void set_proc_mtd(std::optional<std::string> text);
    std::string proc_mtd() const;

    // ---- files under the private root ------------------------------------
    std::string host_path(std::string_view device_path) const;  // root + path
    void write_file(std::string_view path, std::span<const std::uint8_t> bytes);
    void write_file(std::string_view path, std::string_view text);
    std::optional<std::vector<std::uint8_t>> read_file(std::string_view path) const;
    bool exists(std::string_view path) const;
    void make_dir(std::string_view path);  // with parents
    void remove(std::string_view path);

    // The kernel's command line, "/proc/cmdline" (a line end is added);
    // empty optional: the file does not exist (the default).
    void set_kernel_cmdline(std::optional<std::string_view> text);
    // UBI device `ubi` attached to MTD device `mtd`: the directory
    // "/sys/class/ubi/ubiN" with "mtd_num" reading "mtd\n"; an empty
    // optional detaches it. No UBI device exists by default.
    void attach_ubi(int ubi, std::optional<int> mtd);
    // The mount table "/proc/self/mountinfo" as given; empty optional: the
    // file does not exist (the default: no mounted root to look at).
    void set_mountinfo(std::optional<std::string_view> text);

    // ---- shell commands --------------------------------------------------
    // Every command run or piped, in order, exactly as handed in; commands
    // that could not start (power off, injected Run/Popen fault) are absent.
    std::vector<std::string> commands() const;
    void clear_commands();
    // First line that "qvchip_update" prints (a newline is added). Empty
    // optional: the command prints nothing.
    void set_model_line(std::optional<std::string> line);
    // Forces the exit status of every command starting with `prefix` (the
    // longest matching prefix wins). Such a command is logged but has no
    // effect and prints nothing.
    void set_command_status(std::string prefix, int status);
    // Number of "reboot" commands run.
    int reboots() const;

    // ---- I2C bus "/dev/i2c-0" ---------------------------------------------
    void set_i2c_adapter(I2cAdapter adapter);
    std::span<std::uint8_t> eeprom();        // 256 bytes, addresses wrap
    void set_eeprom_present(bool present);   // chip answering at 0x51 / 0xA2
    void set_pse_present(bool present);      // PSE chip at 0x70 / 0xE0
    void fail_eeprom_address(int address);   // transfers at this address fail (EIO); -1 clears
    // Every EEPROM byte written, in order: {register address, data}.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> eeprom_writes() const;

    // ---- clock ---------------------------------------------------------------
    static constexpr std::time_t kDefaultTime = 1767323045;  // 2026-01-02 03:04:05 UTC

    std::uint64_t slept_us() const;  // total of all sleeps; nothing really sleeps
    std::vector<unsigned int> sleeps() const;
    void set_time(std::time_t t);    // now(); localtime() uses UTC
    // monotonic_ms() returns `start`, and `step` more at every later call,
    // so a test sees a fixed sequence of instants. Default 0 and 0.
    void set_monotonic_clock(std::uint64_t start, std::uint64_t step);

    // ---- terminal ------------------------------------------------------------
    // Whether isatty(2) (standard error) answers yes; every other descriptor
    // is never a terminal. Default: no, as when the device's application
    // reads the output through pipes.
    void set_stderr_terminal(bool terminal);

    // ---- user ------------------------------------------------------------------
    // The user the program runs as (geteuid); by default the real one, who
    // owns every file under the root. Another id makes those files look as
    // if another user had left them there.
    void set_euid(uid_t uid);

    // ---- faults ------------------------------------------------------------
    // The nth (1-based) call of `op` from now on fails with `err`. Only calls
    // whose path (open, stat, access, unlink, run, popen: the argument;
    // descriptor calls: the path they were opened with) contains
    // `path_filter` count; for Op::Ioctl, with `request` != 0, only that
    // request counts.
    void fail_nth(Op op, int n, int err, std::string path_filter = "", unsigned long request = 0);
    // The nth (1-based) NAND page programmed on device `mtd` from now on
    // fails with `err`, as a worn page does: the pages of the same write
    // request before it are programmed, it and the rest are not, and the
    // request fails (-1, `err`), as the kernel's MTD write does.
    void fail_page_program(int mtd, int n, int err);
    // Worn flash, failing for good (until clear_faults()) where the faults
    // above fail once. Page `page` (counted from the start of NAND device
    // `mtd`) can no longer be programmed: every request that reaches it
    // fails there with EIO as above; a worn first page of a block also
    // refuses the block's bad-block marker (MEMSETBADBLOCK fails with EIO
    // and the block stays unmarked). Block `block` can no longer be erased:
    // every erase of it fails with EIO and leaves its bytes as they were (a
    // MEMERASE over several blocks has erased those before it); the erase
    // command goes on with the next block and still ends with status 0.
    void wear_out_page(int mtd, std::uint32_t page);
    void wear_out_erase(int mtd, std::uint32_t block);
    void clear_faults();
    // The next `times` reads (read/pread) of device `mtd` that cover `offset`
    // return the byte there XORed with `mask`.
    void flip_read_bits(int mtd, std::uint32_t offset, std::uint8_t mask, int times = 1);

    // After the nth (1-based) successful read or pread from now on of an
    // ordinary file opened with a path containing `path_filter`, the byte at
    // `offset` of that file is XORed with `mask`, as if another program
    // rewrote the file between two reads.
    void change_file_after_reads(std::string path_filter, int n, std::uint64_t offset, std::uint8_t mask);

    // The nth (1-based) successful read or pread from now on of the ordinary
    // file opened as exactly `path` returns the byte at `offset` XORed with
    // `mask`, when the read covers it; reads before and after see the file
    // as it is. As if another program changed the byte just before that
    // read and put it back just after.
    void change_file_for_one_read(std::string path, int n, std::uint64_t offset, std::uint8_t mask);

    // After the nth (1-based) successful read or pread from now on of the
    // ordinary file opened as exactly `path`, the file grows by `delta`
    // bytes (zeros appended) or, with a negative `delta`, is cut by as many,
    // as if another program appended to it or truncated it. With
    // `every_read` it does so again after every later read: with a positive
    // `delta`, a file that never ends for a reader that reads to its end.
    void resize_file_after_reads(std::string path, int n, std::int64_t delta, bool every_read = false);

    // Ordinary files opened with a path containing `path_filter` cannot grow
    // past `bytes`, as on a full file system: a write that would cross the
    // limit writes what fits and returns that shorter count; one that starts
    // at or past it fails with ENOSPC.
    void limit_file_size(std::string path_filter, std::uint64_t bytes);

    // ---- power -----------------------------------------------------------------
    // Flash-modifying operations: MEMERASE (one per block erased, also by the
    // erase command), every page a write/pwrite programs on NAND (the kernel
    // programs a request of several pages page by page), every write/pwrite
    // to other MTD devices, MEMSETBADBLOCK. A cut inside a request of several
    // pages leaves the pages before it programmed and the ones after it as
    // they were.
    int flash_ops() const;
    // Cuts the power at the nth flash-modifying operation from now on
    // (counted from 1): that operation is torn as asked, and from then on
    // every platform call fails with EIO and changes nothing. The call that
    // performs the operation returns success with Tear::None, -1/EIO
    // otherwise; an erase request or command covering several blocks fails
    // with EIO unless the cut came with its last block. n <= 0 cuts at once.
    void cut_power_after(int n, Tear tear = Tear::None);
    bool powered() const;
    // "Reboots": power returns, open descriptors are dropped, flash keeps
    // what it holds. The test then resets process state (env_deinit) and
    // loads again.
    void power_on();

    // ---- Backend --------------------------------------------------------------
    int open(const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buf, std::size_t count) override;
    ssize_t write(int fd, const void* buf, std::size_t count) override;
    ssize_t pread(int fd, void* buf, std::size_t count, std::int64_t offset) override;
    ssize_t pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) override;
    std::int64_t lseek(int fd, std::int64_t offset, int whence) override;
    int fstat(int fd, struct ::stat* st) override;
    int stat(const char* path, struct ::stat* st) override;
    int access(const char* path, int mode) override;
    int fchmod(int fd, mode_t mode) override;
    int fsync(int fd) override;
    int ftruncate(int fd, std::int64_t length) override;
    int unlink(const char* path) override;
    int rename(const char* from, const char* to) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    std::unique_ptr<sys::Mapping> map_readonly(int fd, std::size_t length) override;
    int list_directory(const char* path, std::vector<std::string>& names) override;  // sim_directory.cpp
    int run(const char* command) override;
    std::unique_ptr<sys::Pipe> popen_read(const char* command) override;
    uid_t geteuid() override;
    void sleep_us(unsigned int microseconds) override;
    void sync() override;
    std::time_t now() override;
    struct tm localtime(std::time_t t) override;
    int isatty(int fd) override;
    std::uint64_t monotonic_ms() override;
    int writable_now(int fd) override;  // sim_descriptors.cpp
    // Only the host's descriptors (a pipe a test hands in) are streams: they
    // are read for real, without touching the simulated state, so that a
    // reader thread may use them while the test's main thread runs the
    // device (sim_descriptors.cpp).
    ssize_t read_within(int fd, void* buf, std::size_t count, int timeout_ms) override;

    struct State;  // implementation detail

private:
    // The allocation refusal the installed device answers (sim_power.cpp).
    static bool allocation_refused();

    std::unique_ptr<State> state_;
    sys::Backend* previous_ = nullptr;
    bool (*previous_refusal_)() = nullptr;
};

}  // namespace upfw::sim
