/*
 * Tests how the environment store loads its two copies from the simulated env partition. It checks
 * which copy becomes current by validity and by the one-byte flag, and that the built-in default
 * text is used when neither copy checks out. It also checks how each device failure is printed,
 * handed up as the refusal's reason, and leaves nothing loaded. Most cases run on NOR and NAND
 * through EnvDeviceTest, whose TearDown calls env_deinit. Some tests drive device setup, load and
 * copy choice directly to reach states a plain load does not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>

#include "env/env_image.h"
#include "env/env_store.h"
#include "platform/mtd.h"
#include "env_fixture.h"

namespace upfw::test {
namespace {

// How one copy lies on flash before the load.
struct CopyState {
    // Whether the copy's CRC stays intact; a bad copy gets one text byte flipped after it is
    // written.
    bool good;
    // The flag byte stored with the copy.
    std::uint8_t flag;
};

struct LoadCase {
    const char* title;
    CopyState copy0;
    CopyState copy1;
    // Index of the copy the load is expected to make current.
    std::size_t current;
};

// With both copies good, equal flags give copy 0; otherwise the copy whose flag is one ahead of
// the other's, modulo 256, wins, so 255 against 0 picks the copy holding 0. With one copy bad, the
// good one wins whatever the flags.
const LoadCase kLoadCases[] = {
    {.title = "EqualFlags", .copy0 = {.good = true, .flag = 5}, .copy1 = {.good = true, .flag = 5}, .current = 0},
    {.title = "Flags7And8", .copy0 = {.good = true, .flag = 7}, .copy1 = {.good = true, .flag = 8}, .current = 1},
    {.title = "Flags9And8", .copy0 = {.good = true, .flag = 9}, .copy1 = {.good = true, .flag = 8}, .current = 0},
    {.title = "Flags255And0", .copy0 = {.good = true, .flag = 255}, .copy1 = {.good = true, .flag = 0}, .current = 1},
    {.title = "Flags0And255", .copy0 = {.good = true, .flag = 0}, .copy1 = {.good = true, .flag = 255}, .current = 0},
    {.title = "Flags0And1", .copy0 = {.good = true, .flag = 0}, .copy1 = {.good = true, .flag = 1}, .current = 1},
    {.title = "Flags254And255", .copy0 = {.good = true, .flag = 254}, .copy1 = {.good = true, .flag = 255}, .current = 1},
    {.title = "Flags255And254", .copy0 = {.good = true, .flag = 255}, .copy1 = {.good = true, .flag = 254}, .current = 0},
    {.title = "OnlyCopy1Good", .copy0 = {.good = false, .flag = 200}, .copy1 = {.good = true, .flag = 3}, .current = 1},
    {.title = "OnlyCopy0Good", .copy0 = {.good = true, .flag = 3}, .copy1 = {.good = false, .flag = 200}, .current = 0},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.title; }

class LoadChoice : public EnvDeviceTest, public ::testing::WithParamInterface<std::tuple<Flash, LoadCase>> {
protected:
    // The flash kind from the parameter must reach the base constructor, which adds the env
    // partition.
    LoadChoice() : EnvDeviceTest(std::get<0>(GetParam()).type) {}
};

TEST_P(LoadChoice, PicksTheCopySilently) {
    const LoadCase& c = std::get<1>(GetParam());
    // The two copies differ only in the value of who, which shows which one became current.
    write_copy(0, {{"who", "copy0"}, {"baudrate", "115200"}}, c.copy0.flag);
    write_copy(1, {{"who", "copy1"}, {"baudrate", "115200"}}, c.copy1.flag);
    if (!c.copy0.good) spoil_copy(0);
    if (!c.copy1.good) spoil_copy(1);

    const Output out = load();
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(process_env().current(), c.current);
    EXPECT_EQ(process_env().data_size(), 65532u);
    ASSERT_NE(hs_getenv("who"), nullptr);
    EXPECT_STREQ(hs_getenv("who"), c.current == 0 ? "copy0" : "copy1");
    const auto image = process_env().image()->bytes();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), copy_bytes(static_cast<int>(c.current)).begin()))
        << "the image is the chosen copy byte for byte";
}

INSTANTIATE_TEST_SUITE_P(EnvLoad, LoadChoice,
                         ::testing::Combine(kBothFlashes, ::testing::ValuesIn(kLoadCases)), ByTitle{});

class BothCopiesBad : public EnvDeviceTest, public ::testing::WithParamInterface<Flash> {
protected:
    BothCopiesBad() : EnvDeviceTest(GetParam().type) {}
};

TEST_P(BothCopiesBad, ErasedFlashGivesTheDefaultEnvironment) {
    // Nothing is programmed, so both copies read as erased 0xFF bytes and neither CRC matches.
    const Output out = load();
    EXPECT_EQ(out.err, "Warning: Bad CRC, using default environment\n");
    EXPECT_EQ(process_env().current(), 0u);
    const auto bytes = process_env().image()->bytes();
    // The text starts after the 4-byte CRC word and runs for sizeof env_default_text, which is 180
    // bytes (150 plus 30, as the EnvDefault test splits it).
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + 4, sizeof env_default_text);
    EXPECT_EQ(text, std::string_view(env_default_text, sizeof env_default_text));
    // Everything else keeps what was read: the stored CRC word, the filler, the flag.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 4, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + 4 + 180, bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_STREQ(hs_getenv("bootdelay"), "5");
    EXPECT_STREQ(hs_getenv("baudrate"), "115200");
    EXPECT_EQ(sim.flash_ops(), 0) << "a load writes nothing";
}

TEST_P(BothCopiesBad, CorruptCopiesGiveTheDefaultEnvironmentOverTheirText) {
    write_copy(0, {{"a", "1"}}, 4);
    write_copy(1, {{"a", "2"}}, 5);
    spoil_copy(0);
    spoil_copy(1);
    const Output out = load();
    EXPECT_EQ(out.err, "Warning: Bad CRC, using default environment\n");
    EXPECT_EQ(process_env().current(), 0u);
    // The default text replaces the copies' own, so the variable a they held is gone.
    EXPECT_EQ(hs_getenv("a"), nullptr);
    EXPECT_EQ(process_env().image()->flag(), 4) << "copy 0's flag stays until the next save";
}

INSTANTIATE_TEST_SUITE_P(EnvLoad, BothCopiesBad, kBothFlashes, ByTitle{});

TEST(EnvDefault, TextIsTheBuiltInEnvironment) {
    const std::string_view text(env_default_text, sizeof env_default_text);
    EXPECT_EQ(text.substr(0, 150),
              std::string_view("bootcmd=bootp; setenv bootargs root=/dev/nfs nfsroot=${serverip}:${rootpath} "
                               "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; bootm\0",
                               150));
    EXPECT_EQ(text.substr(150), std::string_view("bootdelay=5\0baudrate=115200\0\0\0", 30));
}

// ---- failures -----------------------------------------------------------------

class EnvLoadFailure : public EnvDeviceTest {
protected:
    // Two good copies with flags 1 and 0, so copy 0 is the newer; any failure then comes from the
    // injected fault, not from the data.
    void SetUp() override {
        write_copy(0, {{"a", "1"}}, 1);
        write_copy(1, {{"a", "1"}}, 0);
    }
    // A failed load leaves nothing loaded and nothing written.
    void expect_not_loaded() {
        EXPECT_EQ(process_env().image(), nullptr);
        EXPECT_EQ(hs_getenv("a"), nullptr);
        EXPECT_EQ(sim.flash_ops(), 0);
    }
};

TEST_F(EnvLoadFailure, BadNandBlockOfEitherCopy) {
    // Each pass lays both copies on a fresh NAND device, one erase block each, and marks the block
    // under one copy bad; the load fails the same way whichever copy is hit.
    for (std::uint32_t block : {0u, 1u}) {
        sim::SimDevice device;
        device.add_mtd("env", sim::nand(2 * kEnvCopySize), kEnvMtd);
        device.program(kEnvMtd, 0, make_env_image({{"a", "1"}}, 1));
        device.program(kEnvMtd, kEnvCopySize, make_env_image({{"a", "1"}}, 0));
        device.mark_bad(kEnvMtd, block);
        const Output out = load(-1);
        EXPECT_EQ(out.err, "Too few good blocks within range\n") << "block " << block;
        EXPECT_EQ(process_env().image(), nullptr);
    }
}

TEST_F(EnvLoadFailure, MissingDevice) {
    // The load sees only mtd0 here, so opening /dev/mtd1 fails with ENOENT.
    sim::SimDevice device;  // no partitions at all
    device.add_mtd("uboot", sim::nor(0x80000), 0);
    const Output out = load(-1);
    EXPECT_EQ(out.err, "Cannot access MTD device /dev/mtd1: No such file or directory\n");
    EXPECT_EQ(process_env().image(), nullptr);
}

TEST_F(EnvLoadFailure, UnsupportedFlashType) {
    sim::SimDevice device;
    // A RAM-type geometry, which the load refuses by its type number.
    device.add_mtd("env", sim::MtdGeometry{sim::kMtdRam, 2 * kEnvCopySize, kEnvCopySize, 1, 0}, kEnvMtd);
    const Output out = load(-1);
    EXPECT_EQ(out.err, "Unsupported flash type 1\n");
    EXPECT_EQ(process_env().image(), nullptr);
}

TEST_F(EnvLoadFailure, CopiesOnDifferentKindsOfFlash) {
    sim.add_mtd("nor", sim::nor(2 * kEnvCopySize), 2);
    sim.program(2, kEnvCopySize, make_env_image({{"a", "1"}}, 0));
    EnvStore& store = process_env();
    // Sets up both copies' devices first, then points copy 1 at the NOR partition, so the copies
    // sit on different kinds of flash when load runs.
    ASSERT_FALSE(env_setup_devices(store.devices()).refused());
    std::strcpy(store.devices()[1].path, "/dev/mtd2");
    Verdict result;
    const Output out = capture([&] { result = store.load(); });
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.reason, "Incompatible flash types!");
    EXPECT_EQ(out.err, "Incompatible flash types!\n");
    expect_not_loaded();
}

struct DeviceErrorCase {
    const char* title;
    Fault fault;
    const char* message;
};

// Each row fails one call. nth counts calls of that operation on /dev/mtd1 in load order, so nth 2
// of Open or Pread reaches copy 1, and the bad-block row fails the second bad-block query on the
// NAND device.
const DeviceErrorCase kDeviceErrorCases[] = {
    {.title = "OpenCopy0",
     .fault = {.op = sim::Op::Open, .nth = 1, .err = EACCES},
     .message = "Can't open /dev/mtd1: Permission denied\n"},
    {.title = "OpenCopy1",
     .fault = {.op = sim::Op::Open, .nth = 2, .err = EACCES},
     .message = "Can't open /dev/mtd1: Permission denied\n"},
    {.title = "GetInfo",
     .fault = {.op = sim::Op::Ioctl, .nth = 1, .err = EIO, .request = mtd::kMemGetInfo},
     .message = "Cannot get MTD information: Input/output error\n"},
    {.title = "BadBlockTest",
     .fault = {.op = sim::Op::Ioctl, .nth = 2, .err = EIO, .request = mtd::kMemGetBadBlock},
     .message = "Cannot read bad block mark: Input/output error\n"},
    {.title = "ReadCopy0",
     .fault = {.op = sim::Op::Pread, .nth = 1, .err = EIO},
     .message = "Read error on /dev/mtd1: Input/output error\n"},
    {.title = "ReadCopy1",
     .fault = {.op = sim::Op::Pread, .nth = 2, .err = EIO},
     .message = "Read error on /dev/mtd1: Input/output error\n"},
    {.title = "CloseCopy0",
     .fault = {.op = sim::Op::Close, .nth = 1, .err = EIO},
     .message = "I/O error on /dev/mtd1: Input/output error\n"},
};

void PrintTo(const DeviceErrorCase& c, std::ostream* os) { *os << c.title; }

class LoadDeviceError : public EnvLoadFailure, public ::testing::WithParamInterface<DeviceErrorCase> {};

TEST_P(LoadDeviceError, IsReportedAndNothingIsLoaded) {
    inject(sim, GetParam().fault);
    Verdict result;
    // init is called directly to get its Verdict rather than env_init's int.
    const Output out = capture([&] { result = process_env().init(); });
    EXPECT_EQ(out.err, GetParam().message);
    // The line printed is the failure handed up, without its newline.
    const std::string message = GetParam().message;
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.reason, message.substr(0, message.size() - 1));
    expect_not_loaded();
}

INSTANTIATE_TEST_SUITE_P(EnvLoadFailure, LoadDeviceError, ::testing::ValuesIn(kDeviceErrorCases), ByTitle{});

TEST_F(EnvLoadFailure, FailedReloadDropsTheImageLoadedBefore) {
    load();
    ASSERT_STREQ(hs_getenv("a"), "1");
    // Only the next read fails, and the reload must still throw away the image the first load
    // made.
    sim.fail_nth(sim::Op::Pread, 1, EIO, "/dev/mtd1");
    load(-1);
    expect_not_loaded();
}

// A read that delivers a flipped bit makes the copy bad for this load only.
TEST_F(EnvLoadFailure, FlippedBitOnReadMakesThatCopyBad) {
    write_copy(0, {{"a", "copy0"}}, 9);
    write_copy(1, {{"a", "copy1"}}, 8);
    // Reads deliver byte 100 with bit 0x10 flipped. That byte lies in copy 0, so its CRC fails
    // even though its flag 9 is newer than copy 1's 8.
    sim.flip_read_bits(kEnvMtd, 100, 0x10);
    const Output out = load();
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(process_env().current(), 1u);
    EXPECT_STREQ(hs_getenv("a"), "copy1");
}

// NOR has no bad blocks: the load asks no bad-block question and reads each
// copy with one request.
TEST(EnvLoadNor, OneReadPerCopyAndNoBadBlockRequests) {
    sim::SimDevice sim;
    sim.add_mtd("env", sim::nor(2 * kEnvCopySize), kEnvMtd);
    sim.program(kEnvMtd, 0, make_env_image({{"a", "1"}}, 1));
    sim.program(kEnvMtd, kEnvCopySize, make_env_image({{"a", "1"}}, 0));
    // Any bad-block query, a third pread or any plain read would fail, so a clean load shows the
    // NOR path uses at most two preads and no bad-block request.
    sim.fail_nth(sim::Op::Ioctl, 1, EIO, "", mtd::kMemGetBadBlock);
    sim.fail_nth(sim::Op::Pread, 3, EIO);
    sim.fail_nth(sim::Op::Read, 1, EIO);
    const Output out = load();
    EXPECT_EQ(out.err, "");
    EXPECT_STREQ(hs_getenv("a"), "1");
    // There is no fixture here, so the test releases the store itself.
    env_deinit();
}

TEST(EnvNotLoaded, EveryOperationFailsWithoutTouchingFlash) {
    sim::SimDevice sim;
    sim.add_mtd("env", sim::nand(2 * kEnvCopySize), kEnvMtd);
    // Releasing first makes sure nothing is loaded, whatever earlier tests left behind.
    env_deinit();
    int printed = 0, set = 0;
    Verdict saved;
    // A non-null start value, so the check below proves that hs_getenv returned null.
    char* value = reinterpret_cast<char*>(1);
    const Output out = capture([&] {
        value = hs_getenv("a");
        printed = hs_printenv();
        set = hs_setenv("a", "1");
        saved = process_env().save();
    });
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(printed, -1);
    EXPECT_EQ(set, -1);
    EXPECT_EQ(saved.code, -1);
    EXPECT_EQ(saved.reason, "no environment loaded");
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(sim.flash_ops(), 0);
    // Releasing again with nothing loaded still returns 0.
    EXPECT_EQ(env_deinit(), 0);
}

TEST(EnvChooseCopy, WrappedCounterIsNewerInEitherDirection) {
    // Exhaustive over both flags when both copies are good: the copy one step
    // ahead (modulo 256) always wins, the wrap included.
    for (unsigned f = 0; f < 256; ++f) {
        const auto older = static_cast<std::uint8_t>(f);
        const auto newer = static_cast<std::uint8_t>(f + 1);
        // The arguments are each copy's validity and flag, copy 0 first, and the result is the
        // chosen index.
        EXPECT_EQ(env_choose_copy(true, newer, true, older), 0u) << f;
        EXPECT_EQ(env_choose_copy(true, older, true, newer), 1u) << f;
    }
    // With neither copy good, the choice falls to copy 0.
    EXPECT_EQ(env_choose_copy(false, 0, false, 9), 0u);
}

}  // namespace
}  // namespace upfw::test
