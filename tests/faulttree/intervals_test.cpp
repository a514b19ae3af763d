// Defining series intervals: the checks of the edited rows and the adaptation of series nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faulttree/series/intervals.h"
#include "tests/support/model_fixture.h"

namespace jov::ft {
namespace {

// Follows interval definitions from rows of typed text to the document's interval list and on to
// the slot lists of series nodes. Some tests call the row check or apply rows directly, without a
// dialog; the others run DefineIntervals against a scripted user and look at what was shown and
// asked. Results are read back as from/to pairs and as the source nodes of the connections on an
// interval. Within a fixture test the steps build on each other, since every define replaces the
// intervals the previous one left.
const char* const kNextFrom =
    "\"From\" value of next interval must be greater than \"From\" value of previous interval. Edit again? (No cancels.)";
const char* const kRemoveAll =
    "You have removed all intervals. This will remove all intervals from series nodes and change them to scalars. "
    "Continue? (No cancels.)";

// Plays the user: each Edit call takes the next set of rows (or cancels when there is none),
// each question takes the next answer.
class ScriptedEditor : public IntervalEditor {
public:
    std::vector<std::vector<IntervalRow>> edits;
    std::vector<bool> answers;
    std::vector<std::string> questions;
    std::vector<std::vector<IntervalRow>> shown;
    bool Edit(std::vector<IntervalRow>& rows) override {
        // Recorded before the rows are replaced, so shown holds what DefineIntervals handed in,
        // even for a call that then cancels.
        shown.push_back(rows);
        if (next_edit_ >= edits.size()) return false;
        rows = edits[next_edit_++];
        return true;
    }
    bool AskYesNo(const std::string& q) override {
        questions.push_back(q);
        // Running out of answers counts as No, which cancels, so an unexpected question cannot
        // keep the edit loop going.
        return next_answer_ < answers.size() ? answers[next_answer_++] : false;
    }

private:
    std::size_t next_edit_ = 0, next_answer_ = 0;
};

// A null head gives an empty vector, so a document without intervals can be passed as it is.
std::vector<std::pair<int, int>> ranges(const FaultTreeInterval* e) {
    std::vector<std::pair<int, int>> out;
    for (; e; e = e->next) out.emplace_back(e->from, e->to);
    return out;
}

// Follows nextIn, the chain of connections into this one interval; e must not be null.
std::vector<FaultTreeNode*> sources(const FaultTreeInterval* e) {
    std::vector<FaultTreeNode*> out;
    for (const FaultTreeConnection* c = e->connHead; c; c = c->nextIn) out.push_back(c->source);
    return out;
}

// Follows the document-wide next chain instead of nextIn, so a connection taken off its interval
// but left in the document still counts.
int connection_count(const CFaultTreeDoc& doc) {
    int n = 0;
    for (const FaultTreeConnection* c = doc.m_connHead; c; c = c->next) ++n;
    return n;
}

class FaultTreeIntervals : public ::testing::Test {
protected:
    void define(std::initializer_list<IntervalRow> rows) { apply_interval_rows(doc, rows); }
    // Call define first: the tests expect the new node's slots to hold one entry per interval
    // already in the document.
    FaultTreeNode* series_event(const char* name) {
        FaultTreeNode* n = doc.NewNode(true, kBinaryEvent);
        doc.SetShortName(n, name);
        return n;
    }
    CFaultTreeDoc doc;
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    // Declared after log, so the string is constructed before the capture and destroyed after it.
    fixture::SessionLogCapture capture_{log};
};

TEST(FaultTreeIntervalRows, ChecksInRowOrder) {
    struct Case {
        std::vector<IntervalRow> rows;
        std::string question;
    };
    // An empty To passes in any row but the last, and a single point such as 1 to 1 is valid. No
    // rows at all also pass here; the question about removing everything comes from
    // DefineIntervals. An equal From is refused like a smaller one.
    const Case cases[] = {
        {{{"1", ""}, {"6", ""}, {"11", "20"}}, ""},
        {{{"1", "1"}}, ""},
        {{}, ""},
        {{{"1", ""}, {"", ""}, {"11", "20"}}, "\"From\" value of all intervals must be filled in. Edit again? (No cancels.)"},
        {{{"1", ""}, {"6", ""}}, "\"To\" value of last interval must be filled in. Edit again? (No cancels.)"},
        {{{"5", "4"}},
         "\"To\" value must be greater than or equal to \"From\" value for final interval. Edit again? (No cancels.)"},
        {{{"10", ""}, {"10", "12"}}, kNextFrom},
        {{{"10", ""}, {"9", "12"}}, kNextFrom},
    };
    for (const Case& c : cases) EXPECT_EQ(check_interval_rows(c.rows), c.question) << c.rows.size();
}

TEST_F(FaultTreeIntervals, RowsBecomeConsecutiveIntervals) {
    define({{"1", ""}, {"6", ""}, {"11", "20"}});
    // An inner To is the next From minus one: 6 - 1 = 5 and 11 - 1 = 10. Only the last interval
    // uses its typed To, 20.
    EXPECT_EQ(ranges(doc.m_intervalHead), (std::vector<std::pair<int, int>>{{1, 5}, {6, 10}, {11, 20}}));
    EXPECT_TRUE(doc.m_flags & kDocSeriesMarks);
    const auto rows = interval_rows(doc);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].from, "1");
    EXPECT_EQ(rows[1].from, "6");
    // The derived end, 10, is not written back as text; only the last row shows a To.
    EXPECT_EQ(rows[1].to, "");
    EXPECT_EQ(rows[2].to, "20");
    define({{"1", "1"}});
    EXPECT_EQ(ranges(doc.m_intervalHead), (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST_F(FaultTreeIntervals, MoreIntervalsCarryTheLastIntervalsConnectionsOnward) {
    define({{"1", ""}, {"6", ""}, {"11", "20"}});
    FaultTreeNode* s = series_event("S");
    FaultTreeNode* a = doc.NewNode(false, kBinaryEvent);
    doc.SetShortName(a, "A");
    FaultTreeInterval* third = s->slotHead[0]->next->next;
    // AddConnection takes its source from this member, so it has to be set before the call.
    doc.m_pConnectFrom = a;
    doc.AddConnection(s, 0, false, third, true);
    ASSERT_EQ(sources(third), std::vector<FaultTreeNode*>{a});
    // The third interval keeps its range although its To is now empty: 21 - 1 = 20. The fourth and
    // fifth are new.
    define({{"1", ""}, {"6", ""}, {"11", ""}, {"21", ""}, {"31", "40"}});
    const std::vector<std::pair<int, int>> want{{1, 5}, {6, 10}, {11, 20}, {21, 30}, {31, 40}};
    for (int slot = 0; slot < kSlotCount; ++slot) EXPECT_EQ(ranges(s->slotHead[slot]), want) << slot;
    FaultTreeInterval* e = s->slotHead[0];
    EXPECT_TRUE(sources(e).empty());
    EXPECT_TRUE(sources(e->next).empty());
    EXPECT_EQ(sources(e->next->next), std::vector<FaultTreeNode*>{a});
    // The new entries receive copies of the connection that the former last entry, 11 to 20, had;
    // the first two stay without any.
    EXPECT_EQ(sources(e->next->next->next), std::vector<FaultTreeNode*>{a});
    EXPECT_EQ(sources(s->slotTail[0]), std::vector<FaultTreeNode*>{a});
    EXPECT_EQ(s->slotTail[0]->data, nullptr);
    // One original connection plus one copy each for the fourth and fifth entries.
    EXPECT_EQ(connection_count(doc), 3);

    // Back to three: the fourth and fifth entries go with their connections.
    define({{"1", ""}, {"6", ""}, {"11", "20"}});
    for (int slot = 0; slot < kSlotCount; ++slot)
        EXPECT_EQ(ranges(s->slotHead[slot]), (std::vector<std::pair<int, int>>{{1, 5}, {6, 10}, {11, 20}}));
    // The tail has to move back to the third entry, or it would still point at a removed one.
    EXPECT_EQ(s->slotTail[0]->next, nullptr);
    EXPECT_EQ(sources(s->slotTail[0]), std::vector<FaultTreeNode*>{a});
    EXPECT_EQ(connection_count(doc), 1);
}

TEST_F(FaultTreeIntervals, RemovingAllIntervalsAsksOnlyWhenSeriesNodesExist) {
    {
        ScriptedEditor ed;
        // One edit that returns no rows, which is not the same as having no edits, a cancel.
        ed.edits = {{}};
        DefineIntervals(doc, ed);
        EXPECT_TRUE(ed.questions.empty());
        EXPECT_EQ(doc.m_intervalHead, nullptr);
    }
    define({{"1", ""}, {"6", "10"}});
    FaultTreeNode* s = series_event("S");
    {
        ScriptedEditor ed;
        ed.edits = {{}};
        // No to the removal question leaves the document's two intervals in place.
        ed.answers = {false};
        DefineIntervals(doc, ed);
        EXPECT_EQ(ed.questions, std::vector<std::string>{kRemoveAll});
        EXPECT_EQ(ranges(doc.m_intervalHead).size(), 2u);
        EXPECT_EQ(ed.shown.at(0).size(), 2u);
        EXPECT_EQ(ed.shown[0][1].to, "10");
    }
    {
        ScriptedEditor ed;
        ed.edits = {{}};
        ed.answers = {true};
        DefineIntervals(doc, ed);
        EXPECT_EQ(doc.m_intervalHead, nullptr);
        EXPECT_FALSE(doc.m_flags & kDocSeriesMarks);
        EXPECT_EQ(s->flags & kNodeSeries, 0u);
        // As a scalar the node keeps one entry per checked slot. In slot 0 its range becomes 0 to
        // 0, while slot 1 keeps the first interval's 1 to 5.
        EXPECT_EQ(ranges(s->slotHead[0]), (std::vector<std::pair<int, int>>{{0, 0}}));
        EXPECT_EQ(ranges(s->slotHead[1]), (std::vector<std::pair<int, int>>{{1, 5}}));
        EXPECT_EQ(s->slotTail[2], s->slotHead[2]);
    }
}

TEST_F(FaultTreeIntervals, RefusedRowsEditAgainOrCancel) {
    define({{"1", ""}, {"6", "10"}});
    {
        ScriptedEditor ed;
        ed.edits = {{{"10", ""}, {"10", "12"}}};
        // Declining to edit again drops the refused rows, so the intervals from before the dialog
        // remain.
        ed.answers = {false};
        DefineIntervals(doc, ed);
        EXPECT_EQ(ed.questions, std::vector<std::string>{kNextFrom});
        EXPECT_EQ(ranges(doc.m_intervalHead), (std::vector<std::pair<int, int>>{{1, 5}, {6, 10}}));
    }
    {
        ScriptedEditor ed;
        // The first set repeats From 10 and is refused; the second is accepted and gives 11 - 1 =
        // 10 as the first end, hence 10 to 10.
        ed.edits = {{{"10", ""}, {"10", "12"}}, {{"10", ""}, {"11", "12"}}};
        ed.answers = {true};
        DefineIntervals(doc, ed);
        ASSERT_EQ(ed.shown.size(), 2u);
        EXPECT_EQ(ed.shown[1][1].from, "10");  // shown again as typed
        EXPECT_EQ(ranges(doc.m_intervalHead), (std::vector<std::pair<int, int>>{{10, 10}, {11, 12}}));
    }
    {
        ScriptedEditor ed;  // cancelled at once
        DefineIntervals(doc, ed);
        EXPECT_EQ(ranges(doc.m_intervalHead), (std::vector<std::pair<int, int>>{{10, 10}, {11, 12}}));
    }
}

}  // namespace
}  // namespace jov::ft
