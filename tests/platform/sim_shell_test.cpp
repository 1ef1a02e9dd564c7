/*
 * Checks the simulated shell behind sys::run and sys::popen_read: the commands it understands,
 * their exit statuses and messages, and the sim hooks that force statuses, make starts fail and
 * log each command text. run executes a command and returns its status; popen_read returns a pipe
 * read with gets, in the manner of fgets, whose close yields the status. Output is checked through
 * capture, which collects what reaches stdout and stderr while its lambda runs.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/capture.h"
#include "support/sim_fixture.h"

namespace upfw::test {
namespace {

using sim::Op;

// Erase block size of the standard layout.
constexpr std::uint32_t kBlock = 0x10000;

class ShellTest : public SimTest {
protected:
    // Everything a pipe yields, read with the given line buffer size.
    static std::string drain(sys::Pipe& pipe, int size = 1024) {
        std::string text;
        // The buffer matches the line size so gets can stop at size - 1 characters and terminate;
        // longer lines arrive in pieces that the loop joins.
        std::vector<char> buf(static_cast<std::size_t>(size));
        while (pipe.gets(buf.data(), size)) text += buf.data();
        return text;
    }
};

TEST_F(ShellTest, PartitionLookupPipeline) {
    struct Row {
        const char* name;
        const char* output;
        int status;
    };
    // grep matches substrings of whole /proc/mtd lines: "ker" yields both kernel lines, and no
    // match gives status 1 with empty output.
    const Row rows[] = {
        {"fs1", "mtd5: 00200000 00010000 \"fs1\"\n", 0},
        {"ker", "mtd3: 00100000 00010000 \"ker1\"\nmtd4: 00100000 00010000 \"ker2\"\n", 0},
        {"nothing", "", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        char command[64];
        std::snprintf(command, sizeof command, "cat %s | grep %s \n", "/proc/mtd", r.name);
        auto pipe = sys::popen_read(command);
        ASSERT_NE(nullptr, pipe);
        EXPECT_EQ(r.output, drain(*pipe));
        // close reports the pipeline's status once; a second close returns -1.
        EXPECT_EQ(r.status, pipe->close());
        EXPECT_EQ(-1, pipe->close());
    }
}

TEST_F(ShellTest, PipeReadsWithFgetsSemantics) {
    sim.set_model_line("QVR4410-xyz");
    auto pipe = sys::popen_read("qvchip_update");
    ASSERT_NE(nullptr, pipe);
    char buf[8];
    // With an 8-byte buffer gets returns at most seven characters: first seven of the model line,
    // then the remainder with its newline, then false at the end.
    ASSERT_TRUE(pipe->gets(buf, 8));
    EXPECT_STREQ("QVR4410", buf);
    ASSERT_TRUE(pipe->gets(buf, 8));
    EXPECT_STREQ("-xyz\n", buf);
    EXPECT_FALSE(pipe->gets(buf, 8));
    EXPECT_EQ(0, pipe->close());

    // With no model line set the command produces no output, yet popen_read still succeeds.
    sim.set_model_line(std::nullopt);
    pipe = sys::popen_read("qvchip_update");
    ASSERT_NE(nullptr, pipe);
    EXPECT_FALSE(pipe->gets(buf, 8));
}

TEST_F(ShellTest, PartitionListGoesToTheInheritedStdout) {
    // Unflushed output of the caller appears after the child's: the platform
    // layer's run() flushes, the backend alone does not.
    Output o = capture([&] {
        std::printf("before ");
        EXPECT_EQ(0, sim.run("cat /proc/mtd "));
    });
    EXPECT_EQ(sim.proc_mtd() + "before ", o.out);
    o = capture([&] {
        std::printf("before ");
        EXPECT_EQ(0, sys::run("cat /proc/mtd "));
    });
    EXPECT_EQ("before " + sim.proc_mtd(), o.out);
}

TEST_F(ShellTest, DropCachesNeedsTheControlFile) {
    // The redirect writes "3\n" into the control file; once it is read-only or removed, the shell
    // exits 2 with a "cannot create" message giving the reason.
    EXPECT_EQ(0, sys::run("echo 3 > /proc/sys/vm/drop_caches"));
    EXPECT_EQ((std::vector<std::uint8_t>{'3', '\n'}), sim.read_file("/proc/sys/vm/drop_caches"));
    // host_path maps the simulated path to its real file, so chmod there changes the permission
    // the shell sees.
    ASSERT_EQ(0, ::chmod(sim.host_path("/proc/sys/vm/drop_caches").c_str(), 0444));
    Output denied = capture([&] { EXPECT_EQ(2, sys::run("echo 3 > /proc/sys/vm/drop_caches")); });
    EXPECT_EQ("sh: 1: cannot create /proc/sys/vm/drop_caches: Permission denied\n", denied.err);
    sim.remove("/proc/sys/vm/drop_caches");
    Output o = capture([&] { EXPECT_EQ(2, sys::run("echo 3 > /proc/sys/vm/drop_caches")); });
    EXPECT_EQ("sh: 1: cannot create /proc/sys/vm/drop_caches: No such file or directory\n", o.err);
    EXPECT_FALSE(sim.exists("/proc/sys/vm/drop_caches"));
    // sync does not depend on the control file and still exits 0 after it is gone.
    EXPECT_EQ(0, sys::run("sync"));
}

TEST_F(ShellTest, ForcedStatusReplacesTheCommand) {
    // A forced status matches by command prefix and the command is not run: the redirect leaves
    // the file empty and flash_erase leaves the zeros in place.
    sim.set_command_status("echo 3", 1);
    EXPECT_EQ(1, sys::run("echo 3 > /proc/sys/vm/drop_caches"));
    EXPECT_EQ(0u, sim.read_file("/proc/sys/vm/drop_caches")->size());
    sim.set_command_status("/usr/sbin/flash_erase", 1);
    sim.program(7, 0, std::vector<std::uint8_t>(kBlock, 0));
    EXPECT_EQ(1, sys::run("/usr/sbin/flash_erase /dev/mtd7 0 0"));
    EXPECT_EQ(0x00, sim.flash(7)[0]);
}

TEST_F(ShellTest, FlashEraseSkipsBadBlocks) {
    // flash_erase over mtd8 skips bad block 1 silently: three counted erases for four blocks,
    // blocks 0, 2 and 3 become 0xFF, block 1 keeps its zeros and its mark.
    sim.program(8, 0, std::vector<std::uint8_t>(4 * kBlock, 0x00));
    sim.mark_bad(8, 1);
    const int start = sim.flash_ops();
    Output o = capture([&] { EXPECT_EQ(0, sys::run("/usr/sbin/flash_erase /dev/mtd8 0 0")); });
    EXPECT_EQ("", o.out);
    EXPECT_EQ("", o.err);
    EXPECT_EQ(start + 3, sim.flash_ops());
    EXPECT_EQ(0xFF, sim.flash(8)[0]);
    EXPECT_EQ(0x00, sim.flash(8)[kBlock]);
    EXPECT_EQ(0xFF, sim.flash(8)[2 * kBlock]);
    EXPECT_EQ(0xFF, sim.flash(8)[4 * kBlock - 1]);
    EXPECT_TRUE(sim.is_bad(8, 1));

    // A missing device or a directory path exits 1 with a message on stderr.
    o = capture([&] {
        EXPECT_EQ(1, sys::run("/usr/sbin/flash_erase /dev/mtd42 0 0"));
        EXPECT_EQ(1, sys::run("/usr/sbin/flash_erase /dev/ 0 0"));
    });
    EXPECT_NE("", o.err);
}

TEST_F(ShellTest, FileCommandsWorkInTheRoot) {
    sim.write_file("/dev/shm/update", "#!/bin/sh\n");
    // chmod and touch act on the simulated root: modes read back through sys::stat, and touch
    // creates a file under /mnt/nand.
    EXPECT_EQ(0, sys::run("chmod 777 /dev/shm/update"));
    struct ::stat st {};
    ASSERT_EQ(0, sys::stat("/dev/shm/update", &st));
    EXPECT_EQ(0777u, st.st_mode & 07777);
    EXPECT_EQ(0, sys::run("chmod 755 /dev/shm/update"));
    ASSERT_EQ(0, sys::stat("/dev/shm/update", &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);

    EXPECT_FALSE(sim.exists("/mnt/nand/updb.cfg"));
    EXPECT_EQ(0, sys::run("touch /mnt/nand/updb.cfg"));
    EXPECT_TRUE(sim.exists("/mnt/nand/updb.cfg"));

    Output o = capture([&] {
        // Failures exit 1 with a message naming the path, one per command, on stderr.
        EXPECT_EQ(1, sys::run("chmod 777 /dev/shm/missing"));
        EXPECT_EQ(1, sys::run("touch /no/such/dir/file"));
    });
    EXPECT_EQ("chmod: cannot access '/dev/shm/missing': No such file or directory\n"
              "touch: cannot touch '/no/such/dir/file': No such file or directory\n",
              o.err);
}

TEST_F(ShellTest, RebootIsCountedOnly) {
    // reboot only increments a counter and returns 0, so the test keeps running after it.
    EXPECT_EQ(0, sim.reboots());
    EXPECT_EQ(0, sys::run("reboot"));
    EXPECT_EQ(0, sys::run("reboot"));
    EXPECT_EQ(2, sim.reboots());
}

TEST_F(ShellTest, UnknownCommandsAreNotFound) {
    // Unknown commands exit 127 with the shell's "not found" message; popen_read still returns a
    // pipe, and its close reports 127.
    Output o = capture([&] { EXPECT_EQ(127, sys::run("frobnicate --all")); });
    EXPECT_EQ("sh: 1: frobnicate: not found\n", o.err);
    auto pipe = sys::popen_read("frobnicate");
    ASSERT_NE(nullptr, pipe);
    EXPECT_EQ(127, pipe->close());
}

TEST_F(ShellTest, CommandLogKeepsExactTexts) {
    // The log keeps each command verbatim, trailing spaces and newline included, whether it went
    // through run, popen_read or a forced status; clear_commands empties it.
    sim.clear_commands();
    // Only the log matters here.
    (void)sys::run("sync");
    (void)sys::popen_read("cat /proc/mtd | grep env \n");
    capture([&] { (void)sys::run("cat /proc/mtd "); });
    sim.set_command_status("reboot", 3);
    EXPECT_EQ(3, sys::run("reboot"));
    EXPECT_EQ((std::vector<std::string>{"sync", "cat /proc/mtd | grep env \n", "cat /proc/mtd ", "reboot"}),
              sim.commands());
    sim.clear_commands();
    EXPECT_TRUE(sim.commands().empty());
}

TEST_F(ShellTest, CommandsThatCannotStart) {
    sim.clear_commands();
    // Fails the second popen whose text contains "grep", so the command without it does not count,
    // and the next call goes through; the run fault likewise fails only the first sync. Starts
    // that fail are not logged: of six calls, four commands are recorded.
    sim.fail_nth(Op::Popen, 2, EMFILE, "grep");
    EXPECT_NE(nullptr, sys::popen_read("cat /proc/mtd | grep uboot \n"));
    EXPECT_NE(nullptr, sys::popen_read("qvchip_update"));  // filtered out
    errno = 0;
    EXPECT_EQ(nullptr, sys::popen_read("cat /proc/mtd | grep env \n"));
    EXPECT_EQ(EMFILE, errno);
    EXPECT_NE(nullptr, sys::popen_read("cat /proc/mtd | grep env \n"));
    sim.fail_nth(Op::Run, 1, EAGAIN);
    EXPECT_EQ(-1, sys::run("sync"));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(0, sys::run("sync"));
    EXPECT_EQ(4u, sim.commands().size());
}

}  // namespace
}  // namespace upfw::test
