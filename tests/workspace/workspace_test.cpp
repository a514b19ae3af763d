// The workspace document data: one open workspace at a time, unique sub-document titles,
// program text as stored, and the stored risk-profile list.
#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <string>
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// The first workspace is given a program and a changed display setting, so the checks on the
// second one can tell a real replacement from a workspace that was empty anyway.
TEST(WorkspaceTest, OpeningANewWorkspaceReplacesTheOpenOne) {
    CJovDoc& first = open_new_workspace();
    EXPECT_EQ(test_workspace(), &first);
    first.AddProgram("program for batch run");
    // The setting lives outside the workspace object. Setting it to 4 makes the later check for 1
    // prove a reset.
    number_display.decimal_places = 4;

    CJovDoc& second = open_new_workspace();
    EXPECT_EQ(test_workspace(), &second);
    EXPECT_TRUE(second.documents().empty());
    EXPECT_EQ(second.mainModel, nullptr);
    EXPECT_EQ(number_display.decimal_places, 1);  // a new workspace resets the number display

    close_workspace();
    EXPECT_EQ(test_workspace(), nullptr);
}

TEST(WorkspaceTest, TitlesAreMadeUniqueAndKeysDiffer) {
    CJovDoc& w = open_new_workspace();
    CEditTextDoc& a = w.AddProgram("program for batch run");
    CEditTextDoc& b = w.AddProgram("program for batch run");
    CEditTextDoc& c = w.AddProgram("program for batch run");
    EXPECT_EQ(a.title, "program for batch run");
    EXPECT_EQ(b.title, "program for batch run 2");
    EXPECT_EQ(c.title, "program for batch run 3");
    EXPECT_NE(a.key, b.key);
    EXPECT_NE(b.key, c.key);
    EXPECT_TRUE(w.SetMainModel(&b));
    // The result tells whether the main model changed: naming the same document again gives false
    // and leaves it in place.
    EXPECT_FALSE(w.SetMainModel(&b));
    EXPECT_EQ(w.mainModel, &b);
    // Both run contexts of a document work on its one compiled model and run options.
    for (RunContext& rc : b.run_contexts) {
        // Addresses are compared, not contents, so a context holding an equal copy would fail.
        EXPECT_EQ(rc.compiled_model, &b.compiled_model);
        EXPECT_EQ(rc.run_options, &b.run_options);
    }
    close_workspace();
}

TEST(WorkspaceTest, ProgramTextKeepsCrLfLinesAndEndsAtTheBlocksEndMark) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // A form feed line counts as the end mark only when nothing follows it. With "rest" after it,
    // the form feed stays in the text. Every nonempty result ends with CR LF, even when the
    // input's last line had no end.
    const Case cases[] = {
        {"unix lines", "a\nb\n", "a\r\nb\r\n"},
        {"windows lines, the last without an end", "a\r\nb", "a\r\nb\r\n"},
        {"a lone carriage return stays inside its line", "a\rb", "a\rb\r\n"},
        {"the end mark ends the text", std::string("a\r\n\f\r\n"), "a\r\n"},
        {"a form feed inside the text is kept", std::string("a\r\n\f\r\nrest"),
         "a\r\n\f\r\nrest\r\n"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        CEditTextDoc doc;
        doc.SetText(c.in);
        EXPECT_EQ(doc.Text(), c.out) << c.name;
    }
    CEditTextDoc doc;
    // The index counts from 0 but the default name counts from 1, so index 2 gives "Obj Fn 3".
    EXPECT_EQ(doc.GetObjectiveName(0), "Obj Fn 1");
    EXPECT_EQ(doc.GetObjectiveName(2), "Obj Fn 3");
}

TEST(WorkspaceTest, DistribListNumbersProfilesAndDropsAModelsResults) {
    DistribList list;
    const std::int32_t before = stored_now();
    // Add returns the entry's position, not its id. The last argument is the wanted id, and -1
    // leaves the choice to the list.
    EXPECT_EQ(list.Add({1, 2}, "Expected Value", 100, 7, 1, 0, 0, -1), 0);
    EXPECT_EQ(list.Add({3}, "Certain Equivalent", 101, 7, 2, 0, 1, -1), 1);
    EXPECT_EQ(list.Add({4}, "Other", 102, 9, 1, 0, 0, 40), 2);
    EXPECT_EQ(list.Add({5}, "Next", 103, 9, 3, 0, 0, -1), 3);
    ASSERT_EQ(list.entries().size(), 4u);
    EXPECT_EQ(list.entries()[0].id, 0);
    EXPECT_EQ(list.entries()[1].id, 1);
    EXPECT_EQ(list.entries()[2].id, 40);
    // With 0, 1 and 40 taken, the next id is 2 and not 41, while the entry's position is 3.
    EXPECT_EQ(list.entries()[3].id, 2);  // the smallest id not in use
    EXPECT_EQ(list.entries()[3].time, 103);
    // Every change stamps the list with the current time.
    EXPECT_FALSE(time_before(list.own_time, before));

    // Both entries added with model 7 go, so "Other" moves from position 2 to 0. Its earlier
    // position no longer finds it.
    list.RemoveModel(7);
    ASSERT_EQ(list.entries().size(), 2u);
    EXPECT_EQ(list.entries()[0].name, "Other");
    list.Clear();
    EXPECT_TRUE(list.entries().empty());
    EXPECT_EQ(list.own_time, 0);
}

}  // namespace
}  // namespace jov
