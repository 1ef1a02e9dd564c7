// CRC-32 by carry-less multiplication on x86-64 processors that have it
// (PCLMULQDQ). Internal to the library: crc32.cpp takes this path for long
// buffers when the processor running the program has the instruction, and
// its portable word loop otherwise (the device, and virtual machines whose
// processor lacks it). The choice is made at run time, once, from the CPU
// itself, so the same x86-64 binary runs everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace upfw::crc32_detail {

// Bytes the multiplying path takes at least, and its step: it folds 64
// bytes at a time and then 16.
inline constexpr std::size_t kClmulMinimum = 64;
inline constexpr std::size_t kClmulStep = 16;

// True when this build has the path and the processor has the instruction.
bool clmul_available();

// The register after the first len - len % 16 bytes at buf (len at least
// kClmulMinimum), starting from `crc`. Only to be called when
// clmul_available().
std::uint32_t clmul_register(std::uint32_t crc, const std::uint8_t* buf, std::size_t len);

// The portable word loop alone, whatever the processor: the tests hold
// both paths against the byte rule on a machine that has both.
std::uint32_t portable_register(std::uint32_t crc, const std::uint8_t* buf, std::size_t len);

}  // namespace upfw::crc32_detail
