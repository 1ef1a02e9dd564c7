// upfw-env, the host program that builds the environment partition's image
// from NAME=VALUE lines and prints an image's variables back: the bytes
// against an independent encoder, the round trip through the device's own
// reader and writer, the copy a dump takes, and every refused input.
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "pack/upfw_env.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "support/sim_fixture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Paths in the simulated file system: the listing build reads, the image it writes, and the bytes
// dump reads.
constexpr const char* kVars = "/vars.txt";
constexpr const char* kImage = "/env.bin";
constexpr const char* kDump = "/dump.bin";

// A factory's variables as the records hold them: tabs inside, a trailing
// blank, an '=' in a value, an empty value, no line end after the last line.
constexpr std::string_view kFactoryListing =
    "bootargs=mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs\n"
    "bootcmd=nand read 0x82000000 ker1 0x400000; bootm 0x82000000\n"
    "bootdelay=1\n"
    "ker1=name:ker1\tver:0x49010004\tsize:1572864\tdate:0x07e30101 \n"
    "empty=\n"
    "padded=  two blanks before and after  ";

// The exit status and the captured standard output and error of one in-process run of the tool.
struct ToolRun {
    int status = -1;
    Output output;
};

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class EnvToolTest : public SimTest {
protected:
    // Calls env_deinit after every test, including those that never called env_init.
    ~EnvToolTest() override { env_deinit(); }

    // Runs the tool as a shell would: the program name becomes argv[0] and argv ends in a null
    // pointer. The argv entries point into args' strings, which stay alive until the call returns.
    ToolRun tool(std::vector<std::string> args) {
        args.insert(args.begin(), "upfw-env");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ToolRun run;
        run.output = capture([&] { run.status = upfw_env_main(static_cast<int>(args.size()), argv.data()); });
        return run;
    }

    // The default geometry, 128k with 64k blocks, is exactly two copies. TwoCopiesOnNand below
    // accepts the same geometry.
    ToolRun build(std::string_view listing, std::string size = "128k", std::string erase_size = "64k") {
        sim.write_file(kVars, listing);
        return tool({"build", "--size", size, "--erase-size", erase_size, "-o", kImage, kVars});
    }

    ToolRun dump(const std::vector<std::uint8_t>& image) {
        sim.write_file(kDump, image);
        return tool({"dump", kDump});
    }

    // A missing image reads as empty, so a comparison fails on content instead of throwing from
    // the optional.
    std::vector<std::uint8_t> image() { return sim.read_file(kImage).value_or(std::vector<std::uint8_t>{}); }
};

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(EnvToolTest, BuildsBothCopiesAsTheDevicesFirstSaveLeavesThem) {
    // 0x40000 is 256 KiB with 4 KiB blocks. The blank that ends ker2's value must be stored as it
    // stands.
    const ToolRun run = build("bootdelay=1\nker2=name:ker2\tsize:0 \n", "0x40000", "4k");
    EXPECT_EQ(run.status, kEnvToolExitOk);
    EXPECT_EQ(run.output.out, "");
    EXPECT_EQ(run.output.err, "");

    // Copy 1 written first with flag 0, copy 0 (the one in use) with flag
    // 1, then the rest of the 256 KiB partition erased.
    const EnvVars vars = {{"bootdelay", "1"}, {"ker2", "name:ker2\tsize:0 "}};
    // make_env_image(vars, flag) is the independent encoder of one copy. Concatenating puts copy 0
    // at offset 0 and copy 1 at 0x10000, and resize pads the rest with 0xFF, as erased flash
    // reads.
    std::vector<std::uint8_t> expected = concat(make_env_image(vars, 1), make_env_image(vars, 0));
    expected.resize(0x40000, 0xFF);
    ASSERT_EQ(image().size(), expected.size());
    EXPECT_EQ(image(), expected);
    const std::vector<std::uint8_t> got = image();
    // Each copy's last byte is its flag: 0xFFFF ends copy 0 and 0x1FFFF ends copy 1.
    EXPECT_EQ(got[0xFFFF], 1);
    EXPECT_EQ(got[0x1FFFF], 0);
    // The variable list starts after the 4-byte CRC at offset 0.
    EXPECT_EQ(text_of({got.begin() + 4, got.begin() + 36}),
              std::string("bootdelay=1\0ker2=name:ker2\tsize:0 \0\0", 32));
}

TEST_F(EnvToolTest, TheDevicesReaderSeesTheListingAndItsNextSaveDumpsBack) {
    const ToolRun built = build(kFactoryListing);
    ASSERT_EQ(built.status, kEnvToolExitOk) << built.output.err;
    // Puts the built image in the device's environment flash, so the device's own loader reads
    // what build produced.
    sim.program(kEnvMtd, 0, image());

    Output loaded = capture([] { EXPECT_EQ(env_init(), 0); });
    EXPECT_EQ(loaded.err, "");
    // Tabs, a trailing blank, an empty value and surrounding blanks all come through unchanged.
    EXPECT_STREQ(hs_getenv("ker1"), "name:ker1\tver:0x49010004\tsize:1572864\tdate:0x07e30101 ");
    EXPECT_STREQ(hs_getenv("empty"), "");
    EXPECT_STREQ(hs_getenv("padded"), "  two blanks before and after  ");
    const Output listed = capture([] { EXPECT_EQ(hs_printenv(), 0); });
    // The listing has no line end after its last line, and printenv ends every line, hence the
    // added "\n".
    EXPECT_EQ(listed.out, std::string(kFactoryListing) + "\n");

    // Dumping the freshly built image prints the same text as the device's printenv.
    const ToolRun first = dump(image());
    EXPECT_EQ(first.status, kEnvToolExitOk);
    EXPECT_EQ(first.output.out, std::string(kFactoryListing) + "\n");
    EXPECT_EQ(first.output.err, "");

    // The device saves a change: copy 1 gets flag 2, copy 0 flag 3; the
    // dump reads the newer one, in the order the setter left.
    capture([] { EXPECT_EQ(hs_setenv("bootdelay", "3"), 0); });
    EXPECT_EQ(read_env_copy(0).flag, 3);
    EXPECT_EQ(read_env_copy(1).flag, 2);
    // Only the two copies are taken from the device flash: 2 * kEnvCopySize, the least that dump
    // accepts.
    const ToolRun after = dump(sim.flash_copy(kEnvMtd, 0, 2 * kEnvCopySize));
    EXPECT_EQ(after.status, kEnvToolExitOk);
    std::string expected(kFactoryListing);
    // 12 is the length of "bootdelay=1\n". The expected text moves the new value to the end, after
    // the old last line has been given its line end.
    expected.erase(expected.find("bootdelay=1\n"), 12);
    EXPECT_EQ(after.output.out, expected + "\nbootdelay=3\n");

    // And that listing builds the very text the device holds.
    sim.write_file("/again.txt", after.output.out);
    // Uses the --option=value spellings, which must parse like separate arguments. The status is
    // compared with 0 directly.
    EXPECT_EQ(tool({"build", "--size=128k", "--erase-size=64k", "--output=/again.bin", "/again.txt"}).status, 0);
    const auto again = sim.read_file("/again.bin").value();
    // The comparison runs from after the CRC to just before the flag. The device's copy carries a
    // later flag, and the CRC covers the flag, so only the variable bytes can match.
    EXPECT_TRUE(std::equal(again.begin() + 4, again.begin() + kEnvCopySize - 1, sim.flash(kEnvMtd).begin() + 4));
}

TEST_F(EnvToolTest, AnEmptyListingIsAnEmptyEnvironment) {
    EXPECT_EQ(build("").status, kEnvToolExitOk);
    // Compared without a 0xFF tail: 128k is exactly two 64 KiB copies.
    EXPECT_EQ(image(), concat(make_env_image({}, 1), make_env_image({}, 0)));
    const ToolRun run = dump(image());
    EXPECT_EQ(run.status, kEnvToolExitOk);
    // An empty environment dumps as nothing, not even a line end.
    EXPECT_EQ(run.output.out, "");
}

TEST_F(EnvToolTest, AListingThatFillsACopyExactlyFitsAndOneByteMoreDoesNot) {
    // "a=" + value + its NUL + the closing NUL: the 65531 bytes between the
    // CRC and the flag.
    const std::string fits = "a=" + std::string(65527, 'v');
    // 2 + 65527 characters plus two NULs is 65531, which is 65536 less the 4-byte CRC and the
    // 1-byte flag. The file's newline ends the line and is not stored.
    EXPECT_EQ(build(fits + "\n").status, kEnvToolExitOk);
    EXPECT_EQ(image(), concat(make_env_image({{"a", fits.substr(2)}}, 1), make_env_image({{"a", fits.substr(2)}}, 0)));

    // Removed so that the check after the refused build cannot be met by the first build's image.
    sim.remove(kImage);
    // One more 'v' needs 65532 bytes, one over, and the message gives both counts.
    const ToolRun run = build(fits + "v\n");
    EXPECT_EQ(run.status, kEnvToolExitFailed);
    EXPECT_EQ(run.output.err, "upfw-env: /vars.txt: the variables take 65532 bytes, more than the 65531 a copy holds\n");
    EXPECT_FALSE(sim.exists(kImage));
}

// A listing the parser must refuse, with the exact standard error expected for it.
struct HostileListing {
    const char* title;
    std::string_view listing;
    const char* err;
};

class RefusedListing : public EnvToolTest, public ::testing::WithParamInterface<HostileListing> {};

// A refusal exits with kEnvToolExitFailed, prints nothing on standard output and leaves no image
// file, not even a partial one.
TEST_P(RefusedListing, IsReportedByLineAndNothingIsWritten) {
    const ToolRun run = build(GetParam().listing);
    EXPECT_EQ(run.status, kEnvToolExitFailed);
    EXPECT_EQ(run.output.out, "");
    EXPECT_EQ(run.output.err, GetParam().err);
    EXPECT_FALSE(sim.exists(kImage));
}

using namespace std::string_view_literals;
// CrlfLineEnds shows that every bad line is reported, not just the first. EmptyLine shows that a
// blank line counts as a line with no '='. NulInValue uses an sv literal so that the view keeps
// the embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedListing,
    ::testing::Values(
        HostileListing{"NoEquals", "a=1\nplain\n", "upfw-env: /vars.txt: line 2: no '=' (NAME=VALUE expected)\n"},
        HostileListing{"EmptyLine", "a=1\n\nb=2\n", "upfw-env: /vars.txt: line 2: no '=' (NAME=VALUE expected)\n"},
        HostileListing{"EmptyName", "=x\n", "upfw-env: /vars.txt: line 1: empty name\n"},
        HostileListing{"DuplicateName", "a=1\nb=2\na=1\n",
                       "upfw-env: /vars.txt: line 3: 'a' set again (first on line 1)\n"},
        HostileListing{"NulInValue", "a=1\0002\n"sv,
                       "upfw-env: /vars.txt: line 1: NUL byte: a stored value ends at its first NUL\n"},
        HostileListing{"CrlfLineEnds", "a=1\r\nb=2\r\n",
                       "upfw-env: /vars.txt: line 1: carriage return (CRLF line ends?): save the file with LF line ends\n"
                       "upfw-env: /vars.txt: line 2: carriage return (CRLF line ends?): save the file with LF line ends\n"},
        HostileListing{"CrInValue", "a=1\rb\n",
                       "upfw-env: /vars.txt: line 1: carriage return (CRLF line ends?): save the file with LF line ends\n"}),
    ByTitle());

// A null err means the geometry must be accepted.
struct Geometry {
    const char* title;
    const char* size;
    const char* erase_size;
    const char* err;  // null: taken
};

class PartitionGeometry : public EnvToolTest, public ::testing::WithParamInterface<Geometry> {};

// Accepted geometries exit ok with an empty standard error. Refused ones are usage errors, not
// failures, and write nothing.
TEST_P(PartitionGeometry, IsTakenOnlyWhenTheDeviceCanKeepItsCopiesThere) {
    const Geometry& g = GetParam();
    const ToolRun run = build("a=1\n", g.size, g.erase_size);
    if (!g.err) {
        EXPECT_EQ(run.status, kEnvToolExitOk) << run.output.err;
        EXPECT_EQ(run.output.err, "");
        return;
    }
    EXPECT_EQ(run.status, kEnvToolExitUsage);
    EXPECT_EQ(run.output.err, g.err);
    EXPECT_FALSE(sim.exists(kImage));
}

// Sizes are given in decimal, hex, k and m. 160k = 163840 is two and a half 64 KiB blocks.
// 0x4010000 = 67174400 is one 64 KiB block more than the 64m that LargestPartition accepts.
// 512-byte blocks give 256 per 128 KiB.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PartitionGeometry,
    ::testing::Values(
        Geometry{"TwoCopiesOnNand", "0x20000", "0x10000", nullptr},
        Geometry{"NorSectors", "1m", "4k", nullptr},
        Geometry{"SmallestBlock", "131072", "512", nullptr},
        Geometry{"LargestPartition", "64m", "64k", nullptr},
        Geometry{"OneCopyOnly", "64k", "64k",
                 "upfw-env: partition size 65536: smaller than the two 65536-byte copies (131072 bytes)\n"},
        Geometry{"BlockLargerThanACopy", "256k", "128k",
                 "upfw-env: erase-block size 131072: the device erases each 65536-byte copy on its own, so the "
                 "block must be a power of two from 512 to 65536 bytes\n"},
        Geometry{"BlockNotAPowerOfTwo", "192k", "3000",
                 "upfw-env: erase-block size 3000: the device erases each 65536-byte copy on its own, so the "
                 "block must be a power of two from 512 to 65536 bytes\n"},
        Geometry{"BlockTooSmall", "128k", "256",
                 "upfw-env: erase-block size 256: the device erases each 65536-byte copy on its own, so the "
                 "block must be a power of two from 512 to 65536 bytes\n"},
        Geometry{"PartOfABlock", "160k", "64k",
                 "upfw-env: partition size 163840: not a whole number of 65536-byte erase blocks\n"},
        Geometry{"Huge", "0x4010000", "64k",
                 "upfw-env: partition size 67174400: larger than 64 MiB, no environment partition is\n"}),
    ByTitle());

// first_line is compared only with the first line of standard error. The usage text must follow
// it.
struct CommandLine {
    const char* title;
    std::vector<std::string> args;
    const char* first_line;
};

class BadCommandLine : public EnvToolTest, public ::testing::WithParamInterface<CommandLine> {};

// The listing is written first, so each refusal comes from the arguments and not from a missing
// input. The search for "\nUsage:" requires the usage text to start on a line of its own after the
// message.
TEST_P(BadCommandLine, IsRefusedWithTheUsage) {
    sim.write_file(kVars, std::string_view("a=1\n"));
    const ToolRun run = tool(GetParam().args);
    EXPECT_EQ(run.status, kEnvToolExitUsage);
    EXPECT_EQ(run.output.out, "");
    EXPECT_EQ(run.output.err.substr(0, run.output.err.find('\n') + 1), GetParam().first_line);
    EXPECT_NE(run.output.err.find("\nUsage: upfw-env build"), std::string::npos);
    EXPECT_FALSE(sim.exists(kImage));
}

// BuildOptionForDump: dump does not know -o, which only build takes.
INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    ::testing::Values(
        CommandLine{"NoCommand", {}, "upfw-env: no command given (build or dump)\n"},
        CommandLine{"UnknownCommand", {"make"}, "upfw-env: unknown command 'make' (build or dump)\n"},
        CommandLine{"NoOutput", {"build", "--size", "128k", "--erase-size", "64k", kVars},
                    "upfw-env: no output given (-o IMAGE)\n"},
        CommandLine{"NoSize", {"build", "--erase-size", "64k", "-o", kImage, kVars},
                    "upfw-env: no partition size given (--size SIZE)\n"},
        CommandLine{"NoEraseSize", {"build", "--size", "128k", "-o", kImage, kVars},
                    "upfw-env: no erase-block size given (--erase-size SIZE)\n"},
        CommandLine{"BadSize", {"build", "--size", "12q", "--erase-size", "64k", "-o", kImage, kVars},
                    "upfw-env: --size: '12q' is not a size (e.g. 131072, 0x20000, 128k)\n"},
        CommandLine{"TwoInputs", {"build", "--size", "128k", "--erase-size", "64k", "-o", kImage, kVars, kVars},
                    "upfw-env: one VARIABLES file expected\n"},
        CommandLine{"BuildOptionForDump", {"dump", "-o", kImage, kDump}, "upfw-env: unknown option '-o'\n"},
        CommandLine{"DumpWithoutImage", {"dump"}, "upfw-env: one IMAGE file expected\n"}),
    ByTitle());

// rfind(..., 0) == 0 checks that standard output begins with the usage line.
TEST_F(EnvToolTest, HelpGoesToStandardOutput) {
    const ToolRun run = tool({"--help"});
    EXPECT_EQ(run.status, kEnvToolExitOk);
    EXPECT_EQ(run.output.out.rfind("Usage: upfw-env build --size SIZE --erase-size SIZE -o IMAGE VARIABLES\n", 0), 0u);
    EXPECT_EQ(run.output.err, "");
}

// When the output names the input, the tool refuses and the input keeps its text.
TEST_F(EnvToolTest, AnOutputThatIsTheInputOrCannotBeWrittenLeavesNoImage) {
    sim.write_file(kVars, std::string_view("a=1\n"));
    ToolRun run = tool({"build", "--size", "128k", "--erase-size", "64k", "-o", kVars, kVars});
    EXPECT_EQ(run.status, kEnvToolExitFailed);
    EXPECT_EQ(run.output.err, "upfw-env: /vars.txt: is also the input file\n");
    EXPECT_EQ(text_of(sim.read_file(kVars).value()), "a=1\n");

    // The first write to kImage fails with ENOSPC. The message carries the system's text for that
    // errno, and no partial image remains.
    sim.fail_nth(sim::Op::Write, 1, ENOSPC, kImage);
    run = tool({"build", "--size", "128k", "--erase-size", "64k", "-o", kImage, kVars});
    EXPECT_EQ(run.status, kEnvToolExitFailed);
    EXPECT_EQ(run.output.err, "upfw-env: /env.bin: No space left on device\n");
    EXPECT_FALSE(sim.exists(kImage));
}

// build takes only a regular file, while dump also accepts a character device. A missing file is
// reported with the system's errno text.
TEST_F(EnvToolTest, AnInputThatIsNoFileIsRefused) {
    sim.make_dir("/dir");
    ToolRun run = tool({"build", "--size", "128k", "--erase-size", "64k", "-o", kImage, "/dir"});
    EXPECT_EQ(run.status, kEnvToolExitFailed);
    EXPECT_EQ(run.output.err, "upfw-env: /dir: not a regular file\n");
    run = tool({"dump", "/dir"});
    EXPECT_EQ(run.status, kEnvToolExitFailed);
    EXPECT_EQ(run.output.err, "upfw-env: /dir: not a regular file or a character device\n");
    run = tool({"dump", "/missing"});
    EXPECT_EQ(run.status, kEnvToolExitFailed);
    EXPECT_EQ(run.output.err, "upfw-env: /missing: No such file or directory\n");
}

// A dump of two copies: A (a=0) in copy 0, B (b=1) in copy 1.
struct DumpCase {
    // The flag byte of each copy, whether that copy gets one bit flipped, and the expected
    // outputs. An empty err means the dump succeeds.
    const char* title;
    std::uint8_t flag0;
    std::uint8_t flag1;
    bool damaged0;
    bool damaged1;
    const char* out;
    const char* err;
};

class DumpedCopies : public EnvToolTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpedCopies, PrintTheCopyTheDeviceLoads) {
    const DumpCase& c = GetParam();
    std::vector<std::uint8_t> copy0 = make_env_image({{"a", "0"}}, c.flag0);
    std::vector<std::uint8_t> copy1 = make_env_image({{"b", "1"}}, c.flag1);
    // Offset 100 lies past the 4-byte CRC, so the flipped bit breaks that copy's CRC.
    if (c.damaged0) copy0[100] ^= 1;
    if (c.damaged1) copy1[100] ^= 1;
    std::vector<std::uint8_t> partition = concat(copy0, copy1);
    partition.resize(0x40000, 0xFF);  // a dump of a larger partition: only the copies count
    const ToolRun run = dump(partition);
    EXPECT_EQ(run.output.out, c.out);
    EXPECT_EQ(run.output.err, c.err);
    // The status is failure exactly when an error message is expected.
    EXPECT_EQ(run.status, *c.err ? kEnvToolExitFailed : kEnvToolExitOk);

    // The device's own load agrees.
    sim.program(kEnvMtd, 0, std::span(partition).first(2 * kEnvCopySize));
    capture([] { EXPECT_EQ(env_init(), 0); });
    // With both copies damaged, no variable is checked, and env_init still returns 0. Otherwise
    // the first character of out is the name of the variable that survived.
    if (*c.err == '\0') {
        const std::string name(1, c.out[0]);
        EXPECT_STREQ(hs_getenv(name.c_str()), name == "a" ? "0" : "1");
    }
}

// The newer flag wins. After 255 comes 0, so a flag of 0 beats 255. Equal flags pick copy 0. A
// damaged copy loses whatever its flag.
INSTANTIATE_TEST_SUITE_P(
    Flags, DumpedCopies,
    ::testing::Values(DumpCase{"Copy0Newer", 2, 1, false, false, "a=0\n", ""},
                      DumpCase{"Copy1Newer", 1, 2, false, false, "b=1\n", ""},
                      DumpCase{"EqualFlags", 7, 7, false, false, "a=0\n", ""},
                      DumpCase{"Copy1WrappedToZero", 255, 0, false, false, "b=1\n", ""},
                      DumpCase{"Copy0WrappedToZero", 0, 255, false, false, "a=0\n", ""},
                      DumpCase{"NewerCopyDamaged", 1, 2, false, true, "a=0\n", ""},
                      DumpCase{"OlderCopyDamaged", 1, 2, true, false, "b=1\n", ""},
                      DumpCase{"BothDamaged", 1, 2, true, true, "",
                               "upfw-env: /dump.bin: neither copy is intact (both CRCs differ): the device would "
                               "start with its built-in environment\n"}),
    ByTitle());

TEST_F(EnvToolTest, ADumpTooShortOrWithoutEndIsRefused) {
    // 131071 bytes is one byte short of two copies.
    ToolRun run = dump(std::vector<std::uint8_t>(2 * kEnvCopySize - 1, 0));
    EXPECT_EQ(run.status, kEnvToolExitFailed);
    EXPECT_EQ(run.output.err,
              "upfw-env: /dump.bin: 131071 bytes: an environment partition holds two 65536-byte copies (131072 bytes "
              "at least)\n");

    // An intact CRC over a list that runs into the flag byte.
    std::vector<std::uint8_t> copy(kEnvCopySize, 'x');
    // With 'x' everywhere, the list has no NUL. The flag 1 is newer than copy 1's flag 0, so copy
    // 0 is the one in use.
    copy[kEnvCopySize - 1] = 1;
    // The CRC covers everything from offset 4, flag included. The loop stores it low byte first in
    // bytes 0 to 3.
    const std::uint32_t crc = reference_crc32(std::span(copy).subspan(4));
    for (int i = 0; i < 4; ++i) copy[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    run = dump(concat(copy, make_env_image({{"b", "1"}}, 0)));
    EXPECT_EQ(run.status, kEnvToolExitFailed);
    EXPECT_EQ(run.output.out, "");
    // Standard error holds a "## Error" line and then the tool's own message naming the copy.
    // Nothing goes to standard output.
    EXPECT_EQ(run.output.err,
              "## Error: environment not terminated\n"
              "upfw-env: /dump.bin: copy 0, the one in use, has no end to its variable list\n");
}

// A value holding a line end dumps as two lines. The second line, "b", has no '=', so the tool
// warns, reporting that line as build would, and still exits ok.
TEST_F(EnvToolTest, ADumpWhoseEntriesNoListingCarriesSaysSo) {
    // Set on a device by the generic setter: a line end inside a value.
    const ToolRun run = dump(concat(make_env_image({{"a", "1\nb"}, {"c", "2"}}, 1), make_env_image({}, 0)));
    EXPECT_EQ(run.status, kEnvToolExitOk);
    EXPECT_EQ(run.output.out, "a=1\nb\nc=2\n");
    EXPECT_EQ(run.output.err,
              "upfw-env: /dump.bin: warning: these lines do not build the same variables again:\n"
              "upfw-env: /dump.bin: line 2: no '=' (NAME=VALUE expected)\n");
}

}  // namespace
}  // namespace upfw::test
