// One image of a streamed package: taken in order, the current block read
// again from what is held, its CRC-32 computed on the way, and the stream
// stopping inside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "common/crc32.h"
#include "package/stream_fixture.h"
#include "package/stream_image.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

using StreamImageTest = PipeStreamTest;

constexpr std::size_t kBlock = 64 * 1024;

TEST_F(StreamImageTest, ABlockReadAgainComesFromWhatIsHeldAndTheCrcCoversTheImageOnce) {
    // An image of 5.5 blocks, then the bytes of the next image.
    const auto bytes = noise(kBlock * 11 / 2 + 1000, 7);
    const std::size_t size = kBlock * 11 / 2;
    send(bytes, 3000);
    PackageStream stream(fds[0], StreamLimits{.stall_ms = 5000}, false);
    StreamImage image(stream, size, 2 * kBlock);
    std::vector<std::uint8_t> got(size);
    for (std::size_t pos = 0; pos < size; pos += kBlock) {
        const std::size_t n = std::min(kBlock, size - pos);
        ASSERT_TRUE(image.read(std::span(got).subspan(pos, n), pos).complete()) << pos;
        // The block again, as after a page that would not program.
        std::vector<std::uint8_t> again(n);
        ASSERT_TRUE(image.read(again, pos).complete()) << pos;
        EXPECT_TRUE(std::equal(again.begin(), again.end(), got.begin() + static_cast<std::ptrdiff_t>(pos)));
    }
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
    EXPECT_TRUE(image.complete());
    EXPECT_EQ(image.crc(), crc32_of(std::span(bytes).first(size)));
    // The stream stands at the next image.
    std::vector<std::uint8_t> next(1000);
    ASSERT_EQ(stream.read(next), 1000u);
    EXPECT_TRUE(std::equal(next.begin(), next.end(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
}

TEST_F(StreamImageTest, APositionNoLongerHeldIsRefusedNotReadFromTheStream) {
    send(noise(4 * kBlock, 8), kBlock);
    PackageStream stream(fds[0], StreamLimits{.stall_ms = 5000}, false);
    StreamImage image(stream, 4 * kBlock, kBlock);
    std::vector<std::uint8_t> got(kBlock);
    // The window is held at least; what lies further back goes once it is
    // a window's worth.
    ASSERT_TRUE(image.read(got, 0).complete());
    ASSERT_TRUE(image.read(got, kBlock).complete());
    ASSERT_TRUE(image.read(got, 2 * kBlock).complete());
    ASSERT_TRUE(image.read(got, 2 * kBlock).complete());  // the window behind the furthest byte
    const ImageRead r = image.read(got, 0);
    EXPECT_EQ(r.end, ImageReadEnd::Failed);
    EXPECT_EQ(r.error, ESPIPE);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(image.taken(), 3 * kBlock);
}

struct StopCase {
    const char* title;
    bool hold;        // the writer stays silent instead of closing
    int error;        // what the image read ends with
};

class StreamImageStopTest : public StreamImageTest, public ::testing::WithParamInterface<StopCase> {};

// 100000 bytes of an image of 200000 arrive.
TEST_P(StreamImageStopTest, HandsOutWhatCameAndSaysWhereAndWhyItStopped) {
    const StopCase& c = GetParam();
    const auto bytes = noise(100000, 9);
    send(bytes, 7000, c.hold);
    PackageStream stream(fds[0], StreamLimits{.stall_ms = 300}, false);
    StreamImage image(stream, 200000, 2 * kBlock);
    std::vector<std::uint8_t> got(kBlock);
    ASSERT_TRUE(image.read(got, 0).complete());
    const ImageRead r = image.read(got, kBlock);
    EXPECT_EQ(r.end, ImageReadEnd::Failed);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.short_at, 100000u);
    EXPECT_EQ(r.count, 100000u - kBlock);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(r.count), bytes.begin() + kBlock));
    EXPECT_FALSE(image.complete());
    EXPECT_EQ(image.take_rest().error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Stops, StreamImageStopTest,
                         ::testing::Values(StopCase{"Ended", false, ENODATA}, StopCase{"Stalled", true, ETIMEDOUT}),
                         ByTitle{});

TEST_F(StreamImageTest, TheRestOfAnImageIsTakenWithoutBeingKept) {
    const auto bytes = noise(300000, 10);
    send(bytes, 65536);
    PackageStream stream(fds[0], StreamLimits{.stall_ms = 5000}, false);
    StreamImage image(stream, 250000, kBlock);
    std::vector<std::uint8_t> got(100);
    ASSERT_TRUE(image.read(got, 0).complete());
    ASSERT_TRUE(image.take_rest().complete());
    EXPECT_TRUE(image.complete());
    EXPECT_EQ(image.crc(), crc32_of(std::span(bytes).first(250000)));
    EXPECT_EQ(stream.skip(UINT64_MAX), 50000u);
}

}  // namespace
}  // namespace upfw::test
