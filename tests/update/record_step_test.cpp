// The engine's record step: each image's record, as the plan decided it, is
// stored in the run's environment right after its write; not after a write
// that failed; a store that fails fails the image with its writer's words
// and result code; a partition without a record fails it too. And what a
// whole update leaves in the environment, byte for byte, and what it
// prints, held against the bytes of the release where each writer stored
// its own record, for the cases where a record taken at plan time could
// differ from one read back after the earlier steps of the same update (the
// boot loader record from "ver", two boot loaders on one partition, the
// mark of the new bank, a malformed "ver").
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "env/env_store.h"
#include "package/proven_package.h"
#include "support/streamed_update.h"
#include "support/case_table.h"
#include "update/stream_update.h"
#include "upfw.h"
#include "update_fixture.h"

namespace upfw::test {
namespace {

// What an update left behind.
struct Pinned {
    // The environment's variables afterwards, in stored order.
    EnvVars env;
    // CRC-32 of the whole environment device (both copies) afterwards.
    std::uint32_t env_crc;
    // CRC-32 and length of stdout and of stderr.
    std::uint32_t out_crc;
    // Length in bytes of the captured stdout. It is pinned next to the CRC, so a mismatch shows
    // whether the output changed size or only its content.
    std::size_t out_length;
    // CRC-32 of the captured stderr. Every row below pins it at 0x00000000 with err_length 0,
    // which is the CRC of empty output: none of these updates writes to stderr.
    std::uint32_t err_crc;
    std::size_t err_length;
};

// One pinned update scenario. A file run and a stream run of the same package pin different
// values, because the stream run stores ker2 and fs2 after bootcmd at the end of the environment,
// while the file run stores them next to uboot.
struct PinCase {
    const char* title;
    // env_with merges these by name: a name already in the standard set gets its value replaced in
    // place; any other name is appended at the end.
    EnvVars extra;            // variables added to (or replacing) the standard ones
    // Slot 5 holds a second boot loader of 4000 bytes with version 0x4901000B. In every row that
    // sets this, the stored uboot record is size 4000, ver 0x4901000b. The second boot loader's
    // record is therefore the one that remains.
    bool second_boot_loader;  // the package carries slot 5 as well
    // Expected return value of the update. Every row below expects 0.
    int result;
    Pinned file;    // the package from a file
    Pinned stream;  // the same package streamed
};

// Parameterised over PinCase. Each row runs twice, through FromAFile and FromAStream, and each run
// is held against its own Pinned values.
class RecordPinTest : public UpdateTest, public ::testing::WithParamInterface<PinCase> {
protected:
    // Defined out of class below, so that both TEST_P bodies share one body.
    void check(bool streamed);

    // Returns the standard environment with `extra` overlaid. The standard variables keep their
    // order, and only new names grow the list. The loop has no break, so if a name occurs twice,
    // every occurrence takes the new value.
    EnvVars env_with(const EnvVars& extra) {
        EnvVars vars = standard_env();
        for (const auto& [name, value] : extra) {
            bool replaced = false;
            for (auto& [n, v] : vars) {
                if (n == name) {
                    v = value;
                    replaced = true;
                }
            }
            // A name the standard set lacks goes to the end. In the pinned rows, "ver" nonetheless
            // ends up after fs1, because the update itself rewrites the environment.
            if (!replaced) vars.emplace_back(name, value);
        }
        return vars;
    }
};

// Views the text's bytes as a uint8 span, so the same reference_crc32 used on flash fingerprints
// the captured output. An empty string gives 0.
std::uint32_t crc_of(std::string_view text) {
    return reference_crc32(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The case's pinned values as a row would spell them, for a failure report.
std::string spelled(const EnvVars& env, std::uint32_t env_crc, const Output& output) {
    // Builds the text in the designated-initializer form the rows use: the environment first, then
    // the CRCs and lengths.
    std::string text = ".env = {";
    for (const auto& [n, v] : env) text += "{\"" + n + "\", \"" + v + "\"}, ";
    // The fixed format with three 8-digit CRCs and two size_t lengths fits well within 200 bytes.
    // snprintf would truncate a longer result rather than overrun the buffer.
    char tail[200];
    // Each pinned field is recomputed here exactly as check() computes it, so the trace shows the
    // values the comparisons actually saw.
    std::snprintf(tail, sizeof tail,
                  "}, .env_crc = 0x%08x, .out_crc = 0x%08x, .out_length = %zu, .err_crc = 0x%08x, .err_length = %zu",
                  env_crc, crc_of(output.out), output.out.size(), crc_of(output.err), output.err.size());
    return text + tail;
}

// A stream is fed by a second thread, which a dynamic program cannot start
// under user-mode emulation (tests/CMakeLists.txt runs this file in a static
// program there).
bool no_threads() { return std::getenv("UPFW_TEST_NO_THREADS") != nullptr; }

// The update from the package file, or from a socket fed by another thread.
int run_update(bool streamed, const std::vector<std::uint8_t>& bytes) {
    // From a file, the fixture's laid package at kPackagePath is run. From a stream, `bytes` must
    // be the same package, which is sent through update_from_bytes.
    if (!streamed) return UPFW_run_update(kPackagePath);
    // Without keys no signature is asked for.
    return update_from_bytes(bytes, "/dev/shm/no-signature.minisig");
}

// Steps: install the device, lay the package, run and capture the update, then fingerprint the
// environment device and read back the newer copy. After that, compare all six pinned values. The
// trace is set before the comparisons, so each failure carries the actual row.
void RecordPinTest::check(bool streamed) {
    // Streaming needs a second thread. Under the no-threads emulator setting, only the stream half
    // is skipped.
    if (streamed && no_threads()) GTEST_SKIP() << "no second thread under this emulator";
    const PinCase& c = GetParam();
    // The file and stream expectations differ (see the row notes), so the half matching this run
    // is chosen.
    const Pinned& pinned = streamed ? c.stream : c.file;
    // The case's extra variables are merged before install, so the device boots with them already
    // stored.
    install_device(env_with(c.extra));
    // The package's slots. With kPage = 2048, the pinned records bear these sizes out: kernel
    // 3*2048+100 = 6244, file system 5*2048 = 10240, logo 2*2048 = 4096, boot loader 5000.
    Slots slots;
    slots[0] = SlotImage{pattern(5000, 60), 0x4901000A};
    slots[1] = SlotImage{pattern(3 * kPage + 100, 61), 0x49010005};
    slots[2] = SlotImage{pattern(5 * kPage, 62), 0x49090013, 1};
    slots[4] = SlotImage{pattern(2 * kPage, 63), 0x49010003, 1};
    // Only added when the case asks for it. Both boot loaders target the same uboot partition.
    if (c.second_boot_loader) slots[5] = SlotImage{pattern(4000, 64), 0x4901000B};
    const Package package = make_package(slots);
    lay_package(package);

    // The result check runs inside the captured lambda, so any gtest message it prints is part of
    // the capture. The update's printed output is returned for the CRC and length comparisons.
    const Output output = capture([&] { EXPECT_EQ(run_update(streamed, package.bytes), c.result); });
    // Both environment copies, 2 * kEnvCopySize bytes from the start of the environment device.
    // Hashing both also pins whatever the older copy holds.
    const auto device = sim.flash(kEnvMtd).first(2 * kEnvCopySize);
    const std::uint32_t env_crc = reference_crc32(device);
    // Takes the copy with the larger flag. On equal flags, copy 1 is taken.
    const EnvCopy newer = read_env_copy(0).flag > read_env_copy(1).flag ? read_env_copy(0) : read_env_copy(1);
    // Every expectation failing below reports the actual values, spelled as a row.
    SCOPED_TRACE(spelled(newer.vars, env_crc, output));

    // Variable names, values and their stored order must all match, so a reordering fails here
    // even when every record is right.
    EXPECT_EQ(newer.vars, pinned.env);
    // Pins the raw bytes of both copies, beyond what the variable list compares.
    EXPECT_EQ(env_crc, pinned.env_crc);
    EXPECT_EQ(crc_of(output.out), pinned.out_crc);
    EXPECT_EQ(output.out.size(), pinned.out_length);
    EXPECT_EQ(crc_of(output.err), pinned.err_crc);
    EXPECT_EQ(output.err.size(), pinned.err_length);
}

// Same row, package read from the file at kPackagePath.
TEST_P(RecordPinTest, FromAFile) { check(false); }

// Same row, package fed through a socket. Skipped when threads are unavailable.
TEST_P(RecordPinTest, FromAStream) { check(true); }

// Rows named by title through ByTitle. The "bank_records_named_otherwise" row pins exactly the
// same env_crc and output as the first row, for both file and stream: the other names leave no
// trace once the bank is rewritten.
INSTANTIATE_TEST_SUITE_P(
    Updates, RecordPinTest,
    ::testing::Values(
        PinCase{.title = "boot_loader_logo_kernel_file_system",
                .extra = {},
                .second_boot_loader = false,
                .result = 0,
                .file = {.env = {{"bootdelay", "1"},
                                 {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                 {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                 {"uboot", "name:uboot\tver:0x4901000a\tsize:5000\tdate:0x07e80111 "},
                                 {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                 {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "},
                                 {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                 {"bootargs",
                                  "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                 {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"}},
                         .env_crc = 0xd6f9c00a,
                         .out_crc = 0x2e1f790c,
                         .out_length = 1614,
                         .err_crc = 0x00000000,
                         .err_length = 0},
                .stream = {.env = {{"bootdelay", "1"},
                                   {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                   {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                   {"uboot", "name:uboot\tver:0x4901000a\tsize:5000\tdate:0x07e80111 "},
                                   {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                   {"bootargs",
                                    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                   {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"},
                                   {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                   {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "}},
                           .env_crc = 0xad0b5281,
                           .out_crc = 0xaba97737,
                           .out_length = 1594,
                           .err_crc = 0x00000000,
                           .err_length = 0}},
        PinCase{.title = "boot_loader_record_from_ver_first",
                .extra = {{"ver", "U-Boot 2010.06 73.1.0.8 hi3536c"}},
                .second_boot_loader = false,
                .result = 0,
                .file = {.env = {{"bootdelay", "1"},
                                 {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                 {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                 {"ver", "U-Boot 2010.06 73.1.0.8 hi3536c"},
                                 {"uboot", "name:uboot\tver:0x4901000a\tsize:5000\tdate:0x07e80111 "},
                                 {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                 {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "},
                                 {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                 {"bootargs",
                                  "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                 {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"}},
                         .env_crc = 0x643e2e31,
                         .out_crc = 0x2e1f790c,
                         .out_length = 1614,
                         .err_crc = 0x00000000,
                         .err_length = 0},
                .stream = {.env = {{"bootdelay", "1"},
                                   {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                   {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                   {"ver", "U-Boot 2010.06 73.1.0.8 hi3536c"},
                                   {"uboot", "name:uboot\tver:0x4901000a\tsize:5000\tdate:0x07e80111 "},
                                   {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                   {"bootargs",
                                    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                   {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"},
                                   {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                   {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "}},
                           .env_crc = 0x516b3edb,
                           .out_crc = 0xaba97737,
                           .out_length = 1594,
                           .err_crc = 0x00000000,
                           .err_length = 0}},
        PinCase{.title = "both_boot_loaders_on_one_partition",
                .extra = {{"ver", "U-Boot 2010.06 73.1.0.8 hi3536c"}},
                .second_boot_loader = true,
                .result = 0,
                .file = {.env = {{"bootdelay", "1"},
                                 {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                 {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                 {"ver", "U-Boot 2010.06 73.1.0.8 hi3536c"},
                                 {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                 {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "},
                                 {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                 {"uboot", "name:uboot\tver:0x4901000b\tsize:4000\tdate:0x07e80111 "},
                                 {"bootargs",
                                  "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                 {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"}},
                         .env_crc = 0x5e27962b,
                         .out_crc = 0x89c689dd,
                         .out_length = 1952,
                         .err_crc = 0x00000000,
                         .err_length = 0},
                .stream = {.env = {{"bootdelay", "1"},
                                   {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                   {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                   {"ver", "U-Boot 2010.06 73.1.0.8 hi3536c"},
                                   {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                   {"uboot", "name:uboot\tver:0x4901000b\tsize:4000\tdate:0x07e80111 "},
                                   {"bootargs",
                                    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                   {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"},
                                   {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                   {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "}},
                           .env_crc = 0x9582a4d9,
                           .out_crc = 0x9a6ac665,
                           .out_length = 1932,
                           .err_crc = 0x00000000,
                           .err_length = 0}},
        PinCase{.title = "malformed_ver",
                .extra = {{"ver", "build 73.x"}},
                .second_boot_loader = true,
                .result = 0,
                .file = {.env = {{"bootdelay", "1"},
                                 {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                 {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                 {"ver", "build 73.x"},
                                 {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                 {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "},
                                 {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                 {"uboot", "name:uboot\tver:0x4901000b\tsize:4000\tdate:0x07e80111 "},
                                 {"bootargs",
                                  "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                 {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"}},
                         .env_crc = 0xaec2bb18,
                         .out_crc = 0x22f1d615,
                         .out_length = 2228,
                         .err_crc = 0x00000000,
                         .err_length = 0},
                .stream = {.env = {{"bootdelay", "1"},
                                   {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                   {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                   {"ver", "build 73.x"},
                                   {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                   {"uboot", "name:uboot\tver:0x4901000b\tsize:4000\tdate:0x07e80111 "},
                                   {"bootargs",
                                    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                   {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"},
                                   {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                   {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "}},
                           .env_crc = 0x92c0165b,
                           .out_crc = 0x97f2e380,
                           .out_length = 2116,
                           .err_crc = 0x00000000,
                           .err_length = 0}},
        // Bank records under other names: the mark stores them under their
        // own names before the images are written, so the bank's new records
        // carry those names (a stream install stored the names from before
        // the mark until the plan followed the mark too).
        PinCase{.title = "bank_records_named_otherwise",
                .extra = {{"ker2", "name:kernel2\tver:0x49010001\tsize:77\tdate:0x07e70101 "},
                          {"fs2", "name:ker2\tver:0x49010001\tsize:88\tdate:0x07e70101 "}},
                .second_boot_loader = false,
                .result = 0,
                .file = {.env = {{"bootdelay", "1"},
                                 {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                 {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                 {"uboot", "name:uboot\tver:0x4901000a\tsize:5000\tdate:0x07e80111 "},
                                 {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                 {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "},
                                 {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                 {"bootargs",
                                  "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                 {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"}},
                         .env_crc = 0xd6f9c00a,
                         .out_crc = 0x2e1f790c,
                         .out_length = 1614,
                         .err_crc = 0x00000000,
                         .err_length = 0},
                .stream = {.env = {{"bootdelay", "1"},
                                   {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                   {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                   {"uboot", "name:uboot\tver:0x4901000a\tsize:5000\tdate:0x07e80111 "},
                                   {"logo", "name:logo\tver:0x49010003\tsize:4096\tdate:0x07e80111 "},
                                   {"bootargs",
                                    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                   {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"},
                                   {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                   {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "}},
                           .env_crc = 0xad0b5281,
                           .out_crc = 0xaba97737,
                           .out_length = 1594,
                           .err_crc = 0x00000000,
                           .err_length = 0}},
        // The logo's record names the boot loader's partition, with no "ver".
        PinCase{.title = "logo_record_named_uboot",
                .extra = {{"logo", "name:uboot\tver:0x49010002\tsize:2048\tdate:0x07e70a05 "}},
                .second_boot_loader = true,
                .result = 0,
                .file = {.env = {{"bootdelay", "1"},
                                 {"logo", "name:uboot\tver:0x49010002\tsize:2048\tdate:0x07e70a05 "},
                                 {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                 {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                 {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                 {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "},
                                 {"uboot", "name:uboot\tver:0x4901000b\tsize:4000\tdate:0x07e80111 "},
                                 {"bootargs",
                                  "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                 {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"}},
                         .env_crc = 0xd3423d64,
                         .out_crc = 0x8001549e,
                         .out_length = 1953,
                         .err_crc = 0x00000000,
                         .err_length = 0},
                .stream = {.env = {{"bootdelay", "1"},
                                   {"logo", "name:uboot\tver:0x49010002\tsize:2048\tdate:0x07e70a05 "},
                                   {"ker1", "name:ker1\tver:0x49010004\tsize:4113\tdate:0x07e70a05 "},
                                   {"fs1", "name:fs1\tver:0x49090012\tsize:8192\tdate:0x07e70a05 "},
                                   {"uboot", "name:uboot\tver:0x4901000b\tsize:4000\tdate:0x07e80111 "},
                                   {"bootargs",
                                    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"},
                                   {"bootcmd", "nand read 0x82000000 ker2 0x300000; bootm 0x82000000"},
                                   {"ker2", "name:ker2\tver:0x49010005\tsize:6244\tdate:0x07e80111 "},
                                   {"fs2", "name:fs2\tver:0x49090013\tsize:10240\tdate:0x07e80111 "}},
                           .env_crc = 0x4ef2e974,
                           .out_crc = 0x45a8c36f,
                           .out_length = 1933,
                           .err_crc = 0x00000000,
                           .err_length = 0}}),
    ByTitle{});


// ---- the record step of each image ------------------------------------------------------------

constexpr std::uint32_t kBootLoaderVersion = 0x4901000A;
// Versions carried by the package's boot loader and logo slots. The kernel and file system
// versions are given inline in prepare.
constexpr std::uint32_t kLogoNewVersion = 0x49010003;
// Each environment save opens the device once per copy.
constexpr int kEnvOpensPerSave = 2;

// Where each slot of the package goes from bank 1.
struct SlotTarget {
    // Name of the record, and of the partition, the slot's image lands in.
    const char* part;
    // Device path that target_lines prints for the slot.
    const char* dev;
    // Whether the target is NAND. Only NAND targets get nand_done_lines appended in lines_of.
    bool nand;
};
// The kernel and file system go to bank 2's partitions because the device runs from bank 1. Every
// slot other than the three named cases, kJpgSlot included, maps to the logo.
SlotTarget slot_target(std::size_t slot) {
    switch (slot) {
    case kBldSlot: return {"uboot", "/dev/mtd0", false};
    case kKerSlot: return {"ker2", "/dev/mtd4", true};
    case kFsSlot: return {"fs2", "/dev/mtd6", true};
    default: return {"logo", "/dev/mtd2", true};
    }
}

// Fixture for the per-image record step. It keeps the package, its images, and the boot view taken
// before the update, so that expected_view can derive what each failure should leave.
class RecordStepTest : public UpdateTest {
protected:
    const std::vector<std::uint8_t> bld = pattern(5000, 70);
    const std::vector<std::uint8_t> kernel = pattern(3 * kPage + 100, 71);
    const std::vector<std::uint8_t> fs = pattern(5 * kPage, 72);
    const std::vector<std::uint8_t> jpg = pattern(2 * kPage, 73);

    // A device of bank 1 (with `vars` replacing standard variables) and a
    // package with a boot loader, a kernel, a file system and a logo.
    void prepare(const EnvVars& vars = {}) {
        // Unlike env_with, this only replaces values of standard names. A name absent from the
        // standard set is dropped, not added.
        EnvVars all = standard_env();
        for (const auto& [name, value] : vars) {
            for (auto& [n, v] : all) {
                if (n == name) v = value;
            }
        }
        // Installs the device with the overlaid environment before the package is built and laid.
        install_device(all);
        Slots slots;
        slots[kBldSlot] = SlotImage{bld, kBootLoaderVersion};
        slots[kKerSlot] = SlotImage{kernel, 0x49010005};
        slots[kFsSlot] = SlotImage{fs, 0x49090013, 1};
        slots[kJpgSlot] = SlotImage{jpg, kLogoNewVersion, 1};
        package = make_package(slots);
        lay_package(package);
        // Snapshot taken right after install and before load_env. Every expected view starts from
        // it.
        before = boot_view();
        // Loads the environment into the run.
        load_env();
    }

    // The record the update should store for the slot: the target partition's name together with
    // the package entry's version, size and date.
    std::string record_of(std::size_t slot) const {
        const PackageEntry& e = package.header.entries[slot];
        return record_text(slot_target(slot).part, e.version, e.size, e.date);
    }
    // Only the kernel and file system are picked by slot; every other slot yields the logo image.
    // lines_of calls this only for NAND targets, so the boot loader never reaches it.
    const std::vector<std::uint8_t>& image_of(std::size_t slot) const {
        return slot == kKerSlot ? kernel : slot == kFsSlot ? fs : jpg;
    }
    // What the update prints for `slot` up to its writer's last line.
    std::string lines_of(std::size_t slot) const {
        // The expected stdout tail for one slot: its target lines, followed for NAND targets by
        // the lines ending the write of that image's bytes.
        const SlotTarget t = slot_target(slot);
        const std::string done = t.nand ? nand_done_lines(image_of(slot)) : "";
        return target_lines(t.part, t.dev, package.header.entries[slot]) + done;
    }
    // The environment a fresh boot sees: `before`, the new bank marked not
    // bootable when `marked`, and the records of `recorded`.
    std::map<std::string, std::string> expected_view(bool marked, const std::vector<std::size_t>& recorded) const {
        // Copies the pre-update view. Marking zeroes ker2 and fs2 but keeps their names. Each
        // recorded slot is applied afterwards, so a stored kernel record overwrites the zeroed
        // mark.
        auto expected = before;
        if (marked) {
            expected["ker2"] = "name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 ";
            expected["fs2"] = "name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 ";
        }
        for (const std::size_t slot : recorded) expected[slot_target(slot).part] = record_of(slot);
        return expected;
    }

    // Built by prepare. Its header entries give record_of the version, size and date.
    Package package;
    // Boot view of the device as installed, before any update step.
    std::map<std::string, std::string> before;
};

// A record whose store fails: the environment save fails, the writer's
// words follow, and the image counts as failed.
struct StoreFailureCase {
    const char* title;
    bool streamed;
    // For example, failing_save 3 from a file means the kernel's record: save 1 is the boot
    // loader's, save 2 the mark, save 3 the kernel.
    int failing_save;  // counted from 1: a package file saves the boot loader's record, the mark, then each
                       // NAND record; a stream the mark, then each image written in place
    std::size_t slot;  // whose record it was
    // The update's expected return code, which is the failing image's result code.
    int result;
    // Expected end of stderr, after the line for the failed environment save.
    const char* err_tail;
    std::vector<std::size_t> recorded;  // the records stored before
    // Whether the mark of bank 2 was saved before the failing store.
    bool marked;
};

// Reuses RecordStepTest's prepare and expectations, with one StoreFailureCase per instance.
class RecordStoreFailureTest : public RecordStepTest, public ::testing::WithParamInterface<StoreFailureCase> {};

TEST_P(RecordStoreFailureTest, FailsTheImageWithItsWritersWordsAndResult) {
    if (GetParam().streamed && no_threads()) GTEST_SKIP() << "no second thread under this emulator";
    const StoreFailureCase& c = GetParam();
    prepare();
    // Every save opens the environment device twice, so save k starts at open (k-1)*2+1. For
    // failing_save 3, open 5 of /dev/mtd1 fails with EIO, and that fails the whole save.
    sim.fail_nth(sim::Op::Open, (c.failing_save - 1) * kEnvOpensPerSave + 1, EIO, "/dev/mtd1");
    const Output output = capture([&] { EXPECT_EQ(run_update(c.streamed, package.bytes), c.result); });
    // stdout ends with the failing slot's own lines, so nothing of a later image is printed.
    EXPECT_TRUE(output.out.ends_with(lines_of(c.slot))) << output.out;
    // The environment error line comes first, then the writer's own failure words from err_tail.
    EXPECT_TRUE(output.err.ends_with(std::string("Error: can't write fw_env to flash\n") + c.err_tail)) << output.err;
    // Only the records stored before the failing save, plus the mark if it was saved, reach the
    // boot view.
    EXPECT_EQ(boot_view(), expected_view(c.marked, c.recorded));
}

// Stream rows differ in order: the mark is save 1 and the boot loader's record save 2, so
// streamed_boot_loader leaves bank 2 marked with nothing recorded. In streamed_logo only the boot
// loader precedes the logo's record.
INSTANTIATE_TEST_SUITE_P(
    Stores, RecordStoreFailureTest,
    ::testing::Values(
        StoreFailureCase{.title = "boot_loader", .streamed = false, .failing_save = 1, .slot = kBldSlot,
                         .result = RESULT_BLD_FAILED, .err_tail = "flprog_set_part_table faild!\n", .recorded = {},
                         .marked = false},
        StoreFailureCase{.title = "kernel", .streamed = false, .failing_save = 3, .slot = kKerSlot,
                         .result = RESULT_KERNEL_FAILED, .err_tail = "set_env_partition faild!\n",
                         .recorded = {kBldSlot}, .marked = true},
        StoreFailureCase{.title = "file_system", .streamed = false, .failing_save = 4, .slot = kFsSlot,
                         .result = RESULT_FILESYS_FAILED, .err_tail = "set_env_partition faild!\n",
                         .recorded = {kBldSlot, kKerSlot}, .marked = true},
        StoreFailureCase{.title = "logo", .streamed = false, .failing_save = 5, .slot = kJpgSlot,
                         .result = RESULT_FAILED,
                         .err_tail = "set_env_partition faild!\nnand_flash_write_file unkown parttition faild!\n",
                         .recorded = {kBldSlot, kKerSlot, kFsSlot}, .marked = true},
        StoreFailureCase{.title = "streamed_boot_loader", .streamed = true, .failing_save = 2, .slot = kBldSlot,
                         .result = RESULT_BLD_FAILED, .err_tail = "flprog_set_part_table faild!\n", .recorded = {},
                         .marked = true},
        StoreFailureCase{.title = "streamed_logo", .streamed = true, .failing_save = 3, .slot = kJpgSlot,
                         .result = RESULT_FAILED,
                         .err_tail = "set_env_partition faild!\nnand_flash_write_file unkown parttition faild!\n",
                         .recorded = {kBldSlot}, .marked = true}),
    ByTitle{});

// A target whose partition has no record (its record names another): the
// image is written, then the update stops without storing anything for it.
struct NoRecordCase {
    // Row name given to ByTitle.
    const char* title;
    bool streamed;
    // Overlaid through prepare, which only replaces. Each row replaces one record with one that
    // names a different partition.
    EnvVars vars;  // replacing standard ones
    std::size_t slot;
    // Expected return code. The logo rows use RESULT_FAILED; the boot loader row uses
    // RESULT_BLD_FAILED.
    int result;
    const char* err_tail;
    // Records expected in the boot view besides the pre-update ones.
    std::vector<std::size_t> recorded;
    // Whether bank 2 is expected marked not bootable in the boot view.
    bool marked;
};

// The stderr tail of a logo whose partition has no record: the record-step refusal, then the NAND
// writer's failure line.
constexpr const char* kNoLogoRecord =
    "Not valid image, exit without update ptb!\nnand_flash_write_file unkown parttition faild!\n";

// Reuses RecordStepTest's prepare and expectations, with one NoRecordCase per instance.
class NoRecordTest : public RecordStepTest, public ::testing::WithParamInterface<NoRecordCase> {};

// Checks stderr, the boot view, and then the target's flash, which must hold the image even though
// nothing was stored for it.
TEST_P(NoRecordTest, IsNotAValidImage) {
    if (GetParam().streamed && no_threads()) GTEST_SKIP() << "no second thread under this emulator";
    const NoRecordCase& c = GetParam();
    // The replaced record keeps its variable name but names another partition. That is what leaves
    // the target partition without a record.
    prepare(c.vars);
    const Output output = capture([&] { EXPECT_EQ(run_update(c.streamed, package.bytes), c.result); });
    // Only the tail is compared; earlier stderr lines from the other images are not pinned here.
    EXPECT_TRUE(output.err.ends_with(c.err_tail)) << output.err;
    // Nothing is stored for the failing image. Earlier records and the mark stay as the row lists
    // them.
    EXPECT_EQ(boot_view(), expected_view(c.marked, c.recorded));
    // The row's slot selects both the image compared and the partition it should sit on: uboot for
    // the boot loader, the logo partition otherwise.
    const std::vector<std::uint8_t>& image = c.slot == kBldSlot ? bld : jpg;
    EXPECT_EQ(sim.flash_copy(c.slot == kBldSlot ? kUboot : kLogo, 0, static_cast<std::uint32_t>(image.size())), image);
}

// From a file, the boot loader is handled before the mark's save, so its row expects no mark and
// no records. The logo comes last, after the boot loader, kernel and file system are recorded.
INSTANTIATE_TEST_SUITE_P(
    Partitions, NoRecordTest,
    ::testing::Values(
        NoRecordCase{.title = "boot_loader",
                     .streamed = false,
                     .vars = {{"uboot", "name:bootldr\tver:0x49010009\tsize:3000\tdate:0x07e70a05 "}},
                     .slot = kBldSlot,
                     .result = RESULT_BLD_FAILED,
                     .err_tail = "Not valid image, exit without update ptb!\n",
                     .recorded = {},
                     .marked = false},
        NoRecordCase{.title = "logo",
                     .streamed = false,
                     .vars = {{"logo", "name:splash\tver:0x49010002\tsize:2048\tdate:0x07e70a05 "}},
                     .slot = kJpgSlot,
                     .result = RESULT_FAILED,
                     .err_tail = kNoLogoRecord,
                     .recorded = {kBldSlot, kKerSlot, kFsSlot},
                     .marked = true},
        NoRecordCase{.title = "streamed_logo",
                     .streamed = true,
                     .vars = {{"logo", "name:splash\tver:0x49010002\tsize:2048\tdate:0x07e70a05 "}},
                     .slot = kJpgSlot,
                     .result = RESULT_FAILED,
                     .err_tail = kNoLogoRecord,
                     .recorded = {kBldSlot},
                     .marked = true}),
    ByTitle{});

// A boot loader that does not read back as written: no record, and the
// update ends with the boot loader's failure.
TEST_F(RecordStepTest, ABootLoaderThatDoesNotReadBackIsNotRecorded) {
    // The same check runs from a file and then from a stream, on a freshly prepared device each
    // time.
    for (const bool streamed : {false, true}) {
        // Without a second thread the stream pass is dropped, and only the file pass runs.
        if (streamed && no_threads()) continue;
        SCOPED_TRACE(streamed ? "streamed" : "file");
        // Re-installs the device and package, so the stream pass does not see the file pass's
        // flash or environment.
        prepare();
        // Reads of uboot at offset 100 come back with bit 0x10 flipped, so the read-back differs
        // from what was written.
        sim.flip_read_bits(kUboot, 100, 0x10);
        const Output output = capture([&] { EXPECT_EQ(run_update(streamed, package.bytes), RESULT_BLD_FAILED); });
        EXPECT_TRUE(output.err.ends_with("Data was only partially written due to error\n")) << output.err;
        // The mark is expected only when streamed: from a stream the mark is saved before the boot
        // loader, from a file the boot loader comes first. In both cases nothing is recorded.
        EXPECT_EQ(boot_view(), expected_view(streamed, {}));
        // Removes the flipped read so the next pass writes and reads uboot normally.
        sim.clear_faults();
        // Unloads the environment so the next prepare's load_env starts from the newly installed
        // device.
        env_deinit();
    }
}

}  // namespace
}  // namespace upfw::test
