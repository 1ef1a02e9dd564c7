// A program's message handler gets the messages of every part of the
// library, with their stream; a handler that does nothing silences them;
// without one, the same bytes reach stdout and stderr.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/sim/sim_device.h"
#include "support/case_table.h"
#include "update/update_fixture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// The update of the routing rows: a kernel and a file system image.
Package update_package() {
    Slots slots;
    slots[1] = SlotImage{pattern(3 * kPage + 100, 60), 0x49010005, 0};
    slots[2] = SlotImage{pattern(5 * kPage, 61), 0x49090013, 1};
    return make_package(slots);
}

// What that update prints to stdout up to the write of the kernel.
std::string update_out() {
    // update_out() reads this package's header, so the expected verify and target lines follow its
    // entries.
    const PackageHeader header = update_package().header;
    // The text stops at the target lines of ker2 on /dev/mtd4, because the row's failed erase of
    // that device ends the update there.
    return std::string("Get old ptb information!\nVerify image /dev/shm/updateFM.bin \n") + verify_lines(header) +
           "Get mtd device information!\n  current is fs1 \n  current is ker1 \n" +
           target_lines("ker2", "/dev/mtd4", header.entries[1]);
}

// One library call, the device state it needs, and the exact result, stdout and stderr text it
// gives when printing to the streams.
struct Area {
    const char* title;
    void (*prepare)(sim::SimDevice& sim);
    int (*call)();
    int result;
    std::string out;
    std::string err;
};

// handler is null for the default streams, collect to gather the text, or discard to drop it.
struct Mode {
    const char* title;
    upfw_message_fn handler;
};

struct Received {
    std::string out;
    std::string err;
};

// A handler as a C program writes it.
void collect(void* ctx, int stream, const char* text) {
    // ctx is the Received handed to UPFW_set_message_handler; each message is appended whole to
    // the string for its stream.
    auto* received = static_cast<Received*>(ctx);
    (stream == UPFW_MESSAGE_STDOUT ? received->out : received->err) += text;
}

void discard(void*, int, const char*) {}

class MessageRouting : public UpdateTest, public ::testing::WithParamInterface<std::tuple<Area, Mode>> {
protected:
    // Every row starts on a freshly installed simulated device with the standard environment,
    // before its own prepare step.
    void SetUp() override { install_device(standard_env()); }
};

TEST_P(MessageRouting, ReachTheHandlerOrTheStreamsByteForByte) {
    const auto& [area, mode] = GetParam();
    area.prepare(sim);
    Received received;
    int result = 0;
    const Output written = capture([&] {
        // The handler is set and cleared inside capture(), so the reset to nullptr happens before
        // the next test, and the streams are the default again.
        UPFW_set_message_handler(mode.handler, &received);
        result = area.call();
        UPFW_set_message_handler(nullptr, nullptr);
    });
    EXPECT_EQ(result, area.result);
    // Only one destination may see text: the streams when no handler is set, received when collect
    // is set; with discard both stay empty.
    const bool collected = mode.handler == collect;
    const bool streams = mode.handler == nullptr;
    EXPECT_EQ(written.out, streams ? area.out : "");
    EXPECT_EQ(written.err, streams ? area.err : "");
    EXPECT_EQ(received.out, collected ? area.out : "");
    EXPECT_EQ(received.err, collected ? area.err : "");
}

// These arrays are not const because argv is an array of char*, which a string literal cannot
// initialise.
char kPrintenv[] = "fw_printenv";
char kBootdelay[] = "bootdelay";
char kUnknown[] = "nothere";

INSTANTIATE_TEST_SUITE_P(
    Rows, MessageRouting,
    ::testing::Combine(
        ::testing::Values(
            Area{.title = "EnvironmentSaveFailure",
                 .prepare = [](sim::SimDevice& sim) { sim.fail_nth(sim::Op::Write, 1, EIO, "/dev/mtd1"); },
                 .call = [] { return hs_setenv("ver", "73.9.0.19"); },
                 .result = -1,
                 .out = "",
                 .err = "Write error on /dev/mtd1: Input/output error\nError: can't write fw_env to flash\n"},
            Area{.title = "EnvironmentListing",
                 .prepare = [](sim::SimDevice&) {},
                 .call =
                     [] {
                         // argc 3 leaves out the trailing nullptr. bootdelay is printed, and
                         // nothere is reported on stderr, which makes the result -1.
                         char* argv[] = {kPrintenv, kBootdelay, kUnknown, nullptr};
                         return fw_printenv(3, argv);
                     },
                 .result = -1,
                 .out = "bootdelay=1\n",
                 .err = "## Error: \"nothere\" not defined\n"},
            Area{.title = "UpdateWriteFailure",
                 .prepare =
                     [](sim::SimDevice& sim) {
                         sim.write_file(kPackagePath, update_package().bytes);
                         // A status of 1 from erasing /dev/mtd4 fails the kernel write, which
                         // gives RESULT_KERNEL_FAILED.
                         sim.set_command_status("/usr/sbin/flash_erase /dev/mtd4", 1);
                     },
                 .call = [] { return UPFW_run_update(kPackagePath); },
                 .result = RESULT_KERNEL_FAILED,
                 .out = update_out(),
                 .err = "Fail on erase mtd device!\nData was only partially written due to error\n"},
            Area{.title = "BankSwitch",
                 .prepare =
                     [](sim::SimDevice& device) {
                         // Only a bootable bank is switched to: ker2 holds a kernel.
                         const std::uint8_t kernel[] = {0x27, 0x05, 0x19, 0x56};
                         device.program(4, 0, kernel);
                     },
                 .call = [] {
                     // ... and bank 2's records describe a complete write.
                     (void)hs_setenv("ker2", record_text("ker2", 0x49010004u, 0x100000u, 0x07e30101u).c_str());
                     (void)hs_setenv("fs2", record_text("fs2", 0x49090012u, 0x200000u, 0x07e30101u).c_str());
                     // Returns 0 and prints the fs2 notice; the two hs_setenv results are
                     // discarded, since only the switch's output and result are checked.
                     return set_switch_filesys(2);
                 },
                 .result = 0,
                 .out = "\tFilesys will switch to fs2 after reboot!\n",
                 .err = ""},
            Area{.title = "PartitionRecord",
                 .prepare = [](sim::SimDevice&) {},
                 .call = [] { return set_ptb_uboot_version("9.0"); },
                 .result = -1,
                 .out = "uboot version format invalid, eg: xx.xx.xx.xx\n",
                 .err = ""},
            Area{.title = "ExtractionFailure",
                 .prepare =
                     [](sim::SimDevice& sim) {
                         Slots slots;
                         slots[3] = SlotImage{pattern(3000, 62)};
                         sim.write_file(kPackagePath, make_package(slots).bytes);
                         // A directory at the output path makes opening the extracted file fail
                         // with EISDIR, which the stderr line reports as "Is a directory".
                         sim.make_dir("/dev/shm/update");
                     },
                 .call = [] { return UPFW_analysis_img(kPackagePath, 0); },
                 .result = -1,
                 .out = "==============name /dev/shm/updateFM.bin=\nCreate file: /dev/shm/update \n",
                 .err = "open output imager: Is a directory\nwrite /dev/shm/update faild\n"},
            Area{.title = "ResultLog",
                 .prepare = [](sim::SimDevice&) {},
                 .call = [] { return UPFW_log(RESULT_KERNEL_FAILED, "update kernel faild!\n"); },
                 .result = 21,
                 .out = "",
                 .err = "update kernel faild!\n"}),
        ::testing::Values(Mode{.title = "Streams", .handler = nullptr}, Mode{.title = "Handler", .handler = collect},
                          Mode{.title = "Silenced", .handler = discard})),
    ByTitle{});

}  // namespace
}  // namespace upfw::test
