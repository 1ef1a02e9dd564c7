// Small outside text files (common/text_file.h) through the real Linux
// backend: a FIFO, a device or a directory under the name is refused at
// once, a regular file is read whole up to its limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/regular_file.h"
#include "common/text_file.h"

namespace upfw::test {
namespace {

class TextFileTest : public ::testing::Test {
protected:
    TextFileTest() {
        char pattern[] = "/tmp/upfw-text-file-XXXXXX";
        dir = ::mkdtemp(pattern) ? pattern : "";
    }
    ~TextFileTest() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

TEST_F(TextFileTest, OnlyRegularFilesAreRead) {
    ASSERT_FALSE(dir.empty());
    const std::string fifo = dir + "/x.minisig";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directory(dir + "/dir.pub");
    std::ofstream(dir + "/good.pub") << "untrusted comment: x\nRWQ=\n";

    struct Case {
        std::string path;
        bool ok;
        std::string reason;  // when not ok
        int err;             // errno then
    };
    const Case cases[] = {
        {fifo, false, fifo + ": not a regular file (a FIFO)", EINVAL},
        {"/dev/null", false, "/dev/null: not a regular file (a character device)", EINVAL},
        {dir + "/dir.pub", false, dir + "/dir.pub: Is a directory", EISDIR},
        {dir + "/missing.pub", false, dir + "/missing.pub: No such file or directory", ENOENT},
        {dir + "/good.pub", true, "", 0},
    };
    // Without the non-blocking open, the FIFO would wait for a writer: the
    // alarm ends the test program instead of hanging it.
    ::alarm(30);
    for (const Case& c : cases) {
        // The open on its own (common/regular_file.h), then the whole read.
        const Outcome<RegularFile> file = open_regular_file(c.path, 0);
        const int err = errno;
        ASSERT_EQ(file.ok(), c.ok) << c.path;
        if (c.ok) {
            EXPECT_TRUE(file->fd.valid()) << c.path;
            EXPECT_EQ(file->st.st_size, 26) << c.path;
        } else {
            EXPECT_EQ(file.reason(), c.reason) << c.path;
            EXPECT_EQ(err, c.err) << c.path;
        }
        const Outcome<std::string> text = read_text_file(c.path, 64);
        ASSERT_EQ(text.ok(), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(*text, "untrusted comment: x\nRWQ=\n") << c.path;
        } else {
            EXPECT_EQ(text.failure().code, -1) << c.path;
            EXPECT_EQ(text.reason(), c.reason) << c.path;
        }
    }
    ::alarm(0);
}

TEST_F(TextFileTest, ALimitOfBytes) {
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/big.minisig";
    std::ofstream(path) << std::string(65, 'x');
    const Outcome<std::string> whole = read_text_file(path, 65);
    ASSERT_TRUE(whole.ok()) << whole.reason();
    EXPECT_EQ(whole->size(), 65u);
    const Outcome<std::string> over = read_text_file(path, 64);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.reason(), path + ": larger than 64 bytes");
}

}  // namespace
}  // namespace upfw::test
