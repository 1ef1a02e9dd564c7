// The simulated MTD devices: their geometry and bytes in shared memory, the
// bad-block table, the kernel's partition list, and how each request on an
// MTD descriptor (read, write, MEMERASE, MEMLOCK, bad-block queries...) is
// answered, as the Linux MTD core answers it.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/sim/sim_device.h"
#include "platform/sim/sim_state.h"

namespace upfw::sim {
namespace {

// Passed through fail(), so errno becomes 524 and not EOPNOTSUPP; MEMLOCK and MEMUNLOCK on NAND
// answer with it.
constexpr int kENOTSUPP = 524;  // the kernel's internal "operation not supported", seen by user space as is

}  // namespace

// Aggregate order: type, size, erasesize, writesize, oobsize.
MtdGeometry nand(std::uint32_t size, std::uint32_t erasesize, std::uint32_t writesize, std::uint32_t oobsize) {
    return MtdGeometry{kMtdNand, size, erasesize, writesize, oobsize};
}

MtdGeometry nor(std::uint32_t size, std::uint32_t erasesize) {
    // A writesize of 1 puts no alignment rule on NOR writes; there is no OOB area.
    return MtdGeometry{kMtdNor, size, erasesize, 1, 0};
}

std::string SimDevice::State::proc_mtd() const {
    // An override is returned verbatim. Otherwise the list has the header plus one line per
    // device, in ascending number order. For example, a 128 KiB NAND "env" at 1 gives `mtd1:
    // 00020000 00010000 "env"`.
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
    // Accepts "/dev/mtd" followed by 1 to 6 decimal digits, with no leading zero, and only for an
    // added device. So "/dev/mtd01", "/dev/mtd1ro" and "/dev/mtdblock1" give -1. The digit limit
    // keeps n within int.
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

// ---- test access --------------------------------------------------------------------------

int SimDevice::add_mtd(std::string_view name, MtdGeometry geometry, int number) {
    State& s = *state_;
    // The number after the highest in use, not the first gap: with 0 and 5 present, it picks 6.
    if (number < 0) number = s.mtds.empty() ? 0 : s.mtds.rbegin()->first + 1;
    if (s.mtds.count(number)) throw std::invalid_argument("SimDevice: mtd number in use");
    // Size must be a whole number of erase blocks and an erase block a whole number of pages; a
    // size of 0 passes with zero blocks.
    if (geometry.erasesize == 0 || geometry.size % geometry.erasesize != 0 || geometry.writesize == 0 ||
        geometry.erasesize % geometry.writesize != 0) {
        throw std::invalid_argument("SimDevice: inconsistent mtd geometry");
    }
    MtdDevice dev;
    dev.name = std::string(name);
    dev.geometry = geometry;
    std::size_t blocks = geometry.size / geometry.erasesize;
    // One shared mapping holds the flash bytes followed by one bad-block byte per erase block, so
    // both survive fork(). Only the flash part is set to 0xFF here.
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
    // Written as `length > size - offset`, so offset + length cannot wrap around.
    if (offset > bytes.size() || length > bytes.size() - offset) throw std::out_of_range("SimDevice::flash_copy");
    auto first = bytes.subspan(offset, length);
    return {first.begin(), first.end()};
}

void SimDevice::program(int mtd, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    auto target = flash(mtd);
    if (offset > target.size() || bytes.size() > target.size() - offset) throw std::out_of_range("SimDevice::program");
    // A raw copy, not an AND, so it can set bits back to 1; it touches no counter or fault.
    std::copy(bytes.begin(), bytes.end(), target.subspan(offset).begin());
}

const MtdGeometry& SimDevice::geometry(int mtd) const { return state_->mtds.at(mtd).geometry; }

std::string SimDevice::mtd_path(int mtd) const { return "/dev/mtd" + std::to_string(mtd); }

void SimDevice::mark_bad(int mtd, std::uint32_t block) {
    MtdDevice& dev = state_->mtds.at(mtd);
    if (block >= dev.blocks()) throw std::out_of_range("SimDevice::mark_bad");
    // Accepted on any type, but MEMGETBADBLOCK reports marks only on NAND.
    dev.bad[block] = 1;
}

void SimDevice::forget_bad_blocks(int mtd) {
    MtdDevice& dev = state_->mtds.at(mtd);
    std::fill(dev.bad, dev.bad + dev.blocks(), std::uint8_t{0});
}

bool SimDevice::is_bad(int mtd, std::uint32_t block) const {
    const MtdDevice& dev = state_->mtds.at(mtd);
    if (block >= dev.blocks()) throw std::out_of_range("SimDevice::is_bad");
    return dev.bad[block] != 0;
}

void SimDevice::set_proc_mtd(std::optional<std::string> text) { state_->proc_mtd_override = std::move(text); }

std::string SimDevice::proc_mtd() const { return state_->proc_mtd(); }

// ---- requests on an MTD descriptor -------------------------------------------------------------

int SimDevice::State::erase_block(MtdDevice& dev, std::uint32_t block) {
    // flash_op() decides whether this erase hits the power cut. The result is 0 when erased
    // normally, 1 when erased fully but the power is now gone, and -1/EIO when torn or skipped.
    // Partial on a 64 KiB block sets only its first 32 KiB to 0xFF.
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

// Reads from an MTD device at `offset`; applies pending bit flips.
ssize_t SimDevice::State::mtd_read(int number, void* buf, std::size_t count, std::int64_t offset) {
    MtdDevice& dev = mtds.at(number);
    if (offset < 0) return fail(EINVAL);
    // An offset at or past the end reads 0 bytes, like end of file, and a read across the end is
    // cut short.
    if (offset >= dev.geometry.size || count == 0) return 0;
    std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(dev.geometry.size - offset));
    auto* out = static_cast<std::uint8_t*>(buf);
    std::memcpy(out, dev.bytes + offset, n);
    // Each pending flip inside the bytes returned is applied to the copy, not the flash, and
    // spends one of its `times`; it is dropped at zero. For example, a flip at 100 in a 64-byte
    // read from 64 changes out[36].
    for (auto it = flips.begin(); it != flips.end();) {
        if (it->mtd == number && it->offset >= offset && it->offset < offset + static_cast<std::int64_t>(n)) {
            out[it->offset - static_cast<std::uint64_t>(offset)] ^= it->mask;
            if (--it->times == 0) {
                it = flips.erase(it);
                continue;
            }
        }
        ++it;
    }
    return static_cast<ssize_t>(n);
}

// Programs an MTD device at `offset`: bits only go from 1 to 0.
ssize_t SimDevice::State::mtd_write(int number, const void* buf, std::size_t count, std::int64_t offset) {
    MtdDevice& dev = mtds.at(number);
    const MtdGeometry& g = dev.geometry;
    if (offset < 0) return fail(EINVAL);
    // A zero count succeeds before the end-of-device check, so writing nothing at the end is not
    // ENOSPC.
    if (count == 0) return 0;
    if (offset >= g.size) return fail(ENOSPC);
    // The NAND alignment check comes after ENOSPC. Because size is a whole number of pages, an
    // aligned NAND write is never cut short; only NOR and RAM see the short count.
    if (g.type == kMtdNand && (offset % g.writesize != 0 || count % g.writesize != 0)) return fail(EINVAL);
    std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(g.size - offset));
    const auto* in = static_cast<const std::uint8_t*>(buf);
    std::uint8_t* target = dev.bytes + offset;
    // NAND takes a request page by page, each page one operation; the first
    // page that fails or loses the power ends the request with an error.
    const std::size_t unit = g.type == kMtdNand ? g.writesize : n;
    for (std::size_t done = 0; done < n; done += unit) {
        // For NOR and RAM the writesize is 1, so this is a byte offset; it is used only on NAND.
        const auto page = static_cast<std::uint32_t>((static_cast<std::uint64_t>(offset) + done) / g.writesize);
        if (g.type == kMtdNand && (page_program_fails(number) || page_worn(number, page))) return -1;
        const Cut cut = flash_op();
        if (cut == Cut::Skip) return fail(EIO);
        const std::size_t programmed = cut == Cut::Partial ? unit / 2 : unit;
        // An AND, so programming only clears bits: writing 0xFF leaves a byte unchanged, and
        // setting a bit back to 1 needs an erase.
        for (std::size_t i = done; i < done + programmed; ++i) target[i] &= in[i];
        if (cut == Cut::Partial) return fail(EIO);
        // A full cut counts as success only on the request's last page. For example, in a 3-page
        // write cut Full at page 2, pages 1 and 2 are programmed, page 3 is untouched, and the
        // write fails with EIO.
        if (cut == Cut::Full) return done + unit == n ? static_cast<ssize_t>(n) : fail(EIO);
    }
    return static_cast<ssize_t>(n);
}

int SimDevice::State::mtd_erase(int number, std::uint64_t start, std::uint64_t length) {
    MtdDevice& dev = mtds.at(number);
    const MtdGeometry& g = dev.geometry;
    // The range check comes before the zero-length test, so start == size with length 0 is EINVAL,
    // while a zero length inside the device succeeds.
    if (start >= g.size || length > g.size - start) return fail(EINVAL);
    if (length == 0) return 0;
    if (start % g.erasesize != 0 || length % g.erasesize != 0) return fail(EINVAL);
    auto first = static_cast<std::uint32_t>(start / g.erasesize);
    // `last` is exclusive. For example, start 0x20000 and length 0x20000 with 64 KiB blocks erase
    // blocks 2 and 3.
    auto last = static_cast<std::uint32_t>((start + length) / g.erasesize);
    for (std::uint32_t b = first; b < last; ++b) {
        // The NAND core erases block by block and gives up at the first bad
        // one: the blocks before it are already erased.
        if (g.type == kMtdNand && dev.bad[b]) return fail(EIO);
        // Bad marks stop only NAND erases, but a worn-out block fails on any type.
        if (erase_worn(number, b)) return fail(EIO);
        int rc = erase_block(dev, b);
        if (rc < 0) return -1;
        if (rc == 1) return b + 1 == last ? 0 : fail(EIO);
    }
    return 0;
}

int SimDevice::State::mtd_ioctl(OpenFile& f, unsigned long request, void* arg) {
    MtdDevice& dev = mtds.at(f.mtd);
    const MtdGeometry& g = dev.geometry;
    switch (request) {
        case MEMERASE:
        case MEMERASE64:
        case MEMLOCK:
        case MEMUNLOCK:
        case MEMSETBADBLOCK:
            // The permission check comes before any argument check, so a read-only descriptor gets
            // EPERM even with a null argument.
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
            return mtd_erase(f.mtd, e.start, e.length);
        }
        case MEMERASE64: {
            if (!arg) return fail(EFAULT);
            erase_info_user64 e{};
            std::memcpy(&e, arg, sizeof e);
            return mtd_erase(f.mtd, e.start, e.length);
        }
        case MEMLOCK:
        case MEMUNLOCK: {
            if (!arg) return fail(EFAULT);
            erase_info_user e{};
            std::memcpy(&e, arg, sizeof e);
            // The range is checked on every type before NAND's refusal; NOR and RAM accept the
            // request and keep no lock state.
            if (e.start >= g.size || e.length > g.size - e.start) return fail(EINVAL);
            if (g.type == kMtdNand) return fail(kENOTSUPP);
            return 0;
        }
        case MEMGETBADBLOCK:
        case MEMSETBADBLOCK: {
            if (!arg) return fail(EFAULT);
            // The argument is read as a 64-bit offset.
            std::int64_t offset = 0;
            std::memcpy(&offset, arg, sizeof offset);
            // MEMSETBADBLOCK on non-NAND fails before the range check. MEMGETBADBLOCK is
            // range-checked on every type and reports 0 on non-NAND.
            if (request == MEMSETBADBLOCK && g.type != kMtdNand) return fail(EOPNOTSUPP);
            if (offset < 0 || offset >= static_cast<std::int64_t>(g.size)) return fail(EINVAL);
            auto block = static_cast<std::uint32_t>(offset / g.erasesize);
            if (request == MEMGETBADBLOCK) return g.type == kMtdNand && dev.bad[block] ? 1 : 0;
            // The marker goes into the spare area of the block's first page:
            // a worn first page refuses it, and the block stays unmarked.
            if (page_worn(f.mtd, block * (g.erasesize / g.writesize))) return -1;
            Cut cut = flash_op();
            // Setting the marker is a flash operation. A Partial cut still leaves the block marked
            // but fails with EIO; Skip leaves it unmarked.
            if (cut != Cut::Skip) dev.bad[block] = 1;
            return cut == Cut::No || cut == Cut::Full ? 0 : fail(EIO);
        }
        default: return fail(ENOTTY);
    }
}

}  // namespace upfw::sim
