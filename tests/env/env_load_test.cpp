#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>

#include "env/env_devices.h"
#include "env/env_image.h"
#include "env/env_store.h"
#include "platform/mtd.h"
#include "env_fixture.h"

namespace upfw::test {
namespace {

// How one copy lies on flash before the load.
struct CopyState {
    bool good;
    std::uint8_t flag;
};

struct LoadCase {
    const char* name;
    CopyState copy0;
    CopyState copy1;
    std::size_t current;
};

const LoadCase kLoadCases[] = {
    {"EqualFlags", {true, 5}, {true, 5}, 0},
    {"Flags7And8", {true, 7}, {true, 8}, 1},
    {"Flags9And8", {true, 9}, {true, 8}, 0},
    {"Flags255And0", {true, 255}, {true, 0}, 1},
    {"Flags0And255", {true, 0}, {true, 255}, 0},
    {"Flags0And1", {true, 0}, {true, 1}, 1},
    {"Flags254And255", {true, 254}, {true, 255}, 1},
    {"Flags255And254", {true, 255}, {true, 254}, 0},
    {"OnlyCopy1Good", {false, 200}, {true, 3}, 1},
    {"OnlyCopy0Good", {true, 3}, {false, 200}, 0},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

std::string load_case_name(const ::testing::TestParamInfo<std::tuple<std::uint8_t, LoadCase>>& param_info) {
    return std::string(flash_name(std::get<0>(param_info.param))) + std::get<1>(param_info.param).name;
}

class LoadChoice : public EnvDeviceTest, public ::testing::WithParamInterface<std::tuple<std::uint8_t, LoadCase>> {
protected:
    LoadChoice() : EnvDeviceTest(std::get<0>(GetParam())) {}
};

TEST_P(LoadChoice, PicksTheCopySilently) {
    const LoadCase& c = std::get<1>(GetParam());
    write_copy(0, {{"who", "copy0"}, {"baudrate", "115200"}}, c.copy0.flag);
    write_copy(1, {{"who", "copy1"}, {"baudrate", "115200"}}, c.copy1.flag);
    if (!c.copy0.good) spoil_copy(0);
    if (!c.copy1.good) spoil_copy(1);

    const Output out = load();
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(env_current, c.current);
    EXPECT_EQ(env_data_size(), 65532u);
    ASSERT_NE(hs_getenv("who"), nullptr);
    EXPECT_STREQ(hs_getenv("who"), c.current == 0 ? "copy0" : "copy1");
    const auto image = env_image()->bytes();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), copy_bytes(static_cast<int>(c.current)).begin()))
        << "the image is the chosen copy byte for byte";
}

INSTANTIATE_TEST_SUITE_P(EnvLoad, LoadChoice,
                         ::testing::Combine(::testing::Values(sim::kMtdNor, sim::kMtdNand),
                                            ::testing::ValuesIn(kLoadCases)),
                         load_case_name);

class BothCopiesBad : public EnvDeviceTest, public ::testing::WithParamInterface<std::uint8_t> {
protected:
    BothCopiesBad() : EnvDeviceTest(GetParam()) {}
};

TEST_P(BothCopiesBad, ErasedFlashGivesTheDefaultEnvironment) {
    const Output out = load();
    EXPECT_EQ(out.err, "Warning: Bad CRC, using default environment\n");
    EXPECT_EQ(env_current, 0u);
    const auto bytes = env_image()->bytes();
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
    EXPECT_EQ(env_current, 0u);
    EXPECT_EQ(hs_getenv("a"), nullptr);
    EXPECT_EQ(env_image()->flag(), 4) << "copy 0's flag stays until the next save";
}

INSTANTIATE_TEST_SUITE_P(EnvLoad, BothCopiesBad, ::testing::Values(sim::kMtdNor, sim::kMtdNand),
                         flash_case_name);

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
    void SetUp() override {
        write_copy(0, {{"a", "1"}}, 1);
        write_copy(1, {{"a", "1"}}, 0);
    }
    // A failed load leaves nothing loaded and nothing written.
    void expect_not_loaded() {
        EXPECT_EQ(env_image(), nullptr);
        EXPECT_EQ(hs_getenv("a"), nullptr);
        EXPECT_EQ(sim.flash_ops(), 0);
    }
};

TEST_F(EnvLoadFailure, BadNandBlockOfEitherCopy) {
    for (std::uint32_t block : {0u, 1u}) {
        sim::SimDevice device;
        device.add_mtd("env", sim::nand(2 * kEnvCopySize), kEnvMtd);
        device.program(kEnvMtd, 0, make_env_image({{"a", "1"}}, 1));
        device.program(kEnvMtd, kEnvCopySize, make_env_image({{"a", "1"}}, 0));
        device.mark_bad(kEnvMtd, block);
        const Output out = load(-1);
        EXPECT_EQ(out.err, "Too few good blocks within range\n") << "block " << block;
        EXPECT_EQ(env_image(), nullptr);
    }
}

TEST_F(EnvLoadFailure, MissingDevice) {
    sim::SimDevice device;  // no partitions at all
    device.add_mtd("uboot", sim::nor(0x80000), 0);
    const Output out = load(-1);
    EXPECT_EQ(out.err, "Cannot access MTD device /dev/mtd1: No such file or directory\n");
    EXPECT_EQ(env_image(), nullptr);
}

TEST_F(EnvLoadFailure, UnsupportedFlashType) {
    sim::SimDevice device;
    device.add_mtd("env", sim::MtdGeometry{sim::kMtdRam, 2 * kEnvCopySize, kEnvCopySize, 1, 0}, kEnvMtd);
    const Output out = load(-1);
    EXPECT_EQ(out.err, "Unsupported flash type 1\n");
    EXPECT_EQ(env_image(), nullptr);
}

TEST_F(EnvLoadFailure, CopiesOnDifferentKindsOfFlash) {
    sim.add_mtd("nor", sim::nor(2 * kEnvCopySize), 2);
    sim.program(2, kEnvCopySize, make_env_image({{"a", "1"}}, 0));
    ASSERT_EQ(env_setup_devices(), 0);
    std::strcpy(env_devices[1].path, "/dev/mtd2");
    int result = 0;
    const Output out = capture([&] { result = env_load(); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.err, "Incompatible flash types!\n");
    expect_not_loaded();
}

TEST_F(EnvLoadFailure, DeviceErrors) {
    struct Case {
        sim::Op op;
        int nth;
        int err;
        unsigned long request;
        const char* message;
    };
    const Case cases[] = {
        {sim::Op::Open, 1, EACCES, 0, "Can't open /dev/mtd1: Permission denied\n"},
        {sim::Op::Open, 2, EACCES, 0, "Can't open /dev/mtd1: Permission denied\n"},
        {sim::Op::Ioctl, 1, EIO, mtd::kMemGetInfo, "Cannot get MTD information: Input/output error\n"},
        {sim::Op::Ioctl, 2, EIO, mtd::kMemGetBadBlock, "Cannot read bad block mark: Input/output error\n"},
        {sim::Op::Pread, 1, EIO, 0, "Read error on /dev/mtd1: Input/output error\n"},
        {sim::Op::Pread, 2, EIO, 0, "Read error on /dev/mtd1: Input/output error\n"},
        {sim::Op::Close, 1, EIO, 0, "I/O error on /dev/mtd1: Input/output error\n"},
    };
    for (const auto& c : cases) {
        sim.clear_faults();
        sim.fail_nth(c.op, c.nth, c.err, "/dev/mtd1", c.request);
        const Output out = load(-1);
        EXPECT_EQ(out.err, c.message) << "op " << static_cast<int>(c.op) << " nth " << c.nth;
        expect_not_loaded();
    }
}

TEST_F(EnvLoadFailure, FailedReloadDropsTheImageLoadedBefore) {
    load();
    ASSERT_STREQ(hs_getenv("a"), "1");
    sim.fail_nth(sim::Op::Pread, 1, EIO, "/dev/mtd1");
    load(-1);
    expect_not_loaded();
}

// A read that delivers a flipped bit makes the copy bad for this load only.
TEST_F(EnvLoadFailure, FlippedBitOnReadMakesThatCopyBad) {
    write_copy(0, {{"a", "copy0"}}, 9);
    write_copy(1, {{"a", "copy1"}}, 8);
    sim.flip_read_bits(kEnvMtd, 100, 0x10);
    const Output out = load();
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(env_current, 1u);
    EXPECT_STREQ(hs_getenv("a"), "copy1");
}

// NOR has no bad blocks: the load asks no bad-block question and reads each
// copy with one request.
TEST(EnvLoadNor, OneReadPerCopyAndNoBadBlockRequests) {
    sim::SimDevice sim;
    sim.add_mtd("env", sim::nor(2 * kEnvCopySize), kEnvMtd);
    sim.program(kEnvMtd, 0, make_env_image({{"a", "1"}}, 1));
    sim.program(kEnvMtd, kEnvCopySize, make_env_image({{"a", "1"}}, 0));
    sim.fail_nth(sim::Op::Ioctl, 1, EIO, "", mtd::kMemGetBadBlock);
    sim.fail_nth(sim::Op::Pread, 3, EIO);
    sim.fail_nth(sim::Op::Read, 1, EIO);
    const Output out = load();
    EXPECT_EQ(out.err, "");
    EXPECT_STREQ(hs_getenv("a"), "1");
    env_deinit();
}

TEST(EnvNotLoaded, EveryOperationFailsWithoutTouchingFlash) {
    sim::SimDevice sim;
    sim.add_mtd("env", sim::nand(2 * kEnvCopySize), kEnvMtd);
    env_deinit();
    int printed = 0, set = 0, saved = 0;
    char* value = reinterpret_cast<char*>(1);
    const Output out = capture([&] {
        value = hs_getenv("a");
        printed = hs_printenv();
        set = hs_setenv("a", "1");
        saved = env_save();
    });
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(printed, -1);
    EXPECT_EQ(set, -1);
    EXPECT_EQ(saved, -1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(sim.flash_ops(), 0);
    EXPECT_EQ(env_deinit(), 0);
}

TEST(EnvChooseCopy, WrappedCounterIsNewerInEitherDirection) {
    // Exhaustive over both flags when both copies are good: the copy one step
    // ahead (modulo 256) always wins, the wrap included.
    for (unsigned f = 0; f < 256; ++f) {
        const auto older = static_cast<std::uint8_t>(f);
        const auto newer = static_cast<std::uint8_t>(f + 1);
        EXPECT_EQ(env_choose_copy(true, newer, true, older), 0u) << f;
        EXPECT_EQ(env_choose_copy(true, older, true, newer), 1u) << f;
    }
    EXPECT_EQ(env_choose_copy(false, 0, false, 9), 0u);
}

}  // namespace
}  // namespace upfw::test
