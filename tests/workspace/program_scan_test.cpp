// The program scan: event, objective and attribute counts, the sequence statement and the need
// for simulation, read from the text without compiling it; comments and the end of the scan at
// the sequence statement; and when the results are kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

class ProgramScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode =
            0;  // a scan error must not reach a box: none is installed to answer
        error_state.log_mode = 0;
        host_.box = [this](const std::string& text, unsigned) {
            boxes += text;
            return IDOK;
        };
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
        EXPECT_EQ(boxes, "");
        EXPECT_EQ(error_state.silent_errors, 0);
    }

    std::string boxes;
    fixture::TestHost host_;

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
};

TEST_F(ProgramScanTest, CountsComeFromTheTextAsWorkedByHand) {
    struct Case {
        const char* name;
        const char* text;
        int events;
        int objectives;
        int attributes;
        bool sequence;
        bool simulation;
    };
    const Case cases[] = {
        {"no sequence statement",
         "chance C.{a, b} = {0.5};\ndecision D.{x, y};\nchance E.{p, q};\n", 3, 1, 1, false, false},
        {"the number 3 and two names", "chance C.{a, b};\nsequence (3, {x, y}): gamble on C\n", 1,
         2, 3, true, false},
        {"attributes = 2 and three names",
         "sequence (attributes = 2, {first, second, third}): gamble on C\n", 0, 3, 2, true, false},
        {"another name with = ends the scan", "sequence (other = 2, {a, b, c}): gamble on C\n", 0,
         1, 1, true, false},
        {"a call with two arguments counts once", "sequence (1, {f(a, b), c}): gamble on C\n", 0, 2,
         1, true, false},
        {"a ) without its ( gives one objective", "sequence (1, {a), b, c}): gamble on C\n", 0, 1,
         1, true, false},
        {"an open ( at the end of the line gives one objective",
         "sequence (1, {a, f(b, c}: gamble on C\n", 0, 1, 1, true, false},
        {"a list is counted to the end of its first line",
         "sequence (attributes = 2, {a, b,\nc, d}): gamble on C\n", 0, 3, 2, true, false},
        {"keywords inside comments are not counted",
         "chance A.{a, b}; /* chance B.{a, b}; */ decision D.{x, y};\n"
         "/* decision E.{x, y};\nchance F.{a, b};\n still open */ chance G.{a, b};\n"
         "// decision H\n",
         3, 1, 1, false, false},
        {"a comment left open at the end of a line",
         "decision D.{x, y}; /* closed */ chance X /* open\ndecision Y\n*/ decision Z.{a};\n", 3, 1,
         1, false, false},
        {"keywords after the sequence statement are not counted",
         "decision D.{x, y};\nsequence: gamble on C\nchance C.{a, b};\ndecision E.{a, b};\n", 1, 1,
         1, true, false},
        {"chance ... . { 1 needs simulation", "chance C ~ normal.{1, 2};\n", 1, 1, 1, false, true},
        {"chance ... . { 2 does not", "chance C ~ normal.{2, 1};\n", 1, 1, 1, false, false},
        {"the number must follow . and { directly", "chance C.{a, 1};\n", 1, 1, 1, false, false},
        {"an empty text", "", 0, 1, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEditTextDoc doc;
        doc.SetText(c.text);
        EXPECT_EQ(doc.CountEvents(), c.events);
        EXPECT_EQ(doc.CountObjectives(), c.objectives);
        EXPECT_EQ(doc.GetAttributeCount(), c.attributes);
        EXPECT_EQ(doc.HasSequence(), c.sequence);
        EXPECT_EQ(doc.RequiresSimulation(), c.simulation);
    }
}

TEST_F(ProgramScanTest, ALineThatRaisesIsLeftAndTheScanGoesOn) {
    CEditTextDoc doc;
    // An unterminated string on line 2 raises after its chance keyword was counted; no box
    // shows the error.
    doc.SetText(
        "decision D.{x, y};\nchance C.{a, b} = \"open;\nchance E.{a};\n"
        "decision F.{x, y};\n");
    EXPECT_EQ(doc.CountEvents(), 4);
    EXPECT_EQ(doc.CountObjectives(), 1);
}

// The registry and the runs ask any input document through its base class.
TEST_F(ProgramScanTest, TheBaseClassReachesTheProgramsCounts) {
    CEditTextDoc doc;
    doc.SetText(
        "decision D.{x, y};\nchance C.{a, b, c} = {.2, .3, .5};\nchance S ~ normal.{1, 2};\n");
    CJovInputDoc& input = doc;
    EXPECT_EQ(input.CountEvents(), 3);
    EXPECT_EQ(input.CountObjectives(), 1);
    EXPECT_TRUE(input.RequiresSimulation());  // ".{1" after a chance name: sampled
    input.UpdateStatusFlags(kProgramDriver, 0, 0, 0);
    EXPECT_TRUE(doc.IsDriverProgram());
}

// A scan of the text tells the user in the status bar and empties the pane when it ends;
// results that stand tell nothing.
TEST_F(ProgramScanTest, AScanOfTheTextShowsItInTheStatusBar) {
    std::vector<std::string> shown;
    host_.status_text = [&](const std::string& text) { shown.push_back(text); };
    CEditTextDoc doc;
    doc.SetText("decision D.{x, y};\n");
    EXPECT_EQ(doc.CountEvents(), 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"Scanning program ...", ""}));
    EXPECT_EQ(doc.CountObjectives(), 1);
    EXPECT_EQ(shown.size(), 2u);
}

TEST_F(ProgramScanTest, ResultsAreKeptUntilTheTextChanges) {
    CEditTextDoc doc;
    doc.SetText("decision D.{x, y};\n");
    EXPECT_EQ(doc.CountEvents(), 1);
    const std::int32_t scanned = doc.scan.scan_time;
    EXPECT_GT(scanned, 0);

    // Results set aside stand while nothing changes...
    doc.scan.event_count = 42;
    EXPECT_EQ(doc.CountEvents(), 42);
    // ...and an edit, even within the same second, has the text scanned again.
    text_edit_set_caret(doc.editor, 1, 0);
    for (const char ch : std::string("chance C.{a, b};")) text_edit_type(doc.editor, ch);
    EXPECT_EQ(doc.CountEvents(), 2);
}

}  // namespace
}  // namespace jov
