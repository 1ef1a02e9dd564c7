// Writing one image into the SPI-NOR boot loader partition: exactly the
// blocks needed are erased, data moves in fixed chunks and is read back.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "package/proven_package.h"
#include "update/spi_writer.h"
#include "support/case_table.h"
#include "update_fixture.h"

namespace upfw::test {
namespace {

using upfw::sim::Op;

// One version serves both the package entry laid in slot 0 and the target handed to the writer, so
// the target describes exactly the image that was laid.
constexpr std::uint32_t kVersion = 0x4901000A;
// The size of the uboot partition as these tests treat it: an image of exactly this length is
// written, and one byte more is refused before any erase.
constexpr std::uint32_t kNorSize = 512 * 1024;
// Printed on standard error once the writer has got past opening the device, so the read-back,
// short package, chunk-write and read faults end with it, while the device open and info faults
// print only kNotMtd.
constexpr const char* kPartialWrite = "Data was only partially written due to error\n";

// Each test calls the SPI writer directly rather than the whole update: a one-image package is
// laid with the image in slot 0, and a target aimed at /dev/mtd0 is built to match it.
class SpiWriterTest : public UpdateTest {
protected:
    void SetUp() override { install_device(standard_env()); }

    // The target's offset is the header size: this relies on the sole image in slot 0 starting
    // right after the header, and its size and version are taken from the same image and kVersion
    // that were laid.
    UpdateTarget target_for(const std::vector<std::uint8_t>& image, const char* part = "uboot") {
        Slots slots;
        slots[0] = SlotImage{image, kVersion};
        lay_package(make_package(slots));
        UpdateTarget target{};
        std::snprintf(target.dev_path, sizeof target.dev_path, "/dev/mtd0");
        std::snprintf(target.part_name, sizeof target.part_name, "%s", part);
        target.offset = UPFW_HEADER_SIZE;
        target.size = static_cast<std::uint32_t>(image.size());
        target.version = kVersion;
        target.date = kDate;
        target.selected = 1;
        return target;
    }

    // As the update writes it: the package passes the proof pass first and
    // the image (in the boot loader slot) is written with its proof.
    // `after_pass` changes the package between the two.
    Output write(const UpdateTarget& target, int expected, const std::function<void()>& after_pass = {}) {
        return capture([&] {
            // The proof pass reads the images and records their proof, but checks no signature and
            // draws no progress, so `err` holds only the writer's own lines.
            const ProvenPackage package(kPackagePath, ProofRequest{.images = true, .signature = false, .progress = false});
            // Runs after the pass has read the package and before the writer reads it again; this
            // is how APackageCutShortIsRefusedBeforeTheErase changes the file behind the proof.
            if (after_pass) after_pass();
            EXPECT_EQ(spi_flash_write_image(package.fd(), target, package.proof(kBldSlot)), expected);
        });
    }

};

TEST_F(SpiWriterTest, AnImageAsLongAsThePartitionIsWritten) {
    const auto image = pattern(kNorSize, 1);
    const auto before = boot_view();
    load_env();
    Output output = write(target_for(image), 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(sim.flash_copy(kUboot, 0, kNorSize), image);
    // No command is started: the SPI writer erases and writes through device calls, unlike the
    // NAND targets, which run flash_erase.
    EXPECT_TRUE(sim.commands().empty());
    // The writer only writes: the record is the engine's step
    // (record_step_test.cpp).
    EXPECT_EQ(boot_view(), before);
}

TEST_F(SpiWriterTest, AnImageOneByteLongerIsRefusedBeforeErasing) {
    const auto image = pattern(kNorSize + 1, 2);
    const auto before = boot_view();
    load_env();
    const int ops = sim.flash_ops();
    Output output = write(target_for(image), -1);
    EXPECT_EQ(output.out, "The image length > mtd size ! \n");
    EXPECT_EQ(output.err, "");
    // An unchanged count of flash operations shows that the length check comes before the first
    // erase.
    EXPECT_EQ(sim.flash_ops(), ops);
    EXPECT_EQ(sim.flash_copy(kUboot, 0, static_cast<std::uint32_t>(old_uboot.size())), old_uboot);
    EXPECT_EQ(boot_view(), before);
}

// The whole partition is filled with a known pattern first, so bytes the writer never touched can
// be told apart from erased ones.
TEST_F(SpiWriterTest, ErasesExactlyTheBlocksTheImageNeeds) {
    const auto kept = pattern(kNorSize, 3);
    sim.program(kUboot, 0, kept);
    // kBlock + 1 bytes spill one byte into the second block, so two blocks are erased; with a 64
    // KiB block and 10 KiB chunks, 65537 = 6 × 10240 + 4097.
    const auto image = pattern(kBlock + 1, 4);
    const int ops = sim.flash_ops();
    write(target_for(image), 0);
    const auto flash = sim.flash_copy(kUboot, 0, kNorSize);
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + kBlock + 1), image);
    // The rest of the second block was erased but not programmed, so it reads 0xFF; from the third
    // block on, the earlier pattern must survive.
    EXPECT_TRUE(std::all_of(flash.begin() + kBlock + 1, flash.begin() + 2 * kBlock, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin() + 2 * kBlock, flash.end()),
              std::vector<std::uint8_t>(kept.begin() + 2 * kBlock, kept.end()));
    // Two block erases, then six whole chunks and the 4097-byte rest.
    EXPECT_EQ(sim.flash_ops() - ops, 2 + 7);
}

// The message names whole blocks rather than the image length: an image of kBlock + 1 bytes
// reports 0x00000000-0x00020000, two 64 KiB blocks.
TEST_F(SpiWriterTest, AFailedEraseNamesTheRangeOfWholeBlocks) {
    const auto image = pattern(kBlock + 1, 5);
    sim.fail_nth(Op::Ioctl, 1, EIO, "/dev/mtd0", MEMERASE);
    Output output = write(target_for(image), -1);
    EXPECT_EQ(output.out, "Fail erasing blocks from 0x00000000-0x00020000 on /dev/mtd0 \n");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(sim.flash_copy(kUboot, 0, static_cast<std::uint32_t>(old_uboot.size())), old_uboot);
}

// 2.5 chunks is 25600 bytes, which fits in one block: one erase, then two whole chunk writes and
// one half chunk, four operations in all.
TEST_F(SpiWriterTest, MovesTheImageInChunksOfTenKibibytes) {
    const auto image = pattern(2 * kSpiChunk + kSpiChunk / 2, 6);
    const int ops = sim.flash_ops();
    Output output = write(target_for(image), 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(sim.flash_copy(kUboot, 0, static_cast<std::uint32_t>(image.size())), image);
    EXPECT_EQ(sim.flash_ops() - ops, 1 + 3);
}

TEST_F(SpiWriterTest, AReadBackDifferenceKeepsTheOldRecord) {
    const auto image = pattern(2 * kSpiChunk + kSpiChunk / 2, 7);
    const auto before = boot_view();
    load_env();
    // Flips a bit when flash is read back 5 bytes into the third chunk, so the programmed data is
    // right but the comparison fails; the record must stay as it was.
    sim.flip_read_bits(kUboot, 2 * kSpiChunk + 5, 0x10);
    Output output = write(target_for(image), -1);
    EXPECT_EQ(output.out, "File does not seem to match flash data. \n");
    EXPECT_EQ(output.err, kPartialWrite);
    EXPECT_EQ(boot_view(), before);
}

// The image is read whole and checked before the erase: a package cut
// short after the proof pass leaves the partition as it was.
TEST_F(SpiWriterTest, APackageCutShortIsRefusedBeforeTheErase) {
    const auto image = pattern(2 * kSpiChunk + kSpiChunk / 2, 8);
    const UpdateTarget target = target_for(image);
    auto bytes = *sim.read_file(kPackagePath);
    // Cut 100 bytes into the third chunk: the proof pass saw the whole image, but the writer's
    // read of it comes up short.
    bytes.resize(UPFW_HEADER_SIZE + 2 * kSpiChunk + 100);
    const auto flash = snapshot_flash();
    Output output = write(target, -1, [&] { sim.write_file(kPackagePath, bytes); });
    EXPECT_EQ(output.out, "Read image count error, result = [0xffffffff] ! \n");
    EXPECT_EQ(output.err, kPartialWrite);
    EXPECT_EQ(snapshot_flash(), flash);
}

// One failing platform call, armed on the simulator, with the exact standard output and standard
// error the writer must then produce.
struct SpiFault {
    const char* title;
    CallFault fault;
    const char* out;
    const char* err;
};

class SpiFaultTest : public SpiWriterTest, public ::testing::WithParamInterface<SpiFault> {};

TEST_P(SpiFaultTest, AFaultFailsTheWriteAndLeavesTheRecord) {
    const SpiFault& fault = GetParam();
    const auto image = pattern(2 * kSpiChunk + kSpiChunk / 2, 9);
    const UpdateTarget target = target_for(image);
    const auto before = boot_view();
    load_env();
    fault.fault.arm(sim);
    Output output = write(target, -1);
    EXPECT_EQ(output.out, fault.out);
    EXPECT_EQ(output.err, fault.err);
    EXPECT_EQ(boot_view(), before);
}

constexpr const char* kNotMtd = "This doesn't seem to be a valid MTD flash device! \n";

// The device open and info failures print only kNotMtd, with no partial-write line; chunk_write
// fails the second write to the device, and verify_flash_read fails the second read of the device.
INSTANTIATE_TEST_SUITE_P(
    Faults, SpiFaultTest,
    ::testing::Values(
        SpiFault{.title = "device_open",
                 .fault = {.op = Op::Open, .nth = 1, .path = "/dev/mtd0"},
                 .out = "",
                 .err = kNotMtd},
        SpiFault{.title = "device_info",
                 .fault = {.op = Op::Ioctl, .nth = 1, .path = "/dev/mtd0", .request = MEMGETINFO},
                 .out = "",
                 .err = kNotMtd},
        SpiFault{.title = "package_open",
                 .fault = {.op = Op::Open, .nth = 1, .path = "updateFM"},
                 .out = "",
                 .err = "Open image failed ! \n"},
        SpiFault{.title = "chunk_write",
                 .fault = {.op = Op::Pwrite, .nth = 2, .path = "/dev/mtd0"},
                 .out = "Write image count error, reault = [0xffffffff] ! \n",
                 .err = kPartialWrite},
        SpiFault{.title = "package_read",
                 .fault = {.op = Op::Pread, .nth = 1, .path = "updateFM"},
                 .out = "Read image count error, result = [0xffffffff] ! \n",
                 .err = kPartialWrite},
        SpiFault{.title = "verify_flash_read",
                 .fault = {.op = Op::Pread, .nth = 2, .path = "/dev/mtd0"},
                 .out = " Verify that flash, write image count error, result = [0xffffffff] ! \n",
                 .err = kPartialWrite}),
    ByTitle{});

// Whether a partition has a record is the engine's question
// (record_step_test.cpp): the writer writes any partition it is aimed at.
TEST_F(SpiWriterTest, APartitionOutsideTheTenIsWritten) {
    // The part name "all" matches no recorded partition, yet the image still lands on /dev/mtd0:
    // the writer goes by the device path.
    const auto image = pattern(3000, 10);
    const auto before = boot_view();
    load_env();
    Output output = write(target_for(image, "all"), 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(sim.flash_copy(kUboot, 0, 3000), image);
    EXPECT_EQ(boot_view(), before);
}

TEST_F(SpiWriterTest, ADevicePathWithoutDeviceFailsOnOpen) {
    UpdateTarget target = target_for(pattern(3000, 11));
    // "/dev/" names no device, so the open fails and the writer reports it as not an MTD device.
    std::snprintf(target.dev_path, sizeof target.dev_path, "/dev/");
    Output output = write(target, -1);
    EXPECT_EQ(output.err, kNotMtd);
}

}  // namespace
}  // namespace upfw::test
