// Memory for the large working buffers of the system (the NAND writer's
// working block), taken through the platform layer so that the simulated
// device can refuse it, as a device whose memory is exhausted does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace upfw::sys {

// `n` bytes, all zero; null (errno ENOMEM) when memory is exhausted.
[[nodiscard]] std::unique_ptr<std::uint8_t[]> allocate_zeroed(std::size_t n);

// Asked before every allocate_zeroed: true makes it fail. Installed by the
// simulated device; none (the default) lets every allocation through.
using AllocationRefusal = bool (*)();
// Installs `refusal` (null: none) and returns the previous one.
AllocationRefusal install_allocation_refusal(AllocationRefusal refusal);

}  // namespace upfw::sys
