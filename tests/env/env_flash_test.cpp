// Range reads and writes over copies that span several erase blocks, where
// bad NAND blocks are skipped and partly covered blocks keep their bytes.
// The store's own copies are one block each; these geometries exercise the
// block arithmetic beyond that.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "env/env_devices.h"
#include "env/env_flash.h"
#include "env_fixture.h"
#include "platform/platform.h"

namespace upfw::test {
namespace {

// One erase block of 16 KiB, used both in the geometry and in the EnvDevice.
constexpr std::uint32_t kBlock = 0x4000;

// Calls env_write_range and env_read_range directly on an EnvDevice laid over mtd1, with output
// captured, so a test sees the bytes processed, the printed lines and the failure reason together.
class EnvRange : public ::testing::Test {
protected:
    // Copy 0: `sectors` blocks of 16 KiB from device offset 0.
    void use_device(sim::MtdGeometry geometry, std::uint32_t sectors) {
        sim.add_mtd("env", geometry, kEnvMtd);
        // Only copy 0 is described: it starts at device offset 0 and covers `sectors` erase
        // blocks, and its flash type comes from the same geometry that is passed to the range
        // calls.
        device = EnvDevice{.path = "/dev/mtd1",
                           .offset = 0,
                           .size = sectors * kBlock,
                           .erase_size = kBlock,
                           .sectors = sectors,
                           .flash_type = geometry.type};
        type = geometry.type;
        // Opened read-write because writes go through it; the range calls get this descriptor, not
        // the path.
        fd = sys::Fd(sys::open("/dev/mtd1", O_RDWR));
        ASSERT_TRUE(fd.valid());
    }
    // The bytes processed, or -1 with the failure's reason in `reason`.
    std::int64_t write(std::span<const std::uint8_t> data, std::int64_t offset, Output* out = nullptr) {
        // Held in an optional so the Outcome can be built inside the captured call and read after
        // it.
        std::optional<Outcome<std::int64_t>> result;
        Output o = capture([&] { result.emplace(env_write_range(device, fd.get(), data, offset, type)); });
        if (out) *out = o;
        if (!*result) reason = result->reason();
        return *result ? **result : -1;
    }
    // The bytes read (all of them when it passes), or -1 as above.
    std::int64_t read(std::span<std::uint8_t> data, std::int64_t offset, Output* out = nullptr) {
        Verdict result;
        Output o = capture([&] { result = env_read_range(device, fd.get(), data, offset, type); });
        if (out) *out = o;
        reason = result.reason;
        // A read that is not refused counts as the whole span, since no partial count comes back.
        return result.refused() ? -1 : static_cast<std::int64_t>(data.size());
    }
    std::vector<std::uint8_t> block_bytes(std::uint32_t block) {
        return sim.flash_copy(kEnvMtd, block * kBlock, kBlock);
    }

    sim::SimDevice sim;
    EnvDevice device{};
    sys::Fd fd;
    std::uint8_t type = 0;
    std::string reason;  // of the last failed read or write
};

// Ascending bytes starting at seed, wrapping past 255.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

// True when every byte is 0xFF, the value of erased flash.
bool erased(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

TEST_F(EnvRange, NandDataSkipsABadBlockAndReadsBackWhole) {
    use_device(sim::nand(0x40000, kBlock), 4);
    // Block 1 is bad, so the two blocks of data land in blocks 0 and 2.
    sim.mark_bad(kEnvMtd, 1);
    const auto data = pattern(2 * kBlock, 7);
    EXPECT_EQ(write(data, 0), 2 * kBlock);
    EXPECT_EQ(block_bytes(0), std::vector<std::uint8_t>(data.begin(), data.begin() + kBlock));
    EXPECT_TRUE(erased(block_bytes(1))) << "the bad block is not touched";
    EXPECT_EQ(block_bytes(2), std::vector<std::uint8_t>(data.begin() + kBlock, data.end()));

    std::vector<std::uint8_t> back(data.size());
    EXPECT_EQ(read(back, 0), 2 * kBlock);
    EXPECT_EQ(back, data);
}

TEST_F(EnvRange, NandReadFromInsideABlockContinuesAtTheNextGoodBlock) {
    use_device(sim::nand(0x40000, kBlock), 4);
    const auto data = pattern(4 * kBlock, 1);
    sim.program(kEnvMtd, 0, data);
    sim.mark_bad(kEnvMtd, 1);
    std::vector<std::uint8_t> back(0x5000);
    // Starting at 0x2000, the read takes the last 0x2000 bytes of block 0, skips bad block 1, and
    // takes the remaining 0x3000 bytes from the start of block 2 at 0x8000.
    EXPECT_EQ(read(back, 0x2000), 0x5000);
    // 0x2000 bytes from the end of block 0, then block 2 from its start.
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 0x2000, data.begin() + 0x2000));
    EXPECT_TRUE(std::equal(back.begin() + 0x2000, back.end(), data.begin() + 2 * kBlock));
}

TEST_F(EnvRange, NandRunsOutOfGoodBlocks) {
    use_device(sim::nand(0x40000, kBlock), 4);
    // Only block 0 stays good, which is one short of the two blocks the data needs; the write and
    // the read each fail with their own message.
    for (std::uint32_t b : {1u, 2u, 3u}) sim.mark_bad(kEnvMtd, b);
    const auto data = pattern(2 * kBlock, 3);
    Output out;
    EXPECT_EQ(write(data, 0, &out), -1);
    EXPECT_EQ(out.err, "End of range reached, aborting\n");
    EXPECT_EQ(reason, "End of range reached, aborting") << "the line printed is the failure handed up";
    std::vector<std::uint8_t> back(data.size());
    EXPECT_EQ(read(back, 0, &out), -1);
    EXPECT_EQ(out.err, "Too few good blocks within range\n");
    EXPECT_EQ(reason, "Too few good blocks within range");
}

TEST_F(EnvRange, PartBlockWriteKeepsTheRestOfTheBlock) {
    use_device(sim::nand(0x40000, kBlock), 1);
    const auto before = pattern(kBlock, 9);
    sim.program(kEnvMtd, 0, before);
    const std::vector<std::uint8_t> data(0x800, 0x00);
    // The 0x800 bytes at 0x1000 lie inside block 0, so the whole 0x4000-byte block is counted
    // while only bytes 0x1000 to 0x17FF change.
    EXPECT_EQ(write(data, 0x1000), kBlock) << "a whole block is processed";
    auto expected = before;
    std::fill(expected.begin() + 0x1000, expected.begin() + 0x1800, 0x00);
    EXPECT_EQ(block_bytes(0), expected);
}

TEST_F(EnvRange, NorIsErasedAndWrittenInOnePiece) {
    use_device(sim::nor(0x40000, kBlock), 4);
    const auto data = pattern(3 * kBlock, 5);
    sim.fail_nth(sim::Op::Write, 2, EIO);  // a second write request would fail
    const int ops = sim.flash_ops();
    EXPECT_EQ(write(data, 0), 3 * kBlock);
    EXPECT_EQ(sim.flash_ops() - ops, 4) << "three blocks erased by one request, one write";
    EXPECT_EQ(sim.flash_copy(kEnvMtd, 0, 3 * kBlock), data);
    // Block 3 lies past the three blocks written, so it stays erased.
    EXPECT_TRUE(erased(block_bytes(3)));
}

}  // namespace
}  // namespace upfw::test
