// Relative paths, delimited fields, find and replace, and the common step of two values, each
// against cases worked by hand.
#include "core/text_utilities.h"

#include <gtest/gtest.h>

#include <string>

namespace jov {
namespace {

TEST(TextUtilitiesTest, RelativePathsInsideTheBaseFolderOnly) {
    struct Case {
        const char* path;
        const char* base;
        const char* expect;
    };
    // In the first case the base ends in w.jov, so its folder is C:\Models, and cutting that and
    // the separator leaves Links\a.xls. Case is ignored for drive paths but counts for paths with
    // "/", as Ann against ann shows. A path outside the folder comes back unchanged.
    const Case cases[] = {
        {"C:\\Models\\Links\\a.xls", "c:\\models\\w.jov", "Links\\a.xls"},
        {"c:\\models\\a.xls", "C:\\Models\\w.jov", "a.xls"},
        // The base names a folder when its last part has no ".".
        {"C:\\Models\\Links\\a.xls", "C:\\Models", "Links\\a.xls"},
        // A sibling folder that merely begins with the base folder's name.
        {"C:\\Models2\\a.xls", "C:\\Models\\w.jov", "C:\\Models2\\a.xls"},
        // Another drive, an empty base, a path outside the folder.
        {"D:\\Models\\a.xls", "C:\\Models\\w.jov", "D:\\Models\\a.xls"},
        {"C:\\Models\\a.xls", "", "C:\\Models\\a.xls"},
        {"C:\\Other\\a.xls", "C:\\Models\\w.jov", "C:\\Other\\a.xls"},
        {"", "C:\\Models\\w.jov", ""},
        // The system's own paths.
        {"/home/ann/models/links/a.xls", "/home/ann/models/w.jov", "links/a.xls"},
        {"/home/ann/models2/a.xls", "/home/ann/models/w.jov", "/home/ann/models2/a.xls"},
        {"/home/ann/other/a.xls", "/home/ann/models", "/home/ann/other/a.xls"},
        {"/home/Ann/models/a.xls", "/home/ann/models/w.jov", "/home/Ann/models/a.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " against " + c.base);
        EXPECT_EQ(make_relative_path(c.path, c.base), c.expect);
    }
}

TEST(TextUtilitiesTest, DelimitedFieldsCountEmptyOnes) {
    struct Case {
        const char* text;
        int index;
        const char* expect;
    };
    // Fields count from 0. The text "a,b," has an empty field 2 after its last comma, and index 3
    // lies past the end; both give an empty result, as does a negative index, so a caller cannot
    // tell an empty field from an absent one.
    const Case cases[] = {
        {"a,b,", 0, "a"}, {"a,b,", 1, "b"}, {"a,b,", 2, ""},  {"a,b,", 3, ""},
        {"a,,c", 1, ""},  {"a,,c", 2, "c"}, {"abc", 0, "abc"}, {"abc", 1, ""},
        {"a,b", -1, ""},  {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.index));
        EXPECT_EQ(get_delimited_field(c.text, ',', c.index), c.expect);
    }
}

TEST(TextUtilitiesTest, FindHonoursCaseAndWholeWords) {
    struct Case {
        bool match_case, whole_word;
        const char* text;
        const char* pattern;
        int from;
        bool found;
        int position;
    };
    // In "xab ab" the match at 1 is refused because x stands before it, and the one at 4 is taken.
    // An underscore counts as part of a word, so "ab_1" has no whole word "ab". An empty pattern
    // or a start past the end finds nothing.
    const Case cases[] = {
        {false, true, "x ab", "ab", 0, true, 2},
        {false, true, "xab", "ab", 0, false, 3},  // passed over to the end of the text
        {false, true, "ab_1", "ab", 0, false, -1},
        {false, true, "ab", "ab", 0, true, 0},
        {false, true, "xab ab", "ab", 0, true, 4},
        {false, false, "xAB", "ab", 0, true, 1},
        {true, false, "xAB", "ab", 0, false, -1},
        {false, false, "ab ab", "ab", 1, true, 3},
        {false, false, "ab", "", 0, false, -1},
        {false, false, "ab", "ab", 5, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        int position = c.from;
        EXPECT_EQ(find_text(c.match_case, c.whole_word, c.text, c.pattern, position), c.found);
        // The position goes in as the start and comes out as the match. After a miss it may be -1
        // or the end of the text, so callers must rely on the returned bool.
        EXPECT_EQ(position, c.position);
    }
}

TEST(TextUtilitiesTest, ReplaceKeepsTheRestOfTheTextInItsOwnCase) {
    struct Case {
        bool match_case, whole_word, all;
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expect;
        int replaced;
    };
    // The search goes on behind the inserted text: "aaaa" with "aa" to "a" gives "aa" after 2
    // replacements, where searching the result again would shrink it to "a" after 3. In the
    // whole-word case Costs and cost_x stay as they are.
    const Case cases[] = {
        {false, false, true, "cost COST Cost", "Cost", "Price", "Price Price Price", 3},
        {false, false, false, "cost COST Cost", "Cost", "Price", "Price COST Cost", 1},
        {true, false, true, "cost COST Cost", "Cost", "Price", "cost COST Price", 1},
        {true, false, true, "aaaa", "aa", "a", "aa", 2},
        {false, true, true, "Cost Costs cost_x cost", "cost", "P", "P Costs cost_x P", 2},
        {true, true, true, "ab abab ab", "ab", "abab", "abab abab abab", 2},
        {false, false, true, "abc", "", "x", "abc", 0},
        {false, false, true, "abc", "z", "x", "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        // Starting from 10 shows that the count is added to, so one counter can total the
        // replacements over several texts.
        int count = 10;  // added to, not set
        EXPECT_EQ(replace_text(c.match_case, c.whole_word, c.all, c.text, c.pattern,
                               c.replacement, count),
                  c.expect);
        EXPECT_EQ(count, 10 + c.replaced);
    }
}

TEST(TextUtilitiesTest, CommonStepOfTwoValues) {
    struct Case {
        double a, b, expect;
    };
    // In tenths 2.5 and 4.0 are 25 and 40 with the common divisor 5, hence 0.5; 0.3 and 1.0 are 3
    // and 10, hence 0.1. For 3e9 the result is 1.0 although 0.5 would divide both values.
    const Case cases[] = {
        {0.25, 0.5, 0.25}, {0.3, 1.0, 0.1}, {2.5, 4.0, 0.5}, {2.0, 4.0, 1.0},
        {6.0, 9.0, 1.0},  // whole numbers: 1, not their divisor 3
        {0.05, 0.1, 0.05},
        {1.5, 0.0, 1.5},  // a zero scale gives the other
        {3e9, 0.5, 1.0},  // too large to scale into 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        // Steps such as 0.1 and 0.05 have no exact binary form, so a small tolerance is allowed.
        EXPECT_NEAR(decimals_for_values(c.a, c.b), c.expect, 1e-12);
    }
}

}  // namespace
}  // namespace jov
