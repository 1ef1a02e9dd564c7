// The simulated I2C bus 0: the identity EEPROM and the PoE chip, behind
// either the platform's own driver or a standard Linux adapter.
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/sim/sim_device.h"
#include "platform/sim/sim_state.h"

namespace upfw::sim {
namespace {

// The platform driver takes the 8-bit (shifted) address form, a standard
// adapter the 7-bit one.
constexpr int kEepromPlatform = 0xA2;
constexpr int kPsePlatform = 0xE0;
constexpr int kEepromStandard = 0x51;
constexpr int kPseStandard = 0x70;
// The platform driver's register-width and data-width requests.
constexpr unsigned long kRegisterWidth = 0x0709;
constexpr unsigned long kDataWidth = 0x070A;

enum class Chip { None, Eeprom, Pse };

// Maps the slave address set on an open file to a simulated chip. It compares against the 8-bit
// form when the platform adapter is selected and the 7-bit form otherwise, so 0xA2 finds the
// EEPROM only on the platform adapter and 0x51 only on the standard one. A chip marked absent
// never matches, and transfers to it fail with ENXIO.
Chip chip_at(const SimDevice::State& s, int slave) {
    bool platform = s.adapter == I2cAdapter::Platform;
    if (s.eeprom_present && slave == (platform ? kEepromPlatform : kEepromStandard)) return Chip::Eeprom;
    if (s.pse_present && slave == (platform ? kPsePlatform : kPseStandard)) return Chip::Pse;
    return Chip::None;
}

// A negative failing address disables the check. Otherwise only its low byte is compared, so
// setting 0x1A5 fails register 0xA5.
bool eeprom_fails_at(const SimDevice::State& s, std::uint8_t reg) {
    return s.failing_eeprom_address >= 0 && (s.failing_eeprom_address & 0xFF) == reg;
}

// The byte is always stored, but only the first Shared::kEepromLog writes enter the log while the
// count keeps rising. eeprom_writes clamps to the log size when it reads the log back.
void eeprom_store(SimDevice::State& s, std::uint8_t reg, std::uint8_t value) {
    Shared& sh = *s.shared;
    sh.eeprom[reg] = value;
    if (sh.eeprom_write_count < Shared::kEepromLog) {
        sh.eeprom_log[sh.eeprom_write_count][0] = reg;
        sh.eeprom_log[sh.eeprom_write_count][1] = value;
    }
    ++sh.eeprom_write_count;
}

int smbus(SimDevice::State& s, OpenFile& f, const i2c_smbus_ioctl_data& req) {
    // Sizes beyond the block-data one are malformed (EINVAL), while known sizes other than quick,
    // byte and byte-data are refused below with EOPNOTSUPP. All of this is checked before the
    // address, so a bad request reports EINVAL even when no chip answers.
    if (req.size > I2C_SMBUS_I2C_BLOCK_DATA) return fail(EINVAL);
    if (req.read_write != I2C_SMBUS_READ && req.read_write != I2C_SMBUS_WRITE) return fail(EINVAL);
    bool reading = req.read_write == I2C_SMBUS_READ;
    // Every size except quick and a byte write needs the data union, since a byte write carries
    // its value in command.
    if (req.size != I2C_SMBUS_QUICK && !(req.size == I2C_SMBUS_BYTE && !reading) && !req.data) return fail(EINVAL);
    if (req.size != I2C_SMBUS_QUICK && req.size != I2C_SMBUS_BYTE && req.size != I2C_SMBUS_BYTE_DATA) {
        return fail(EOPNOTSUPP);
    }
    Chip chip = chip_at(s, f.slave);
    if (chip == Chip::None) return fail(ENXIO);
    // A quick transfer only probes for presence, so it succeeds for either chip without touching
    // the address register.
    if (req.size == I2C_SMBUS_QUICK) return 0;
    if (chip == Chip::Pse) {
        // The PoE chip reads back zero and accepts writes without keeping them; data points at the
        // caller's union, so the byte reaches the caller even though req is a local copy.
        if (reading) req.data->byte = 0;
        return 0;
    }
    if (req.size == I2C_SMBUS_BYTE) {
        if (!reading) {
            // The byte sent sets the address register.
            if (eeprom_fails_at(s, req.command)) return fail(EIO);
            s.eeprom_pointer = req.command;
            return 0;
        }
        std::uint8_t reg = s.eeprom_pointer;
        if (eeprom_fails_at(s, reg)) return fail(EIO);
        req.data->byte = s.shared->eeprom[reg];
        // Reads advance the address register like a sequential read; the uint8_t cast wraps 0xFF
        // back to 0.
        s.eeprom_pointer = static_cast<std::uint8_t>(reg + 1);
        return 0;
    }
    // Byte-data transfers address the register in command directly and then leave the pointer one
    // past it, so a following plain byte read continues at reg + 1.
    std::uint8_t reg = req.command;
    // The fault check comes first, so a write to the failing register is neither stored nor
    // logged.
    if (eeprom_fails_at(s, reg)) return fail(EIO);
    if (reading) {
        req.data->byte = s.shared->eeprom[reg];
    } else {
        eeprom_store(s, reg, req.data->byte);
    }
    s.eeprom_pointer = static_cast<std::uint8_t>(reg + 1);
    return 0;
}

}  // namespace

int SimDevice::State::i2c_ioctl(OpenFile& f, unsigned long request, void* arg) {
    bool platform = adapter == I2cAdapter::Platform;
    switch (request) {
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE: {
            // The address travels as the integer value of arg, not through memory it points to. It
            // is only range-checked here, so selecting an address with no chip succeeds and the
            // ENXIO comes at transfer time.
            auto address = reinterpret_cast<std::uintptr_t>(arg);
            if (address > (platform ? 0xFFu : 0x7Fu)) return fail(EINVAL);
            f.slave = static_cast<int>(address);
            return 0;
        }
        // Only the platform driver knows these requests; on a standard adapter they get the same
        // ENOTTY as any unknown request.
        case kRegisterWidth:
        case kDataWidth: return platform ? 0 : fail(ENOTTY);
        // Accepted and ignored, since the simulation neither retries, times out nor checks packet
        // error codes.
        case I2C_RETRIES:
        case I2C_TIMEOUT:
        case I2C_PEC: return 0;
        // A nonzero arg asks for ten-bit addressing, which is refused; zero keeps the seven-bit
        // mode already in use.
        case I2C_TENBIT: return arg ? fail(EOPNOTSUPP) : 0;
        // Advertises exactly the three SMBus sizes smbus() implements, written into the caller's
        // unsigned long.
        case I2C_FUNCS: {
            if (platform) return fail(ENOTTY);
            if (!arg) return fail(EFAULT);
            unsigned long funcs = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA;
            std::memcpy(arg, &funcs, sizeof funcs);
            return 0;
        }
        case I2C_RDWR: return fail(EOPNOTSUPP);
        case I2C_SMBUS: {
            if (platform) return fail(EOPNOTSUPP);
            if (!arg) return fail(EFAULT);
            i2c_smbus_ioctl_data req{};
            std::memcpy(&req, arg, sizeof req);
            return smbus(*this, f, req);
        }
        default: return fail(ENOTTY);
    }
}

// The platform adapter's read is a one-byte exchange: a zero count succeeds doing nothing, and any
// count other than one is EINVAL.
ssize_t SimDevice::State::i2c_read(OpenFile& f, void* buf, std::size_t count) {
    if (adapter != I2cAdapter::Platform) return fail(EOPNOTSUPP);
    if (count == 0) return 0;
    if (count != 1 || !buf) return fail(EINVAL);
    auto* byte = static_cast<std::uint8_t*>(buf);
    switch (chip_at(*this, f.slave)) {
        case Chip::None: return fail(ENXIO);
        case Chip::Pse: *byte = 0; return 1;
        case Chip::Eeprom: {
            // The buffer carries the register address in and the data out.
            std::uint8_t reg = *byte;
            if (eeprom_fails_at(*this, reg)) return fail(EIO);
            *byte = shared->eeprom[reg];
            // Like a byte-data read, this leaves the address register one past the register read,
            // so reading 0x10 leaves 0x11.
            eeprom_pointer = static_cast<std::uint8_t>(reg + 1);
            return 1;
        }
    }
    return fail(EIO);
}

// On the platform adapter a one-byte write only sets the address register. A two-byte write,
// register then value, also stores the value, so {0x20, 0x5A} stores 0x5A at 0x20 and leaves the
// pointer at 0x21.
ssize_t SimDevice::State::i2c_write(OpenFile& f, const void* buf, std::size_t count) {
    if (adapter != I2cAdapter::Platform) return fail(EOPNOTSUPP);
    if (count == 0) return 0;
    if (count > 2 || !buf) return fail(EINVAL);
    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    switch (chip_at(*this, f.slave)) {
        case Chip::None: return fail(ENXIO);
        // The PoE chip reports the whole count written and keeps nothing.
        case Chip::Pse: return static_cast<ssize_t>(count);
        case Chip::Eeprom:
            // Checked before storing, so the failing register is never written or logged.
            if (eeprom_fails_at(*this, bytes[0])) return fail(EIO);
            if (count == 2) eeprom_store(*this, bytes[0], bytes[1]);
            eeprom_pointer = static_cast<std::uint8_t>(count == 2 ? bytes[0] + 1 : bytes[0]);
            return static_cast<ssize_t>(count);
    }
    return fail(EIO);
}

// ---- I2C ----------------------------------------------------------------------------------

void SimDevice::set_i2c_adapter(I2cAdapter adapter) { state_->adapter = adapter; }
// Exposes the shared EEPROM contents directly, so a test can seed or inspect them without going
// through the bus.
std::span<std::uint8_t> SimDevice::eeprom() { return {state_->shared->eeprom, sizeof state_->shared->eeprom}; }
void SimDevice::set_eeprom_present(bool present) { state_->eeprom_present = present; }
void SimDevice::set_pse_present(bool present) { state_->pse_present = present; }
void SimDevice::fail_eeprom_address(int address) { state_->failing_eeprom_address = address; }

// Returns the logged (register, value) pairs in write order, at most Shared::kEepromLog of them
// even when more writes were counted.
std::vector<std::pair<std::uint8_t, std::uint8_t>> SimDevice::eeprom_writes() const {
    const Shared& sh = *state_->shared;
    std::size_t n = std::min<std::size_t>(sh.eeprom_write_count, Shared::kEepromLog);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(sh.eeprom_log[i][0], sh.eeprom_log[i][1]);
    return out;
}

}  // namespace upfw::sim
