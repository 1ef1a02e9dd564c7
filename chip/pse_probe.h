// Tells the two variants of the PoE power-sourcing chip apart: only the
// ir804ar answers on I2C bus 0 at the chip address 0xE0.
#pragma once

namespace upfw {

class Transcript;

// 1 when a one-byte read from the chip succeeds ("pse is ir804ar!!!"), 0 when
// it fails ("pse is ir804a!!!"), -1 when the bus cannot be opened ("Unable to
// open i2c bus 2!!!"). Every answer is a line for standard output: added to
// `lines`, or printed.
int check_pse_ir804ar(Transcript& lines);
int check_pse_ir804ar();

}  // namespace upfw
