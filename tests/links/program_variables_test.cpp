// Names and variable entries of a model's nodes and programs, and the name chooser's insertion.
#include "links/program_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Checks how variable names and entries are drawn from program text and from a model's nodes, and
// how a chosen name is put into edited text. Message boxes are collected instead of shown, so a
// test can tell a silent success from a reported failure. The batch mode is global state, saved
// before each test and restored after it.
class ProgramVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
    }
    void TearDown() override { error_state.batch_mode = saved_batch_; }
    fixture::TestHost host;
    std::vector<std::string> boxes;

private:
    int saved_batch_ = 0;
};

TEST_F(ProgramVariablesTest, DeclarationsListedByMode) {
    // Semicolons inside the braces of a and the quotes of label must not end their statements.
    const std::string text =
        "// a comment: value nope = 1;\r\n"
        "value x = 3;\r\n"
        "integer n = 4;\r\n"
        "array a[2][3] = {1,2,3;4,5,6};\r\n"
        "series s[1..5] = 1;\r\n"
        "string label = \"a;b\";\r\n"
        "value declared_only;\r\n"
        "value (>linked) y = 2;\r\n"
        "chance c.{lo, hi} = {0.5, 0.5};\r\n"
        "excel(Excel_1, \"Sheet1!B2\") value fromsheet = 5;\r\n"
        "excel(Excel_1, \"Sheet1!B3\") value metric;\r\n"
        "sequence c;\r\n"
        "value after = 1;\r\n";
    std::vector<std::string> names;
    ASSERT_EQ(list_program_variables(text, names, kProgramNamesOnly), 1);
    // Left out are nope (commented out), declared_only and metric (no value given), y (marked as
    // linked), c (a chance declaration) and after, which follows the sequence statement.
    EXPECT_EQ(names, (std::vector<std::string>{"x", "n", "a", "s", "label", "fromsheet"}));
    std::vector<std::string> entries;
    ASSERT_EQ(list_program_variables(text, entries, kProgramVariableEntries), 1);
    // The entry mode is narrower: label and fromsheet drop out. Index text stays in front of the
    // definition, as in [2][3] for a, and the last field is 1 only for the integer n.
    EXPECT_EQ(entries, (std::vector<std::string>{"x|55|0|||= 3|0", "n|55|0|||= 4|1", "a|56|0|||[2][3] = {1,2,3;4,5,6}|0",
                                                 "s|69|0|||[1..5] = 1|0"}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ProgramVariablesTest, NothingToListOrUnreadable) {
    std::vector<std::string> entries;
    // The text parses, but x has no value, so nothing is listed and the result is 2.
    EXPECT_EQ(list_program_variables("value x;\r\n", entries, kProgramNamesOnly), 2);
    EXPECT_EQ(boxes, std::vector<std::string>{"Include file empty/no valid values found."});
    boxes.clear();
    // An unclosed string gives the same result 2; only the message tells the two cases apart.
    EXPECT_EQ(list_program_variables("string s = \"open", entries, kProgramNamesOnly), 2);
    EXPECT_EQ(boxes, std::vector<std::string>{"Unable to parse include file."});
}

TEST_F(ProgramVariablesTest, NodeNamesAndProgramNames) {
    CJovDoc workspace;
    CDrawDoc doc;
    doc.workspace = &workspace;
    doc.AddNode(kDecisionNode, "Launch Plan");
    doc.AddNode(kValueNode, "Price");
    doc.AddNode(kValueNode, "Group")->flags |= kNodeCollection;
    doc.AddNode(kChanceNode, "Demand");
    CEditTextDoc& defs = workspace.AddProgram("Defs");
    load_program_text(defs.editor, "value rate = 0.1;\r\n");
    CEditTextDoc& calc = workspace.AddProgram("Calc");
    load_program_text(calc.editor, "value total = 2;\r\n");
    doc.include_path_1 = "Defs";
    doc.has_include_1 = true;
    doc.include_path_2 = "Calc";
    doc.has_include_2 = true;
    std::vector<std::string> names;
    ASSERT_EQ(fill_node_name_list(doc, names, "Price", true, false, 1, false), 1);
    // Price is the name passed in and Group is a collection, so both are missing. The space in
    // Launch Plan becomes an underscore, and the programs' variables follow the nodes.
    EXPECT_EQ(names, (std::vector<std::string>{"Launch_Plan", "Demand", "rate", "total"}));
    ASSERT_EQ(fill_node_name_list(doc, names, "", true, true, 2, false), 1);
    // The earlier names are gone, so the call replaces the list's contents. Only the second
    // program's variable remains.
    EXPECT_EQ(names, std::vector<std::string>{"total"});
    ASSERT_EQ(fill_node_name_list(doc, names, "", false, false, 0, false), 1);
    // Without the programs and with no name to leave out, the three are Launch Plan, Price and
    // Demand.
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(ProgramVariablesTest, ChosenTextReplacesTheSelection) {
    // Positions 4 to 5 cover b. The nine characters of "@vlookup(" put the first argument at 13 to
    // 14, which is left selected.
    InsertedName r = insert_chosen_text("a + b", 4, 5, "@vlookup(x,name,col)", true);
    EXPECT_EQ(r.text, "a + @vlookup(x,name,col)");
    EXPECT_EQ(r.text.substr(static_cast<std::size_t>(r.select_start),
                            static_cast<std::size_t>(r.select_end - r.select_start)),
              "x");
    r = insert_chosen_text("", 0, 0, "halt()", true);
    // No argument to select: the caret lands between the parentheses, after the five characters of
    // "halt(".
    EXPECT_EQ(r.select_start, 5);
    EXPECT_EQ(r.select_end, 5);
    r = insert_chosen_text("abc", 1, 2, "Price", false);
    EXPECT_EQ(r.text, "aPricec");
    // Plain text leaves the caret behind it: start 1 plus the five letters of Price.
    EXPECT_EQ(r.select_start, 6);
    EXPECT_EQ(r.select_end, 6);
}

}  // namespace
}  // namespace jov
