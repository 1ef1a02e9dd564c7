// The kernel command line read by the kernel's own rules, one table of texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bootcfg/kernel_cmdline.h"
#include "support/case_table.h"

namespace upfw::test {
namespace {

// One case: a command line, the parameter asked for and its expected value; nullopt means the
// parameter is absent, while an empty string means it is present with no value, as for a bare
// "quiet" or for "ubi.mtd=".
struct ParamRow {
    const char* title;
    std::string cmdline;
    std::string name;
    std::optional<std::string> value;
};

// Five thousand characters in one argument before the wanted one, so a long word must not cut
// short the scan of the rest.
const std::string kLong(5000, 'x');

// Rows cover the kernel's rules: quotes group blanks into one parameter, a quote is dropped only
// where it opens the parameter or its value (with its partner), one met inside a value stays, an
// unclosed quote runs to the end, the last occurrence wins, the name ends at the first equals
// sign, dash and underscore match each other, and all after a lone "--" belongs to init.
const ParamRow kParamRows[] = {
    {.title = "Plain", .cmdline = "mem=256M ubi.mtd=fs1 root=ubi0:rootfs", .name = "ubi.mtd", .value = "fs1"},
    {.title = "ValueInQuotes", .cmdline = "mem=256M ubi.mtd=\"fs1\" rw", .name = "ubi.mtd", .value = "fs1"},
    {.title = "ParameterInQuotes", .cmdline = "mem=256M \"ubi.mtd=fs1\" rw", .name = "ubi.mtd", .value = "fs1"},
    {.title = "QuotesGroupBlanks", .cmdline = "note=\"a b ubi.mtd=fs2\" ubi.mtd=fs1", .name = "note",
     .value = "a b ubi.mtd=fs2"},
    {.title = "QuotedDecoyIsAnotherValue", .cmdline = "note=\"was=fs2\" ubi.mtd=fs1", .name = "ubi.mtd",
     .value = "fs1"},
    {.title = "DecoyInsideQuotesIsNoParameter", .cmdline = "note=\"x ubi.mtd=fs2\"", .name = "ubi.mtd",
     .value = std::nullopt},
    {.title = "QuoteInsideTheValueStays", .cmdline = "ubi.mtd=f\"s1\"", .name = "ubi.mtd", .value = "f\"s1\""},
    {.title = "UnclosedQuoteRunsToTheEnd", .cmdline = "ubi.mtd=\"fs1 rw", .name = "ubi.mtd", .value = "fs1 rw"},
    {.title = "LastOccurrenceWins", .cmdline = "ubi.mtd=fs2 rw ubi.mtd=fs1", .name = "ubi.mtd", .value = "fs1"},
    {.title = "LongArgumentBefore", .cmdline = "note=" + kLong + " ubi.mtd=fs1", .name = "ubi.mtd", .value = "fs1"},
    {.title = "TabsAndNewlines", .cmdline = "ubi.mtd=fs2\tmem=256M\r\nubi.mtd=fs1\n", .name = "ubi.mtd",
     .value = "fs1"},
    {.title = "NameEndsAtTheFirstEquals", .cmdline = "root=/dev/mtdblock5=x", .name = "root", .value = "/dev/mtdblock5=x"},
    {.title = "SubstringIsNotTheName", .cmdline = "xubi.mtd=fs2 ubi.mtdx=fs2", .name = "ubi.mtd", .value = std::nullopt},
    {.title = "DashAndUnderscoreAreOne", .cmdline = "ubi-opt_x=1", .name = "ubi_opt-x", .value = "1"},
    {.title = "BareNameHasEmptyValue", .cmdline = "rw quiet", .name = "quiet", .value = ""},
    {.title = "EmptyValue", .cmdline = "ubi.mtd= rw", .name = "ubi.mtd", .value = ""},
    {.title = "DoubleDashEndsTheKernelsPart", .cmdline = "ubi.mtd=fs1 -- ubi.mtd=fs2", .name = "ubi.mtd",
     .value = "fs1"},
    {.title = "OnlyInitsPart", .cmdline = "rw -- ubi.mtd=fs2", .name = "ubi.mtd", .value = std::nullopt},
    {.title = "Missing", .cmdline = "mem=256M root=/dev/nfs", .name = "ubi.mtd", .value = std::nullopt},
    {.title = "Empty", .cmdline = "", .name = "ubi.mtd", .value = std::nullopt},
    {.title = "OnlyBlanks", .cmdline = " \t\n ", .name = "ubi.mtd", .value = std::nullopt},
    {.title = "LoneQuote", .cmdline = "\"", .name = "ubi.mtd", .value = std::nullopt},
};

class KernelParamValue : public ::testing::TestWithParam<ParamRow> {};

TEST_P(KernelParamValue, ReadsAsTheKernelDoes) {
    const ParamRow& row = GetParam();
    // kernel_param returns an optional, so the comparison checks presence and text together.
    EXPECT_EQ(kernel_param(row.cmdline, row.name), row.value);
}

// ByTitle is given as the name generator, so each instance is named from its row.
INSTANTIATE_TEST_SUITE_P(KernelCmdline, KernelParamValue, ::testing::ValuesIn(kParamRows), ByTitle{});

TEST(KernelCmdline, EveryValueInOrder) {
    // Values come back in command line order, each whole: "fs1,2048" keeps its comma, the quoted
    // parameter gives "4", the quoted value gives "fs2", and "x" after "--" is left out.
    EXPECT_EQ(kernel_param_values("ubi.mtd=fs1,2048 rw \"ubi.mtd=4\" ubi.mtd=\"fs2\" -- ubi.mtd=x", "ubi.mtd"),
              (std::vector<std::string>{"fs1,2048", "4", "fs2"}));
    // No occurrence gives an empty list rather than an error.
    EXPECT_TRUE(kernel_param_values("rw", "ubi.mtd").empty());
}

TEST(KernelCmdline, SplitsIntoParameters) {
    // Blanks at either end give no empty parameters, and the quotes keep "b=x y" as one parameter
    // whose value holds the blank.
    const std::vector<KernelParam> params = kernel_params("  a=1 \"b=x y\" c  ");
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0].name, "a");
    EXPECT_EQ(params[0].value, "1");
    EXPECT_EQ(params[1].name, "b");
    EXPECT_EQ(params[1].value, "x y");
    // has_value tells "b=..." from the bare "c" below.
    EXPECT_TRUE(params[1].has_value);
    EXPECT_EQ(params[2].name, "c");
    EXPECT_FALSE(params[2].has_value);
}

}  // namespace
}  // namespace upfw::test
