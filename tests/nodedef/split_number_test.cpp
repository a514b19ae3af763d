/*
 * Runs a table of strings through the splitter and checks the remaining text, the digits and the
 * result, which is 1 when digits were cut off and 0 otherwise.
 */
#include "nodedef/split_number.h"

#include <gtest/gtest.h>

namespace jov {
namespace {

TEST(SplitTrailingNumber, SplitsTheDigitsAtTheEnd) {
    struct Case {
        const char* text;
        int result;
        const char* rest;
        const char* digits;
    };
    const Case cases[] = {
        {"Attribute12", 1, "Attribute", "12"}, {"Cost", 0, "Cost", ""}, {"2024", 1, "", "2024"},
        {"", 0, "", ""},                        {"a1b2", 1, "a1b", "2"}, {"x 007", 1, "x ", "007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // Starts non-empty, so the cases without trailing digits show that the output is cleared.
        std::string digits = "stale";
        EXPECT_EQ(split_trailing_number(text, digits), c.result);
        EXPECT_EQ(text, c.rest);
        EXPECT_EQ(digits, c.digits);
    }
}

}  // namespace
}  // namespace jov
