/*
 * Tests how a save writes the environment to its two flash copies. A save writes the other copy
 * first, with a flag one past the current copy's, then the copy in use, with a flag two past, and
 * both hold the same text. Parameterised suites vary the starting flag around the uint8_t wrap,
 * which copy is current, the flash type, and a table of faults injected at each step of the save.
 * Each case checks the bytes of both copies, which copy the store uses afterwards, and that a
 * later save and a reload give a complete environment. The last test marks a bad block on the
 * environment MTD and expects the save to stop before it touches copy 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "env/env_image.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "platform/mtd.h"
#include "env_fixture.h"

namespace upfw::test {
namespace {

// kNew is kOld with "ver" appended at the end. That is exactly the list that set_new_variable must
// leave, because a set appends the new entry after the existing ones.
const EnvVars kOld = {{"bootargs", "mem=200M console=ttyAMA0,115200 root=ubi0:fs1"}, {"bootcmd", "nand read 0x82000000 ker1"}};
const EnvVars kNew = {{"bootargs", "mem=200M console=ttyAMA0,115200 root=ubi0:fs1"},
                      {"bootcmd", "nand read 0x82000000 ker1"},
                      {"ver", "73.9.0.19"}};

// Sets "ver" through hs_setenv and expects nothing on stdout. It returns the result rather than
// asserting on it, so each caller chooses between ASSERT and EXPECT.
int set_new_variable() {
    int result = 0;
    const Output out = capture([&] { result = hs_setenv("ver", "73.9.0.19"); });
    EXPECT_EQ(out.out, "");
    return result;
}

// ---- flags ----------------------------------------------------------------------

struct FlagCase {
    const char* title;
    std::size_t current;
    // title is what PrintTo and ByTitle show for the case.
    std::uint8_t flag;  // of the current copy; the other is one behind
};

// Flag 5 is an ordinary value; the rest sit around the wrap. From 254 the save writes 255 and then
// 0. From 255 it writes 0 and then 1. With 0, the other copy starts at 255.
const FlagCase kFlagCases[] = {
    {.title = "Copy0Flag5", .current = 0, .flag = 5},     {.title = "Copy1Flag5", .current = 1, .flag = 5},
    {.title = "Copy0Flag253", .current = 0, .flag = 253}, {.title = "Copy1Flag253", .current = 1, .flag = 253},
    {.title = "Copy0Flag254", .current = 0, .flag = 254}, {.title = "Copy1Flag254", .current = 1, .flag = 254},
    {.title = "Copy0Flag255", .current = 0, .flag = 255}, {.title = "Copy1Flag255", .current = 1, .flag = 255},
    {.title = "Copy0Flag0", .current = 0, .flag = 0},     {.title = "Copy1Flag0", .current = 1, .flag = 0},
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.title; }

class SaveFlags : public EnvDeviceTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(SaveFlags, OtherCopyGetsFPlusOneCurrentCopyFPlusTwoSameText) {
    const auto [name, current, flag] = GetParam();
    const int cur = static_cast<int>(current);
    write_copy(cur, kOld, flag);
    // The cast makes 0 - 1 wrap to 255, so the current copy is still one ahead across the wrap.
    write_copy(1 - cur, kOld, static_cast<std::uint8_t>(flag - 1));
    load();
    ASSERT_EQ(process_env().current(), current);

    ASSERT_EQ(set_new_variable(), 0);
    // Worked example with flag 5: copy 1 - cur gets 6 and copy cur gets 7. With flag 254 they get
    // 255 and 0.
    EXPECT_EQ(copy_bytes(1 - cur), make_env_image(kNew, static_cast<std::uint8_t>(flag + 1)));
    EXPECT_EQ(copy_bytes(cur), make_env_image(kNew, static_cast<std::uint8_t>(flag + 2)));
    EXPECT_EQ(process_env().image()->flag(), static_cast<std::uint8_t>(flag + 2));
    EXPECT_EQ(sim.flash_ops(), save_ops()) << "one erase and one write per copy";

    env_deinit();
    load();
    // The copy in use still carries the higher flag (for example 7 against 6), so the load picks
    // it again.
    EXPECT_EQ(process_env().current(), current) << "the next load stays with the same copy";
    EXPECT_STREQ(hs_getenv("ver"), "73.9.0.19");
}

INSTANTIATE_TEST_SUITE_P(EnvSave, SaveFlags, ::testing::ValuesIn(kFlagCases), ByTitle{});

class SaveOnFlash : public EnvDeviceTest, public ::testing::WithParamInterface<Flash> {
protected:
    // The parameter's flash type goes to the fixture, so the simulator models that kind of flash
    // for the whole test.
    SaveOnFlash() : EnvDeviceTest(GetParam().type) {}
};

TEST_P(SaveOnFlash, BothCopiesHoldTheSameEnvironment) {
    // Copy 0 has flag 1 and copy 1 has flag 0, so copy 0 is current. The save then writes copy 1
    // with 2 and copy 0 with 3.
    write_copy(0, kOld, 1);
    write_copy(1, kOld, 0);
    load();
    ASSERT_EQ(set_new_variable(), 0);
    EXPECT_EQ(copy_bytes(1), make_env_image(kNew, 2));
    EXPECT_EQ(copy_bytes(0), make_env_image(kNew, 3));
}

// Lock requests are refused by flash without write protection (NAND always,
// here NOR too); the copies are written all the same.
TEST_P(SaveOnFlash, RefusedLockRequestsDoNotStopTheWrite) {
    write_copy(0, kOld, 1);
    write_copy(1, kOld, 0);
    load();
    for (int n = 1; n <= 2; ++n) {
        // Fails the first and second unlock and lock requests with EOPNOTSUPP, which covers the
        // requests for both copies. The empty stderr checked below shows that the refusal is not
        // reported.
        sim.fail_nth(sim::Op::Ioctl, n, EOPNOTSUPP, "", mtd::kMemUnlock);
        sim.fail_nth(sim::Op::Ioctl, n, EOPNOTSUPP, "", mtd::kMemLock);
    }
    int result = 0;
    const Output out = capture([&] { result = hs_setenv("ver", "73.9.0.19"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(read_copy(0).vars, kNew);
    EXPECT_EQ(read_copy(1).vars, kNew);
}

TEST_P(SaveOnFlash, DefaultEnvironmentReachesFlashWithTheNextSave) {
    load();  // erased flash: the default environment, flag 0xFF as read
    ASSERT_EQ(set_new_variable(), 0);
    // The default environment's three entries, in their stored order, followed by the appended
    // "ver".
    const EnvVars expected = {{"bootcmd",
                               "bootp; setenv bootargs root=/dev/nfs nfsroot=${serverip}:${rootpath} "
                               "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; bootm"},
                              {"bootdelay", "5"},
                              {"baudrate", "115200"},
                              {"ver", "73.9.0.19"}};
    for (int copy : {0, 1}) {
        const EnvCopy c = read_copy(copy);
        EXPECT_TRUE(c.crc_ok) << copy;
        EXPECT_EQ(c.vars, expected) << copy;
        // The erased flag 0xFF counts as the current copy's flag. Copy 1 gets 0xFF + 1, which
        // wraps to 0, and copy 0 gets 0xFF + 2, which is 1.
        EXPECT_EQ(c.flag, copy == 1 ? 0 : 1) << copy;
    }
    env_deinit();
    const Output out = load();
    // Both copies now carry valid CRCs, so the reload prints nothing.
    EXPECT_EQ(out.err, "");
    EXPECT_STREQ(hs_getenv("ver"), "73.9.0.19");
}

INSTANTIATE_TEST_SUITE_P(EnvSave, SaveOnFlash, kBothFlashes, ByTitle{});

// ---- failures -------------------------------------------------------------------------

// What a copy holds after a failed save.
enum class After { Old, New, Erased };

// Every row starts from copy 0 current with flag 9 and copy 1 with flag 8, on NAND. It injects one
// fault into the save and lists the expected message, what each copy then holds, and the copy the
// store keeps using.
struct FailCase {
    const char* title;
    Fault fault;
    std::string message;  // before "Error: can't write fw_env to flash\n"
    After other;          // copy 1: written first
    After current;        // copy 0: written only when copy 1 read back intact
    std::size_t in_use;   // the copy the store works with afterwards
    int flips = 0;        // reads of copy 1 that return a flipped bit
};

// nth picks which occurrence of the operation fails. The OtherReadBackDiffers row has nth 0, so no
// fault is injected for it; a flipped read bit makes the read-back differ instead.
const FailCase kFailCases[] = {
    {.title = "OtherWrite",
     .fault = {.op = sim::Op::Write, .nth = 1, .err = EIO},
     .message = "Write error on /dev/mtd1: Input/output error\n",
     .other = After::Erased,
     .current = After::Old,
     .in_use = 0},
    {.title = "CurrentWrite",
     .fault = {.op = sim::Op::Write, .nth = 2, .err = EIO},
     .message = "Write error on /dev/mtd1: Input/output error\n",
     .other = After::New,
     .current = After::Erased,
     .in_use = 1},
    {.title = "OtherErase",
     .fault = {.op = sim::Op::Ioctl, .nth = 1, .err = EIO, .request = mtd::kMemErase},
     .message = "MTD erase error on /dev/mtd1: Input/output error\n",
     .other = After::Old,
     .current = After::Old,
     .in_use = 0},
    {.title = "CurrentErase",
     .fault = {.op = sim::Op::Ioctl, .nth = 2, .err = EIO, .request = mtd::kMemErase},
     .message = "MTD erase error on /dev/mtd1: Input/output error\n",
     .other = After::New,
     .current = After::Old,
     .in_use = 1},
    {.title = "OtherSeek",
     .fault = {.op = sim::Op::Lseek, .nth = 1, .err = EINVAL},
     .message = "Seek error on /dev/mtd1: Invalid argument\n",
     .other = After::Erased,
     .current = After::Old,
     .in_use = 0},
    {.title = "OtherBadBlockTest",
     .fault = {.op = sim::Op::Ioctl, .nth = 1, .err = EIO, .request = mtd::kMemGetBadBlock},
     .message = "Cannot read bad block mark: Input/output error\n",
     .other = After::Old,
     .current = After::Old,
     .in_use = 0},
    {.title = "OtherReadBack",
     .fault = {.op = sim::Op::Pread, .nth = 1, .err = EIO},
     .message = "Read error on /dev/mtd1: Input/output error\n",
     .other = After::New,
     .current = After::Old,
     .in_use = 0},
    {.title = "OtherReadBackDiffers",
     .fault = {.op = sim::Op::Ioctl, .nth = 0, .err = 0},
     .message = "Environment copy on /dev/mtd1 does not read back as written\n",
     .other = After::New,
     .current = After::Old,
     .in_use = 0,
     .flips = 1},
    {.title = "CurrentReadBack",
     .fault = {.op = sim::Op::Pread, .nth = 2, .err = EIO},
     .message = "Read error on /dev/mtd1: Input/output error\n",
     .other = After::New,
     .current = After::New,
     .in_use = 1},
    {.title = "OtherClose",
     .fault = {.op = sim::Op::Close, .nth = 1, .err = EIO},
     .message = "I/O error on /dev/mtd1: Input/output error\n",
     .other = After::New,
     .current = After::New,
     .in_use = 0},
    {.title = "CurrentClose",
     .fault = {.op = sim::Op::Close, .nth = 2, .err = EIO},
     .message = "I/O error on /dev/mtd1: Input/output error\n",
     .other = After::New,
     .current = After::New,
     .in_use = 0},
    {.title = "OtherOpen",
     .fault = {.op = sim::Op::Open, .nth = 2, .err = EACCES},
     .message = "Can't open /dev/mtd1: Permission denied\n",
     .other = After::Old,
     .current = After::Old,
     .in_use = 0},
    {.title = "CurrentOpen",
     .fault = {.op = sim::Op::Open, .nth = 1, .err = EACCES},
     .message = "Can't open /dev/mtd1: Permission denied\n",
     .other = After::Old,
     .current = After::Old,
     .in_use = 0},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.title; }

// On NAND (the fixture's flash), where every request of a save occurs.
class SaveFailure : public EnvDeviceTest, public ::testing::WithParamInterface<FailCase> {};

// The copy in use is written only after the other one read back intact, so
// a failure never leaves both copies in doubt.
TEST_P(SaveFailure, ReportsAndKeepsAnIntactCopyInUse) {
    const FailCase& c = GetParam();
    write_copy(0, kOld, 9);
    write_copy(1, kOld, 8);
    load();
    ASSERT_EQ(process_env().current(), 0u);
    const auto old0 = copy_bytes(0);
    const auto old1 = copy_bytes(1);

    // Rows with nth 0 skip the injection.
    if (c.fault.nth > 0) inject(sim, c.fault);
    // Flips bit 0x01 of byte 10 in copy 1 for c.flips reads. The write succeeds, but the read-back
    // compare sees different bytes.
    if (c.flips > 0) sim.flip_read_bits(kEnvMtd, kEnvCopyOffset[1] + 10, 0x01, c.flips);
    // The store's own save, as hs_setenv does it (which then adds "Error:
    // can't write fw_env to flash", see below): the failure is printed
    // where it happens and handed up as the same line.
    EnvironmentImage& image = *process_env().image();
    ASSERT_FALSE(env_text_set(image.text(), "ver", "73.9.0.19").refused());
    image.seal();
    Verdict saved;
    const Output out = capture([&] { saved = process_env().save(); });
    EXPECT_EQ(out.err, c.message);
    EXPECT_EQ(saved.code, -1);
    // The Verdict's reason is the printed line without its newline.
    EXPECT_EQ(saved.reason + "\n", c.message);
    EXPECT_EQ(process_env().current(), c.in_use);

    // Checks one copy against its old bytes, against kNew with new_flag, or against all 0xFF, as
    // the row's After value says.
    const auto expect_copy = [&](int copy, After after, const std::vector<std::uint8_t>& old, std::uint8_t new_flag) {
        const auto bytes = copy_bytes(copy);
        switch (after) {
        case After::Old: EXPECT_EQ(bytes, old) << "copy " << copy; break;
        case After::New: EXPECT_EQ(bytes, make_env_image(kNew, new_flag)) << "copy " << copy; break;
        case After::Erased:
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; }))
                << "copy " << copy;
            break;
        }
    };
    // The new flags follow from the starting 9: copy 1 would get 10 and copy 0 would get 11.
    expect_copy(1, c.other, old1, 10);
    expect_copy(0, c.current, old0, 11);

    // The next save from this state writes both copies, the one in use last.
    const std::size_t in_use = c.in_use;
    int result = -1;
    const Output again = capture([&] { result = hs_setenv("ver", "73.9.0.19"); });
    EXPECT_EQ(result, 0) << again.err;
    EXPECT_EQ(process_env().current(), in_use);
    // The retried save must leave the copy in use with the store's flag and the other copy one
    // behind. The uint8_t cast keeps this true across the wrap.
    const std::uint8_t last = process_env().image()->flag();
    EXPECT_EQ(copy_bytes(static_cast<int>(in_use)), make_env_image(kNew, last));
    EXPECT_EQ(copy_bytes(static_cast<int>(1 - in_use)), make_env_image(kNew, static_cast<std::uint8_t>(last - 1)));

    // Whatever reached flash, the next load finds a complete environment.
    env_deinit();
    const Output reload = load();
    // An empty stderr means both copies load cleanly after the retry.
    EXPECT_EQ(reload.err, "");
    EXPECT_EQ(process_env().current(), in_use);
    EXPECT_STREQ(hs_getenv("ver"), "73.9.0.19");
    EXPECT_NE(hs_getenv("bootargs"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EnvSave, SaveFailure, ::testing::ValuesIn(kFailCases), ByTitle{});

// A copy that cannot be written does not put the other one at risk: the
// copy in use stays untouched and the store keeps using it.
TEST_F(EnvDeviceTest, BadBlockUnderTheOtherCopyLeavesTheCurrentOneAlone) {
    write_copy(0, kOld, 9);
    write_copy(1, kOld, 8);
    load();
    const auto old0 = copy_bytes(0);
    sim.mark_bad(kEnvMtd, 1);
    int result = 0;
    const Output out = capture([&] { result = hs_setenv("ver", "73.9.0.19"); });
    EXPECT_EQ(result, -1);
    // The save stops with the range message, and hs_setenv adds its own failure line after it.
    EXPECT_EQ(out.err, "End of range reached, aborting\nError: can't write fw_env to flash\n");
    EXPECT_EQ(copy_bytes(0), old0);
    EXPECT_EQ(process_env().current(), 0u);
    // The failed save leaves the in-memory flag at 9, the value of the copy still on flash.
    EXPECT_EQ(process_env().image()->flag(), 9) << "the flag of the copy still in use";
}

}  // namespace
}  // namespace upfw::test
