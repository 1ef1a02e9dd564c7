// Small outside text files (common/text_file.h) through the real Linux
// backend: a FIFO, a device or a directory under the name is refused at
// once, a regular file is read whole up to its limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
        std::string reason;
    };
    const Case cases[] = {
        {fifo, false, fifo + ": not a regular file (a FIFO)"},
        {"/dev/null", false, "/dev/null: not a regular file (a character device)"},
        {dir + "/dir.pub", false, dir + "/dir.pub: Is a directory"},
        {dir + "/missing.pub", false, dir + "/missing.pub: No such file or directory"},
        {dir + "/good.pub", true, ""},
    };
    // Without the non-blocking open, the FIFO would wait for a writer: the
    // alarm ends the test program instead of hanging it.
    ::alarm(30);
    for (const Case& c : cases) {
        std::string text = "stale";
        std::string reason;
        EXPECT_EQ(read_text_file(c.path, 64, text, reason), c.ok) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        EXPECT_EQ(text, c.ok ? "untrusted comment: x\nRWQ=\n" : "") << c.path;
    }
    ::alarm(0);
}

TEST_F(TextFileTest, ALimitOfBytes) {
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/big.minisig";
    std::ofstream(path) << std::string(65, 'x');
    std::string text;
    std::string reason;
    EXPECT_TRUE(read_text_file(path, 65, text, reason));
    EXPECT_EQ(text.size(), 65u);
    EXPECT_FALSE(read_text_file(path, 64, text, reason));
    EXPECT_EQ(reason, path + ": larger than 64 bytes");
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace upfw::test
