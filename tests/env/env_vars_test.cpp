/*
 * Tests lookup, setting, deleting, room limits, unterminated lists, printing and hidden names in
 * the environment store. It drives hs_getenv, hs_setenv and hs_printenv, the fw_setenv and
 * fw_printenv command forms through argv vectors, env_set_many, and env_text_set on a bare text
 * span. Most tests start from given(), which writes both copies with identical variables, makes
 * copy 0 current and loads it. The tests then check both copies on flash and the raw in-memory
 * list. expect_unchanged wraps commands that must fail and checks that they changed neither the
 * loaded image nor flash.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "env/env_image.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "env_fixture.h"

namespace upfw::test {
namespace {

using namespace std::string_literals;

// Runs a command form with a command line of words.
int run_command(int (*command)(int, char**), std::vector<std::string> words) {
    // argv points into the strings of words, which is a by-value parameter and lives until the
    // command returns. The terminating nullptr is not counted in argc, as with main.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return command(static_cast<int>(words.size()), argv.data());
}

class EnvVarsTest : public EnvDeviceTest {
protected:
    // The same variables in both copies; copy 0 is the current one.
    void given(const EnvVars& vars) {
        // Flag 1 against flag 0 makes copy 0 the current copy.
        write_copy(0, vars, 1);
        write_copy(1, vars, 0);
        load();
    }
    // Both copies on flash hold exactly these variables, with valid CRCs.
    void expect_on_flash(const EnvVars& vars) {
        for (int copy : {0, 1}) {
            const EnvCopy c = read_copy(copy);
            EXPECT_TRUE(c.crc_ok) << "copy " << copy;
            EXPECT_EQ(c.vars, vars) << "copy " << copy;
        }
    }
    // A command that must change nothing, in memory or on flash.
    template <typename Body>
    Output expect_unchanged(Body body) {
        // Takes a snapshot of the image bytes before body runs. After it runs, equal bytes and an
        // unchanged flash operation count show that nothing was modified or saved.
        const auto bytes = process_env().image()->bytes();
        const std::vector<std::uint8_t> before(bytes.begin(), bytes.end());
        const int ops = sim.flash_ops();
        Output out = capture(body);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), process_env().image()->bytes().begin())) << "image changed";
        EXPECT_EQ(sim.flash_ops(), ops);
        return out;
    }
};

// ---- lookup ---------------------------------------------------------------------------

TEST_F(EnvVarsTest, NameMustMatchUpToTheEqualsSign) {
    // The names share prefixes, so a lookup must match the whole name: "a" must not find "abc" or
    // "ab".
    given({{"abc", "1"}, {"ab", "2"}, {"a", "3"}, {"empty", ""}});
    struct Case {
        const char* name;
        const char* value;  // null: not found
    };
    // "ab=zzz" still finds "ab", because matching ends at '=' in the requested name as well. "AB"
    // and "" find nothing.
    const Case cases[] = {
        {"ab", "2"},   {"abc", "1"},  {"a", "3"},      {"abcd", nullptr}, {"b", nullptr},
        {"AB", nullptr}, {"empty", ""}, {"ab=zzz", "2"}, {"", nullptr},
    };
    for (const auto& c : cases) {
        const char* value = hs_getenv(c.name);
        if (c.value) {
            ASSERT_NE(value, nullptr) << c.name;
            EXPECT_STREQ(value, c.value) << c.name;
        } else {
            EXPECT_EQ(value, nullptr) << c.name;
        }
    }
    EXPECT_EQ(hs_getenv(nullptr), nullptr);
}

TEST_F(EnvVarsTest, ValuePointsIntoTheLoadedImage) {
    given({{"a", "1"}});
    const char* value = hs_getenv("a");
    const auto bytes = process_env().image()->bytes();
    // The value is a pointer into the loaded image, not a copy. That is why a set using a
    // looked-up value is tested separately below.
    EXPECT_GE(reinterpret_cast<const std::uint8_t*>(value), bytes.data());
    EXPECT_LT(reinterpret_cast<const std::uint8_t*>(value), bytes.data() + bytes.size());
}

TEST_F(EnvVarsTest, FwGetenvLoadsAfreshOnEveryCall) {
    write_copy(0, {{"a", "1"}}, 1);
    write_copy(1, {{"a", "1"}}, 0);
    // There is no load() here: fw_getenv loads by itself.
    EXPECT_STREQ(fw_getenv("a"), "1");
    // Copy 0 now has flag 3, ahead of copy 1's 0, so the second call sees "2" only if it reloads
    // from flash.
    write_copy(0, {{"a", "2"}}, 3);
    EXPECT_STREQ(fw_getenv("a"), "2");
    EXPECT_EQ(fw_getenv("b"), nullptr);
}

TEST_F(EnvVarsTest, FwGetenvFailsWhenTheLoadFails) {
    sim.fail_nth(sim::Op::Open, 1, EACCES, "/dev/mtd1");
    // A non-null sentinel, so the null result shows that the call really assigned it.
    char* value = reinterpret_cast<char*>(1);
    const Output out = capture([&] { value = fw_getenv("a"); });
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(out.err, "Can't open /dev/mtd1: Permission denied\n");
}

// ---- setting ---------------------------------------------------------------------------

TEST_F(EnvVarsTest, SettingAnExistingVariableMovesItToTheEnd) {
    given({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    ASSERT_EQ(hs_setenv("a", "9"), 0);
    expect_on_flash({{"b", "2"}, {"c", "3"}, {"a", "9"}});
    // loaded_list gives the raw list: each entry ends in a NUL and an empty entry closes the list.
    EXPECT_EQ(loaded_list(), "b=2\0c=3\0a=9\0\0"s);
}

// A damaged environment may hold a name twice. Lookups take the first
// entry, so a set that replaced only one of them would leave the old value
// visible (found by env_fuzz).
TEST_F(EnvVarsTest, SettingADuplicatedVariableReplacesEveryEntry) {
    given({{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}});
    ASSERT_EQ(hs_setenv("a", "9"), 0);
    EXPECT_STREQ(hs_getenv("a"), "9");
    expect_on_flash({{"b", "2"}, {"c", "4"}, {"a", "9"}});
    EXPECT_EQ(loaded_list(), "b=2\0c=4\0a=9\0\0"s);
    // Reloading from flash checks the stored copies, not just the memory that the set updated.
    load();
    EXPECT_STREQ(hs_getenv("a"), "9");
}

TEST_F(EnvVarsTest, DeletingADuplicatedVariableRemovesEveryEntry) {
    given({{"a", "1"}, {"b", "2"}, {"a", "3"}});
    EXPECT_EQ(run_command(fw_setenv, {"fw_setenv", "a"}), 0);
    EXPECT_EQ(hs_getenv("a"), nullptr);
    expect_on_flash({{"b", "2"}});
    EXPECT_EQ(loaded_list(), "b=2\0\0"s);
}

TEST_F(EnvVarsTest, EmptyValueGivesAnEntryEndingWithEquals) {
    given({{"a", "1"}});
    ASSERT_EQ(hs_setenv("e", ""), 0);
    // An empty value is stored as "e=" followed by its NUL.
    EXPECT_EQ(loaded_list(), "a=1\0e=\0\0"s);
    EXPECT_STREQ(hs_getenv("e"), "");
}

TEST_F(EnvVarsTest, FwSetenvJoinsWordsWithSingleBlanks) {
    given({{"a", "1"}});
    EXPECT_EQ(run_command(fw_setenv, {"fw_setenv", "x", "a", "b", "c"}), 0);
    EXPECT_STREQ(hs_getenv("x"), "a b c");
    expect_on_flash({{"a", "1"}, {"x", "a b c"}});
}

TEST_F(EnvVarsTest, FwSetenvWithOnlyANameDeletes) {
    given({{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(run_command(fw_setenv, {"fw_setenv", "a"}), 0);
    expect_on_flash({{"b", "2"}});
    // Deleting a missing variable changes nothing but still writes.
    const int ops = sim.flash_ops();
    EXPECT_EQ(run_command(fw_setenv, {"fw_setenv", "zz"}), 0);
    // A delete of a missing name still costs a full save: an erase and a write of each copy.
    EXPECT_EQ(sim.flash_ops() - ops, save_ops());
    expect_on_flash({{"b", "2"}});
}

TEST_F(EnvVarsTest, DeletingTheOnlyVariableLeavesAnEmptyList) {
    given({{"a", "1"}});
    EXPECT_EQ(run_command(fw_setenv, {"fw_setenv", "a"}), 0);
    // With no entries, the list is just the closing NUL at offset 0.
    EXPECT_EQ(loaded_list(), "\0"s);
    const auto text = process_env().image()->text();
    EXPECT_EQ(std::string(text.data(), 4), "\0\0\0\0"s) << "a NUL at the start followed by a NUL";
    expect_on_flash({});
    ASSERT_EQ(hs_setenv("b", "2"), 0);
    // The next entry starts at offset 0 again.
    EXPECT_EQ(loaded_list(), "b=2\0\0"s);
}

TEST_F(EnvVarsTest, FwSetenvWithoutANameIsInvalid) {
    given({{"a", "1"}});
    // errno is cleared so that EINVAL shows the call set it.
    errno = 0;
    int result = 0;
    const Output out = expect_unchanged([&] { result = run_command(fw_setenv, {"fw_setenv"}); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(out.err, "");
}

TEST_F(EnvVarsTest, SerialNumberIsWriteProtectedInFwSetenvOnly) {
    given({{"a", "1"}});
    // serial# may be created once by fw_setenv, while it is absent.
    EXPECT_EQ(run_command(fw_setenv, {"fw_setenv", "serial#", "SN1"}), 0) << "free while it does not exist";
    expect_on_flash({{"a", "1"}, {"serial#", "SN1"}});

    // Once serial# exists, an overwrite, a delete, and a name written with a trailing '=' are each
    // refused with EROFS. The message quotes the name exactly as typed.
    for (std::vector<std::string> words : {std::vector<std::string>{"fw_setenv", "serial#", "SN2"},
                                           std::vector<std::string>{"fw_setenv", "serial#"},
                                           std::vector<std::string>{"fw_setenv", "serial#=", "SN2"}}) {
        // Each attempt reloads, so it starts from what is on flash.
        load();
        errno = 0;
        int result = 0;
        const Output out = expect_unchanged([&] { result = run_command(fw_setenv, words); });
        EXPECT_EQ(result, -1) << words[1];
        EXPECT_EQ(errno, EROFS) << words[1];
        EXPECT_EQ(out.err, "Can't overwrite \"" + words[1] + "\"\n");
    }
    expect_on_flash({{"a", "1"}, {"serial#", "SN1"}});

    // hs_setenv is not subject to the serial# protection.
    EXPECT_EQ(hs_setenv("serial#", "SN3"), 0);
    expect_on_flash({{"a", "1"}, {"serial#", "SN3"}});
}

// A value may come straight from a lookup, pointing into the entries that
// the set moves.
TEST_F(EnvVarsTest, ValueTakenFromTheEnvironmentItself) {
    given({{"bootargs", "mem=200M root=ubi0:fs1"}, {"b", "2"}});
    // The value points into the very entry that the set removes and re-appends. The stored result
    // must still be the old text.
    ASSERT_EQ(hs_setenv("bootargs", hs_getenv("bootargs")), 0);
    ASSERT_EQ(hs_setenv("copy", hs_getenv("b")), 0);
    // bootargs moves behind b, and copy is appended after it.
    expect_on_flash({{"b", "2"}, {"bootargs", "mem=200M root=ubi0:fs1"}, {"copy", "2"}});
}

TEST_F(EnvVarsTest, SeveralVariablesInOneSave) {
    given({{"bootargs", "root=ubi0:fs1"}, {"bootcmd", "nand read ker1"}, {"x", "1"}});
    const std::pair<std::string_view, std::string_view> vars[] = {{"bootargs", "root=ubi0:fs2"},
                                                                  {"bootcmd", "nand read ker2"}};
    const int ops = sim.flash_ops();
    EXPECT_EQ(env_set_many(process_env(), vars), 0);
    // Both pairs go into one save, so the operation count equals that of a single save.
    EXPECT_EQ(sim.flash_ops() - ops, save_ops()) << "one save";
    expect_on_flash({{"x", "1"}, {"bootargs", "root=ubi0:fs2"}, {"bootcmd", "nand read ker2"}});
}

// ---- room ------------------------------------------------------------------------------

// The list may use text offsets 0 to 65530: the flag byte follows.
constexpr std::size_t kTextRoom = kEnvCopySize - 5;

class EnvRoomTest : public EnvVarsTest {
protected:
    // "big=<filler>" sized so that the closing empty entry is at `end`.
    void given_list_ending_at(std::size_t end, EnvVars more = {}) {
        // Each extra entry takes its name and value plus '=' and a NUL, hence the + 2. "big=" and
        // its NUL take 5. Worked example with end 60000 and no extra entries: the value is 59995
        // x's, the entry covers offsets 0 to 59999, and the closing NUL sits at 60000.
        std::size_t used = 0;
        for (const auto& [n, v] : more) used += n.size() + v.size() + 2;
        EnvVars vars = more;
        vars.emplace_back("big", std::string(end - used - 5, 'x'));
        given(vars);
        // The list includes the closing NUL, so it is end + 1 bytes long.
        ASSERT_EQ(loaded_list().size(), end + 1);
    }
};

TEST_F(EnvRoomTest, ExactFitSucceedsOneByteMoreOverflows) {
    const std::size_t end = 60000;
    given_list_ending_at(end);
    // name + '=' + value + NUL + closing NUL must end at offset 65530.
    const std::size_t fit = kTextRoom - end - 4;
    int result = 0;
    const Output out = expect_unchanged([&] { result = hs_setenv("n", std::string(fit + 1, 'v').c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.err, "Error: environment overflow, \"n\" deleted\n");

    ASSERT_EQ(hs_setenv("n", std::string(fit, 'v').c_str()), 0);
    const auto text = process_env().image()->text();
    // In the exact fit, the closing NUL is the last text byte, the entry's NUL is just before it,
    // and the value's last 'v' precedes that.
    EXPECT_EQ(text[kTextRoom - 1], '\0');
    EXPECT_EQ(text[kTextRoom - 2], '\0');
    EXPECT_EQ(text[kTextRoom - 3], 'v');
    EXPECT_EQ(read_copy(0).vars.back(), (std::pair<std::string, std::string>("n", std::string(fit, 'v'))));
}

// An over-long value must not cost the variable its old value: not in
// memory, and not at the next save of another variable.
TEST_F(EnvRoomTest, OverflowKeepsTheOldEntryInMemoryAndOnFlash) {
    const std::string bootargs = "mem=200M console=ttyAMA0,115200 root=ubi0:fs1";
    given_list_ending_at(65000, {{"bootargs", bootargs}});
    // kTextRoom characters can never fit, whatever else the list holds.
    const std::string too_long(kTextRoom, 'y');

    int result = 0;
    const Output out = expect_unchanged([&] { result = hs_setenv("bootargs", too_long.c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.err, "Error: environment overflow, \"bootargs\" deleted\n");
    EXPECT_STREQ(hs_getenv("bootargs"), bootargs.c_str());

    const Output fw = expect_unchanged([&] { result = run_command(fw_setenv, {"fw_setenv", "bootargs", too_long}); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(fw.err, "Error: environment overflow, \"bootargs\" deleted\n");

    // A later save of an unrelated variable writes the old bootargs to both copies unchanged.
    ASSERT_EQ(hs_setenv("other", "1"), 0);
    EXPECT_EQ(env_value(0, "bootargs"), bootargs);
    EXPECT_EQ(env_value(1, "bootargs"), bootargs);
}

TEST_F(EnvRoomTest, SeveralVariablesAreAllOrNothing) {
    given_list_ending_at(65000, {{"bootargs", "root=ubi0:fs1"}, {"bootcmd", "nand read ker1"}});
    const std::string too_long(1000, 'z');
    const std::pair<std::string_view, std::string_view> vars[] = {{"bootargs", "root=ubi0:fs2"},
                                                                  {"bootcmd", too_long}};
    int result = 0;
    const Output out = expect_unchanged([&] { result = env_set_many(process_env(), vars); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.err, "Error: environment overflow, \"bootcmd\" deleted\n");
    EXPECT_STREQ(hs_getenv("bootargs"), "root=ubi0:fs1");
}

// ---- not terminated ----------------------------------------------------------------

class EnvUnterminatedTest : public EnvVarsTest {
protected:
    // A copy whose text runs to the flag byte. With `closed_entry`, the last
    // entry has its NUL at the last text byte but no closing empty entry
    // follows before the flag (here 0).
    void given_unterminated(bool closed_entry) {
        // The image is filled with 'x'. "a=1" starts after the 4 CRC bytes and ends in a NUL at 7,
        // then "b=" begins at 8 and its value of x's runs toward the flag byte.
        std::vector<std::uint8_t> image(kEnvCopySize, 'x');
        const std::string head = "a=1";
        std::copy(head.begin(), head.end(), image.begin() + 4);
        image[7] = 0;
        image[8] = 'b';
        image[9] = '=';
        if (closed_entry) image[kEnvCopySize - 2] = 0;
        image[kEnvCopySize - 1] = 0;  // flag
        // The CRC covers everything after its own 4 bytes and is stored low byte first. The load
        // therefore accepts the copy, and only a walk of the entries finds the fault.
        const std::uint32_t crc = reference_crc32(std::span(image).subspan(4));
        for (int i = 0; i < 4; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        sim.program(kEnvMtd, 0, image);
        // Both copies are identical with flag 0, so the fault is there whichever copy is loaded.
        sim.program(kEnvMtd, kEnvCopySize, image);
        load();
    }
};

TEST_F(EnvUnterminatedTest, EveryOperationReportsIt) {
    for (bool closed_entry : {false, true}) {
        given_unterminated(closed_entry);
        const std::string message = "## Error: environment not terminated\n";
        EXPECT_STREQ(hs_getenv("a"), "1") << "found before the walk reaches the end";
        char* value = reinterpret_cast<char*>(1);
        // An unknown name makes the walk run to the end, where the missing closing entry is
        // reported.
        Output out = expect_unchanged([&] { value = hs_getenv("zz"); });
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(out.err, message);

        int result = 0;
        out = expect_unchanged([&] { result = hs_printenv(); });
        EXPECT_EQ(result, -1);
        // Entries before the fault stay printed: with `closed_entry` the
        // long one too, whose NUL is the last text byte.
        EXPECT_TRUE(out.out.starts_with("a=1\n"));
        // With closed_entry, the long b entry ends in its own NUL and is printed as a second line
        // before the error.
        EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), closed_entry ? 2 : 1);
        EXPECT_EQ(out.err, message);

        errno = 0;
        out = expect_unchanged([&] { result = hs_setenv("a", "2"); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(out.err, message);

        errno = 0;
        out = capture([&] { result = run_command(fw_setenv, {"fw_setenv", "a", "2"}); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(out.err, message);

        // The walk fails before any name is answered, so even "a" is not printed.
        out = capture([&] { result = run_command(fw_printenv, {"fw_printenv", "zz", "a"}); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(out.err, message) << "the call ends at once";
        // No command in the loop erased or wrote flash.
        EXPECT_EQ(sim.flash_ops(), 0);
    }
}

// ---- printing ----------------------------------------------------------------------

const EnvVars kListed = {{"bootdelay", "1"},      {"passwd", "hunter2"},  {"note", "my secret"},
                         {"ethaddr", "00:11:22"}, {"password_hint", "x"}, {"x", "y"}};

TEST_F(EnvVarsTest, ListingLeavesOutHiddenEntries) {
    given(kListed);
    int result = 0;
    Output out = capture([&] { result = hs_printenv(); });
    EXPECT_EQ(result, 0);
    // Entries mentioning passwd, password or secret in name or value are left out of listings:
    // passwd, note and password_hint here.
    EXPECT_EQ(out.out, "bootdelay=1\nethaddr=00:11:22\nx=y\n");
    EXPECT_EQ(out.err, "");
    out = capture([&] { result = run_command(fw_printenv, {"fw_printenv"}); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.out, "bootdelay=1\nethaddr=00:11:22\nx=y\n");
    // Lookups are not affected.
    EXPECT_STREQ(hs_getenv("passwd"), "hunter2");
}

TEST_F(EnvVarsTest, PrintingByName) {
    given(kListed);
    struct Case {
        std::vector<std::string> words;
        int result;
        const char* out;
        const char* err;
    };
    // A hidden name prints nothing and still succeeds. A missing name gives -1 and an error line,
    // but the other names are still printed. -n prints the bare value and needs exactly one name.
    // A requested name that itself counts as hidden, such as "secret", gives no output and no
    // error even though it is not defined.
    const Case cases[] = {
        {{"fw_printenv", "x"}, 0, "x=y\n", ""},
        {{"fw_printenv", "note"}, 0, "note=my secret\n", ""},
        {{"fw_printenv", "passwd"}, 0, "", ""},
        {{"fw_printenv", "x", "nope", "bootdelay"}, -1, "x=y\nbootdelay=1\n", "## Error: \"nope\" not defined\n"},
        {{"fw_printenv", "-n", "x"}, 0, "y\n", ""},
        {{"fw_printenv", "-n", "secret"}, 0, "", ""},
        {{"fw_printenv", "-n", "nope"}, -1, "", "## Error: \"nope\" not defined\n"},
        {{"fw_printenv", "-n", "x", "bootdelay"}, -1, "", "## Error: `-n' option requires exactly one argument\n"},
        {{"fw_printenv", "-n"}, -1, "", "## Error: `-n' option requires exactly one argument\n"},
    };
    for (const auto& c : cases) {
        int result = 0;
        const Output out = capture([&] { result = run_command(fw_printenv, c.words); });
        // Label for failure messages: the first one or two words after the command.
        const std::string what = c.words.size() > 1 ? c.words[1] + (c.words.size() > 2 ? " " + c.words[2] : "") : "";
        EXPECT_EQ(result, c.result) << what;
        EXPECT_EQ(out.out, c.out) << what;
        EXPECT_EQ(out.err, c.err) << what;
    }
}

TEST_F(EnvVarsTest, FwPrintenvFailsWhenTheLoadFails) {
    // Failing the first read of /dev/mtd1 makes the load fail before anything is printed.
    sim.fail_nth(sim::Op::Pread, 1, EIO, "/dev/mtd1");
    int result = 0;
    const Output out = capture([&] { result = run_command(fw_printenv, {"fw_printenv"}); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "Read error on /dev/mtd1: Input/output error\n");
}

TEST(EnvHiddenNames, AnyOccurrenceHides) {
    // A hidden word can appear anywhere in the entry, in the name or in the value. "pass" alone is
    // not enough.
    EXPECT_TRUE(env_is_hidden("passwd=1"));
    EXPECT_TRUE(env_is_hidden("root_password=1"));
    EXPECT_TRUE(env_is_hidden("x=top secret"));
    EXPECT_FALSE(env_is_hidden("pass=1"));
    EXPECT_FALSE(env_is_hidden("Secret=1")) << "case-sensitive like the names";
}

// ---- the in-memory setter (tools that build an image) ------------------------------

// Each failure is printed where it happens and handed up as the same line;
// the text is left as it was.
TEST(EnvTextSet, FailsWithTheLinePrintedAndTheTextUnchanged) {
    struct Case {
        const char* title;
        std::string text;  // the whole text area
        const char* name;
        const char* value;
        const char* reason;  // empty: set
    };
    // Fits has 12 bytes, so "b=2", its NUL and the closing NUL fit from offset 4. Overflows has 8
    // bytes and needs 6 from offset 4, with only 4 left. NotTerminated has x's running to the end
    // after "a=1".
    const Case cases[] = {
        {"Fits", "a=1\0\0\0\0\0\0\0\0"s, "b", "2", ""},
        {"Replaces", "a=1\0\0\0\0\0\0\0\0"s, "a", "22", ""},
        {"Overflows", "a=1\0\0\0\0\0"s, "b", "22", "Error: environment overflow, \"b\" deleted"},
        {"NotTerminated", "a=1\0bbbbb"s, "c", "3", "## Error: environment not terminated"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        Verdict set;
        // The span views the string's own buffer, so a refused set must leave that string byte for
        // byte as it was.
        const Output out = capture([&] { set = env_text_set(std::span<char>(text.data(), text.size()), c.name, c.value); });
        if (*c.reason == '\0') {
            EXPECT_FALSE(set.refused()) << c.title << ": " << set.reason;
            EXPECT_EQ(out.err, "") << c.title;
            // The entry, with its NUL, must appear somewhere in the text.
            EXPECT_NE(text.find(std::string(c.name) + "=" + c.value + '\0'), std::string::npos) << c.title;
        } else {
            EXPECT_EQ(set.code, -1) << c.title;
            EXPECT_EQ(set.reason, c.reason) << c.title;
            EXPECT_EQ(out.err, std::string(c.reason) + "\n") << c.title;
            EXPECT_EQ(text, c.text) << c.title;
        }
    }
}

}  // namespace
}  // namespace upfw::test
