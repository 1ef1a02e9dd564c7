/*
 * Hands out zero-filled buffers, asking the installed refusal hook first so that a simulated
 * device can force a failure. A refusal and a failed nothrow new both report null with ENOMEM.
 */
#include "platform/memory.h"

#include <cerrno>
#include <new>

namespace upfw::sys {
namespace {

AllocationRefusal g_refusal = nullptr;

}  // namespace

std::unique_ptr<std::uint8_t[]> allocate_zeroed(std::size_t n) {
    if (g_refusal != nullptr && g_refusal()) {
        errno = ENOMEM;
        return nullptr;
    }
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[n]());
    if (!block) errno = ENOMEM;
    return block;
}

AllocationRefusal install_allocation_refusal(AllocationRefusal refusal) {
    AllocationRefusal previous = g_refusal;
    g_refusal = refusal;
    return previous;
}

}  // namespace upfw::sys
