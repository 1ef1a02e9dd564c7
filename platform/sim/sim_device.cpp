// The simulated device: flash, files under a private root, faults, power.
#include "platform/sim/sim_device.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/sim/sim_state.h"

namespace upfw::sim {
namespace {

namespace fs = std::filesystem;

// Simulated descriptors live far above anything the process opens itself,
// so a stale or foreign number is never mistaken for one of ours.
constexpr int kFirstFd = 10000;
constexpr int kMtdMajor = 90;
constexpr int kI2cMajor = 89;
constexpr int kENOTSUPP = 524;  // the kernel's internal "operation not supported", seen by user space as is

constexpr const char kI2cPath[] = "/dev/i2c-0";
constexpr const char kProcMtd[] = "/proc/mtd";

int fail(int err) {
    errno = err;
    return -1;
}

void* map_shared(std::size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("SimDevice: cannot map shared memory");
    return p;
}

bool writable(int flags) { return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR; }
bool readable(int flags) { return (flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR; }

class RealMapping final : public sys::Mapping {
public:
    RealMapping(void* addr, std::size_t len) : addr_(addr), len_(len) {}
    ~RealMapping() override { ::munmap(addr_, len_); }
    const std::uint8_t* data() const override { return static_cast<const std::uint8_t*>(addr_); }
    std::size_t size() const override { return len_; }

private:
    void* addr_;
    std::size_t len_;
};

}  // namespace

MtdGeometry nand(std::uint32_t size, std::uint32_t erasesize, std::uint32_t writesize, std::uint32_t oobsize) {
    return MtdGeometry{kMtdNand, size, erasesize, writesize, oobsize};
}

MtdGeometry nor(std::uint32_t size, std::uint32_t erasesize) {
    return MtdGeometry{kMtdNor, size, erasesize, 1, 0};
}

// ---- State helpers ------------------------------------------------------------

bool SimDevice::State::gate(Op op, std::string_view path, unsigned long request) {
    if (!shared->powered) {
        errno = EIO;
        return false;
    }
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->op != op || path.find(it->filter) == std::string_view::npos) continue;
        if (op == Op::Ioctl && it->request != 0 && it->request != request) continue;
        if (--it->remaining == 0) {
            int err = it->err;
            faults.erase(it);
            errno = err;
            return false;
        }
    }
    return true;
}

Cut SimDevice::State::flash_op() {
    ++shared->flash_ops;
    if (shared->cut_countdown <= 0 || --shared->cut_countdown > 0) return Cut::No;
    shared->powered = 0;
    switch (static_cast<Tear>(shared->cut_tear)) {
        case Tear::None: return Cut::Full;
        case Tear::Partial: return Cut::Partial;
        case Tear::Skipped: return Cut::Skip;
    }
    return Cut::Skip;
}

int SimDevice::State::erase_block(MtdDevice& dev, std::uint32_t block) {
    std::uint8_t* start = dev.bytes + std::size_t{block} * dev.geometry.erasesize;
    Cut cut = flash_op();
    switch (cut) {
        case Cut::No:
        case Cut::Full: std::memset(start, 0xFF, dev.geometry.erasesize); break;
        case Cut::Partial: std::memset(start, 0xFF, dev.geometry.erasesize / 2); break;
        case Cut::Skip: break;
    }
    if (cut == Cut::No) return 0;
    if (cut == Cut::Full) return 1;
    return fail(EIO);
}

std::string SimDevice::State::host_path(std::string_view device_path) const {
    // Resolve lexically inside the root: ".." never climbs out of it.
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= device_path.size()) {
        std::size_t j = device_path.find('/', i);
        if (j == std::string_view::npos) j = device_path.size();
        std::string_view part = device_path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
    std::string out = root;
    for (const auto& p : parts) out += "/" + p;
    if (!device_path.empty() && device_path.back() == '/' && !parts.empty()) out += "/";
    return out;
}

std::string SimDevice::State::proc_mtd() const {
    if (proc_mtd_override) return *proc_mtd_override;
    std::string text = "dev:    size   erasesize  name\n";
    for (const auto& [number, dev] : mtds) {
        char line[160];
        std::snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", number, dev.geometry.size,
                      dev.geometry.erasesize, dev.name.c_str());
        text += line;
    }
    return text;
}

int SimDevice::State::mtd_number(std::string_view path) const {
    constexpr std::string_view prefix = "/dev/mtd";
    if (path.substr(0, prefix.size()) != prefix) return -1;
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 6) return -1;
    if (digits.size() > 1 && digits[0] == '0') return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return mtds.count(n) ? n : -1;
}

void SimDevice::State::record_command(std::string_view command) {
    ++shared->command_count;
    std::size_t need = sizeof(std::uint32_t) + command.size();
    if (shared->command_bytes + need > Shared::kCommandBytes) return;
    auto length = static_cast<std::uint32_t>(command.size());
    std::memcpy(shared->command_log + shared->command_bytes, &length, sizeof length);
    std::memcpy(shared->command_log + shared->command_bytes + sizeof length, command.data(), command.size());
    shared->command_bytes += static_cast<std::uint32_t>(need);
}

// ---- construction ----------------------------------------------------------------

SimDevice::SimDevice() : state_(std::make_unique<State>()) {
    State& s = *state_;
    char templ[] = "/tmp/upfw-sim-XXXXXX";
    if (!::mkdtemp(templ)) throw std::runtime_error("SimDevice: cannot create the root directory");
    s.root = templ;
    s.owner = ::getpid();
    s.shared = static_cast<Shared*>(map_shared(sizeof(Shared)));
    s.shared->powered = 1;
    s.time = SimDevice::kDefaultTime;
    for (const char* dir : {"/dev/shm", "/mnt/nand", "/mnt/nand2", "/opt/app/bin", "/proc/sys/vm", "/tmp"}) {
        make_dir(dir);
    }
    write_file("/proc/sys/vm/drop_caches", std::string_view{});
    previous_ = sys::install(this);
}

SimDevice::~SimDevice() {
    sys::install(previous_);
    State& s = *state_;
    for (auto& [fd, f] : s.files) {
        if (f.real_fd >= 0) ::close(f.real_fd);
    }
    s.files.clear();
    // A forked child that leaves through exit() must not take the parent's
    // root away.
    if (::getpid() == s.owner) {
        std::error_code ec;
        fs::remove_all(s.root, ec);
    }
    for (auto& [number, dev] : s.mtds) ::munmap(dev.bytes, dev.map_length);
    ::munmap(s.shared, sizeof(Shared));
}

// ---- flash --------------------------------------------------------------------------

int SimDevice::add_mtd(std::string_view name, MtdGeometry geometry, int number) {
    State& s = *state_;
    if (number < 0) number = s.mtds.empty() ? 0 : s.mtds.rbegin()->first + 1;
    if (s.mtds.count(number)) throw std::invalid_argument("SimDevice: mtd number in use");
    if (geometry.erasesize == 0 || geometry.size % geometry.erasesize != 0 || geometry.writesize == 0 ||
        geometry.erasesize % geometry.writesize != 0) {
        throw std::invalid_argument("SimDevice: inconsistent mtd geometry");
    }
    MtdDevice dev;
    dev.name = std::string(name);
    dev.geometry = geometry;
    std::size_t blocks = geometry.size / geometry.erasesize;
    dev.map_length = std::size_t{geometry.size} + blocks;
    auto* base = static_cast<std::uint8_t*>(map_shared(dev.map_length));
    dev.bytes = base;
    dev.bad = base + geometry.size;
    std::memset(dev.bytes, 0xFF, geometry.size);
    s.mtds.emplace(number, std::move(dev));
    return number;
}

void SimDevice::add_standard_layout() {
    add_mtd("uboot", nor(512 * 1024), 0);
    add_mtd("env", nand(128 * 1024), 1);
    add_mtd("logo", nand(384 * 1024), 2);
    add_mtd("ker1", nand(1024 * 1024), 3);
    add_mtd("ker2", nand(1024 * 1024), 4);
    add_mtd("fs1", nand(2 * 1024 * 1024), 5);
    add_mtd("fs2", nand(2 * 1024 * 1024), 6);
    add_mtd("cfg", nand(256 * 1024), 7);
    add_mtd("oem", nand(256 * 1024), 8);
    add_mtd("rsd", nand(256 * 1024), 9);
}

std::span<std::uint8_t> SimDevice::flash(int mtd) {
    MtdDevice& dev = state_->mtds.at(mtd);
    return {dev.bytes, dev.geometry.size};
}

std::vector<std::uint8_t> SimDevice::flash_copy(int mtd, std::uint32_t offset, std::uint32_t length) {
    auto bytes = flash(mtd);
    if (offset > bytes.size() || length > bytes.size() - offset) throw std::out_of_range("SimDevice::flash_copy");
    auto first = bytes.subspan(offset, length);
    return {first.begin(), first.end()};
}

void SimDevice::program(int mtd, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    auto target = flash(mtd);
    if (offset > target.size() || bytes.size() > target.size() - offset) throw std::out_of_range("SimDevice::program");
    std::copy(bytes.begin(), bytes.end(), target.subspan(offset).begin());
}

const MtdGeometry& SimDevice::geometry(int mtd) const { return state_->mtds.at(mtd).geometry; }

std::string SimDevice::mtd_path(int mtd) const { return "/dev/mtd" + std::to_string(mtd); }

void SimDevice::mark_bad(int mtd, std::uint32_t block) {
    MtdDevice& dev = state_->mtds.at(mtd);
    if (block >= dev.blocks()) throw std::out_of_range("SimDevice::mark_bad");
    dev.bad[block] = 1;
}

bool SimDevice::is_bad(int mtd, std::uint32_t block) const {
    const MtdDevice& dev = state_->mtds.at(mtd);
    if (block >= dev.blocks()) throw std::out_of_range("SimDevice::is_bad");
    return dev.bad[block] != 0;
}

void SimDevice::set_proc_mtd(std::optional<std::string> text) { state_->proc_mtd_override = std::move(text); }

std::string SimDevice::proc_mtd() const { return state_->proc_mtd(); }

// ---- files -----------------------------------------------------------------------------

std::string SimDevice::host_path(std::string_view device_path) const { return state_->host_path(device_path); }

void SimDevice::write_file(std::string_view path, std::span<const std::uint8_t> bytes) {
    fs::path host = host_path(path);
    fs::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("SimDevice::write_file: " + host.string());
}

void SimDevice::write_file(std::string_view path, std::string_view text) {
    write_file(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> SimDevice::read_file(std::string_view path) const {
    std::ifstream in(host_path(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SimDevice::exists(std::string_view path) const {
    if (state_->mtd_number(path) >= 0 || path == kProcMtd) return true;
    if (path == kI2cPath) return state_->adapter != I2cAdapter::Absent;
    struct ::stat st {};
    return ::lstat(host_path(path).c_str(), &st) == 0;
}

void SimDevice::make_dir(std::string_view path) { fs::create_directories(host_path(path)); }

void SimDevice::remove(std::string_view path) {
    std::error_code ec;
    fs::remove_all(host_path(path), ec);
}

// ---- shell commands ------------------------------------------------------------------

std::vector<std::string> SimDevice::commands() const {
    const Shared& sh = *state_->shared;
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + sizeof(std::uint32_t) <= sh.command_bytes) {
        std::uint32_t length = 0;
        std::memcpy(&length, sh.command_log + at, sizeof length);
        at += sizeof length;
        out.emplace_back(sh.command_log + at, length);
        at += length;
    }
    return out;
}

void SimDevice::clear_commands() {
    state_->shared->command_count = 0;
    state_->shared->command_bytes = 0;
}

void SimDevice::set_model_line(std::optional<std::string> line) { state_->model_line = std::move(line); }

void SimDevice::set_command_status(std::string prefix, int status) {
    auto& table = state_->command_status;
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == prefix; });
    if (it != table.end()) {
        it->second = status;
    } else {
        table.emplace_back(std::move(prefix), status);
    }
}

int SimDevice::reboots() const { return state_->shared->reboots; }

// ---- I2C ----------------------------------------------------------------------------------

void SimDevice::set_i2c_adapter(I2cAdapter adapter) { state_->adapter = adapter; }
std::span<std::uint8_t> SimDevice::eeprom() { return {state_->shared->eeprom, sizeof state_->shared->eeprom}; }
void SimDevice::set_eeprom_present(bool present) { state_->eeprom_present = present; }
void SimDevice::set_pse_present(bool present) { state_->pse_present = present; }
void SimDevice::fail_eeprom_address(int address) { state_->failing_eeprom_address = address; }

std::vector<std::pair<std::uint8_t, std::uint8_t>> SimDevice::eeprom_writes() const {
    const Shared& sh = *state_->shared;
    std::size_t n = std::min<std::size_t>(sh.eeprom_write_count, Shared::kEepromLog);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(sh.eeprom_log[i][0], sh.eeprom_log[i][1]);
    return out;
}

// ---- clock -----------------------------------------------------------------------------------

std::uint64_t SimDevice::slept_us() const { return state_->shared->slept_total; }

std::vector<unsigned int> SimDevice::sleeps() const {
    const Shared& sh = *state_->shared;
    std::size_t n = std::min<std::size_t>(sh.sleep_count, Shared::kSleepLog);
    return {sh.sleep_log, sh.sleep_log + n};
}

void SimDevice::set_time(std::time_t t) { state_->time = t; }

// ---- faults ------------------------------------------------------------------------------------

void SimDevice::fail_nth(Op op, int n, int err, std::string path_filter, unsigned long request) {
    if (n <= 0) return;
    state_->faults.push_back(Fault{op, n, err, std::move(path_filter), request});
}

void SimDevice::clear_faults() {
    state_->faults.clear();
    state_->flips.clear();
}

void SimDevice::flip_read_bits(int mtd, std::uint32_t offset, std::uint8_t mask, int times) {
    if (times > 0) state_->flips.push_back(ReadFlip{mtd, offset, mask, times});
}

// ---- power -----------------------------------------------------------------------------------------

int SimDevice::flash_ops() const { return state_->shared->flash_ops; }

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

void SimDevice::power_on() {
    State& s = *state_;
    for (auto& [fd, f] : s.files) {
        if (f.real_fd >= 0) ::close(f.real_fd);
    }
    s.files.clear();
    s.shared->powered = 1;
    s.shared->cut_countdown = 0;
}

// ---- Backend: descriptors -------------------------------------------------------------------------

int SimDevice::open(const char* path, int flags, mode_t mode) {
    State& s = *state_;
    if (!path) return fail(EFAULT);
    if (!s.gate(Op::Open, path)) return -1;
    if (*path == '\0') return fail(ENOENT);
    OpenFile f;
    f.path = path;
    f.flags = flags;
    std::string normal = s.host_path(path).substr(s.root.size());
    if (int n = s.mtd_number(normal); n >= 0) {
        if ((flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
        if (flags & O_DIRECTORY) return fail(ENOTDIR);
        f.kind = FileKind::Mtd;
        f.mtd = n;
    } else if (normal == kI2cPath) {
        if (s.adapter == I2cAdapter::Absent) return fail(ENOENT);
        if (flags & O_DIRECTORY) return fail(ENOTDIR);
        f.kind = FileKind::I2c;
    } else if (normal == kProcMtd) {
        if (writable(flags) || (flags & O_TRUNC)) return fail(EACCES);
        // A snapshot, as the kernel generates the text at open time.
        std::string snapshot = s.root + "/.proc_mtd_snapshot";
        int w = ::open(snapshot.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
        if (w < 0) return -1;
        std::string text = s.proc_mtd();
        bool ok = ::write(w, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(w);
        f.real_fd = ok ? ::open(snapshot.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        ::unlink(snapshot.c_str());
        if (f.real_fd < 0) return fail(EIO);
    } else {
        f.real_fd = ::open(s.host_path(path).c_str(), flags | O_CLOEXEC, mode);
        if (f.real_fd < 0) return -1;
    }
    // Numbers are not reused: a stale descriptor (kept across power_on(),
    // or closed twice) then fails with EBADF instead of hitting another file.
    if (s.next_fd < kFirstFd) s.next_fd = kFirstFd;
    int fd = s.next_fd++;
    s.files.emplace(fd, std::move(f));
    return fd;
}

int SimDevice::close(int fd) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Close, "")) return -1;
        return ::close(fd);
    }
    if (!s.gate(Op::Close, it->second.path)) {
        // Linux releases the descriptor even when close reports an error;
        // after a power cut the whole table is dropped by power_on().
        if (s.shared->powered) {
            int err = errno;
            if (it->second.real_fd >= 0) ::close(it->second.real_fd);
            s.files.erase(it);
            errno = err;
        }
        return -1;
    }
    int rc = 0;
    if (it->second.real_fd >= 0) rc = ::close(it->second.real_fd);
    int err = errno;
    s.files.erase(it);
    errno = err;
    return rc;
}

namespace {

// Reads from an MTD device at `offset`; applies pending bit flips.
ssize_t mtd_read(SimDevice::State& s, int number, void* buf, std::size_t count, std::int64_t offset) {
    MtdDevice& dev = s.mtds.at(number);
    if (offset < 0) return fail(EINVAL);
    if (offset >= dev.geometry.size || count == 0) return 0;
    std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(dev.geometry.size - offset));
    auto* out = static_cast<std::uint8_t*>(buf);
    std::memcpy(out, dev.bytes + offset, n);
    for (auto it = s.flips.begin(); it != s.flips.end();) {
        if (it->mtd == number && it->offset >= offset && it->offset < offset + static_cast<std::int64_t>(n)) {
            out[it->offset - static_cast<std::uint64_t>(offset)] ^= it->mask;
            if (--it->times == 0) {
                it = s.flips.erase(it);
                continue;
            }
        }
        ++it;
    }
    return static_cast<ssize_t>(n);
}

// Programs an MTD device at `offset`: bits only go from 1 to 0.
ssize_t mtd_write(SimDevice::State& s, int number, const void* buf, std::size_t count, std::int64_t offset) {
    MtdDevice& dev = s.mtds.at(number);
    const MtdGeometry& g = dev.geometry;
    if (offset < 0) return fail(EINVAL);
    if (count == 0) return 0;
    if (offset >= g.size) return fail(ENOSPC);
    if (g.type == kMtdNand && (offset % g.writesize != 0 || count % g.writesize != 0)) return fail(EINVAL);
    std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(g.size - offset));
    Cut cut = s.flash_op();
    if (cut == Cut::Skip) return fail(EIO);
    std::size_t programmed = cut == Cut::Partial ? n / 2 : n;
    const auto* in = static_cast<const std::uint8_t*>(buf);
    std::uint8_t* target = dev.bytes + offset;
    for (std::size_t i = 0; i < programmed; ++i) target[i] &= in[i];
    if (cut == Cut::Partial) return fail(EIO);
    return static_cast<ssize_t>(n);
}

int mtd_erase(SimDevice::State& s, int number, std::uint64_t start, std::uint64_t length) {
    MtdDevice& dev = s.mtds.at(number);
    const MtdGeometry& g = dev.geometry;
    if (start >= g.size || length > g.size - start) return fail(EINVAL);
    if (length == 0) return 0;
    if (start % g.erasesize != 0 || length % g.erasesize != 0) return fail(EINVAL);
    auto first = static_cast<std::uint32_t>(start / g.erasesize);
    auto last = static_cast<std::uint32_t>((start + length) / g.erasesize);
    for (std::uint32_t b = first; b < last; ++b) {
        // The NAND core erases block by block and gives up at the first bad
        // one: the blocks before it are already erased.
        if (g.type == kMtdNand && dev.bad[b]) return fail(EIO);
        int rc = s.erase_block(dev, b);
        if (rc < 0) return -1;
        if (rc == 1) return b + 1 == last ? 0 : fail(EIO);
    }
    return 0;
}

int mtd_ioctl(SimDevice::State& s, OpenFile& f, unsigned long request, void* arg) {
    MtdDevice& dev = s.mtds.at(f.mtd);
    const MtdGeometry& g = dev.geometry;
    switch (request) {
        case MEMERASE:
        case MEMERASE64:
        case MEMLOCK:
        case MEMUNLOCK:
        case MEMSETBADBLOCK:
            if (!writable(f.flags)) return fail(EPERM);
            break;
        default: break;
    }
    switch (request) {
        case MEMGETINFO: {
            if (!arg) return fail(EFAULT);
            mtd_info_user info{};
            info.type = g.type;
            info.flags = g.type == kMtdNand ? MTD_CAP_NANDFLASH : g.type == kMtdNor ? MTD_CAP_NORFLASH : MTD_CAP_RAM;
            info.size = g.size;
            info.erasesize = g.erasesize;
            info.writesize = g.writesize;
            info.oobsize = g.oobsize;
            std::memcpy(arg, &info, sizeof info);
            return 0;
        }
        case MEMERASE: {
            if (!arg) return fail(EFAULT);
            erase_info_user e{};
            std::memcpy(&e, arg, sizeof e);
            return mtd_erase(s, f.mtd, e.start, e.length);
        }
        case MEMERASE64: {
            if (!arg) return fail(EFAULT);
            erase_info_user64 e{};
            std::memcpy(&e, arg, sizeof e);
            return mtd_erase(s, f.mtd, e.start, e.length);
        }
        case MEMLOCK:
        case MEMUNLOCK: {
            if (!arg) return fail(EFAULT);
            erase_info_user e{};
            std::memcpy(&e, arg, sizeof e);
            if (e.start >= g.size || e.length > g.size - e.start) return fail(EINVAL);
            if (g.type == kMtdNand) return fail(kENOTSUPP);
            return 0;
        }
        case MEMGETBADBLOCK:
        case MEMSETBADBLOCK: {
            if (!arg) return fail(EFAULT);
            std::int64_t offset = 0;
            std::memcpy(&offset, arg, sizeof offset);
            if (request == MEMSETBADBLOCK && g.type != kMtdNand) return fail(EOPNOTSUPP);
            if (offset < 0 || offset >= static_cast<std::int64_t>(g.size)) return fail(EINVAL);
            auto block = static_cast<std::uint32_t>(offset / g.erasesize);
            if (request == MEMGETBADBLOCK) return g.type == kMtdNand && dev.bad[block] ? 1 : 0;
            Cut cut = s.flash_op();
            if (cut != Cut::Skip) dev.bad[block] = 1;
            return cut == Cut::No || cut == Cut::Full ? 0 : fail(EIO);
        }
        default: return fail(ENOTTY);
    }
}

}  // namespace

ssize_t SimDevice::read(int fd, void* buf, std::size_t count) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Read, "")) return -1;
        return ::read(fd, buf, count);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Read, f.path)) return -1;
    switch (f.kind) {
        case FileKind::Real: return ::read(f.real_fd, buf, count);
        case FileKind::I2c: return s.i2c_read(f, buf, count);
        case FileKind::Mtd: {
            if (!readable(f.flags)) return fail(EBADF);
            ssize_t n = mtd_read(s, f.mtd, buf, count, f.pos);
            if (n > 0) f.pos += n;
            return n;
        }
    }
    return fail(EBADF);
}

ssize_t SimDevice::write(int fd, const void* buf, std::size_t count) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Write, "")) return -1;
        return ::write(fd, buf, count);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Write, f.path)) return -1;
    switch (f.kind) {
        case FileKind::Real: return ::write(f.real_fd, buf, count);
        case FileKind::I2c: return s.i2c_write(f, buf, count);
        case FileKind::Mtd: {
            if (!writable(f.flags)) return fail(EBADF);
            ssize_t n = mtd_write(s, f.mtd, buf, count, f.pos);
            if (n > 0) f.pos += n;
            return n;
        }
    }
    return fail(EBADF);
}

ssize_t SimDevice::pread(int fd, void* buf, std::size_t count, std::int64_t offset) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Pread, "")) return -1;
        return ::pread(fd, buf, count, static_cast<off_t>(offset));
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Pread, f.path)) return -1;
    switch (f.kind) {
        case FileKind::Real: return ::pread(f.real_fd, buf, count, static_cast<off_t>(offset));
        case FileKind::I2c: return fail(ESPIPE);
        case FileKind::Mtd:
            if (!readable(f.flags)) return fail(EBADF);
            return mtd_read(s, f.mtd, buf, count, offset);
    }
    return fail(EBADF);
}

ssize_t SimDevice::pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Pwrite, "")) return -1;
        return ::pwrite(fd, buf, count, static_cast<off_t>(offset));
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Pwrite, f.path)) return -1;
    switch (f.kind) {
        case FileKind::Real: return ::pwrite(f.real_fd, buf, count, static_cast<off_t>(offset));
        case FileKind::I2c: return fail(ESPIPE);
        case FileKind::Mtd:
            if (!writable(f.flags)) return fail(EBADF);
            return mtd_write(s, f.mtd, buf, count, offset);
    }
    return fail(EBADF);
}

std::int64_t SimDevice::lseek(int fd, std::int64_t offset, int whence) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Lseek, "")) return -1;
        return ::lseek(fd, static_cast<off_t>(offset), whence);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Lseek, f.path)) return -1;
    switch (f.kind) {
        case FileKind::Real: return ::lseek(f.real_fd, static_cast<off_t>(offset), whence);
        case FileKind::I2c: return fail(ESPIPE);
        case FileKind::Mtd: {
            std::int64_t size = s.mtds.at(f.mtd).geometry.size;
            std::int64_t base = 0;
            switch (whence) {
                case SEEK_SET: base = 0; break;
                case SEEK_CUR: base = f.pos; break;
                case SEEK_END: base = size; break;
                default: return fail(EINVAL);
            }
            std::int64_t target = base + offset;
            if (target < 0 || target > size) return fail(EINVAL);
            f.pos = target;
            return target;
        }
    }
    return fail(EBADF);
}

namespace {

void fill_char_device_stat(struct ::stat* st, unsigned int major, unsigned int minor) {
    *st = {};
    st->st_mode = S_IFCHR | 0660;
    st->st_nlink = 1;
    st->st_rdev = makedev(major, minor);
    st->st_blksize = 4096;
}

}  // namespace

int SimDevice::fstat(int fd, struct ::stat* st) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Fstat, "")) return -1;
        return ::fstat(fd, st);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Fstat, f.path)) return -1;
    if (!st) return fail(EFAULT);
    switch (f.kind) {
        case FileKind::Real: return ::fstat(f.real_fd, st);
        case FileKind::Mtd: fill_char_device_stat(st, kMtdMajor, static_cast<unsigned int>(f.mtd) * 2); return 0;
        case FileKind::I2c: fill_char_device_stat(st, kI2cMajor, 0); return 0;
    }
    return fail(EBADF);
}

int SimDevice::stat(const char* path, struct ::stat* st) {
    State& s = *state_;
    if (!path || !st) return fail(EFAULT);
    if (!s.gate(Op::Stat, path)) return -1;
    if (*path == '\0') return fail(ENOENT);
    std::string normal = s.host_path(path).substr(s.root.size());
    if (int n = s.mtd_number(normal); n >= 0) {
        fill_char_device_stat(st, kMtdMajor, static_cast<unsigned int>(n) * 2);
        return 0;
    }
    if (normal == kI2cPath) {
        if (s.adapter == I2cAdapter::Absent) return fail(ENOENT);
        fill_char_device_stat(st, kI2cMajor, 0);
        return 0;
    }
    if (normal == kProcMtd) {
        *st = {};
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        return 0;
    }
    return ::stat(s.host_path(path).c_str(), st);
}

int SimDevice::access(const char* path, int mode) {
    State& s = *state_;
    if (!path) return fail(EFAULT);
    if (!s.gate(Op::Access, path)) return -1;
    if (*path == '\0') return fail(ENOENT);
    std::string normal = s.host_path(path).substr(s.root.size());
    if (s.mtd_number(normal) >= 0) return 0;
    if (normal == kI2cPath) return s.adapter == I2cAdapter::Absent ? fail(ENOENT) : 0;
    if (normal == kProcMtd) return (mode & (W_OK | X_OK)) ? fail(EACCES) : 0;
    return ::access(s.host_path(path).c_str(), mode);
}

int SimDevice::fchmod(int fd, mode_t mode) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Fchmod, "")) return -1;
        return ::fchmod(fd, mode);
    }
    if (!s.gate(Op::Fchmod, it->second.path)) return -1;
    if (it->second.kind == FileKind::Real) return ::fchmod(it->second.real_fd, mode);
    return 0;
}

int SimDevice::fsync(int fd) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Fsync, "")) return -1;
        return ::fsync(fd);
    }
    if (!s.gate(Op::Fsync, it->second.path)) return -1;
    if (it->second.kind == FileKind::Real) return ::fsync(it->second.real_fd);
    if (it->second.kind == FileKind::I2c) return fail(EINVAL);
    return 0;
}

int SimDevice::ftruncate(int fd, std::int64_t length) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Ftruncate, "")) return -1;
        return ::ftruncate(fd, static_cast<off_t>(length));
    }
    if (!s.gate(Op::Ftruncate, it->second.path)) return -1;
    if (it->second.kind == FileKind::Real) return ::ftruncate(it->second.real_fd, static_cast<off_t>(length));
    return fail(EINVAL);
}

int SimDevice::unlink(const char* path) {
    State& s = *state_;
    if (!path) return fail(EFAULT);
    if (!s.gate(Op::Unlink, path)) return -1;
    if (*path == '\0') return fail(ENOENT);
    std::string normal = s.host_path(path).substr(s.root.size());
    if (s.mtd_number(normal) >= 0 || normal == kProcMtd) return fail(EPERM);
    if (normal == kI2cPath && s.adapter != I2cAdapter::Absent) return fail(EPERM);
    return ::unlink(s.host_path(path).c_str());
}

int SimDevice::ioctl(int fd, unsigned long request, void* arg) {
    State& s = *state_;
    auto it = s.files.find(fd);
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) return fail(EBADF);
        if (!s.gate(Op::Ioctl, "", request)) return -1;
        return ::ioctl(fd, request, arg);
    }
    OpenFile& f = it->second;
    if (!s.gate(Op::Ioctl, f.path, request)) return -1;
    switch (f.kind) {
        case FileKind::Real: return ::ioctl(f.real_fd, request, arg);
        case FileKind::Mtd: return mtd_ioctl(s, f, request, arg);
        case FileKind::I2c: return s.i2c_ioctl(f, request, arg);
    }
    return fail(EBADF);
}

std::unique_ptr<sys::Mapping> SimDevice::map_readonly(int fd, std::size_t length) {
    State& s = *state_;
    auto it = s.files.find(fd);
    int real_fd = fd;
    std::string path;
    if (it == s.files.end()) {
        if (fd >= kFirstFd || fd < 0) {
            errno = EBADF;
            return nullptr;
        }
    } else {
        path = it->second.path;
        real_fd = it->second.real_fd;
    }
    if (!s.gate(Op::Map, path)) return nullptr;
    if (it != s.files.end() && it->second.kind != FileKind::Real) {
        errno = ENODEV;
        return nullptr;
    }
    if (length == 0) {
        errno = EINVAL;
        return nullptr;
    }
    void* addr = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, real_fd, 0);
    if (addr == MAP_FAILED) return nullptr;
    return std::make_unique<RealMapping>(addr, length);
}

// ---- Backend: clock and the rest -----------------------------------------------------------------

void SimDevice::sleep_us(unsigned int microseconds) {
    Shared& sh = *state_->shared;
    if (!sh.powered) return;
    sh.slept_total += microseconds;
    if (sh.sleep_count < Shared::kSleepLog) sh.sleep_log[sh.sleep_count] = microseconds;
    ++sh.sleep_count;
}

void SimDevice::sync() {}

std::time_t SimDevice::now() { return state_->time; }

struct tm SimDevice::localtime(std::time_t t) {
    struct tm out {};
    ::gmtime_r(&t, &out);
    return out;
}

}  // namespace upfw::sim
