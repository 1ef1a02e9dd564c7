// upfw-pack, the host program that builds a package from image files named
// on its command line: the same package as the library builder, inputs left
// alone, usage and file errors.
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pack/upfw_pack.h"
#include "package/package_builder.h"
#include "package/package_header.h"
#include "package/package_fixture.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Every successful run writes here, so the failure tests can check that no package was left at
// this path.
constexpr const char* kOutput = "/out/update_IMG";
constexpr std::time_t kBuiltAt = 1705486272;  // 2024-01-17 10:11:12 UTC
// Source file names by slot, in slot order. They are used for both /src and /build, so the two
// copies of an image differ only in their directory.
constexpr std::array<const char*, 6> kFiles = {"uboot_512M", "uImage", "ubifs", "update", "boot.jpg", "uboot_1024M"};

// The result of one run of upfw_pack_main.
struct PackRun {
    // Starts at -1, so a run whose call never set it cannot pass as any exit code the tests
    // compare against.
    int status = -1;
    // Standard output and standard error captured during the run.
    Output output;
};

class PackTest : public PackageTest {
protected:
    PackTest() {
        sim.make_dir("/src");
        sim.make_dir("/build");
        sim.make_dir("/out");
        // The clock reads kBuiltAt, so a run without SOURCE_DATE_EPOCH and one with "1705486272"
        // stamp the same build time.
        sim.set_time(kBuiltAt);
        // Sizes around the 2048-byte alignment.
        const std::size_t sizes[6] = {1, 2048, 3000, 4095, 6144, 2049};
        for (std::size_t slot = 0; slot < 6; ++slot) {
            // Each slot gets its own size and seed (0x01, 0x11, ... 0x51), so an image copied into
            // the wrong slot changes the package bytes.
            images_[slot] = pattern(sizes[slot], static_cast<std::uint8_t>(0x10 * slot + 1));
            sim.write_file(src(slot), images_[slot]);
        }
    }

    // For example, slot 2 gives "/src/ubifs".
    static std::string src(std::size_t slot) { return std::string("/src/") + kFiles[slot]; }

    // Runs the program in-process. The strings in `args` back every argv pointer and outlive the
    // call, and argv ends with a null pointer as main expects. `epoch` is handed over as the
    // SOURCE_DATE_EPOCH value, and nullptr means it is unset.
    PackRun pack(std::vector<std::string> args, const char* epoch = nullptr) {
        args.insert(args.begin(), "upfw-pack");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        PackRun run;
        run.output = capture([&] { run.status = upfw_pack_main(static_cast<int>(args.size()), argv.data(), epoch); });
        return run;
    }

    // "-o OUT" and every image, in the order given by `slots`.
    std::vector<std::string> all_images(std::initializer_list<std::size_t> slots = {0, 1, 2, 3, 4, 5}) {
        std::vector<std::string> args = {"-o", kOutput};
        // Each argument is SLOT=FILE, for example "ker=/src/uImage" for slot 1.
        for (const std::size_t slot : slots) args.push_back(std::string(img_name[slot]) + "=" + src(slot));
        return args;
    }

    // What build_package makes of copies of the same inputs.
    std::vector<std::uint8_t> library_package() {
        // The seventh entry, the tool slot, stays an empty view, so the builder treats that slot
        // as having no input.
        std::array<std::string, 7> paths;
        std::array<std::string_view, 7> inputs;
        for (std::size_t slot = 0; slot < 6; ++slot) {
            paths[slot] = std::string("/build/") + kFiles[slot];
            // The builder pads its inputs in place, so it gets copies under /build and the /src
            // originals stay as written.
            sim.write_file(paths[slot], images_[slot]);
            inputs[slot] = paths[slot];
        }
        // Capture keeps the builder's progress line out of the test log. Standard error must stay
        // empty.
        Output o = capture([&] { EXPECT_EQ(build_package(inputs, "/out/library_IMG"), 0); });
        EXPECT_EQ(o.err, "");
        return file("/out/library_IMG");
    }

    void expect_inputs_unchanged() {
        for (std::size_t slot = 0; slot < 6; ++slot) EXPECT_EQ(file(src(slot)), images_[slot]) << slot;
    }

    // Decodes only the first kHeaderSize bytes. A shorter package records a failure and yields a
    // zeroed header instead of reading past the end.
    PackageHeader header_of(const std::vector<std::uint8_t>& package) {
        PackageHeader header{};
        EXPECT_GE(package.size(), kHeaderSize);
        if (package.size() >= kHeaderSize) {
            decode_package_header(std::span<const std::uint8_t, kHeaderSize>(package.data(), kHeaderSize), header);
        }
        return header;
    }

    // The original image bytes by slot, before any padding. Later checks compare against these.
    std::array<std::vector<std::uint8_t>, 6> images_;
};

TEST_F(PackTest, SamePackageAsTheLibraryBuilder) {
    // Built first, so /build holds padded copies that the last part of this test reuses as inputs.
    const std::vector<std::uint8_t> expected = library_package();
    ASSERT_GT(expected.size(), kHeaderSize);

    // Any argument order; the build time from the clock or SOURCE_DATE_EPOCH.
    for (const char* epoch : {static_cast<const char*>(nullptr), "1705486272"}) {
        // Removed so each pass must create the output anew, rather than leave the last pass's file
        // behind.
        sim.remove(kOutput);
        // A shuffled argument order must still give byte-identical output, since slots are placed
        // by name and not by position.
        const PackRun run = pack(all_images({5, 2, 0, 4, 1, 3}), epoch);
        EXPECT_EQ(run.status, kPackExitOk);
        EXPECT_EQ(run.output.out, "");
        EXPECT_EQ(run.output.err, "");
        EXPECT_EQ(file(kOutput), expected) << (epoch ? epoch : "clock");
        expect_inputs_unchanged();
    }

    // Inputs that the library builder has already padded give the same bytes.
    std::vector<std::string> args = {"-o", kOutput};
    // These files already end in 0xFF padding to a 2048 multiple. Padding them again adds nothing,
    // so the package must match byte for byte.
    for (std::size_t slot = 0; slot < 6; ++slot) args.push_back(std::string(img_name[slot]) + "=/build/" + kFiles[slot]);
    EXPECT_EQ(pack(args).status, kPackExitOk);
    EXPECT_EQ(file(kOutput), expected);
    // The program's output must also pass the library's own check with no messages.
    Output v = capture([&] { EXPECT_EQ(UPFW_verify(kOutput, nullptr), 0); });
    EXPECT_EQ(v.err, "");
}

TEST_F(PackTest, SettingsFromTheCommandLine) {
    // Ten bytes, which the tool slot pads out to a full 2048-byte image.
    sim.write_file("/src/tool.bin", pattern(10, 0x77));
    std::vector<std::string> args = all_images({1, 2});
    // Both option forms are used, "--version X" and "--version=X". The flag is given in hex, and
    // --date sets the date of every entry.
    args.insert(args.end(), {"tool=/src/tool.bin", "--version", "ker=73.9.0.19", "--version=fs=1.2.3.255",
                             "--flag", "ker=0x10", "--load-addr=tool=0x82000000", "--date", "2025-12-31"});
    // An epoch of "0" stamps the build time "1970-01-01 00:00:00", as checked below.
    const PackRun run = pack(args, "0");
    ASSERT_EQ(run.status, kPackExitOk) << run.output.err;
    // No boot-loader slot: built, with a warning the device would refuse it.
    EXPECT_EQ(run.output.out, "");
    // Missing the boot-loader slot is not a failure. The exit code is still ok and the message
    // goes only to standard error.
    EXPECT_EQ(run.output.err,
              "upfw-pack: warning: no boot-loader slot (bld, bld2): update -u and -a will refuse the package "
              "(\"platform dismatch !\")\n"
              "upfw-pack: add the installed boot loader, bld=FILE --version bld=A.B.C.D with its installed "
              "version: it is checked, and written only when newer\n");
    const std::vector<std::uint8_t> pkg = file(kOutput);
    const PackageHeader h = header_of(pkg);

    struct Expected {
        std::size_t slot;
        std::uint32_t offset, size, version, flag, load_addr;
    };
    for (const Expected& e : {Expected{1, 2048, 2048, 0x49090013, 0x10, 0},
                              Expected{2, 4096, 4096, 0x010203FF, 1, 0},
                              Expected{6, 8192, 2048, 0x00000100, 1, 0x82000000}}) {
        // Entry 6 is the tool slot, the seventh entry after the six of the fixed image list.
        const PackageEntry& entry = h.entries[e.slot];
        SCOPED_TRACE(e.slot);
        EXPECT_EQ(entry.offset, e.offset);
        EXPECT_EQ(entry.size, e.size);
        EXPECT_EQ(entry.version, e.version);
        EXPECT_EQ(entry.flag, e.flag);
        EXPECT_EQ(entry.load_addr, e.load_addr);
        // The --date value 2025-12-31 is stored as a 16-bit year followed by month and day bytes:
        // 0x07E9, 0x0C, 0x1F.
        EXPECT_EQ(entry.date, 0x07E90C1Fu);
        EXPECT_STREQ(entry.name, img_name[e.slot]);
        // The CRC covers the padded image as stored in the package, not just the input's bytes.
        EXPECT_EQ(entry.crc, reference_crc32(std::span(pkg).subspan(entry.offset, entry.size)));
    }
    // Slots given no image keep their whole 80-byte entry zero.
    for (const std::size_t empty : {0u, 3u, 4u, 5u}) {
        // Entries are 80 bytes each, so slot k's entry starts at 80*k in the package.
        const std::uint8_t* raw = pkg.data() + 80 * empty;
        EXPECT_TRUE(std::all_of(raw, raw + 80, [](std::uint8_t b) { return b == 0; })) << empty;
    }
    // The tool image: its bytes, then 0xFF up to 2048.
    std::vector<std::uint8_t> tool = pattern(10, 0x77);
    tool.resize(2048, 0xFF);
    EXPECT_TRUE(std::equal(tool.begin(), tool.end(), pkg.begin() + 8192));
    // Nothing follows the last image. The file ends at the tool image's padded end.
    EXPECT_EQ(pkg.size(), 8192u + 2048u);
    EXPECT_STREQ(h.build_time, "1970-01-01 00:00:00");
    EXPECT_STREQ(h.build_version, "9.0.19-r2");
}

TEST_F(PackTest, Help) {
    for (const char* option : {"-h", "--help"}) {
        const PackRun run = pack({option});
        EXPECT_EQ(run.status, kPackExitOk);
        // rfind with position 0 matches only at the start, so this checks that the help text
        // begins with the usage line.
        EXPECT_EQ(run.output.out.rfind("Usage: upfw-pack -o OUTPUT [OPTION]... SLOT=FILE...\n", 0), 0u);
        EXPECT_EQ(run.output.err, "");
    }
}

TEST_F(PackTest, UsageErrors) {
    // A valid image argument, so each case fails on its own error and not on a missing image.
    const std::string bld = "bld=" + src(0);
    struct Case {
        std::vector<std::string> args;
        const char* epoch;
        std::string message;
    };
    // Each case passes no SOURCE_DATE_EPOCH. The errors cover a missing or repeated output,
    // malformed SLOT=FILE and SLOT=VALUE arguments, out-of-range versions and numbers, and bad or
    // repeated dates.
    const std::vector<Case> cases = {
        {{}, nullptr, "no output given (-o OUTPUT)"},
        {{bld}, nullptr, "no output given (-o OUTPUT)"},
        {{"-o", kOutput}, nullptr, "no image given (SLOT=FILE)"},
        {{"-o"}, nullptr, "option '-o' needs a value"},
        {{"-o", kOutput, "--output=/out/b", bld}, nullptr, "more than one output given"},
        {{"--output=", bld}, nullptr, "empty output file name"},
        {{"-o", kOutput, "-x", bld}, nullptr, "unknown option '-x'"},
        {{"-o", kOutput, "--verbose", bld}, nullptr, "unknown option '--verbose'"},
        {{"-o", kOutput, "uboot_512M"}, nullptr, "'uboot_512M' is not SLOT=FILE"},
        {{"-o", kOutput, "kernel=/src/uImage"}, nullptr, "unknown slot 'kernel' (bld, ker, fs, cmd, jpg, bld2, tool)"},
        {{"-o", kOutput, "bld="}, nullptr, "no file given for slot bld"},
        {{"-o", kOutput, bld, "bld=/src/uImage"}, nullptr, "more than one image given for slot bld"},
        {{"-o", kOutput, bld, "--version", "bld=1.2.3"}, nullptr,
         "--version: '1.2.3' is not a version A.B.C.D (each 0-255)"},
        {{"-o", kOutput, bld, "--version", "bld=1.2.3.256"}, nullptr,
         "--version: '1.2.3.256' is not a version A.B.C.D (each 0-255)"},
        {{"-o", kOutput, bld, "--version", "bld=1.2.3.4.5"}, nullptr,
         "--version: '1.2.3.4.5' is not a version A.B.C.D (each 0-255)"},
        {{"-o", kOutput, bld, "--version", "bld"}, nullptr, "--version: 'bld' is not SLOT=VALUE"},
        {{"-o", kOutput, bld, "--version", "bld=1.2.3.4", "--version", "bld=1.2.3.5"}, nullptr,
         "--version: given twice for slot bld"},
        {{"-o", kOutput, bld, "--version", "ker=1.2.3.4"}, nullptr, "a setting for slot ker without its image"},
        {{"-o", kOutput, bld, "--flag", "bld=0x100000000"}, nullptr, "--flag: '0x100000000' is not a 32-bit number"},
        {{"-o", kOutput, bld, "--load-addr", "bld=-1"}, nullptr, "--load-addr: '-1' is not a 32-bit number"},
        {{"-o", kOutput, bld, "--flag"}, nullptr, "option '--flag' needs a value"},
        {{"-o", kOutput, bld, "--date", "2024-13-01"}, nullptr, "--date: '2024-13-01' is not a date YYYY-MM-DD"},
        {{"-o", kOutput, bld, "--date", "2024-1-17"}, nullptr, "--date: '2024-1-17' is not a date YYYY-MM-DD"},
        {{"-o", kOutput, bld, "--date", "2024-01-17", "--date=2024-01-18"}, nullptr, "more than one --date given"},
    };
    for (const Case& c : cases) {
        const PackRun run = pack(c.args, c.epoch);
        std::string trace;
        // Joins the arguments so a failing case can be identified in the log.
        for (const std::string& a : c.args) trace += a + " ";
        EXPECT_EQ(run.status, kPackExitUsage) << trace;
        EXPECT_EQ(run.output.out, "") << trace;
        // Only the start of standard error is compared: the error line, then the start of the
        // usage text that follows it.
        const std::string first = "upfw-pack: " + c.message + "\nUsage: upfw-pack -o OUTPUT";
        EXPECT_EQ(run.output.err.substr(0, first.size()), first) << trace;
        // A usage error is caught before the output is created.
        EXPECT_FALSE(sim.exists(kOutput)) << trace;
    }
}

TEST_F(PackTest, BadSourceDateEpoch) {
    // The cases are empty, not a number, negative, trailing junk, and too large for the type.
    for (const char* epoch : {"", "soon", "-1", "12x", "99999999999999999999"}) {
        const PackRun run = pack(all_images(), epoch);
        EXPECT_EQ(run.status, kPackExitUsage) << epoch;
        // Unlike the other usage errors, this message is the whole of standard error, with no
        // usage text after it.
        EXPECT_EQ(run.output.err, "upfw-pack: SOURCE_DATE_EPOCH: '" + std::string(epoch) + "' is not a number of seconds\n");
        EXPECT_FALSE(sim.exists(kOutput));
    }
}

TEST_F(PackTest, FileErrorsNameTheFile) {
    // An empty regular file and a directory, each given where an image file is expected.
    sim.write_file("/src/empty", "");
    sim.make_dir("/src/dir");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The last two cases name an input as the output. The second spells the path with "//" and
    // "./", and is still found to be the same file.
    const std::vector<Case> cases = {
        {{"-o", kOutput, "bld=/src/missing"}, "upfw-pack: /src/missing: No such file or directory\n"},
        {{"-o", kOutput, "ker=/src/empty"}, "upfw-pack: /src/empty: empty image\n"},
        {{"-o", kOutput, "ker=/src/dir"}, "upfw-pack: /src/dir: not a regular file\n"},
        {{"-o", "/nowhere/update_IMG", "ker=/src/uImage"}, "upfw-pack: /nowhere/update_IMG: No such file or directory\n"},
        {{"-o", "/src/uImage", "bld=/src/uboot_512M", "ker=/src/uImage"}, "upfw-pack: /src/uImage: is also an input file\n"},
        {{"-o", "/src//./ubifs", "fs=/src/ubifs"}, "upfw-pack: /src//./ubifs: is also an input file\n"},
    };
    for (const Case& c : cases) {
        const PackRun run = pack(c.args);
        // File errors exit with kPackExitFailed, unlike the kPackExitUsage of bad arguments.
        EXPECT_EQ(run.status, kPackExitFailed) << c.err;
        EXPECT_EQ(run.output.out, "");
        EXPECT_EQ(run.output.err, c.err);
        EXPECT_FALSE(sim.exists(kOutput)) << c.err;
        // An output in a missing directory must not be created by any case either.
        EXPECT_FALSE(sim.exists("/nowhere/update_IMG"));
        // The program never pads or rewrites its inputs, unlike the library builder.
        expect_inputs_unchanged();
    }
}

TEST_F(PackTest, FailedWriteLeavesNoPackage) {
    struct Case {
        sim::Op op;
        int n;
        int err;
        std::string message;
    };
    // Write and fsync faults hit the output. The pread fault hits the third read under /src/,
    // which the message shows to be /src/ubifs.
    for (const Case& c : {Case{sim::Op::Write, 1, ENOSPC, "/out/update_IMG: No space left on device"},
                          Case{sim::Op::Write, 4, EIO, "/out/update_IMG: Input/output error"},
                          Case{sim::Op::Fsync, 1, EIO, "/out/update_IMG: Input/output error"},
                          Case{sim::Op::Pread, 3, EIO, "/src/ubifs: Input/output error"}}) {
        sim.fail_nth(c.op, c.n, c.err, c.op == sim::Op::Pread ? "/src/" : kOutput);
        const PackRun run = pack(all_images());
        // Cleared before the checks, so reading the files back is not affected by the armed fault.
        sim.clear_faults();
        EXPECT_EQ(run.status, kPackExitFailed) << c.message;
        EXPECT_EQ(run.output.err, "upfw-pack: " + c.message + "\n");
        // After a failed write or read, no partial package remains at the output path.
        EXPECT_FALSE(sim.exists(kOutput)) << c.message;
        expect_inputs_unchanged();
    }
}

}  // namespace
}  // namespace upfw::test
