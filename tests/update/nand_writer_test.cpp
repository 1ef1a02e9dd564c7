// Writing one image into a NAND partition: padding, bad blocks found and
// made, worn blocks tested and retired, truncated packages, device and
// environment failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "package/proven_package.h"
#include "update/nand_writer.h"
#include "update/update_engine.h"
#include "support/case_table.h"
#include "update_fixture.h"

namespace upfw::test {
namespace {

using upfw::sim::Op;

constexpr std::uint32_t kVersion = 0x49010005;
constexpr const char* kPartialWrite = "Data was only partially written due to error\n";

class NandWriterTest : public UpdateTest {
protected:
    void SetUp() override { install_device(standard_env()); }

    // Lays a package carrying `image` in its kernel slot (the writer reads
    // only the bytes the target names) and aims a target at `mtd`.
    UpdateTarget target_for(const std::vector<std::uint8_t>& image, int mtd, const char* part, int selected = 1) {
        Slots slots;
        slots[1] = SlotImage{image, kVersion};
        lay_package(make_package(slots));
        UpdateTarget target{};
        std::snprintf(target.dev_path, sizeof target.dev_path, "/dev/mtd%d", mtd);
        std::snprintf(target.part_name, sizeof target.part_name, "%s", part);
        target.offset = UPFW_HEADER_SIZE;
        target.size = static_cast<std::uint32_t>(image.size());
        target.version = kVersion;
        target.date = kDate;
        target.flag = 0;
        target.selected = selected;
        return target;
    }

    // As the update writes it: the package passes the proof pass first and
    // the image (in the kernel slot) is written with its proof. `after_pass`
    // changes the package between the two.
    Output write(const UpdateTarget& target, int expected, bool in_memory = false,
                 const std::function<void()>& after_pass = {}) {
        return capture([&] {
            const ProvenPackage package(kPackagePath, ProofRequest{.images = true, .signature = false, .progress = false});
            if (after_pass) after_pass();
            EXPECT_EQ(nand_flash_write_image(package.fd(), package.open_errno(), target, package.proof(kKerSlot),
                                             in_memory),
                      expected);
        });
    }

    std::vector<std::uint8_t> block_bytes(int mtd, std::uint32_t block, std::uint32_t length = kBlock) {
        return sim.flash_copy(mtd, block * kBlock, length);
    }
    static std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t length) {
        return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + length)};
    }
};

TEST_F(NandWriterTest, PadsAPartialLastPageAndLeavesTheRecordToTheEngine) {
    const auto image = pattern(3 * kPage + 100, 1);
    const auto before = boot_view();
    load_env();
    Output output = write(target_for(image, kKer2, "ker2"), 0);

    EXPECT_EQ(output.out, nand_done_lines(image));
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(holds_image(kKer2, image));
    const auto last_page = sim.flash_copy(kKer2, 3 * kPage, kPage);
    EXPECT_TRUE(std::all_of(last_page.begin() + 100, last_page.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"/usr/sbin/flash_erase /dev/mtd4 0 0"}));

    // The writer only writes: the record is the engine's step
    // (record_step_test.cpp).
    EXPECT_EQ(boot_view(), before);
}

TEST_F(NandWriterTest, ComparesOnlyTheImageBytesOfAPaddedPage) {
    const auto image = pattern(3 * kPage + 100, 2);
    sim.flip_read_bits(kKer2, 3 * kPage + 500, 0x01);
    Output output = write(target_for(image, kKer2, "ker2"), 0);
    EXPECT_EQ(output.out, nand_done_lines(image));
    EXPECT_FALSE(sim.is_bad(kKer2, 0));
    EXPECT_TRUE(holds_image(kKer2, image));
}

TEST_F(NandWriterTest, RefusesAnUnalignedImageWithoutPaddingBeforeErasing) {
    const auto image = pattern(3 * kPage + 100, 3);
    const auto flash = snapshot_flash();
    Output output = write(target_for(image, kKer2, "ker2", 0), -1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, std::string("Input file is not page aligned\n") + kPartialWrite);
    EXPECT_TRUE(sim.commands().empty());
    EXPECT_EQ(snapshot_flash(), flash);
}

TEST_F(NandWriterTest, WritesAnAlignedImageWithoutPadding) {
    const auto image = pattern(4 * kPage, 4);
    Output output = write(target_for(image, kKer2, "ker2", 0), 0);
    EXPECT_EQ(output.out, nand_done_lines(image));
    EXPECT_TRUE(holds_image(kKer2, image));
}

TEST_F(NandWriterTest, AnImageLargerThanThePartitionIsRefusedBeforeErasing) {
    const auto image = pattern(0x40000 + kPage, 5);
    Output output = write(target_for(image, kCfg, "cfg"), -1);
    EXPECT_EQ(output.err, std::string("Image 264192 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 262144 bytes\n"
                                      "Input file does not fit into device: File too large\n") +
                              kPartialWrite);
    EXPECT_TRUE(sim.commands().empty());
}

// The boot loader and logo are read whole before their erase; an oversized
// one is refused with the same lines, before anything is read or erased.
TEST_F(NandWriterTest, AnImageWrittenInPlaceLargerThanThePartitionIsRefusedWithTheSameLines) {
    const auto image = pattern(0x40000 + kPage, 5);
    const UpdateTarget target = target_for(image, kCfg, "cfg");
    const auto flash = snapshot_flash();
    Output output = write(target, -1, true);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "Image 264192 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 262144 bytes\n"
                          "Input file does not fit into device: File too large\n");
    EXPECT_TRUE(sim.commands().empty());
    EXPECT_EQ(snapshot_flash(), flash);
}

TEST_F(NandWriterTest, APaddedImageOverThePartitionByLessThanAPageStopsAtTheDeviceEnd) {
    const auto image = pattern(0x40000 + 100, 6);
    const auto before = boot_view();
    load_env();
    Output output = write(target_for(image, kCfg, "cfg"), -1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, kPartialWrite);
    EXPECT_EQ(sim.flash_copy(kCfg, 0, 0x40000), slice(image, 0, 0x40000));
    EXPECT_EQ(boot_view(), before);
}

TEST_F(NandWriterTest, SkipsAFactoryBadBlock) {
    const auto image = pattern(kBlock + 3 * kPage, 7);
    const auto kept = pattern(kBlock, 8);
    sim.program(kKer2, kBlock, kept);
    sim.mark_bad(kKer2, 1);
    Output output = write(target_for(image, kKer2, "ker2"), 0);
    EXPECT_EQ(output.out, nand_done_lines(image));
    EXPECT_EQ(output.err, "Bad block at 10000, 1 block(s) from 10000 will be skipped\n");
    EXPECT_EQ(block_bytes(kKer2, 0), slice(image, 0, kBlock));
    EXPECT_EQ(block_bytes(kKer2, 1), kept);
    EXPECT_EQ(block_bytes(kKer2, 2, 3 * kPage), slice(image, kBlock, 3 * kPage));
}

TEST_F(NandWriterTest, BadBlocksUpToTheDeviceEndEndInTheRefusedQuery) {
    const auto image = pattern(kBlock + kPage, 9);
    for (std::uint32_t block = 1; block < 4; ++block) sim.mark_bad(kCfg, block);
    Output output = write(target_for(image, kCfg, "cfg"), -1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, std::string("Bad block at 10000, 1 block(s) from 10000 will be skipped\n"
                                      "Bad block at 20000, 1 block(s) from 20000 will be skipped\n"
                                      "Bad block at 30000, 1 block(s) from 30000 will be skipped\n"
                                      "ioctl(MEMGETBADBLOCK): Invalid argument\n") +
                              kPartialWrite);
}

TEST_F(NandWriterTest, AFailingEraseCommandStopsBeforeAnyWrite) {
    const auto image = pattern(2 * kPage, 11);
    sim.set_command_status("/usr/sbin/flash_erase", 1);
    const int ops = sim.flash_ops();
    Output output = write(target_for(image, kKer2, "ker2"), -1);
    EXPECT_EQ(output.err, std::string("Fail on erase mtd device!\n") + kPartialWrite);
    EXPECT_EQ(sim.flash_ops(), ops);
}

struct TruncationCase {
    const char* title;
    std::uint32_t present;  // image bytes the package still holds
    const char* message;
};

class NandTruncatedTest : public NandWriterTest, public ::testing::WithParamInterface<TruncationCase> {};

// Cut short after the proof pass: the chunk that no longer reads whole
// cannot be checked, so none of its pages is programmed.
TEST_P(NandTruncatedTest, ATruncatedPackageIsReported) {
    const auto image = pattern(kBlock + 4 * kPage, 12);
    UpdateTarget target = target_for(image, kKer2, "ker2");
    auto bytes = *sim.read_file(kPackagePath);
    bytes.resize(UPFW_HEADER_SIZE + kBlock + GetParam().present);
    Output output = write(target, -1, false, [&] { sim.write_file(kPackagePath, bytes); });
    EXPECT_EQ(output.err, std::string(GetParam().message) + kPartialWrite);
    EXPECT_EQ(block_bytes(kKer2, 0), slice(image, 0, kBlock));
    EXPECT_EQ(block_bytes(kKer2, 1), std::vector<std::uint8_t>(kBlock, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Packages, NandTruncatedTest,
                         ::testing::Values(TruncationCase{.title = "at_a_page_boundary",
                                                          .present = 2 * kPage,
                                                          .message = "read file return 0 size!\n"},
                                           TruncationCase{.title = "inside_a_page",
                                                          .present = 2 * kPage + 10,
                                                          .message = "File I/O error on input file: No data available\n"}),
                         ByTitle{});

// Whether a partition has a record is the engine's question
// (record_step_test.cpp): the writer writes any partition it is aimed at.
TEST_F(NandWriterTest, APartitionOutsideTheTenIsWritten) {
    const auto image = pattern(2 * kPage, 13);
    const auto before = boot_view();
    load_env();
    Output output = write(target_for(image, kKer2, "all"), 0);
    EXPECT_EQ(output.out, nand_done_lines(image));
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(holds_image(kKer2, image));
    EXPECT_EQ(boot_view(), before);
}

struct DeviceFault {
    const char* title;
    CallFault fault;  // on the target device
    const char* message;
    bool reaches_erase;
};

class NandFaultTest : public NandWriterTest, public ::testing::WithParamInterface<DeviceFault> {};

TEST_P(NandFaultTest, ADeviceFaultFailsTheWriteAndLeavesTheRecord) {
    const auto image = pattern(3 * kPage, 14);
    const auto before = boot_view();
    load_env();
    const DeviceFault& fault = GetParam();
    fault.fault.arm(sim);
    Output output = write(target_for(image, kKer2, "ker2"), -1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, std::string(fault.message) + (fault.reaches_erase ? kPartialWrite : ""));
    EXPECT_EQ(sim.commands().size(), fault.reaches_erase ? 1u : 0u);
    EXPECT_EQ(boot_view(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NandFaultTest,
    ::testing::Values(DeviceFault{.title = "open",
                                  .fault = {.op = Op::Open, .nth = 1, .path = "/dev/mtd4"},
                                  .message = "open flash: Input/output error\n",
                                  .reaches_erase = false},
                      DeviceFault{.title = "info",
                                  .fault = {.op = Op::Ioctl, .nth = 1, .path = "/dev/mtd4", .request = MEMGETINFO},
                                  .message = "MEMGETINFO: Input/output error\n",
                                  .reaches_erase = false},
                      DeviceFault{.title = "bad_block_query",
                                  .fault = {.op = Op::Ioctl, .nth = 1, .path = "/dev/mtd4", .request = MEMGETBADBLOCK},
                                  .message = "ioctl(MEMGETBADBLOCK): Input/output error\n",
                                  .reaches_erase = true},
                      // Not the chip refusing a page (that is tested and
                      // retried, below) but the request itself.
                      DeviceFault{.title = "page_write_refused",
                                  .fault = {.op = Op::Pwrite, .nth = 1, .path = "/dev/mtd4", .err = EINVAL},
                                  .message = "pwrite: Invalid argument\n",
                                  .reaches_erase = true},
                      // The pages of a block are read back with one request.
                      DeviceFault{.title = "page_read_back",
                                  .fault = {.op = Op::Pread, .nth = 1, .path = "/dev/mtd4"},
                                  .message = "pread: Input/output error\n",
                                  .reaches_erase = true}),
    ByTitle{});

TEST_F(NandWriterTest, ADeviceThatIsNotThereFailsOnOpen) {
    const auto image = pattern(kPage, 16);
    UpdateTarget target = target_for(image, kKer2, "ker2");
    std::snprintf(target.dev_path, sizeof target.dev_path, "/dev/");
    Output output = write(target, -1);
    EXPECT_EQ(output.err.rfind("open flash: ", 0), 0u) << output.err;
    EXPECT_TRUE(sim.commands().empty());
}

TEST_F(NandWriterTest, AMissingPackageIsReportedAfterTheDeviceWasChecked) {
    UpdateTarget target = target_for(pattern(kPage, 17), kKer2, "ker2");
    sim.remove(kPackagePath);
    Output output = write(target, -1);
    EXPECT_EQ(output.err, std::string("open input file: No such file or directory\n") + kPartialWrite);
    EXPECT_TRUE(sim.commands().empty());
}

struct GeometryCase {
    const char* title;
    std::uint32_t page;
    std::uint32_t oob;
    bool accepted;
};

class NandGeometryTest : public NandWriterTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(NandGeometryTest, OnlyTheKnownPageAndSpareSizesAreAccepted) {
    const GeometryCase& g = GetParam();
    const int mtd = sim.add_mtd("test", upfw::sim::nand(32 * g.page * 4, 32 * g.page, g.page, g.oob), 20);
    const auto image = pattern(3 * g.page, 18);
    Output output = write(target_for(image, mtd, "rsd"), g.accepted ? 0 : -1);
    if (g.accepted) {
        EXPECT_EQ(output.out, nand_done_lines(image));
        EXPECT_EQ(sim.flash_copy(mtd, 0, 3 * g.page), image);
    } else {
        EXPECT_EQ(output.err, "Unknown flash (not normal NAND)\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, NandGeometryTest,
                         ::testing::Values(GeometryCase{.title = "page512_oob16", .page = 512, .oob = 16, .accepted = true},
                                           GeometryCase{.title = "page256_oob8", .page = 256, .oob = 8, .accepted = true},
                                           GeometryCase{.title = "page2048_oob64", .page = 2048, .oob = 64, .accepted = true},
                                           GeometryCase{.title = "page4096_oob128_refused", .page = 4096, .oob = 128,
                                                        .accepted = false},
                                           GeometryCase{.title = "page2048_oob128_refused", .page = 2048, .oob = 128,
                                                        .accepted = false},
                                           GeometryCase{.title = "page512_oob64_refused", .page = 512, .oob = 64,
                                                        .accepted = false}),
                         ByTitle{});

TEST_F(NandWriterTest, AWorkingBlockThatCannotBeAllocatedWritesNothing) {
    const auto image = pattern(2 * kPage, 21);
    const UpdateTarget target = target_for(image, kKer2, "ker2");
    const auto flash = snapshot_flash();
    sim.fail_nth(Op::Allocate, 1, ENOMEM);
    Output output = write(target, -1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "xzalloc: Cannot allocate memory\n");
    EXPECT_TRUE(sim.commands().empty());
    EXPECT_EQ(snapshot_flash(), flash);

    write(target, 0);
    EXPECT_TRUE(holds_image(kKer2, image));
}

// ker2's second block fails, in the ways a chip wears or a read is
// disturbed. The image (two blocks and a page) goes on either in that
// block, which passed its test, or in the next one, with nothing printed
// through a pipe: only a block that fails its test is marked bad.
struct WornBlockCase {
    const char* title;
    void (*arm)(sim::SimDevice& sim);
    bool retired;  // block 1 is marked bad and skipped
};

constexpr std::uint32_t kThirdPageOfBlock1 = kBlock / kPage + 3;  // counted from 1, as programmed

class NandWornBlockTest : public NandWriterTest, public ::testing::WithParamInterface<WornBlockCase> {};

TEST_P(NandWornBlockTest, AFailingBlockIsTestedAndTheImageCompletes) {
    const auto image = pattern(2 * kBlock + kPage, 22);
    GetParam().arm(sim);
    const auto before = boot_view();
    load_env();
    Output output = write(target_for(image, kKer2, "ker2"), 0);
    EXPECT_EQ(output.out, nand_done_lines(image));
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(sim.is_bad(kKer2, 1), GetParam().retired);
    const std::uint32_t next = GetParam().retired ? 2 : 1;
    EXPECT_EQ(block_bytes(kKer2, 0), slice(image, 0, kBlock));
    EXPECT_EQ(block_bytes(kKer2, next), slice(image, kBlock, kBlock));
    EXPECT_EQ(block_bytes(kKer2, next + 1, kPage), slice(image, 2 * kBlock, kPage));
    EXPECT_EQ(boot_view(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Wear, NandWornBlockTest,
    ::testing::Values(
        // The block passes its test and takes the data at the second try.
        WornBlockCase{.title = "page_fails_once",
                      .arm = [](sim::SimDevice& sim) { sim.fail_page_program(kKer2, kThirdPageOfBlock1, EIO); },
                      .retired = false},
        // The 0x55 pattern fails on the same page.
        WornBlockCase{.title = "page_worn_out",
                      .arm = [](sim::SimDevice& sim) { sim.wear_out_page(kKer2, kThirdPageOfBlock1 - 1); },
                      .retired = true},
        WornBlockCase{.title = "erase_in_the_test_fails",
                      .arm =
                          [](sim::SimDevice& sim) {
                              sim.fail_page_program(kKer2, kThirdPageOfBlock1, EIO);
                              sim.fail_nth(Op::Ioctl, 1, EIO, "/dev/mtd4", MEMERASE);
                          },
                      .retired = true},
        WornBlockCase{.title = "erase_worn_out",
                      .arm =
                          [](sim::SimDevice& sim) {
                              sim.fail_page_program(kKer2, kThirdPageOfBlock1, EIO);
                              sim.wear_out_erase(kKer2, 1);
                          },
                      .retired = true},
        // A bit of its third page reads back flipped once: the test reads
        // the block right, so it is programmed again and stays in service.
        WornBlockCase{.title = "read_back_flips_once",
                      .arm = [](sim::SimDevice& sim) { sim.flip_read_bits(kKer2, kBlock + 2 * kPage + 5, 0x04); },
                      .retired = false},
        // The bit stays flipped: the block reads back wrong in its test too.
        WornBlockCase{.title = "read_back_differs_for_good",
                      .arm = [](sim::SimDevice& sim) { sim.flip_read_bits(kKer2, kBlock + 2 * kPage + 5, 0x04, 1000); },
                      .retired = true},
        // The test's first read (the block's second read request, after
        // block 0's read-back) is refused once, and read again.
        WornBlockCase{.title = "read_in_the_test_refused_once",
                      .arm =
                          [](sim::SimDevice& sim) {
                              sim.fail_page_program(kKer2, kThirdPageOfBlock1, EIO);
                              sim.fail_nth(Op::Pread, 2, EIO, "/dev/mtd4");
                          },
                      .retired = false},
        // Refused again when read again: that counts.
        WornBlockCase{.title = "read_in_the_test_refused_twice",
                      .arm =
                          [](sim::SimDevice& sim) {
                              sim.fail_page_program(kKer2, kThirdPageOfBlock1, EIO);
                              sim.fail_nth(Op::Pread, 2, EIO, "/dev/mtd4");
                              sim.fail_nth(Op::Pread, 2, EIO, "/dev/mtd4");
                          },
                      .retired = true},
        // The block's request fails, its test passes (3 x 32 pages), and its
        // first page fails again on the second try.
        WornBlockCase{.title = "fails_again_after_passing_its_test",
                      .arm =
                          [](sim::SimDevice& sim) {
                              sim.fail_nth(Op::Pwrite, 2, EIO, "/dev/mtd4");
                              sim.fail_page_program(kKer2, kBlock / kPage + 3 * (kBlock / kPage) + 1, EIO);
                          },
                      .retired = true}),
    ByTitle{});

TEST_F(NandWriterTest, ABlockThatPassesItsTestIsLeftErasedBeforeItIsProgrammedAgain) {
    // Pages 1 to 3 of block 1 hold the image when page 4 fails; the test
    // rewrites the whole block, so nothing of it may survive into the retry
    // but the image, read back as a whole.
    const auto image = pattern(2 * kBlock, 23);
    sim.fail_page_program(kKer2, kBlock / kPage + 4, EIO);
    const int ops = sim.flash_ops();
    Output output = write(target_for(image, kKer2, "ker2"), 0);
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(holds_image(kKer2, image));
    // The erase command's 16 blocks, block 0 (32 pages), 3 pages of block 1,
    // its test (4 erases and 3 x 32 pages) and block 1 again (32 pages).
    EXPECT_EQ(sim.flash_ops() - ops, 16 + 32 + 3 + (4 + 96) + 32);
}

// The bound: an image retires at most two blocks. A third failing block ends
// it with that block left alone, as when the chip or its supply is failing
// everywhere.
struct RetireBoundCase {
    const char* title;
    int failing_blocks;  // blocks 1, 2, ... of ker2
    bool read_back;      // they read back wrong, instead of failing to program
    int result;
    const char* err;
};

class NandRetireBoundTest : public NandWriterTest, public ::testing::WithParamInterface<RetireBoundCase> {};

TEST_P(NandRetireBoundTest, AtMostTwoBlocksAreRetiredPerImage) {
    const RetireBoundCase& c = GetParam();
    const auto image = pattern(4 * kBlock, 24);
    for (int b = 1; b <= c.failing_blocks; ++b) {
        const std::uint32_t page = static_cast<std::uint32_t>(b) * kBlock / kPage + 5;
        if (c.read_back) {
            sim.flip_read_bits(kKer2, page * kPage + 9, 0x10, 1000);  // in the block's test too
        } else {
            sim.wear_out_page(kKer2, page);
        }
    }
    const auto before = boot_view();
    load_env();
    Output output = write(target_for(image, kKer2, "ker2"), c.result);
    EXPECT_EQ(output.err, c.err);
    for (int b = 1; b <= 3; ++b) {
        EXPECT_EQ(sim.is_bad(kKer2, static_cast<std::uint32_t>(b)), b <= std::min(c.failing_blocks, 2)) << b;
    }
    if (c.result == 0) {
        EXPECT_EQ(output.out, nand_done_lines(image));
        EXPECT_EQ(block_bytes(kKer2, 0), slice(image, 0, kBlock));
        for (std::uint32_t b = 1; b < 4; ++b) {
            const std::uint32_t holder = b + static_cast<std::uint32_t>(c.failing_blocks);
            EXPECT_EQ(block_bytes(kKer2, holder), slice(image, b * kBlock, kBlock));
        }
    } else {
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(boot_view(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bound, NandRetireBoundTest,
    ::testing::Values(RetireBoundCase{.title = "two_worn_blocks_complete", .failing_blocks = 2, .read_back = false,
                                      .result = 0, .err = ""},
                      RetireBoundCase{.title = "a_third_worn_block_stops", .failing_blocks = 3, .read_back = false,
                                      .result = -1, .err = "pwrite: Input/output error\n"
                                                           "Data was only partially written due to error\n"},
                      RetireBoundCase{.title = "two_read_back_failures_complete", .failing_blocks = 2,
                                      .read_back = true, .result = 0, .err = ""},
                      RetireBoundCase{.title = "a_third_read_back_failure_stops", .failing_blocks = 3,
                                      .read_back = true, .result = -1,
                                      .err = "Data was only partially written due to error\n"}),
    ByTitle{});

// The lines a terminal gets about failing blocks ("update: ..."), in order.
std::vector<std::string> block_causes(const std::string& err) {
    std::vector<std::string> causes;
    for (std::size_t at = err.find("update: "); at != std::string::npos; at = err.find("update: ", at + 1)) {
        causes.push_back(err.substr(at, err.find('\n', at) - at));
    }
    return causes;
}

// On a terminal a person learns what became of each failing block; the
// lines come between the progress drawings.
TEST_F(NandWriterTest, ATerminalIsToldWhatBecameOfEachFailingBlock) {
    const auto image = pattern(6 * kBlock, 25);
    sim.fail_page_program(kKer2, kBlock / kPage + 2, EIO);       // block 1: passes its test
    sim.wear_out_page(kKer2, 2 * kBlock / kPage + 1);             // block 2: fails it
    sim.flip_read_bits(kKer2, 3 * kBlock + 7, 0x01);               // block 3: passes its test
    sim.flip_read_bits(kKer2, 4 * kBlock + 7, 0x01, 1000);         // block 4: fails it
    sim.wear_out_page(kKer2, 5 * kBlock / kPage);                 // block 5: one too many
    sim.set_stderr_terminal(true);
    Output output = write(target_for(image, kKer2, "ker2"), -1);
    EXPECT_EQ(block_causes(output.err),
              (std::vector<std::string>{
                  "update: ker2: block at 0x10000 failed to program but passed its test; programming it again",
                  "update: ker2: block at 0x20000 failed to program and failed its test; marked bad, the image goes "
                  "on in the next good block",
                  "update: ker2: block at 0x30000 did not read back as programmed but passed its test; programming it "
                  "again",
                  "update: ker2: block at 0x40000 did not read back as programmed and failed its test; marked bad, the "
                  "image goes on in the next good block",
                  "update: ker2: block at 0x50000 failed as well; two blocks of this image are retired already, so "
                  "the write stops"}));
    EXPECT_TRUE(output.err.ends_with("pwrite: Input/output error\nData was only partially written due to error\n"));
}

// A block that fails its test but cannot be marked bad: its first page, which
// holds the bad-block marker, is worn (or the mark is refused otherwise).
// The file system passes over such a block when it attaches, so its image
// goes on in the next good block; the boot loader would read it as part of
// the kernel, so that image ends with the write's failure. Through a pipe
// nothing is added to the lines of today; a terminal is told which.
struct UnmarkableBlockCase {
    const char* title;
    int mtd;
    const char* part;
    int mark_errno;  // 0: the first page of block 1 is worn; else a MEMSETBADBLOCK fault
    int result;
    const char* err;
    const char* cause;  // on a terminal
};

class NandUnmarkableBlockTest : public NandWriterTest, public ::testing::WithParamInterface<UnmarkableBlockCase> {
protected:
    Output write_around_block_1(const std::vector<std::uint8_t>& image) {
        const UnmarkableBlockCase& c = GetParam();
        if (c.mark_errno == 0) {
            sim.wear_out_page(c.mtd, kBlock / kPage);
        } else {
            sim.wear_out_page(c.mtd, kBlock / kPage + 4);
            sim.fail_nth(Op::Ioctl, 1, c.mark_errno, "/dev/mtd" + std::to_string(c.mtd), MEMSETBADBLOCK);
        }
        return write(target_for(image, c.mtd, c.part), c.result);
    }
};

TEST_P(NandUnmarkableBlockTest, TheFileSystemGoesOnAndTheKernelEnds) {
    const UnmarkableBlockCase& c = GetParam();
    const auto image = pattern(2 * kBlock + kPage, 26);
    const auto before = boot_view();
    load_env();
    Output output = write_around_block_1(image);
    EXPECT_EQ(output.err, c.err);
    EXPECT_FALSE(sim.is_bad(c.mtd, 1));
    EXPECT_EQ(block_bytes(c.mtd, 0), slice(image, 0, kBlock));
    if (c.result == 0) {
        EXPECT_EQ(output.out, nand_done_lines(image));
        EXPECT_EQ(block_bytes(c.mtd, 2), slice(image, kBlock, kBlock));
        EXPECT_EQ(block_bytes(c.mtd, 3, kPage), slice(image, 2 * kBlock, kPage));
    } else {
        EXPECT_EQ(output.out, "");
        // Nothing of the image beyond the block that failed.
        EXPECT_EQ(block_bytes(c.mtd, 2), std::vector<std::uint8_t>(kBlock, 0xFF));
    }
    EXPECT_EQ(boot_view(), before);
}

TEST_P(NandUnmarkableBlockTest, ATerminalIsToldWhich) {
    sim.set_stderr_terminal(true);
    Output output = write_around_block_1(pattern(2 * kBlock + kPage, 27));
    EXPECT_EQ(block_causes(output.err), std::vector<std::string>{GetParam().cause});
}

INSTANTIATE_TEST_SUITE_P(
    Partitions, NandUnmarkableBlockTest,
    ::testing::Values(
        UnmarkableBlockCase{.title = "file_system", .mtd = kFs2, .part = "fs2", .mark_errno = 0, .result = 0,
                            .err = "",
                            .cause = "update: fs2: block at 0x10000 failed to program and failed its test and cannot "
                                     "be marked bad; the file system passes over it, the image goes on in the next "
                                     "good block"},
        UnmarkableBlockCase{.title = "kernel", .mtd = kKer2, .part = "ker2", .mark_errno = 0, .result = -1,
                            .err = "ioctl(MEMSETBADBLOCK): Input/output error\n"
                                   "Data was only partially written due to error\n",
                            .cause = "update: ker2: block at 0x10000 failed to program and failed its test and cannot "
                                     "be marked bad; the boot loader would read it, so the write stops"},
        // Not the worn marker page but the request refused: no partition
        // goes on.
        UnmarkableBlockCase{.title = "file_system_mark_refused", .mtd = kFs2, .part = "fs2", .mark_errno = EPERM,
                            .result = -1,
                            .err = "ioctl(MEMSETBADBLOCK): Operation not permitted\n"
                                   "Data was only partially written due to error\n",
                            .cause = "update: fs2: block at 0x10000 failed to program and failed its test and cannot "
                                     "be marked bad, so the write stops"}),
    ByTitle{});

// The same through a whole update from bank 1: a kernel block that cannot be
// marked ends the update with the kernel's result, bank 2 left marked not
// bootable; a file-system block does not keep the update from succeeding.
struct UnmarkableUpdateCase {
    const char* title;
    int mtd;  // its first block's first page is worn
    int result;
    const char* err;
};

class NandUnmarkableUpdateTest : public NandWriterTest, public ::testing::WithParamInterface<UnmarkableUpdateCase> {};

TEST_P(NandUnmarkableUpdateTest, TheUpdateEndsOnlyForTheKernel) {
    const UnmarkableUpdateCase& c = GetParam();
    const auto kernel = pattern(3 * kPage + 100, 28);
    const auto fs = pattern(5 * kPage, 29);
    Slots slots;
    slots[1] = SlotImage{kernel, kVersion, 0};
    slots[2] = SlotImage{fs, kVersion + 1, 1};
    lay_package(make_package(slots));
    load_env();
    sim.wear_out_page(c.mtd, 0);
    Output output = capture([&] { EXPECT_EQ(UPFW_run_update(kPackagePath), c.result); });
    EXPECT_EQ(output.err, c.err);
    EXPECT_FALSE(sim.is_bad(c.mtd, 0));
    const auto view = boot_view();
    if (c.result == 0) {
        EXPECT_TRUE(holds_image(kKer2, kernel));
        EXPECT_EQ(block_bytes(kFs2, 1, static_cast<std::uint32_t>(fs.size())), fs);
        EXPECT_EQ(view.at("fs2"), record_text("fs2", kVersion + 1, static_cast<std::uint32_t>(fs.size()), kDate));
        EXPECT_EQ(view.at("bootargs"), "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs");
    } else {
        EXPECT_EQ(view.at("ker2"), "name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 ");
        EXPECT_EQ(view.at("bootargs"), kBootargsFs1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Update, NandUnmarkableUpdateTest,
    ::testing::Values(UnmarkableUpdateCase{.title = "file_system", .mtd = kFs2, .result = 0, .err = ""},
                      UnmarkableUpdateCase{.title = "kernel", .mtd = kKer2, .result = -8,
                                           .err = "ioctl(MEMSETBADBLOCK): Input/output error\n"
                                                  "Data was only partially written due to error\n"}),
    ByTitle{});

}  // namespace
}  // namespace upfw::test
