// Verification: every present image's CRC-32 recomputed from the file.
#include <cstdio>

#include "package/package_verify.h"
#include "package_fixture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// What verification prints for one entry.
std::string entry_lines(const Entry& e) {
    char text[512];
    // snprintf cuts the text at 511 characters plus the terminator; the names used in these tests
    // are short enough to stay well inside that.
    std::snprintf(text, sizeof text,
                  "%s: \noffset  = 0x%08X\nsize    = 0x%08X (%u K)\naddr    = 0x%08X\nflag    = 0x%08X\n"
                  "date    = %u/%u/%u\ncrc32   = 0x%08X\nversion = %u.%u.%u.%u\n",
                  e.name.c_str(), e.offset, e.size, e.size >> 10, e.load_addr, e.flag, e.date >> 16,
                  (e.date >> 8) & 0xFF, e.date & 0xFF, e.crc, e.version >> 24, (e.version >> 16) & 0xFF,
                  (e.version >> 8) & 0xFF, e.version & 0xFF);
    return text;
}

// VerifyTest adds a six-image package builder and a wrapper that runs verification and hands back
// what it printed.
class VerifyTest : public PackageTest {
protected:
    // Six images as a build would hold them (slot 6 empty).
    PackageImage full_package() {
        // Slots 0 to 5 each get a pattern seeded by the slot number, that slot's name, version and
        // load flag from the shared tables, and one common date; nothing is put in slot 6.
        PackageImage p;
        const std::size_t sizes[6] = {4096, 8192, 6144, 2048, 2048, 4096};
        for (std::size_t slot = 0; slot < 6; ++slot) {
            Entry& e = p.add(slot, img_name[slot], pattern(sizes[slot], static_cast<std::uint8_t>(slot)), ver_hex[slot]);
            e.flag = load_flag[slot];
            e.date = 0x07E80111;
        }
        return p;
    }

    // The return code is checked inside the captured call, so a wrong code fails the test while
    // the stdout and stderr text still come back for comparison; the table defaults to null.
    Output verify(int expected, PartitionTable* table = nullptr) {
        return capture([&] { EXPECT_EQ(UPFW_verify(kPackage, table), expected); });
    }
};

TEST_F(VerifyTest, IntactPackagePrintsEveryPresentEntryAndPasses) {
    PackageImage p = full_package();
    put_package(p);
    CallRecorder calls(sim);
    PartitionTable table{};
    // The expected stdout is every present entry's lines in slot order, with nothing on stderr and
    // no descriptor left open.
    Output o = verify(0, &table);
    std::string expected;
    for (std::size_t slot = 0; slot < 6; ++slot) expected += entry_lines(p.entries[slot]);
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(calls.open_descriptors(), 0);
    // The table argument plays no part.
    Output without = verify(0, nullptr);
    EXPECT_EQ(without.out, expected);
}

TEST_F(VerifyTest, StopsAtTheFirstBadSlotWithNothingPrintedAfterIt) {
    PackageImage p = full_package();
    // Flipping the top bit of slot 3's stored CRC leaves its data intact; slots 0 to 3 are still
    // printed (slot 3 is printed before it is checked), and the stderr line names slot 3's image.
    p.entries[3].crc ^= 0x80000000;
    put_package(p);
    CallRecorder calls(sim);
    Output o = verify(-1);
    std::string expected;
    for (std::size_t slot = 0; slot <= 3; ++slot) expected += entry_lines(p.entries[slot]);
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(o.err, "check_img_crc cmd failed\n");
    EXPECT_EQ(calls.open_descriptors(), 0);
}

TEST_F(VerifyTest, DamagedImageDetectedWhereverItsBytesChange) {
    PackageImage p = full_package();
    std::vector<std::uint8_t> bytes = p.bytes();
    // The last byte of slot 1's image.
    bytes[p.entries[1].offset + p.entries[1].size - 1] ^= 0x01;
    sim.write_file(kPackage, bytes);
    Output o = verify(-1);
    EXPECT_EQ(o.out, entry_lines(p.entries[0]) + entry_lines(p.entries[1]));
    EXPECT_EQ(o.err, "check_img_crc ker failed\n");
}

TEST_F(VerifyTest, SlotsWithoutNameOffsetOrSizeAreNeitherPrintedNorChecked) {
    PackageImage p;
    p.add(0, "bld", pattern(2048, 1), 0x4901000A);
    // Slot 1 has a wrong CRC but an empty name, slot 2 has offset zero and slot 4 has size zero;
    // the test passes only if all three are skipped, leaving slot 0 as the only entry printed.
    p.add(1, "", pattern(2048, 2)).crc ^= 1;     // no name: damage goes unseen
    p.entries[2] = {0, 2048, 0, 0, 0, 0, "fs", 1};  // zero offset
    p.entries[4] = {2048, 0, 0, 0, 0, 0, "jpg", 1};  // zero size
    put_package(p);
    Output o = verify(0);
    EXPECT_EQ(o.out, entry_lines(p.entries[0]));
    EXPECT_EQ(o.err, "");
}

TEST_F(VerifyTest, AllSlotsEmptyPassesSilently) {
    // 2048 zero bytes are a header on its own with every slot empty, so nothing is printed and the
    // result is 0.
    sim.write_file(kPackage, std::vector<std::uint8_t>(2048, 0));
    Output o = verify(0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

// Image sizes around the buffer size: full buffers, then one read of the rest.
struct ChunkCase {
    const char* title;
    std::size_t size;  // of the image
};
// PrintTo gives gtest the case title, so failures are labelled by name rather than by raw bytes.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.title; }

class VerifyChunkTest : public VerifyTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(VerifyChunkTest, StreamsFullBuffersThenTheRemainder) {
    const std::size_t size = GetParam().size;
    PackageImage p;
    p.add(2, "fs", pattern(size, 9), 0x49090013);
    put_package(p);
    CallRecorder calls(sim);
    Output o = verify(0);
    EXPECT_EQ(o.err, "");

    std::vector<std::size_t> expected{2048};  // the header
    // For size 3 * kVerifyChunk + 17 the loop expects 2048, then kVerifyChunk three times, then
    // 17; an exact multiple ends on a full read with no zero-length read after it.
    for (std::size_t left = size; left > 0; left -= std::min(left, kVerifyChunk)) {
        expected.push_back(std::min(left, kVerifyChunk));
    }
    EXPECT_EQ(calls.reads_of(kPackage), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VerifyChunkTest,
                         ::testing::Values(ChunkCase{.title = "one_byte", .size = 1},
                                           ChunkCase{.title = "one_short_of_a_buffer", .size = kVerifyChunk - 1},
                                           ChunkCase{.title = "one_buffer", .size = kVerifyChunk},
                                           ChunkCase{.title = "one_over_a_buffer", .size = kVerifyChunk + 1},
                                           ChunkCase{.title = "two_buffers", .size = 2 * kVerifyChunk},
                                           ChunkCase{.title = "one_header_size", .size = 2048},
                                           ChunkCase{.title = "three_buffers_and_17", .size = 3 * kVerifyChunk + 17},
                                           ChunkCase{.title = "5000_bytes", .size = 5000}),
                         ByTitle{});

TEST_F(VerifyTest, ImageRunningPastTheEndFailsAsAShortRead) {
    PackageImage p;
    p.add(0, "bld", pattern(2048, 1), 0x4901000A);
    p.add(1, "ker", pattern(4096, 2), 0x49010005);
    std::vector<std::uint8_t> bytes = p.bytes();
    // Dropping the last byte makes slot 1's image one byte short of the file, so it fails as a
    // short read (ENODATA text) rather than as a CRC mismatch.
    bytes.pop_back();  // the true CRC, but the last byte is gone
    sim.write_file(kPackage, bytes);
    Output o = verify(-1);
    EXPECT_EQ(o.out, entry_lines(p.entries[0]) + entry_lines(p.entries[1]));
    EXPECT_EQ(o.err, "read output imager: No data available\n");
}

TEST_F(VerifyTest, OffsetBeyondTheFileFailsAsAShortRead) {
    PackageImage p;
    // The file is only the header, so an image at 0x00100000 starts far past its end and the very
    // first read of it comes back short.
    p.entries[0] = {0x00100000, 2048, 0x4901000A, 0, 0, 0, "bld", 0};
    sim.write_file(kPackage, p.header());
    Output o = verify(-1);
    EXPECT_EQ(o.err, "read output imager: No data available\n");
}

struct VerifyFault {
    const char* title;
    // The fault fires on the nth call of that operation on the package path; err is the whole
    // stderr expected.
    CallFault fault;  // on the package
    const char* err;
};
void PrintTo(const VerifyFault& c, std::ostream* os) { *os << c.title; }

class VerifyFaultTest : public VerifyTest, public ::testing::WithParamInterface<VerifyFault> {};

// Whichever call fails, the stderr line names it and the package descriptor is closed again.
TEST_P(VerifyFaultTest, ReportsTheFailedCallAndClosesThePackage) {
    const VerifyFault& c = GetParam();
    PackageImage p = full_package();
    put_package(p);
    c.fault.arm(sim);
    CallRecorder calls(sim);
    Output o = verify(-1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(calls.open_descriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyFaultTest,
    ::testing::Values(
        VerifyFault{.title = "HeaderRead", .fault = {.op = sim::Op::Read, .nth = 1, .path = kPackage},
                    .err = "read output imager: Input/output error\n"},
        // The header is read by itself, the images then in one pass.
        VerifyFault{.title = "ImageRead", .fault = {.op = sim::Op::Read, .nth = 2, .path = kPackage},
                    .err = "read output imager: Input/output error\n"},
        VerifyFault{.title = "Status", .fault = {.op = sim::Op::Fstat, .nth = 1, .path = kPackage},
                    .err = "fstat output imager: Input/output error\n"},
        VerifyFault{.title = "Open", .fault = {.op = sim::Op::Open, .nth = 1, .path = kPackage},
                    .err = "open output imager: Input/output error\n"}),
    ByTitle{});

TEST_F(VerifyTest, RefusesMissingShortOrUnnamedPackages) {
    Output o = capture([&] {
        // A null path, a path that does not exist and a file one byte short of the 2048-byte
        // header are all refused, each with its own stderr line and nothing on stdout.
        EXPECT_EQ(UPFW_verify(nullptr, nullptr), -1);
        EXPECT_EQ(UPFW_verify("/dev/shm/none.bin", nullptr), -1);
        sim.write_file(kPackage, std::vector<std::uint8_t>(2047, 0));
        EXPECT_EQ(UPFW_verify(kPackage, nullptr), -1);
    });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "Please input datafile\n"
              "open output imager: No such file or directory\n"
              "Bad size: \"/dev/shm/updateFM.bin\" is no valid image\n");
}

TEST_F(VerifyTest, PackageIsNotModified) {
    PackageImage p = full_package();
    // Slot 5 is the last filled slot, so verification reads every image before it fails and the
    // file is still compared byte for byte afterwards.
    p.entries[5].crc ^= 1;
    put_package(p);
    verify(-1);
    EXPECT_EQ(file(kPackage), p.bytes());
}

}  // namespace
}  // namespace upfw::test
