/*
 * Edits a fixed-size boot argument buffer in place, swapping the memory size and adding a vmalloc
 * setting, and keeps the text ending with a NUL inside the buffer.
 */
#include "bootcfg/boot_memory.h"

#include <cstring>
#include <string_view>

namespace upfw {
namespace {

void rewrite_bootargs_mem(std::span<char> bootargs, std::string_view megabytes) {
    if (bootargs.empty()) return;
    // Forcing the last byte to NUL keeps strstr and strlen inside the buffer even when the text
    // filled it.
    bootargs.back() = '\0';
    char* text = bootargs.data();
    if (char* mem = std::strstr(text, "mem=1024M")) megabytes.copy(mem + 4, 4);
    if (std::strstr(text, "vmalloc") != nullptr) return;
    constexpr std::string_view kVmalloc = " vmalloc=1024M";
    const std::size_t length = std::strlen(text);
    // A 64-byte buffer with 49 characters takes the 14-character append, with its NUL at index 63;
    // one with 50 does not.
    if (length + kVmalloc.size() >= bootargs.size()) return;
    kVmalloc.copy(text + length, kVmalloc.size());
    text[length + kVmalloc.size()] = '\0';
}

}  // namespace

void rewrite_bootargs_mem_1224(std::span<char> bootargs) { rewrite_bootargs_mem(bootargs, "1224"); }
void rewrite_bootargs_mem_2048(std::span<char> bootargs) { rewrite_bootargs_mem(bootargs, "2048"); }

}  // namespace upfw
