// The Linux MTD requests the flash writers issue, with the request numbers
// the kernel ABI fixes for them.
#pragma once

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cstdint>

namespace upfw {

using MtdInfo = ::mtd_info_user;
using MtdEraseRange = ::erase_info_user;

static_assert(MEMGETINFO == 0x80204D01u, "MEMGETINFO takes the 32-byte device information record");
static_assert(MEMERASE == 0x40084D02u, "MEMERASE takes a 32-bit start and length");
static_assert(MEMGETBADBLOCK == 0x40084D0Bu, "MEMGETBADBLOCK takes a 64-bit offset");
static_assert(MEMSETBADBLOCK == 0x40084D0Cu, "MEMSETBADBLOCK takes a 64-bit offset");

// Bad-block requests take a 64-bit byte offset even on the 32-bit device.
using MtdOffset = std::int64_t;

}  // namespace upfw
