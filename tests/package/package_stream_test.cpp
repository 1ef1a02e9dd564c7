// A package stream read from a real pipe while the simulated device is the
// backend: bytes in order through a small ring, the whole stream's hash,
// and every way a stream can stop (closed early, stalled, too long).
#include <gtest/gtest.h>
#include <fcntl.h>

#include <array>
#include <vector>

#include "common/blake2b.h"
#include "package/package_stream.h"
#include "package/stream_fixture.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

using PackageStreamTest = PipeStreamTest;

TEST_F(PackageStreamTest, HandsOutEveryByteInOrderAndHashesTheWholeStream) {
    // More than the ring holds many times over, in pieces that do not line up
    // with its buffers, read in pieces that do not either.
    const auto bytes = noise(1024 * 1024 + 777, 1);
    send(bytes, 5000);
    PackageStream stream(fds[0], StreamLimits{.stall_ms = 5000, .buffers = 2}, true);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> piece(70001);
    std::size_t n;
    while ((n = stream.read(piece)) > 0) got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(got, bytes);
    const auto digest = stream.finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, digest_of(bytes));
    EXPECT_EQ(stream.state().end, StreamEnd::Ended);
    EXPECT_EQ(stream.state().received, bytes.size());
}

TEST_F(PackageStreamTest, SkippedBytesAreHashedButNotHandedOut) {
    const auto bytes = noise(300000, 2);
    send(bytes, 65536);
    PackageStream stream(fds[0], StreamLimits{.stall_ms = 5000}, true);
    EXPECT_EQ(stream.skip(100000), 100000u);
    std::vector<std::uint8_t> got(1000);
    ASSERT_EQ(stream.read(got), 1000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 100000));
    EXPECT_EQ(stream.finish(), digest_of(bytes));
    EXPECT_EQ(stream.state().delivered, bytes.size());
}

struct EndCase {
    const char* title;
    bool hold;              // the writer stays without writing more
    std::uint64_t limit;    // the consumer's limit (UINT64_MAX: none)
    std::size_t readable;   // bytes a read of everything hands out
    StreamEnd end;
};

class StreamEndTest : public PackageStreamTest, public ::testing::WithParamInterface<EndCase> {};

// 200000 bytes are sent; a read of 300000 gets what the case allows, and
// finish() gives no digest unless the stream ended properly.
TEST_P(StreamEndTest, AReadStopsWhereTheStreamStopsAndNothingBlocksForEver) {
    const EndCase& c = GetParam();
    const auto bytes = noise(200000, 3);
    send(bytes, 4096, c.hold);
    PackageStream stream(fds[0], StreamLimits{.stall_ms = 300, .max_bytes = c.limit}, true);
    std::vector<std::uint8_t> got(300000);
    ASSERT_EQ(stream.read(got), c.readable);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.readable), bytes.begin()));
    const auto digest = stream.finish();
    EXPECT_EQ(stream.state().end, c.end);
    if (c.end == StreamEnd::Ended) {
        EXPECT_EQ(digest, digest_of(bytes));
    } else {
        EXPECT_FALSE(digest.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StreamEndTest,
    ::testing::Values(EndCase{"ClosedBeforeTheReaderWantedMore", false, UINT64_MAX, 200000, StreamEnd::Ended},
                      EndCase{"SilentWriterStalls", true, UINT64_MAX, 200000, StreamEnd::Stalled},
                      EndCase{"LongerThanTheLimit", false, 150000, 150000, StreamEnd::TooLong},
                      EndCase{"LongerThanTheLimitAndSilent", true, 150000, 150000, StreamEnd::TooLong}),
    ByTitle{});

TEST_F(PackageStreamTest, ALimitSetAfterMoreArrivedEndsTheStreamAsTooLong) {
    const auto bytes = noise(200000, 4);
    send(bytes, 200000);
    PackageStream stream(fds[0], StreamLimits{.stall_ms = 5000}, true);
    std::vector<std::uint8_t> got(1000);
    ASSERT_EQ(stream.read(got), 1000u);
    writer.join();  // everything is in the pipe or the ring
    stream.limit(1500);
    std::vector<std::uint8_t> rest(100000);
    EXPECT_LE(stream.read(rest), 500u);
    EXPECT_FALSE(stream.finish().has_value());
    EXPECT_EQ(stream.state().end, StreamEnd::TooLong);
}

TEST_F(PackageStreamTest, DestroyingTheStreamStopsAReaderThatWaitsForData) {
    send(noise(1000, 5), 1000, true);
    {
        PackageStream stream(fds[0], StreamLimits{.stall_ms = 600000}, false);
        std::vector<std::uint8_t> got(1000);
        EXPECT_EQ(stream.read(got), 1000u);
    }  // the alarm guards this: the reader notices the stop within a poll slice
    SUCCEED();
}

TEST_F(PackageStreamTest, ASimulatedFileIsNoStream) {
    const int fd = sys::open("/dev/shm/pkg", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    PackageStream stream(fd, StreamLimits{.stall_ms = 1000}, false);
    std::array<std::uint8_t, 16> got{};
    EXPECT_EQ(stream.read(got), 0u);
    EXPECT_EQ(stream.state().end, StreamEnd::Failed);
    EXPECT_EQ(stream.state().error, EINVAL);
    (void)sys::close(fd);
}

}  // namespace
}  // namespace upfw::test
