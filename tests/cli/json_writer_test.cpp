// The JSON writer: every string comes out as a valid JSON string of valid
// UTF-8, whatever bytes it held; the document's layout byte for byte.
#include "cli/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_table.h"

namespace upfw::test {
namespace {

// One row: text is a std::string so a row can carry embedded NUL bytes, as OtherControls does by
// giving the length 4 explicitly; json is the whole expected output, quotes included.
struct QuoteRow {
    const char* title;
    std::string text;
    std::string json;
};

class JsonQuote : public ::testing::TestWithParam<QuoteRow> {};

// Whole byte strings are compared, so escaping a valid multi-byte sequence, dropping the
// surrounding quotes or adding any byte would all fail.
TEST_P(JsonQuote, ExactBytes) { EXPECT_EQ(json_quote(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(
    Rows, JsonQuote,
    ::testing::Values(
        QuoteRow{"Empty", "", R"("")"},
        QuoteRow{"Plain", "ker2 fs1/rootfs", R"("ker2 fs1/rootfs")"},
        QuoteRow{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
        QuoteRow{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        QuoteRow{"OtherControls", std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
        QuoteRow{"Utf8Kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        QuoteRow{"LoneContinuation", "a\x80z", R"("a\ufffdz")"},
        QuoteRow{"OverlongTwoBytes", "\xc0\xaf", R"("\ufffd\ufffd")"},
        QuoteRow{"OverlongThreeBytes", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
        QuoteRow{"Surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        QuoteRow{"AboveUnicode", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        QuoteRow{"InvalidLead", "\xf5\xff", R"("\ufffd\ufffd")"},
        QuoteRow{"TruncatedAtEnd", "x\xe2\x82", R"("x\ufffd\ufffd")"},
        QuoteRow{"TruncatedBeforeQuote", "\xe2\x82\"", R"("\ufffd\ufffd\"")"}),
    ByTitle{});

// Pretty output indents two spaces per level, puts ": " after each key, keeps empty containers as
// [] and {} on one line, and ends with a newline.
TEST(JsonWriter, PrettyDocument) {
    JsonWriter json(true);
    json.begin_object();
    json.key("format").value(1);
    json.key("name").value("fs\"2");
    json.key("empty").begin_array().end_array();
    json.key("list").begin_array().value(true).null().begin_object().key("n").value(std::uint64_t{5}).end_object().end_array();
    json.key("none").begin_object().end_object();
    json.key("negative").value(-15);
    json.end_object();
    EXPECT_EQ(json.text(),
              "{\n"
              "  \"format\": 1,\n"
              "  \"name\": \"fs\\\"2\",\n"
              "  \"empty\": [],\n"
              "  \"list\": [\n"
              "    true,\n"
              "    null,\n"
              "    {\n"
              "      \"n\": 5\n"
              "    }\n"
              "  ],\n"
              "  \"none\": {},\n"
              "  \"negative\": -15\n"
              "}\n");
}

// The default writer is compact: no spaces, no newlines, and none at the end.
TEST(JsonWriter, OneLine) {
    JsonWriter json;
    json.begin_object().key("a").value("x").key("b").begin_array().value(1).value(2).end_array().end_object();
    EXPECT_EQ(json.text(), R"({"a":"x","b":[1,2]})");
}

}  // namespace
}  // namespace upfw::test
