// The identifier, label and line forms of display text, worked by hand from the conversion
// rules: blanks skipped and trimmed per line (tabs are not blanks), carriage returns dropped
// wherever they stand, other characters replaced one for one, the first made "N".
#include "core/identifier.h"

#include <gtest/gtest.h>

#include <string>

namespace jov {
namespace {

struct Case {
    const char* source;
    char separator;
    char replacement;
    bool keep_first;
    bool force_first;
    const char* expected;
};

TEST(MakeIdentifier, ConvertsDisplayTextInEveryMode) {
    const Case cases[] = {
        {"Market Size", '_', '_', false, true, "Market_Size"},
        {"  Market Size  ", '_', '_', false, true, "Market_Size"},
        {"2nd Stage", '_', '_', false, true, "Nnd_Stage"},
        {"_x", '_', '_', false, true, "Nx"},
        {"(a)", '_', '_', false, true, "Na_"},
        {"R&D (new)", '_', '_', false, true, "R_D__new_"},
        {"Cost of \r\n   Goods", '_', '_', false, true, "Cost_of_Goods"},
        {"abc\r\n", '_', '_', false, true, "abc"},
        {"abc\n", '_', '_', false, true, "abc"},
        {"a\rb", '_', '_', false, true, "ab"},
        {"\rab", '_', '_', false, true, "ab"},
        {"a\r\n\r\nb", '_', '_', false, true, "a__b"},
        {"\tx", '_', '_', false, true, "Nx"},
        {"x\t", '_', '_', false, true, "x_"},
        {"a\tb", ' ', '\0', true, false, "a\tb"},
        {"\xE9t\xE9", '_', '_', false, true, "Nt_"},
        {"", '_', '_', false, true, ""},
        {"   ", '_', '_', false, true, ""},
        {"Cost of\r\nGoods", ' ', ' ', false, true, "Cost of Goods"},
        {"NPV-1", ' ', ' ', false, true, "NPV 1"},
        {"2020 Sales", ' ', ' ', false, true, "N020 Sales"},
        {"2nd\r\nStage", ' ', '\0', true, false, "2nd Stage"},
        {"abc\r\n", ' ', '\0', true, false, "abc"},
        {"2nd", ' ', '\0', true, true, "Nnd"},
        {"2nd", ' ', '\0', false, false, "Nnd"},
        {"Cost of\r\n  Goods", ' ', '\0', false, true, "Cost of Goods"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(make_identifier(c.source, c.separator, c.replacement, c.keep_first, c.force_first), c.expected);
    }
}

TEST(MakeIdentifier, WalksAListOneLineAtATime) {
    const std::string list = "High\r\n  Low \r\n3rd";
    std::size_t next = 0;
    EXPECT_EQ(make_identifier(list, '\0', '\0', false, true, &next), "High");
    ASSERT_EQ(next, 6u);
    std::string_view rest(list);
    rest.remove_prefix(next);
    EXPECT_EQ(make_identifier(rest, '\0', '\0', false, true, &next), "Low");
    ASSERT_EQ(next, 8u);
    rest.remove_prefix(next);
    EXPECT_EQ(make_identifier(rest, '\0', '\0', false, true, &next), "Nrd");
    EXPECT_EQ(next, std::string_view::npos);
    // A final line break starts no further line.
    EXPECT_EQ(make_identifier("Low\r\n", '\0', '\0', false, true, &next), "Low");
    EXPECT_EQ(next, std::string_view::npos);
}

TEST(MakeIdentifier, KeepsAtMost256Characters) {
    EXPECT_EQ(make_identifier_str(std::string(300, 'a'), '_', '_'), std::string(256, 'a'));
    // Blanks that end a line go before the cut.
    EXPECT_EQ(make_identifier_str(std::string(250, 'a') + std::string(300, ' '), '_', '_'), std::string(250, 'a'));
    EXPECT_EQ(make_identifier_str(std::string(250, 'a') + std::string(300, ' ') + "\r\nb", '_', '_'),
              std::string(250, 'a') + "_b");
}

}  // namespace
}  // namespace jov
