// The rollback index in a signature's trusted comment, and the decimal
// numbers the index and the device's floor are written as.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bootcfg/rollback_floor.h"
#include "package/rollback_index.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

// Only a name for the messages: each refusal's reason is expected to be this path, ": ", and then
// the case's reason.
constexpr const char* kSig = "/dev/shm/updateFM.bin.minisig";

struct IndexCase {
    const char* title;
    const char* comment;
    // An index means the comment is accepted with that value; an empty optional means the comment
    // is refused.
    std::optional<std::uint32_t> index;  // empty: refused
    // Compared only for refused cases, so it is left empty for accepted ones.
    const char* reason;
};

class RollbackIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(RollbackIndexTest, ParsesTheTokenOrNamesTheFault) {
    const IndexCase& c = GetParam();
    // The second argument is used only to prefix a refusal's reason with the signature file's
    // name.
    const Outcome<std::uint32_t> index = rollback_index_of(c.comment, kSig);
    // Checked before the value or the failure is read, so a case that is accepted or refused the
    // wrong way stops here.
    ASSERT_EQ(index.ok(), c.index.has_value());
    if (c.index) {
        EXPECT_EQ(*index, *c.index);
    } else {
        // Every refusal in the table carries code -1.
        EXPECT_EQ(index.failure().code, -1);
        EXPECT_EQ(index.reason(), std::string(kSig) + ": " + c.reason);
    }
}

// With no token, as in the default comment or an empty one, the index is 0. The token is a word
// between blanks or tabs that begins exactly "rollback:" in lower case, so "norollback:5",
// "Rollback:6" and "rollback=7" are ignored. The value must be plain decimal digits and no more
// than 4294967295; leading zeros are allowed. A second token is refused even when it repeats the
// same value or is malformed.
const IndexCase kIndexes[] = {
    {.title = "minisign_default_comment", .comment = "timestamp:1767323045\tfile:updateFM.bin\thashed", .index = 0, .reason = ""},
    {.title = "empty", .comment = "", .index = 0, .reason = ""},
    {.title = "alone", .comment = "rollback:7", .index = 7, .reason = ""},
    {.title = "among_tabs", .comment = "timestamp:1\tfile:a.bin\trollback:12\thashed", .index = 12, .reason = ""},
    {.title = "among_blanks", .comment = "  release 9.1  rollback:3  ", .index = 3, .reason = ""},
    {.title = "zero", .comment = "rollback:0", .index = 0, .reason = ""},
    {.title = "leading_zeros", .comment = "rollback:007", .index = 7, .reason = ""},
    {.title = "highest", .comment = "rollback:4294967295", .index = 4294967295u, .reason = ""},
    {.title = "other_words_are_not_the_token", .comment = "norollback:5 Rollback:6 rollback=7", .index = 0, .reason = ""},
    {.title = "too_large", .comment = "rollback:4294967296", .index = std::nullopt,
     .reason = "trusted comment: \"rollback:4294967296\" is not a rollback index from 0 to 4294967295"},
    {.title = "far_too_large", .comment = "rollback:99999999999999999999", .index = std::nullopt,
     .reason = "trusted comment: \"rollback:99999999999999999999\" is not a rollback index from 0 to 4294967295"},
    {.title = "no_number", .comment = "rollback:", .index = std::nullopt,
     .reason = "trusted comment: \"rollback:\" is not a rollback index from 0 to 4294967295"},
    {.title = "negative", .comment = "rollback:-1", .index = std::nullopt,
     .reason = "trusted comment: \"rollback:-1\" is not a rollback index from 0 to 4294967295"},
    {.title = "plus_sign", .comment = "rollback:+3", .index = std::nullopt,
     .reason = "trusted comment: \"rollback:+3\" is not a rollback index from 0 to 4294967295"},
    {.title = "hexadecimal", .comment = "rollback:0x10", .index = std::nullopt,
     .reason = "trusted comment: \"rollback:0x10\" is not a rollback index from 0 to 4294967295"},
    {.title = "trailing_text", .comment = "rollback:3,", .index = std::nullopt,
     .reason = "trusted comment: \"rollback:3,\" is not a rollback index from 0 to 4294967295"},
    {.title = "twice_equal", .comment = "rollback:3 rollback:3", .index = std::nullopt,
     .reason = "trusted comment gives the rollback index twice"},
    {.title = "twice_second_malformed", .comment = "rollback:3\trollback:x", .index = std::nullopt,
     .reason = "trusted comment gives the rollback index twice"},
};
INSTANTIATE_TEST_SUITE_P(Comments, RollbackIndexTest, ::testing::ValuesIn(kIndexes), ByTitle{});

TEST(RollbackNumberTest, DecimalDigitsInRangeOnly) {
    EXPECT_EQ(parse_rollback_number("0"), 0u);
    EXPECT_EQ(parse_rollback_number("4294967295"), 4294967295u);
    // Each of these is refused: an empty string, a blank on either side, one past the 32-bit
    // range, a sign (even on zero), an exponent, and a digit from outside ASCII.
    for (const char* bad : {"", " 1", "1 ", "4294967296", "-0", "1e3", "٣"}) {
        EXPECT_EQ(parse_rollback_number(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace upfw::test
