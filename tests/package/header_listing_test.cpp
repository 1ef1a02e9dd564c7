// The package header: its byte layout, the reader and the listing.
#include <cstring>
#include <optional>

#include "package/package_header.h"
#include "package/proven_package.h"
#include "package_fixture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Entry i starts at byte 80*i, so the seven entries fill bytes 0 to 559, with build_time at 560
// and build_version at 592. Encoding the decoded header must give back all 2048 bytes.
TEST(PackageHeaderLayout, DecodesEveryFieldLittleEndianWhateverTheHost) {
    PackageImage p;
    p.entries[0] = {0x11223344, 0x55667788, 0x49090013, 0x8000A000, 0x00000001, 0x07E80111, "bld", 0xDEADBEEF};
    p.entries[6] = {0x01020304, 0x0A0B0C0D, 0x00000100, 0, 0xFFFFFFFE, 0x07E3010C, "tool", 0x12345678};
    p.build_time = "2024-01-17 10:11:12";
    p.build_version = "9.0.19-r2";
    std::vector<std::uint8_t> raw = p.header();
    raw[2047] = 0xA5;  // the reserved tail is carried, not interpreted

    PackageHeader h{};
    decode_package_header(std::span<const std::uint8_t, 2048>(raw.data(), 2048), h);

    const PackageEntry& e0 = h.entries[0];
    EXPECT_EQ(e0.offset, 0x11223344u);
    EXPECT_EQ(e0.size, 0x55667788u);
    EXPECT_EQ(e0.version, 0x49090013u);
    EXPECT_EQ(e0.load_addr, 0x8000A000u);
    EXPECT_EQ(e0.flag, 1u);
    EXPECT_EQ(e0.date, 0x07E80111u);
    EXPECT_STREQ(e0.name, "bld");
    EXPECT_EQ(e0.crc, 0xDEADBEEFu);
    EXPECT_EQ(h.entries[6].offset, 0x01020304u);
    EXPECT_EQ(h.entries[6].flag, 0xFFFFFFFEu);
    EXPECT_EQ(h.entries[6].crc, 0x12345678u);
    EXPECT_STREQ(h.entries[6].name, "tool");
    EXPECT_STREQ(h.build_time, "2024-01-17 10:11:12");
    // Ten bytes: the nine characters plus a zero, filling the build_version field from 592 to 601.
    EXPECT_EQ(std::memcmp(h.build_version, "9.0.19-r2", 10), 0);
    // reserved starts at byte 602, so reserved[1445] is byte 2047, the one set to 0xA5.
    EXPECT_EQ(h.reserved[1445], 0xA5);

    std::array<std::uint8_t, 2048> again{};
    encode_package_header(h, again);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), raw.begin()));
}

// A name using all 52 bytes has no terminator. entry_name must stop at 52 bytes and not run on
// into the crc bytes that follow.
TEST(PackageHeaderLayout, NameFillingItsWholeFieldIsReadNoFurther) {
    PackageEntry e{};
    std::memset(e.name, 'x', sizeof e.name);
    e.crc = 0x41414141;  // "AAAA" right behind the name
    EXPECT_EQ(entry_name(e), std::string(52, 'x'));
}

// The header as every action takes it: from the proof pass (header only),
// reported as the actions report it.
int read_header(const char* path, PackageHeader& h) {
    // Checks neither images nor signature and shows no progress, so only the header is read.
    // report_header prints any failure and returns 0 or -1. h is copied only on 0, so it stays
    // zeroed on failure.
    const ProvenPackage package(path, ProofRequest{.images = false, .signature = false, .progress = false});
    const int reported = package.report_header();
    if (reported == 0) h = package.header();
    return reported;
}

class HeaderReaderTest : public PackageTest {};

// Slot 2 is the first image added, so its offset is 2048.
TEST_F(HeaderReaderTest, ReadsTheFirst2048BytesAndClosesTheFile) {
    PackageImage p;
    p.add(2, "fs", pattern(4096, 3), 0x49090013);
    put_package(p);
    CallRecorder calls(sim);
    PackageHeader h{};
    Output o = capture([&] { EXPECT_EQ(read_header(kPackage, h), 0); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(h.entries[2].offset, 2048u);
    EXPECT_EQ(h.entries[2].size, 4096u);
    EXPECT_EQ(h.entries[2].crc, p.entries[2].crc);
    // Exactly one read of 2048 bytes: the header in one call, and no image bytes.
    EXPECT_EQ(calls.reads_of(kPackage), std::vector<std::size_t>{2048});
    EXPECT_EQ(calls.open_descriptors(), 0);
}

struct ReaderFailure {
    const char* title;
    std::size_t file_size;                // 0: no file at all
    std::optional<CallFault> fault = {};  // on the package
    // The whole expected stderr text.
    const char* err;
};
void PrintTo(const ReaderFailure& c, std::ostream* os) { *os << c.title; }

class HeaderReaderFailureTest : public PackageTest, public ::testing::WithParamInterface<ReaderFailure> {};

// Each failure returns -1, prints nothing on stdout and closes what it opened.
TEST_P(HeaderReaderFailureTest, RefusesWithItsReportAndLeavesNoFileOpen) {
    const ReaderFailure& c = GetParam();
    if (c.file_size > 0) sim.write_file(kPackage, std::vector<std::uint8_t>(c.file_size, 0));
    if (c.fault) c.fault->arm(sim);
    CallRecorder calls(sim);
    PackageHeader h{};
    Output o = capture([&] { EXPECT_EQ(read_header(kPackage, h), -1); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(calls.open_descriptors(), 0);
}

// File size 4096 lets the size check pass in the fault cases, so only the armed step fails. The
// 2047-byte file is refused by the size check.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderReaderFailureTest,
    ::testing::Values(
        ReaderFailure{.title = "Missing", .file_size = 0, .err = "open output imager: No such file or directory\n"},
        ReaderFailure{.title = "OpenFails", .file_size = 4096,
                      .fault = CallFault{.op = sim::Op::Open, .nth = 1, .path = kPackage},
                      .err = "open output imager: Input/output error\n"},
        ReaderFailure{.title = "StatusFails", .file_size = 4096,
                      .fault = CallFault{.op = sim::Op::Fstat, .nth = 1, .path = kPackage},
                      .err = "fstat output imager: Input/output error\n"},
        ReaderFailure{.title = "OneByteShort", .file_size = 2047,
                      .err = "Bad size: \"/dev/shm/updateFM.bin\" is no valid image\n"},
        ReaderFailure{.title = "ReadFails", .file_size = 4096,
                      .fault = CallFault{.op = sim::Op::Read, .nth = 1, .path = kPackage},
                      .err = "read output imager: Input/output error\n"}),
    ByTitle{});

// Both the reader and the listing print the request on stderr and return -1.
TEST_F(HeaderReaderTest, NoPathAsksForOne) {
    Output o = capture([] {
        PackageHeader h{};
        EXPECT_EQ(read_header(nullptr, h), -1);
        EXPECT_EQ(UPFW_list_intfo(nullptr), -1);
    });
    EXPECT_EQ(o.err, "Please input datafile\nPlease input datafile\n");
    EXPECT_EQ(o.out, "");
}

class ListingTest : public PackageTest {
protected:
    // Checks the return value inside the capture so it matches the captured output.
    Output list(int expected = 0) {
        return capture([&] { EXPECT_EQ(UPFW_list_intfo(kPackage), expected); });
    }
};

// An all-zero header names no slot, so only the title is printed.
TEST_F(ListingTest, HeaderOnlyFileOfZerosListsNothingButTheTitle) {
    sim.write_file(kPackage, std::vector<std::uint8_t>(2048, 0));
    Output o = list();
    EXPECT_EQ(o.out, "Image info: \n");
    EXPECT_EQ(o.err, "");
}

// Unnamed entries are skipped. A named entry with a zero offset or zero size prints only its
// version; otherwise every field is printed. The version takes its four bytes high to low:
// 0x49090013 gives 73.9.0.19. Size is in whole K: 0x00A00000 / 1024 = 10240. The date is year,
// month, day from 0x07E8, 0x01, 0x11.
TEST_F(ListingTest, ShowsEachNamedSlotWithDetailsOnlyWhenOffsetAndSizeAreSet) {
    PackageImage p;
    // A built-looking fs slot: date 2024/1/17, version 73.9.0.19.
    p.entries[2] = {2048, 0x00A00000, 0x49090013, 0x80008000, 1, 0x07E80111, "fs", 0x0BADF00D};
    p.entries[0] = {0, 4096, 0x4901000A, 0, 0, 0, "bld", 0};       // zero offset
    p.entries[1] = {2048, 0, 0x49010005, 0, 0, 0, "ker", 0};       // zero size
    p.entries[3] = {4096, 1023, 0x00010001, 0, 1, 0x07E3010C, "cmd", 0xFFFFFFFF};  // 1023 -> 0 K
    p.entries[4] = {8192, 4096, 0x49010002, 0, 1, 0, "", 0x1};     // no name: not listed
    p.entries[5] = {6144, 2048, 0x4901010A, 0, 0, 0x00000000, "bld2", 0};  // 2048 -> 2 K
    sim.write_file(kPackage, p.header());  // images absent: the listing reads none

    Output o = list();
    EXPECT_EQ(o.out,
              "Image info: \n"
              "bld: \n"
              "version = 73.1.0.10\n"
              "ker: \n"
              "version = 73.1.0.5\n"
              "fs: \n"
              "offset  = 0x00000800\n"
              "size    = 10240 K\n"
              "addr    = 0x80008000\n"
              "flag    = 0x00000001\n"
              "date    = 2024/1/17\n"
              "crc32   = 0x0BADF00D\n"
              "version = 73.9.0.19\n"
              "cmd: \n"
              "offset  = 0x00001000\n"
              "size    = 0 K\n"
              "addr    = 0x00000000\n"
              "flag    = 0x00000001\n"
              "date    = 2019/1/12\n"
              "crc32   = 0xFFFFFFFF\n"
              "version = 0.1.0.1\n"
              "bld2: \n"
              "offset  = 0x00001800\n"
              "size    = 2 K\n"
              "addr    = 0x00000000\n"
              "flag    = 0x00000000\n"
              "date    = 0/0/0\n"
              "crc32   = 0x00000000\n"
              "version = 73.1.1.10\n");
    EXPECT_EQ(o.err, "");
}

// The stored crc no longer matches the image, yet the listing prints it unchecked and succeeds.
TEST_F(ListingTest, DamagedImagesListNormally) {
    PackageImage p;
    p.add(3, "cmd", pattern(2048, 1), 0x00010001).crc ^= 1;
    put_package(p);
    Output o = list();
    EXPECT_EQ(o.out,
              "Image info: \n"
              "cmd: \n"
              "offset  = 0x00000800\n"
              "size    = 2 K\n"
              "addr    = 0x00000000\n"
              "flag    = 0x00000000\n"
              "date    = 0/0/0\n"
              "crc32   = 0x" + [&] {
                  char hex[9];
                  // Eight uppercase hex digits, formatted the way the listing prints the crc.
                  std::snprintf(hex, sizeof hex, "%08X", p.entries[3].crc);
                  return std::string(hex);
              }() + "\n"
              "version = 0.1.0.1\n");
}

// The 52 bytes are printed whole and the crc's "AAAA" is not. With all other fields zero, only the
// version line follows.
TEST_F(ListingTest, UnterminatedNameIsPrintedWithinItsField) {
    PackageImage p;
    p.entries[0].name = std::string(52, 'n');
    p.entries[0].crc = 0x41414141;
    sim.write_file(kPackage, p.header());
    Output o = list();
    EXPECT_EQ(o.out, "Image info: \n" + std::string(52, 'n') + ": \nversion = 0.0.0.0\n");
}

// When the header read fails, not even the title is printed.
TEST_F(ListingTest, FailedReadPrintsNothingOfTheHeader) {
    sim.write_file(kPackage, std::vector<std::uint8_t>(2047, 0));
    Output o = list(-1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Bad size: \"/dev/shm/updateFM.bin\" is no valid image\n");
}

}  // namespace
}  // namespace upfw::test
