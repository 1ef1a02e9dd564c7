// A few harmless calls through the real backend.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace upfw::test {
namespace {

TEST(LinuxBackend, RunsCommandsAndReadsPipes) {
    // sys::run returns the command's exit status, so the shell's exit 3 comes back as 3.
    EXPECT_EQ(0, sys::run("true"));
    EXPECT_EQ(3, sys::run("exit 3"));
    auto pipe = sys::popen_read("echo hi");
    ASSERT_NE(nullptr, pipe);
    char buf[16];
    ASSERT_TRUE(pipe->gets(buf, sizeof buf));
    EXPECT_STREQ("hi\n", buf);
    // After the single line, gets reports the end of the output by returning false.
    EXPECT_FALSE(pipe->gets(buf, sizeof buf));
    EXPECT_EQ(0, pipe->close());
}

TEST(LinuxBackend, FileRoundTrip) {
    char name[] = "/tmp/upfw-linux-XXXXXX";
    int raw = ::mkstemp(name);
    ASSERT_GE(raw, 0);
    ::close(raw);
    {
        // O_TRUNC empties the fresh file, and the write at offset 2 leaves bytes 0 and 1 as a
        // hole, so the file is six bytes long and the six-byte mapping reaches 'd' at index 5.
        sys::Fd fd(sys::open(name, O_RDWR | O_TRUNC));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(4, sys::pwrite(fd.get(), "abcd", 4, 2));
        char back[4] = {};
        ASSERT_EQ(4, sys::pread(fd.get(), back, 4, 2));
        EXPECT_EQ("abcd", std::string(back, 4));
        auto map = sys::map_readonly(fd.get(), 6);
        ASSERT_NE(nullptr, map);
        EXPECT_EQ('d', map->data()[5]);
    }
    // The Fd and the mapping were released when the block above ended, before the file is
    // unlinked.
    EXPECT_EQ(0, sys::unlink(name));
}

}  // namespace
}  // namespace upfw::test
