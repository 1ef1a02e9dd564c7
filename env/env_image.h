// One copy of the environment, byte for byte as it lies on flash:
//
//   offset 0          CRC-32 (little-endian) of every byte after it
//   offset 4          variable text: name=value entries, each NUL-ended,
//                     the list closed by an empty entry
//   offset size - 1   generation flag, advanced on every write of a copy
//
// The flag lies inside the CRC-covered data area, so a copy whose flag was
// changed needs a new CRC; the text must end before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace upfw {

inline constexpr std::uint32_t kEnvCrcSize = 4;

// The built-in environment used when neither copy on flash is intact:
// three entries, the closing empty entry and one spare NUL (180 bytes).
inline constexpr char env_default_text[] =
    "bootcmd=bootp; setenv bootargs root=/dev/nfs nfsroot=${serverip}:${rootpath} "
    "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; bootm\0"
    "bootdelay=5\0"
    "baudrate=115200\0"
    "\0";  // with the literal's own NUL: the closing entry and the spare
static_assert(sizeof env_default_text == 180);

class EnvironmentImage {
public:
    // A zero-filled image of `size` bytes; empty when memory is short.
    static std::optional<EnvironmentImage> allocate(std::uint32_t size);

    std::uint32_t size() const { return size_; }
    std::span<std::uint8_t> bytes() { return {bytes_.get(), size_}; }
    std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }

    // The CRC-covered bytes, flag included.
    std::span<const std::uint8_t> data() const { return bytes().subspan(kEnvCrcSize); }
    // Where the variable list may lie: the data area without the flag byte.
    std::span<char> text();
    std::span<const char> text() const;

    std::uint32_t stored_crc() const;
    bool crc_matches() const;
    // Stores the CRC of the data area as it now is.
    void seal();

    std::uint8_t flag() const { return bytes_[size_ - 1]; }
    void set_flag(std::uint8_t flag) { bytes_[size_ - 1] = flag; }
    // What every write of a copy does first: the flag one step on (wrapping
    // from 255 to 0), so that the next load can tell which copy was written
    // last, and the CRC sealed over the new flag.
    void advance_generation();

private:
    EnvironmentImage(std::unique_ptr<std::uint8_t[]> bytes, std::uint32_t size)
        : bytes_(std::move(bytes)), size_(size) {}

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint32_t size_;
};

}  // namespace upfw
