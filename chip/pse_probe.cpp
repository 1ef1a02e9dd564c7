#include "chip/pse_probe.h"

#include <fcntl.h>

#include <cstdint>

#include "chip/i2c_bus.h"
#include "common/transcript.h"
#include "platform/platform.h"

namespace upfw {
namespace {
constexpr std::uint8_t kPseAddress = 0xE0;  // as the platform driver takes it
}

Outcome<PseChip> probe_pse_chip(Transcript& lines) {
    sys::Fd bus(sys::open(i2c::kBusPath, O_RDWR));
    if (!bus.valid()) {
        lines.out("Unable to open i2c bus 2!!!\n");
        return Verdict{-1, "Unable to open i2c bus 2!!!"};
    }
    // The platform driver is addressed before its width requests; only those
    // requests reveal a standard adapter, which wants the 7-bit address, so
    // the chip is selected again there. The outcomes are not examined: a chip
    // that is not there shows in the read.
    (void)i2c::select_chip(bus.get(), i2c::Adapter::Platform, kPseAddress, true);
    const i2c::Adapter adapter = i2c::set_byte_widths(bus.get());
    if (adapter != i2c::Adapter::Platform) (void)i2c::select_chip(bus.get(), adapter, kPseAddress, true);

    const bool answered = i2c::receive_byte(bus.get(), adapter).ok();
    bus.reset();
    if (!answered) {
        lines.out("pse is ir804a!!!\n");
        return PseChip::Ir804a;
    }
    lines.out("pse is ir804ar!!!\n");
    return PseChip::Ir804ar;
}

int check_pse_ir804ar() {
    Transcript lines;
    const Outcome<PseChip> chip = probe_pse_chip(lines);
    lines.print();
    if (!chip) return -1;
    return *chip == PseChip::Ir804ar ? 1 : 0;
}

}  // namespace upfw
