// The objective text's two forms, the names new attribute rows take and the renaming of the rows
// that follow a renamed attribute, against the examples worked by hand.
#include "nodedef/objective_settings.h"

#include <gtest/gtest.h>

namespace jov {
namespace {

TEST(ObjectiveText, ReadsBothFormsAndWritesThemBack) {
    struct Case {
        const char* text;
        std::vector<ObjectiveRow> rows;
    };
    const Case cases[] = {
        {"", {{"", ""}}},
        {"NPV", {{"NPV", ""}}},
        {"NPV|Net", {{"NPV", "Net"}}},
        {"{A+B|Sum\r\nA-B|}", {{"A+B", "Sum"}, {"A-B", ""}}},
        {"{A\r\nB}", {{"A", ""}, {"B", ""}}},
        // Not a list: the first '}' is not the last character.
        {"{A}+B|x", {{"{A}+B", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<ObjectiveRow> rows = parse_objective_text(c.text);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].function, c.rows[i].function);
            EXPECT_EQ(rows[i].name, c.rows[i].name);
        }
    }
    // One row keeps no name; two rows write "function|name" lines in braces.
    EXPECT_EQ(format_objective_text({{"NPV", "Net"}}), "NPV");
    EXPECT_EQ(format_objective_text({{"A+B", "Sum"}, {"A-B", ""}}), "{A+B|Sum\r\nA-B|}");
    EXPECT_EQ(format_objective_text({{"", ""}}), "");
}

TEST(AttributeRows, NamesLinesAsIdentifiersAndNumbersTheRest) {
    EXPECT_EQ(attribute_rows("  Cost \r\n2nd\r\nTime", 4),
              (std::vector<std::string>{"Cost", "Nnd", "Time", "Attribute4"}));
    EXPECT_EQ(attribute_rows("", 2), (std::vector<std::string>{"Attribute1", "Attribute2"}));
    EXPECT_EQ(attribute_identifier("Net cost"), "Net_cost");
}

TEST(NewAttributeName, FollowsThePreviousOrFollowingName) {
    auto never = [](int&) -> bool {
        ADD_FAILURE() << "asked";
        return false;
    };
    int answer = 2;
    EXPECT_EQ(new_attribute_name({"Cost1", "Cost2"}, 2, false, answer, never), "Cost3");
    EXPECT_EQ(new_attribute_name({"Item09"}, 1, false, answer, never), "Item10");
    EXPECT_EQ(new_attribute_name({"Total", "Rev1"}, 1, true, answer, never), "Rev0");
    EXPECT_EQ(new_attribute_name({"A", "B", "C"}, 3, false, answer, never), "Attribute4");
    EXPECT_EQ(new_attribute_name({"Rev0"}, 0, true, answer, never), "Rev0");

    // Between two numbered names the user is asked; "Yes" takes the following name once.
    int asked = 0;
    EXPECT_EQ(new_attribute_name({"Cost3", "Rev1"}, 1, true, answer,
                                 [&asked](int&) {
                                     ++asked;
                                     return true;
                                 }),
              "Rev0");
    EXPECT_EQ(new_attribute_name({"Cost3", "Rev1"}, 1, true, answer,
                                 [&asked](int&) {
                                     ++asked;
                                     return false;
                                 }),
              "Cost4");
    EXPECT_EQ(asked, 2);
    // "Yes All" answers every later insert without asking.
    EXPECT_EQ(new_attribute_name({"Cost3", "Rev1"}, 1, true, answer,
                                 [](int& a) {
                                     a = 1;
                                     return true;
                                 }),
              "Rev0");
    EXPECT_EQ(new_attribute_name({"Cost3", "Rev1"}, 1, true, answer, never), "Rev0");
}

TEST(SimilarNames, AsksTheRightQuestionAndRenamesUntilTheBaseDiffers) {
    std::vector<std::string> rows{"Price1", "Cost2", "Cost3", "Total", "Cost4"};
    EXPECT_EQ(similar_name_question(rows, 0, "Cost1", "Price1"), "Re-name similarly named attributes?");
    rename_similar_rows(rows, 0, "Cost1", "Price1");
    EXPECT_EQ(rows, (std::vector<std::string>{"Price1", "Price2", "Price3", "Total", "Cost4"}));

    rows = {"Cost5", "Cost2", "Cost3", "Total"};
    EXPECT_EQ(similar_name_question(rows, 0, "Cost1", "Cost5"), "Re-number similarly named attributes?");
    rename_similar_rows(rows, 0, "Cost1", "Cost5");
    EXPECT_EQ(rows, (std::vector<std::string>{"Cost5", "Cost6", "Cost7", "Total"}));

    EXPECT_EQ(similar_name_question({"A1", "Profit1", "A2"}, 1, "A1", "Profit7"),
              "Re-name and re-number similarly named attributes?");
    // A row inserted between A1 and A2 and named A2: left unchanged, the rows below renumber.
    rows = {"A1", "A2", "A2", "A3"};
    EXPECT_EQ(similar_name_question(rows, 1, "A2", "A2"), "Re-number similarly named attributes?");
    rename_similar_rows(rows, 1, "A2", "A2");
    EXPECT_EQ(rows, (std::vector<std::string>{"A1", "A2", "A3", "A4"}));

    // Nothing to ask: the last row, an unnumbered new name, an empty old name.
    EXPECT_EQ(similar_name_question({"Cost1", "Cost2"}, 1, "Cost2", "Cost9"), "");
    EXPECT_EQ(similar_name_question({"Price", "Cost2"}, 0, "Cost1", "Price"), "");
    EXPECT_EQ(similar_name_question({"Cost1", "Cost2"}, 0, "", "Cost1"), "");
}

}  // namespace
}  // namespace jov
