// Image bytes read again after the proof pass: handed out only from chunks
// read whole whose keyed digest matches the pass's, whatever the ranges
// asked for, and checked again whenever a chunk is read again.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "package/checked_image.h"
#include "package/proven_package.h"
#include "package_fixture.h"
#include "support/capture.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

// Two and a half chunks, behind a short image, so that neither image nor
// chunk starts on a boundary of the file's reads.
constexpr std::size_t kSize = 2 * kImageChunk + kImageChunk / 2;
constexpr std::size_t kSlot = 2;

class CheckedImageTest : public PackageTest {
protected:
    std::vector<std::uint8_t> image = pattern(kSize, 7);
    std::uint32_t offset = 0;

    CheckedImageTest() {
        PackageImage p;
        p.add(1, "ker", pattern(1000, 2));
        offset = p.add(kSlot, "fs", image).offset;
        put_package(p);
    }

    // The file's byte at image position `pos` changed after the pass.
    void change(std::size_t pos) {
        auto bytes = file(kPackage);
        bytes[offset + pos] ^= 0x20;
        sim.write_file(kPackage, bytes);
    }
    std::vector<std::uint8_t> slice(std::size_t from, std::size_t length) const {
        return {image.begin() + static_cast<std::ptrdiff_t>(from),
                image.begin() + static_cast<std::ptrdiff_t>(from + length)};
    }
};

TEST_F(CheckedImageTest, AnyRangesComeBackAsTheImageHoldsThem) {
    const ProvenPackage package(kPackage, ProofRequest{.images = true, .signature = false, .progress = false});
    const ImageProof proof = package.proof(kSlot);
    ASSERT_TRUE(proof.checked);
    CheckedImage checked(package.fd(), offset, proof);
    for (const std::size_t piece : {std::size_t{3000}, kImageChunk, std::size_t{2048}, kSize}) {
        std::vector<std::uint8_t> got(kSize);
        for (std::size_t pos = 0; pos < kSize; pos += piece) {
            const std::size_t length = std::min(piece, kSize - pos);
            const ImageRead r = checked.read(std::span(got).subspan(pos, length), pos);
            ASSERT_TRUE(r.complete()) << piece << " at " << pos;
            EXPECT_EQ(r.count, length);
        }
        EXPECT_EQ(got, image) << piece;
    }
}

struct ChangeCase {
    const char* title;
    std::size_t changed;     // image position of the changed byte
    std::size_t read_first;  // read (and held) before the change: the first chunk, or not
    std::size_t count;       // bytes a read of the whole image then hands out
    const char* err;
};

class CheckedImageChangeTest : public CheckedImageTest, public ::testing::WithParamInterface<ChangeCase> {};

// The first chunk is read whole before the file changes in some chunk; a
// read of the whole image after that hands out only the chunks before the
// changed one, however the chunks were held.
TEST_P(CheckedImageChangeTest, NothingOfAChangedChunkIsHandedOut) {
    const ChangeCase& c = GetParam();
    const ProvenPackage package(kPackage, ProofRequest{.images = true, .signature = false, .progress = false});
    const ImageProof proof = package.proof(kSlot);
    CheckedImage checked(package.fd(), offset, proof);
    std::vector<std::uint8_t> got(kSize);
    if (c.read_first != 0) {
        ASSERT_TRUE(checked.read(std::span(got).first(c.read_first), 0).complete());
    }
    change(c.changed);
    ImageRead r;
    const Output o = capture([&] { r = checked.read(got, 0); });
    EXPECT_EQ(r.end, ImageReadEnd::Changed);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(r.count)),
              slice(0, r.count));
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(changed_image_result(proof), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckedImageChangeTest,
    ::testing::Values(
        ChangeCase{.title = "first_chunk", .changed = 5, .read_first = 0, .count = 0,
                   .err = "Image changed since it was verified: bytes 0x00000000..0x0000ffff differ\n"},
        ChangeCase{.title = "last_byte_of_the_short_last_chunk", .changed = kSize - 1, .read_first = 0,
                   .count = 2 * kImageChunk,
                   .err = "Image changed since it was verified: bytes 0x00020000..0x00027fff differ\n"},
        // Held from the read before: not read again, so its bytes are the
        // ones checked; the next chunk is read and found changed.
        ChangeCase{.title = "next_chunk_after_a_held_one", .changed = kImageChunk, .read_first = kImageChunk,
                   .count = kImageChunk,
                   .err = "Image changed since it was verified: bytes 0x00010000..0x0001ffff differ\n"}),
    ByTitle{});

// A chunk no longer held is read again, and checked again: a block written
// again after a program failure or a retired block takes this path.
TEST_F(CheckedImageTest, AChunkReadAgainIsCheckedAgain) {
    const ProvenPackage package(kPackage, ProofRequest{.images = true, .signature = false, .progress = false});
    const ImageProof proof = package.proof(kSlot);
    CheckedImage checked(package.fd(), offset, proof);
    std::vector<std::uint8_t> got(kImageChunk);
    ASSERT_TRUE(checked.read(got, 0).complete());
    ASSERT_TRUE(checked.read(got, kImageChunk).complete());
    change(100);
    ImageRead r;
    const Output o = capture([&] { r = checked.read(std::span(got).first(2048), 0); });
    EXPECT_EQ(r.end, ImageReadEnd::Changed);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(o.err, "Image changed since it was verified: bytes 0x00000000..0x0000ffff differ\n");
}

// A pass that only reports (--test, UPFW_verify) takes no chunk digests;
// its images cannot be read again, even unchanged.
TEST_F(CheckedImageTest, APassWithoutChunkDigestsHandsOutNothing) {
    const ProvenPackage package(
        kPackage, ProofRequest{.images = true, .signature = false, .progress = false, .chunk_digests = false});
    const ImageProof proof = package.proof(kSlot);
    EXPECT_FALSE(proof.checked);
    CheckedImage checked(package.fd(), offset, proof);
    std::vector<std::uint8_t> got(2048);
    ImageRead r;
    const Output o = capture([&] { r = checked.read(got, 0); });
    EXPECT_EQ(r.end, ImageReadEnd::Changed);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(o.err, "Image changed since it was verified: not wholly in the package then\n");
}

TEST_F(CheckedImageTest, AChunkCutShortIsAReadFailureAndNoneOfItIsHandedOut) {
    const ProvenPackage package(kPackage, ProofRequest{.images = true, .signature = false, .progress = false});
    const ImageProof proof = package.proof(kSlot);
    CheckedImage checked(package.fd(), offset, proof);
    auto bytes = file(kPackage);
    bytes.resize(offset + kImageChunk + 100);
    sim.write_file(kPackage, bytes);
    std::vector<std::uint8_t> got(kSize);
    const ImageRead r = checked.read(got, 0);
    EXPECT_EQ(r.end, ImageReadEnd::Failed);
    EXPECT_EQ(r.error, ENODATA);
    EXPECT_EQ(r.short_at, kImageChunk + 100);
    EXPECT_EQ(r.count, kImageChunk);
}

// With keys the pass checked the signature: a changed chunk fails as a bad
// signature does.
TEST_F(CheckedImageTest, AChangedChunkOfASignedPackageFailsAsTheSignature) {
    ImageProof proof;
    EXPECT_EQ(changed_image_result(proof), -1);
    proof.signed_package = true;
    EXPECT_EQ(changed_image_result(proof), RESULT_SIGNATURE_INVALID);
}

}  // namespace
}  // namespace upfw::test
