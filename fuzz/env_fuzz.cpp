// The boot environment as flash holds it: both 64 KiB copies of mtd1 come
// from the input, then the store loads them, lists and looks up variables,
// reads the partition records, sets one variable, saves and loads again.
//
// Input: byte 0 picks how the copies are made (bit 0: copy 0 gets a correct
// CRC, bit 1: copy 1 does, bit 2: the space after the text is erased flash
// 0xFF instead of 0x00), bytes 1 and 2 are the copies' flags, then the
// variable text of copy 0, and after a "\xff\xfe" marker that of copy 1
// (without the marker both hold the same text). The last line of the text
// (after its last '\n', up to 64 bytes) is the value set.
//
// Invariants: the load succeeds (a damaged environment falls back to the
// built-in one); after a successful save both copies are intact on flash, a
// reload succeeds, finds the new value and keeps the other variables.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "upfw.h"

namespace {

constexpr const char* kSetName = "fuzz_var";

void write_copy(upfw::sim::SimDevice& sim, int copy, std::string_view text, std::uint8_t flag, bool seal,
                std::uint8_t fill) {
    std::vector<std::uint8_t> image(upfw::fuzz::kEnvCopySize, fill);
    const std::size_t room = image.size() - 5;
    std::copy_n(text.begin(), std::min(text.size(), room), image.begin() + 4);
    image.back() = flag;
    if (seal) {
        const auto crc = static_cast<std::uint32_t>(crc32(0, image.data() + 4, static_cast<unsigned>(image.size() - 4)));
        for (std::size_t i = 0; i < 4; ++i) image[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    sim.program(upfw::fuzz::kEnvMtd, static_cast<std::uint32_t>(copy) * upfw::fuzz::kEnvCopySize, image);
}

std::optional<std::string> lookup(const char* name) {
    const char* value = hs_getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool copy_intact(upfw::sim::SimDevice& sim, int copy) {
    const auto bytes = sim.flash_copy(upfw::fuzz::kEnvMtd, static_cast<std::uint32_t>(copy) * upfw::fuzz::kEnvCopySize,
                                      upfw::fuzz::kEnvCopySize);
    const std::uint32_t stored = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                 std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return crc32(0, bytes.data() + 4, static_cast<unsigned>(bytes.size() - 4)) == stored;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upfw::fuzz::device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    upfw::sim::SimDevice& sim = upfw::fuzz::device();
    const std::uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t marker = text.find("\xff\xfe");
    const std::string_view text0 = text.substr(0, marker);
    const std::string_view text1 = marker == std::string_view::npos ? text : text.substr(marker + 2);
    const std::uint8_t fill = (mode & 4) ? 0xFF : 0x00;
    write_copy(sim, 0, text0, data[1], (mode & 1) != 0, fill);
    write_copy(sim, 1, text1, data[2], (mode & 2) != 0, fill);

    env_deinit();
    upfw::fuzz::check(env_init() == 0, "the environment loads");
    (void)hs_printenv();
    PartitionTable table{};
    upfw::fuzz::check(get_env_mtd_table(&table) == 0, "the partition records read");

    // A variable named in the text, and one every device has, must survive
    // the save of another one.
    const std::string first(text0.substr(0, text0.find_first_of(std::string_view("=\0\n", 3))));
    const std::optional<std::string> first_before = first.empty() ? std::nullopt : lookup(first.c_str());
    const std::optional<std::string> bootargs_before = lookup("bootargs");

    std::string value(text.substr(std::min(text.size(), text.rfind('\n') + 1)).substr(0, 64));
    value.resize(::strnlen(value.c_str(), value.size()));
    if (hs_setenv(kSetName, value.c_str()) != 0) return 0;

    upfw::fuzz::check(copy_intact(sim, 0) && copy_intact(sim, 1), "both copies intact after a save");
    env_deinit();
    upfw::fuzz::check(env_init() == 0, "the saved environment loads");
    upfw::fuzz::check(lookup(kSetName) == value, "the saved value is found again");
    upfw::fuzz::check(lookup("bootargs") == bootargs_before, "bootargs survives the save");
    if (!first.empty() && first != kSetName) {
        upfw::fuzz::check(lookup(first.c_str()) == first_before, "a listed variable survives the save");
    }
    return 0;
}
