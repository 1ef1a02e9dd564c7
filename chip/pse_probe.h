// Tells the two variants of the PoE power-sourcing chip apart: only the
// ir804ar answers on I2C bus 0 at the chip address 0xE0.
#pragma once

#include "common/outcome.h"

namespace upfw {

class Transcript;

// The two variants of the chip; which one answers is no failure.
enum class PseChip {
    Ir804ar,  // a one-byte read from the chip succeeds: "pse is ir804ar!!!"
    Ir804a,   // it fails: "pse is ir804a!!!"
};

// Which chip the device has. The bus that cannot be opened is the failure,
// its reason the line said: "Unable to open i2c bus 2!!!". Every answer is
// a line for standard output, added to `lines` (the compatibility policy's
// lines around it are the contract's, in that order).
Outcome<PseChip> probe_pse_chip(Transcript& lines);

// The same printed, as 1 (ir804ar), 0 (ir804a) or -1 (no bus).
int check_pse_ir804ar();

}  // namespace upfw
