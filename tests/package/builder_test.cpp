// The package builder: inputs padded in place, entries filled, images
// copied behind the header.
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "package/package_builder.h"
#include "package_fixture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

constexpr const char* kOutput = "/out/update_IMG";
constexpr std::time_t kBuiltAt = 1705486272;  // 2024-01-17 10:11:12 UTC

class BuilderTest : public PackageTest {
protected:
    BuilderTest() {
        sim.make_dir("/build");
        sim.make_dir("/out");
        sim.set_time(kBuiltAt);
        // The seventh path is empty, so the tool slot has no input unless a test sets one.
        inputs_ = {"/build/uboot_512M", "/build/uImage", "/build/ubifs", "/build/update",
                   "/build/boot.jpg",   "/build/uboot_1024M", ""};
    }

    // Input contents by slot; sizes chosen around the 2048-byte alignment.
    void write_inputs() {
        // Sizes 1, 2048, 3000, 4095, 6144 and 2049 cover one byte, an exact multiple, just under
        // and just over a 2048 boundary.
        const std::size_t sizes[6] = {1, 2048, 3000, 4095, 6144, 2049};
        for (std::size_t slot = 0; slot < 6; ++slot) {
            original_[slot] = pattern(sizes[slot], static_cast<std::uint8_t>(0x10 * slot + 1));
            sim.write_file(inputs_[slot], original_[slot]);
        }
    }
    static std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes) {
        // Rounds up to the next multiple of 2048 and fills the rest with 0xFF. For example, 3000
        // gives (3000+2047)/2048 = 2 blocks, so 4096 bytes. A size that is already a multiple, or
        // zero, is unchanged.
        bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0xFF);
        return bytes;
    }
    // `expected` is the return value build_package must give. The captured output is returned for
    // the caller to check.
    Output build(int expected, const char* output = kOutput) {
        return capture([&] { EXPECT_EQ(build_package(inputs_, output), expected); });
    }

    std::array<std::string_view, 7> inputs_;
    std::array<std::vector<std::uint8_t>, 6> original_;
};

TEST_F(BuilderTest, BuildsAPackageThatListsAndVerifies) {
    write_inputs();
    CallRecorder calls(sim);
    Output o = build(0);
    EXPECT_EQ(o.out, "Copy data to image!!!\n");
    EXPECT_EQ(o.err, "");
    // Every descriptor the build opened has been closed again.
    EXPECT_EQ(calls.open_descriptors(), 0);
    EXPECT_EQ(calls.fsyncs(), 6);  // after every image

    const std::vector<std::uint8_t> pkg = file(kOutput);
    ASSERT_GE(pkg.size(), 2048u);
    // Images start right after the 2048-byte header. Here the offsets run 2048, 4096, 6144, 10240,
    // 14336 and 20480.
    std::uint32_t offset = 2048;
    std::vector<std::uint8_t> images;
    for (std::size_t slot = 0; slot < 6; ++slot) {
        SCOPED_TRACE(slot);
        const std::vector<std::uint8_t> image = padded(original_[slot]);
        // The inputs themselves are padded on disk, with 0xFF.
        EXPECT_EQ(file(inputs_[slot]), image);
        const std::size_t at = 80 * slot;
        // Each entry field is a little-endian 32-bit value: offset, size, version, load address,
        // flag, then date.
        EXPECT_EQ(get_le32(pkg, at + 0), offset);
        EXPECT_EQ(get_le32(pkg, at + 4), image.size());
        EXPECT_EQ(get_le32(pkg, at + 8), ver_hex[slot]);
        EXPECT_EQ(get_le32(pkg, at + 12), load_addr[slot]);
        EXPECT_EQ(get_le32(pkg, at + 16), load_flag[slot]);
        // The date of every entry packs year 0x07E8, month 1 and day 0x11, i.e. the 2024-01-17 of
        // kBuiltAt.
        EXPECT_EQ(get_le32(pkg, at + 20), 0x07E80111u);
        std::vector<std::uint8_t> name(52, 0);
        // The 52-byte name field holds the slot name, zero-filled after it.
        std::memcpy(name.data(), img_name[slot], std::strlen(img_name[slot]));
        EXPECT_TRUE(std::equal(name.begin(), name.end(), pkg.begin() + static_cast<long>(at + 24)));
        // The CRC is taken over the padded image, including its 0xFF fill.
        EXPECT_EQ(get_le32(pkg, at + 76), reference_crc32(image));
        offset += static_cast<std::uint32_t>(image.size());
        images.insert(images.end(), image.begin(), image.end());
    }
    // Slot 6 ("tool") all zero, build information, the rest of the header zero.
    EXPECT_TRUE(std::all_of(pkg.begin() + 480, pkg.begin() + 560, [](std::uint8_t b) { return b == 0; }));
    // The build time at offset 560 is written with its terminating zero, so sizeof covers 20
    // bytes.
    const char build_info[] = "2024-01-17 10:11:12";
    EXPECT_EQ(std::memcmp(pkg.data() + 560, build_info, sizeof build_info), 0);
    EXPECT_TRUE(std::all_of(pkg.begin() + 560 + sizeof build_info, pkg.begin() + 592,
                            [](std::uint8_t b) { return b == 0; }));
    // The build version at 592 is compared over 10 bytes, including its terminating zero.
    EXPECT_EQ(std::memcmp(pkg.data() + 592, "9.0.19-r2", 10), 0);
    EXPECT_TRUE(std::all_of(pkg.begin() + 602, pkg.begin() + 2048, [](std::uint8_t b) { return b == 0; }));
    // The images follow the header without gaps, and nothing after them.
    EXPECT_EQ(std::vector<std::uint8_t>(pkg.begin() + 2048, pkg.end()), images);

    Output v = capture([&] { EXPECT_EQ(UPFW_verify(kOutput, nullptr), 0); });
    EXPECT_EQ(v.err, "");
}

TEST_F(BuilderTest, CreatedWithReadWriteForAllLessTheUmask) {
    write_inputs();
    // The umask of 027 clears group write and every permission for others, so a 0666 request
    // becomes 0640. The old umask is restored so later tests see the usual one.
    const mode_t old = ::umask(027);
    build(0);
    ::umask(old);
    struct ::stat st {};
    // The mode is read through sim, the same layer the builder wrote through.
    ASSERT_EQ(sim.stat(kOutput, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(BuilderTest, SecondBuildLeavesInputsAloneAndDiffersOnlyInBuildTime) {
    write_inputs();
    // The first build pads the inputs in place. The second build finds them already padded.
    build(0);
    const std::vector<std::uint8_t> first = file(kOutput);
    std::array<std::vector<std::uint8_t>, 6> inputs_after;
    for (std::size_t slot = 0; slot < 6; ++slot) inputs_after[slot] = file(inputs_[slot]);

    // Forty days and 61 seconds later, so the new build time reads 2024-02-26 10:12:13.
    sim.set_time(kBuiltAt + 3600 * 24 * 40 + 61);
    build(0);
    const std::vector<std::uint8_t> second = file(kOutput);
    for (std::size_t slot = 0; slot < 6; ++slot) EXPECT_EQ(file(inputs_[slot]), inputs_after[slot]) << slot;

    ASSERT_EQ(first.size(), second.size());
    EXPECT_STREQ(reinterpret_cast<const char*>(second.data() + 560), "2024-02-26 10:12:13");
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Only the 32-byte build time field at 560..591 may differ. Every other byte, entry dates
        // included, must match.
        if (i >= 560 && i < 592) continue;
        ASSERT_EQ(first[i], second[i]) << "byte " << i;
    }
}

TEST_F(BuilderTest, SlotsWithoutInputAddNoDataAndStayZero) {
    write_inputs();
    // An empty path skips a slot. Here slots 1 and 4 have no input.
    inputs_[1] = "";
    inputs_[4] = "";
    build(0);
    const std::vector<std::uint8_t> pkg = file(kOutput);
    EXPECT_TRUE(std::all_of(pkg.begin() + 80, pkg.begin() + 160, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(pkg.begin() + 320, pkg.begin() + 400, [](std::uint8_t b) { return b == 0; }));
    // Slot k starts at 2048 plus the padded sizes of the filled slots before it.
    EXPECT_EQ(get_le32(pkg, 0), 2048u);
    // Slot 2 follows slot 0's one byte padded to 2048. Slot 3 follows slot 2's 3000 bytes padded
    // to 4096. Slot 5 follows slot 3's 4095 bytes padded to 4096.
    EXPECT_EQ(get_le32(pkg, 160), 2048u + 2048u);
    EXPECT_EQ(get_le32(pkg, 240), 2048u + 2048u + 4096u);
    EXPECT_EQ(get_le32(pkg, 400), 2048u + 2048u + 4096u + 4096u);
    // Slot 5's 2049 bytes pad to 4096, for a total of 16384 bytes.
    EXPECT_EQ(pkg.size(), 2048u + 2048u + 4096u + 4096u + 4096u);
    EXPECT_EQ(capture([&] { EXPECT_EQ(UPFW_verify(kOutput, nullptr), 0); }).err, "");
}

TEST_F(BuilderTest, MissingInputStopsTheFirstPassBeforeTheOutputIsTouched) {
    write_inputs();
    sim.remove(inputs_[2]);
    // An earlier package at the output path. It must survive a build that fails in the padding
    // pass.
    sim.write_file(kOutput, std::string_view("previous package"));
    Output o = build(-1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "/build/ubifs: No such file or directory\n");
    // The end of the literal drops its terminating zero, leaving only the 16 characters of the
    // text.
    EXPECT_EQ(file(kOutput), std::vector<std::uint8_t>(std::begin("previous package"), std::end("previous package") - 1));
    // Inputs padded so far stay padded; later ones are untouched.
    EXPECT_EQ(file(inputs_[0]), padded(original_[0]));
    EXPECT_EQ(file(inputs_[3]), original_[3]);
}

TEST_F(BuilderTest, EmptyInputGetsASizeZeroEntryAndFailsTheCopy) {
    write_inputs();
    // An empty file passes the padding pass, since padding zero bytes adds nothing. It then fails
    // when the copy maps zero bytes.
    sim.write_file(inputs_[2], std::vector<std::uint8_t>{});
    Output o = build(-1);
    EXPECT_EQ(o.out, "Copy data to image!!!\n");
    EXPECT_EQ(o.err,
              "mmap datafile: Invalid argument\n"
              "   Copy fs: /build/ubifs failed!\n"
              "image_copy_data faild.\n");
    // Still zero bytes long: a zero size rounds up to zero.
    EXPECT_EQ(file(inputs_[2]).size(), 0u);
    // A partial package: the header and the images before the empty one.
    const std::vector<std::uint8_t> pkg = file(kOutput);
    // Slot 2's entry sits at 160. Its offset follows slot 0 (1 byte padded to 2048) and slot 1
    // (2048 bytes).
    EXPECT_EQ(get_le32(pkg, 160), 2048u + 2048u + 2048u);
    EXPECT_EQ(get_le32(pkg, 164), 0u);
    EXPECT_EQ(get_le32(pkg, 236), 0u);  // CRC of nothing
    // The package keeps the header and the first two images only. Nothing is removed on failure.
    EXPECT_EQ(pkg.size(), 2048u + 2048u + 2048u);
}

struct BuildFault {
    const char* title;
    CallFault fault;
    const char* out;
    const char* err;
};
// Lets gtest print a case by its title instead of its raw bytes.
void PrintTo(const BuildFault& c, std::ostream* os) { *os << c.title; }

class BuilderFaultTest : public BuilderTest, public ::testing::WithParamInterface<BuildFault> {};

TEST_P(BuilderFaultTest, StopsWithTheStepsReport) {
    // Each case arms one fault, on the nth call of an operation on a path. For an input, open 1, 2
    // and 3 fall in the pad, CRC and copy passes, and fstat 1 and 2 in the pad and copy passes.
    const BuildFault& c = GetParam();
    write_inputs();
    c.fault.arm(sim);
    CallRecorder calls(sim);
    Output o = build(-1);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    // Whichever step fails, every descriptor opened so far has been closed.
    EXPECT_EQ(calls.open_descriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderFaultTest,
    ::testing::Values(
        BuildFault{.title = "PadOpen", .fault = {.op = sim::Op::Open, .nth = 1, .path = "/build/uImage"}, .out = "",
                   .err = "/build/uImage: Input/output error\n"},
        BuildFault{.title = "PadStatus", .fault = {.op = sim::Op::Fstat, .nth = 1, .path = "/build/ubifs"}, .out = "",
                   .err = "fstat pc_file_name: Input/output error\n"},
        BuildFault{.title = "PadWrite", .fault = {.op = sim::Op::Pwrite, .nth = 1, .path = "/build/update"}, .out = "",
                   .err = "write pc_file_name: Input/output error\n"},
        BuildFault{.title = "Size", .fault = {.op = sim::Op::Stat, .nth = 1, .path = "/build/boot.jpg"}, .out = "",
                   .err = ""},
        BuildFault{.title = "CrcOpen", .fault = {.op = sim::Op::Open, .nth = 2, .path = "/build/uboot_1024M"},
                   .out = "", .err = "open: Input/output error\n"},
        BuildFault{.title = "CrcRead", .fault = {.op = sim::Op::Read, .nth = 2, .path = "/build/ubifs"}, .out = "",
                   .err = "read datafile failed: Input/output error\n"},
        BuildFault{.title = "OutputOpen", .fault = {.op = sim::Op::Open, .nth = 1, .path = kOutput}, .out = "",
                   .err = "open output imager /out/update_IMG: Input/output error\n"},
        BuildFault{.title = "HeaderWrite", .fault = {.op = sim::Op::Write, .nth = 1, .path = kOutput}, .out = "",
                   .err = "write output imager: Input/output error\n"},
        BuildFault{.title = "CopyOpen", .fault = {.op = sim::Op::Open, .nth = 3, .path = "/build/update"},
                   .out = "Copy data to image!!!\n",
                   .err = "open datafile: Input/output error\n   Copy cmd: /build/update failed!\nimage_copy_data faild.\n"},
        BuildFault{.title = "CopyStatus", .fault = {.op = sim::Op::Fstat, .nth = 2, .path = "/build/boot.jpg"},
                   .out = "Copy data to image!!!\n",
                   .err = "fstat datafile: Input/output error\n   Copy jpg: /build/boot.jpg failed!\nimage_copy_data faild.\n"},
        BuildFault{.title = "CopyMap", .fault = {.op = sim::Op::Map, .nth = 1, .path = "/build/uImage"},
                   .out = "Copy data to image!!!\n",
                   .err = "mmap datafile: Input/output error\n   Copy ker: /build/uImage failed!\nimage_copy_data faild.\n"},
        BuildFault{.title = "CopyWrite", .fault = {.op = sim::Op::Write, .nth = 3, .path = kOutput},
                   .out = "Copy data to image!!!\n",
                   .err = "write output imager: Input/output error\n   Copy ker: /build/uImage failed!\nimage_copy_data faild.\n"},
        BuildFault{.title = "OutputClose", .fault = {.op = sim::Op::Close, .nth = 1, .path = kOutput},
                   .out = "Copy data to image!!!\n", .err = "close output imager\n"}),
    ByTitle{});

// UPFW_creat_img takes its inputs from the img_file paths and writes its package to a fixed path.
TEST_F(BuilderTest, FixedEntryPointUsesTheBuildTreePaths) {
    for (std::size_t slot = 0; slot < 6; ++slot) {
        const std::string path = img_file[slot];
        // Creates each input's directory, the part of its path before the last '/'.
        sim.make_dir(path.substr(0, path.rfind('/')));
        sim.write_file(path, pattern(100 + slot, static_cast<std::uint8_t>(slot)));
    }
    Output o = capture([] { EXPECT_EQ(UPFW_creat_img(), 0); });
    EXPECT_EQ(o.out, "Copy data to image!!!\n");
    const std::vector<std::uint8_t> pkg = file("/share/qvrt/src/boards/hi3536c/firmware/update_IMG");
    // The six images are 100 to 105 bytes long, so each pads to one 2048-byte block after the
    // header.
    EXPECT_EQ(pkg.size(), 2048u + 6 * 2048u);
    // The input itself was padded in place, from 103 bytes up to 2048.
    EXPECT_EQ(file(img_file[3]).size(), 2048u);

    sim.remove(img_file[4]);
    // Without one input the fixed entry point fails and names the missing file.
    Output missing = capture([] { EXPECT_EQ(UPFW_creat_img(), -1); });
    EXPECT_EQ(missing.err, "/share/qvrt/targets/hi3536c/firmware/boot.jpg: No such file or directory\n");
}

TEST_F(BuilderTest, UnopenableOutputIsNamedInTheReport) {
    write_inputs();
    // The parent directory does not exist, so opening the output fails, and the message names the
    // path.
    Output o = build(-1, "/nowhere/update_IMG");
    EXPECT_EQ(o.err, "open output imager /nowhere/update_IMG: No such file or directory\n");
}

}  // namespace
}  // namespace upfw::test
