// Extraction: images out of a package into files under "/dev/shm".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "package/package_extract.h"
#include "package_fixture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// Default mode writes the slot named "cmd" here; positional mode writes slot 3 here too, so both
// modes share one output path.
constexpr const char* kUpdate = "/dev/shm/update";
// Each extraction given a non-null path prints this line on stdout before the package is checked,
// so even a run that fails on the package starts with it.
const std::string kNameLine = "==============name /dev/shm/updateFM.bin=\n";

class ExtractTest : public PackageTest {
protected:
    // Fixing the umask at 022 makes created modes predictable: a file created 0666 ends up 0644.
    // The destructor restores the previous umask so other tests are unaffected.
    ExtractTest() : old_umask_(::umask(022)) {}
    ~ExtractTest() override { ::umask(old_umask_); }

    // Checks the return value inside the capture, so the result and the printed output come from
    // the same call. Flag 0 extracts only the command; flag 1 extracts by slot position.
    Output extract(int flag, int expected) {
        return capture([&] { EXPECT_EQ(UPFW_analysis_img(kPackage, flag), expected); });
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type: a regular file's 0100755 becomes 0755. stat follows links.
    mode_t mode_of(const char* path) {
        struct ::stat st {};
        EXPECT_EQ(sim.stat(path, &st), 0) << path;
        return st.st_mode & 07777;
    }

    mode_t old_umask_;
};

// Only the slot named "cmd" is written. bld and jpg are ignored, so the files positional mode
// would make for them are never created.
TEST_F(ExtractTest, DefaultModeTakesOutTheCommandAndMakesItExecutable) {
    PackageImage p;
    p.add(0, "bld", pattern(2048, 1));
    p.add(3, "cmd", pattern(3000, 2));
    p.add(4, "jpg", pattern(2048, 3));
    put_package(p);
    Output o = extract(0, 0);
    EXPECT_EQ(o.out, kNameLine + "Create file: /dev/shm/update \n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file(kUpdate), pattern(3000, 2));
    // rwxr-xr-x: root runs it later, so no one else may change it.
    EXPECT_EQ(mode_of(kUpdate), 0755u);
    EXPECT_FALSE(sim.exists("/dev/shm/bld.bin"));
    EXPECT_FALSE(sim.exists("/dev/shm/boot.jpg"));
}

// Slots 0 and 6 are the first and last of the seven. The seed follows the slot, so the content
// check shows which package this iteration wrote.
TEST_F(ExtractTest, CommandIsFoundByNameInAnySlot) {
    for (std::size_t slot : {0u, 6u}) {
        PackageImage p;
        p.add(slot, "cmd", pattern(2048, static_cast<std::uint8_t>(slot)));
        put_package(p);
        Output o = extract(0, 0);
        EXPECT_EQ(o.out, kNameLine + "Create file: /dev/shm/update \n") << slot;
        EXPECT_EQ(file(kUpdate), pattern(2048, static_cast<std::uint8_t>(slot))) << slot;
    }
}

// Each "cmd" slot is written in slot order. Slot 5's 2048 bytes replace slot 1's 4096, which also
// shows that the file is cut to the later, shorter image.
TEST_F(ExtractTest, TwoCommandSlotsAreBothWrittenAndTheLastWins) {
    PackageImage p;
    p.add(1, "cmd", pattern(4096, 1));
    p.add(5, "cmd", pattern(2048, 5));
    put_package(p);
    Output o = extract(0, 0);
    EXPECT_EQ(o.out, kNameLine + "Create file: /dev/shm/update \nCreate file: /dev/shm/update \n");
    EXPECT_EQ(file(kUpdate), pattern(2048, 5));
    EXPECT_EQ(mode_of(kUpdate), 0755u);
}

// "cmd2" does not count as the command, and slot 4 is named "cmd" but has a zero offset. The run
// still returns 0 with only the name line and creates nothing.
TEST_F(ExtractTest, WithoutACommandSlotNothingIsExtracted) {
    PackageImage p;
    p.add(3, "cmd2", pattern(2048, 1));
    p.add(2, "fs", pattern(2048, 2));
    // Aggregate order: offset, size, version, load_addr, flag, date, name, crc.
    p.entries[4] = {0, 2048, 0, 0, 0, 0, "cmd", 0};  // named, but no offset
    put_package(p);
    Output o = extract(0, 0);
    EXPECT_EQ(o.out, kNameLine);
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(sim.exists(kUpdate));
}

// A leftover 10000-byte file must end at exactly 2048 bytes, so none of its old tail survives.
TEST_F(ExtractTest, ExistingLongerFileIsCutToTheImage) {
    sim.write_file(kUpdate, pattern(10000, 7));
    PackageImage p;
    p.add(3, "cmd", pattern(2048, 3));
    put_package(p);
    extract(0, 0);
    EXPECT_EQ(file(kUpdate), pattern(2048, 3));
}

// Slots 0 to 3 go to bld.bin, ker.bin, ubifs.bin and update in that order, whatever their names.
// Slots 4 and 6 are not written.
TEST_F(ExtractTest, PositionalModeTakesSlotsZeroToThreeWhateverTheirNames) {
    PackageImage p;
    p.add(0, "a", pattern(2048, 10));
    p.add(2, "b", pattern(4096, 12));  // slot 1 empty: skipped
    p.add(3, "c", pattern(1000, 13));
    p.add(4, "jpg", pattern(2048, 14));
    p.add(6, "cmd", pattern(2048, 16));
    put_package(p);
    Output o = extract(1, 0);
    EXPECT_EQ(o.out, kNameLine +
                         "Create file: /dev/shm/bld.bin \n"
                         "Create file: /dev/shm/ubifs.bin \n"
                         "Create file: /dev/shm/update \n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file("/dev/shm/bld.bin"), pattern(2048, 10));
    EXPECT_FALSE(sim.exists("/dev/shm/ker.bin"));
    EXPECT_EQ(file("/dev/shm/ubifs.bin"), pattern(4096, 12));
    EXPECT_EQ(file(kUpdate), pattern(1000, 13));
    EXPECT_FALSE(sim.exists("/dev/shm/boot.jpg"));
    EXPECT_FALSE(sim.exists("/dev/shm/tool.bin"));
    // Created 0666 less the umask; nothing is made executable here.
    EXPECT_EQ(mode_of(kUpdate), 0644u);
    EXPECT_EQ(mode_of("/dev/shm/bld.bin"), 0644u);
    EXPECT_TRUE(sim.commands().empty());
}

// The last 100 bytes are dropped, so slot 3's 4096-byte image at offset 2048 runs past the
// 6044-byte file. The read reports ENODATA, and the output name is removed, including the older
// complete command.
TEST_F(ExtractTest, CommandEndingEarlyIsAFailedCopyAndLeavesNoExecutable) {
    // An older, complete command is there from a previous run.
    sim.write_file(kUpdate, pattern(4096, 1));
    ASSERT_EQ(::chmod(sim.host_path(kUpdate).c_str(), 0755), 0);
    PackageImage p;
    p.add(3, "cmd", pattern(4096, 3));
    std::vector<std::uint8_t> bytes = p.bytes();
    bytes.erase(bytes.end() - 100, bytes.end());
    sim.write_file(kPackage, bytes);
    // The short read makes the whole extraction return -1.
    Output o = extract(0, -1);
    EXPECT_EQ(o.out, kNameLine + "Create file: /dev/shm/update \n");
    EXPECT_EQ(o.err, "read input imager: No data available\nwrite /dev/shm/update faild\n");
    EXPECT_FALSE(sim.exists(kUpdate));
}

// Slot 1's offset of 1 MiB lies past the 8192-byte package (a 2048-byte header plus three
// 2048-byte images). bld.bin, already written, stays. ker.bin is removed, and slot 2 is never
// attempted, so ubifs.bin is absent.
TEST_F(ExtractTest, FirstFailingSlotEndsTheExtractionAndEarlierFilesStay) {
    PackageImage p;
    p.add(0, "bld", pattern(2048, 1));
    p.add(1, "ker", pattern(2048, 2));
    p.entries[1].offset = 0x00100000;  // beyond the end
    p.add(2, "fs", pattern(2048, 3));
    put_package(p);
    Output o = extract(1, -1);
    EXPECT_EQ(o.out, kNameLine + "Create file: /dev/shm/bld.bin \nCreate file: /dev/shm/ker.bin \n");
    EXPECT_EQ(o.err, "read input imager: No data available\nwrite /dev/shm/ker.bin faild\n");
    EXPECT_EQ(file("/dev/shm/bld.bin"), pattern(2048, 1));
    EXPECT_FALSE(sim.exists("/dev/shm/ker.bin"));
    EXPECT_FALSE(sim.exists("/dev/shm/ubifs.bin"));
}

// The output name is a symlink to a file outside /dev/shm. Opening it fails with ELOOP, the link
// itself stays, and the target keeps its bytes.
TEST_F(ExtractTest, PlantedLinkIsRefusedAndItsTargetLeftAlone) {
    const std::vector<std::uint8_t> precious = pattern(100, 42);
    sim.make_dir("/etc");
    sim.write_file("/etc/shadow", precious);
    std::filesystem::create_symlink(sim.host_path("/etc/shadow"), sim.host_path(kUpdate));
    PackageImage p;
    p.add(3, "cmd", pattern(2048, 3));
    put_package(p);
    Output o = extract(0, -1);
    EXPECT_EQ(o.err, "open output imager: Too many levels of symbolic links\nwrite /dev/shm/update faild\n");
    EXPECT_EQ(file("/etc/shadow"), precious);
    EXPECT_TRUE(std::filesystem::is_symlink(sim.host_path(kUpdate)));
    // Not all three execute bits set on the target: no 0755 reached it through the link.
    EXPECT_NE(mode_of("/etc/shadow") & 0111, 0111u);
}

// A file planted under the command's name by another user, or a second name
// of a file of ours, does not receive the command: its name is removed and
// the command goes into a new file of our own, mode 0755.
struct PlantedCase {
    // Printed by PrintTo as the case's name.
    const char* title;
    bool hard_link;     // a second name of /etc/victim, else a file of its own
    bool other_owner;   // the program runs as another user than the files' owner
    bool cannot_remove; // removing the name fails (a sticky directory)
    const char* err;    // empty: the command is extracted
};
// gtest finds this overload for the parameter type and prints the title instead of raw bytes.
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.title; }

class PlantedFileTest : public ExtractTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFileTest, NeverWritesIntoAFileThatIsNotOursAlone) {
    const PlantedCase& c = GetParam();
    const std::vector<std::uint8_t> precious = pattern(100, 42);
    sim.make_dir("/etc");
    sim.write_file("/etc/victim", precious);
    // The output name becomes a second link to /etc/victim's inode, which then has a link count of
    // 2.
    if (c.hard_link) {
        std::filesystem::create_hard_link(sim.host_path("/etc/victim"), sim.host_path(kUpdate));
    } else {
        sim.write_file(kUpdate, precious);
    }
    // The planter keeps the file open to change the command before it runs.
    const int planter = ::open(sim.host_path(kUpdate).c_str(), O_RDONLY);
    ASSERT_GE(planter, 0);
    // Only the simulated effective uid changes. Host files keep the host's uid, so the planted
    // file belongs to someone other than the code under test.
    if (c.other_owner) sim.set_euid(::geteuid() + 1000);
    // The first unlink of the output fails with EPERM, as a sticky directory refuses to remove
    // another user's file.
    if (c.cannot_remove) sim.fail_nth(sim::Op::Unlink, 1, EPERM, kUpdate);
    PackageImage p;
    p.add(3, "cmd", pattern(2048, 3));
    put_package(p);

    // An empty err means the extraction is expected to succeed and return 0; any text means -1.
    const Output o = extract(0, *c.err == '\0' ? 0 : -1);
    EXPECT_EQ(o.err, c.err);
    std::vector<std::uint8_t> held(200);
    // Reading through the planter's descriptor sees the inode it opened, not whatever the name
    // points to now, so a command written into that inode would show here. The resize keeps only
    // the bytes read (100 expected).
    held.resize(static_cast<std::size_t>(::pread(planter, held.data(), held.size(), 0)));
    ::close(planter);
    EXPECT_EQ(held, precious) << "the planted file received the command";
    EXPECT_EQ(file("/etc/victim"), precious);
    // On success the name holds a fresh file: one link, owned by the host's euid, mode 0755.
    if (*c.err == '\0') {
        EXPECT_EQ(file(kUpdate), pattern(2048, 3));
        EXPECT_EQ(mode_of(kUpdate), 0755u);
        struct ::stat st {};
        ASSERT_EQ(::lstat(sim.host_path(kUpdate).c_str(), &st), 0);
        // lstat examines the name itself. A count of 1 shows it is no longer a second name of
        // /etc/victim.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    } else {
        // When refused, the planted file stays under the name, untouched.
        EXPECT_EQ(file(kUpdate), precious);
    }
}

// A second name of our own file and another user's file are both replaced. Another user's file
// whose name cannot be removed is refused with EPERM, and the run returns -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFileTest,
    ::testing::Values(
        PlantedCase{.title = "HardLinkToOurFile", .hard_link = true, .other_owner = false, .cannot_remove = false, .err = ""},
        PlantedCase{.title = "AnotherUsersFile", .hard_link = false, .other_owner = true, .cannot_remove = false, .err = ""},
        PlantedCase{.title = "AnotherUsersFileThatCannotBeRemoved",
                    .hard_link = false,
                    .other_owner = true,
                    .cannot_remove = true,
                    .err = "Refusing /dev/shm/update: another user's file or one with other links "
                           "(Operation not permitted)\n"
                           "open output imager: Operation not permitted\n"
                           "write /dev/shm/update faild\n"}),
    ByTitle{});

// A FIFO fails the output open with EINVAL and a directory with EISDIR. The directory survives the
// attempt.
TEST_F(ExtractTest, AnythingButARegularFileIsRefused) {
    PackageImage p;
    p.add(3, "cmd", pattern(2048, 3));
    put_package(p);

    ASSERT_EQ(::mkfifo(sim.host_path(kUpdate).c_str(), 0666), 0);
    Output fifo = extract(0, -1);
    EXPECT_EQ(fifo.err, "open output imager: Invalid argument\nwrite /dev/shm/update faild\n");
    // The FIFO is removed so the second attempt meets a directory instead.
    sim.remove(kUpdate);

    sim.make_dir(kUpdate);
    Output dir = extract(0, -1);
    EXPECT_EQ(dir.err, "open output imager: Is a directory\nwrite /dev/shm/update faild\n");
    EXPECT_TRUE(std::filesystem::is_directory(sim.host_path(kUpdate)));
}

struct ExtractFault {
    const char* title;
    CallFault fault;  // the path is a substring: "/dev/shm/update" also counts the package
    const char* err;
    // Whether the output name exists after the failed run.
    bool output_left;
};
void PrintTo(const ExtractFault& c, std::ostream* os) { *os << c.title; }

class ExtractFaultTest : public ExtractTest, public ::testing::WithParamInterface<ExtractFault> {};

TEST_P(ExtractFaultTest, ReportsTheStepThenTheFailedOutput) {
    const ExtractFault& c = GetParam();
    PackageImage p;
    p.add(3, "cmd", pattern(3000, 3));
    put_package(p);
    // The fault is armed on the device itself. The recorder only forwards, so the fault still
    // fires through it.
    c.fault.arm(sim);
    CallRecorder calls(sim);
    Output o = extract(0, -1);
    EXPECT_EQ(o.err, std::string(c.err) + "write /dev/shm/update faild\n");
    EXPECT_EQ(sim.exists(kUpdate), c.output_left);
    // Every descriptor opened during the run is closed again, even on these failure paths.
    EXPECT_EQ(calls.open_descriptors(), 0);
}

// Because paths match as substrings, the package /dev/shm/updateFM.bin also counts as
// /dev/shm/update. Open nth 2 therefore passes over the package's open and hits the output's. In
// every case the output is removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractFaultTest,
    ::testing::Values(
        ExtractFault{.title = "OutputOpen", .fault = {.op = sim::Op::Open, .nth = 2, .path = kUpdate},
                     .err = "open output imager: Input/output error\n", .output_left = false},
        ExtractFault{.title = "PackageRead", .fault = {.op = sim::Op::Pread, .nth = 1, .path = kPackage},
                     .err = "read input imager: Input/output error\n", .output_left = false},
        ExtractFault{.title = "OutputWrite", .fault = {.op = sim::Op::Write, .nth = 2, .path = kUpdate},
                     .err = "write output imager: Input/output error\n", .output_left = false}),
    ByTitle{});

// A null path prints the request for a file and no name line. A missing package is reported
// through its open. 2047 bytes, one short of the header, is a bad size. Each returns -1 before any
// output exists.
TEST_F(ExtractTest, UnreadablePackageIsRefusedBeforeAnythingIsCreated) {
    Output o = capture([&] {
        EXPECT_EQ(UPFW_analysis_img(nullptr, 0), -1);
        EXPECT_EQ(UPFW_analysis_img(kPackage, 0), -1);
        sim.write_file(kPackage, std::vector<std::uint8_t>(2047, 0));
        EXPECT_EQ(UPFW_analysis_img(kPackage, 0), -1);
    });
    // Two name lines for the two calls that had a path.
    EXPECT_EQ(o.out, kNameLine + kNameLine);
    EXPECT_EQ(o.err,
              "Please input datafile\n"
              "open output imager: No such file or directory\n"
              "Bad size: \"/dev/shm/updateFM.bin\" is no valid image\n");
}

}  // namespace
}  // namespace upfw::test
