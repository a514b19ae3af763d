// Changing the kind of the selected nodes: the undo caption names the target kind and whether
// one or several nodes change; a metric node asks first, No skips it and Cancel withdraws the
// whole change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_ids.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "views/node_types.h"

namespace jov {
namespace {

using fixture::add_node;

TEST(NodeTypes, CaptionsNameTheTargetKind) {
    const std::pair<int, const char*> one[] = {
        {kCommandChangeToValue, "Change Node to Value"},
        {kCommandChangeToDiscreteChance, "Change Node to Discrete Chance"},
        {kCommandChangeToContinuousChance, "Change Node to Continuous Chance"},
        {kCommandChangeTo, "Change Node to Decision"},
        {kCommandChangeToControlled, "Change Node to Controlled"},
    };
    for (const auto& [id, caption] : one) EXPECT_EQ(change_type_caption(id, false), caption);
    EXPECT_EQ(change_type_caption(kCommandChangeToControlled, true), "Change Nodes to Controlled");
    // A command that is no change of kind gets an empty caption.
    EXPECT_EQ(change_type_caption(kCommandZoomIn, false), "");
}

// Selects one metric node and one plain value node, in that order, with a message box that records
// its text and returns answer_. The handler reads answer_ when it is called, so a test may set it
// any time before the change.
class NodeTypeChange : public ::testing::Test {
protected:
    NodeTypeChange() {
        host_.box = [this](const std::string& text, unsigned) {
            asked_.push_back(text);
            return answer_;
        };
        // error_state outlives the test, so its batch mode is saved here and put back in the
        // destructor.
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        // Undo has to be set up before a change is made: the tests read its captions, and Cancel
        // relies on it to get the old nodes back.
        make_drawing_undo(doc_, 8);
        metric_ = add_node(doc_, kValueNode, "Sales metric", {});
        // The other node is left without this flag, and with both selected the tests expect
        // exactly one question.
        metric_->flags |= kNodeSharedDefinition;
        plain_ = add_node(doc_, kValueNode, "Cost", {});
        doc_.Select(kSelNode, metric_, false);
        // Adds to the selection instead of replacing it: the Yes test counts two changed nodes.
        doc_.Select(kSelNode, plain_, false);
    }
    ~NodeTypeChange() override {
        // Runs in the destructor body, while doc_ still exists; members are destroyed only
        // afterwards.
        free_drawing_undo(doc_);
        error_state.batch_mode = saved_batch_;
    }

    fixture::TestHost host_;
    CDrawDoc doc_;
    ModelNode* metric_ = nullptr;
    ModelNode* plain_ = nullptr;
    std::vector<std::string> asked_;
    int answer_ = IDYES;
    int saved_batch_ = 0;
};

// Compared as a whole with the text of the box, so every character counts. The node appears under
// its display name, with the blank, not under its identifier.
const std::string kAskedForSales =
    "\"Sales metric\" is a metric node. If you change it's type, it will no longer be a metric node and you will "
    "need to provide data for the node. Continue to change type?";

TEST_F(NodeTypeChange, YesChangesTheMetricNodeToo) {
    answer_ = IDYES;
    // The result is the number of nodes changed, here the metric node and the plain one.
    EXPECT_EQ(change_selected_node_types(doc_, kCommandChangeTo), 2);
    EXPECT_EQ(asked_, (std::vector<std::string>{kAskedForSales}));
    EXPECT_EQ(metric_->kind, kDecisionNode);
    EXPECT_EQ(plain_->kind, kDecisionNode);
    ASSERT_FALSE(drawing_undo_captions(doc_).empty());
    // The front caption belongs to the step just made, and it is plural because two nodes were
    // selected.
    EXPECT_STREQ(drawing_undo_captions(doc_).front(), "Change Nodes to Decision");
}

TEST_F(NodeTypeChange, NoSkipsTheMetricNode) {
    answer_ = IDNO;
    // The metric node is selected first, so its refusal must not end the loop: the plain node
    // after it still changes and is the one counted.
    EXPECT_EQ(change_selected_node_types(doc_, kCommandChangeToControlled), 1);
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_EQ(metric_->kind, kValueNode);
    EXPECT_EQ(plain_->kind, kControlledNode);
}

TEST_F(NodeTypeChange, CancelWithdrawsTheWholeChange) {
    // The plain node comes first and is changed before the metric node asks.
    doc_.ClearSelection();
    doc_.Select(kSelNode, plain_, false);
    doc_.Select(kSelNode, metric_, false);
    // Taken before the change, to show at the end that the withdrawn step is gone from the undo
    // list as well.
    const std::size_t depth = drawing_undo_captions(doc_).size();
    answer_ = IDCANCEL;
    // The result is 0 although the plain node had already been changed when the question came:
    // what was undone does not count.
    EXPECT_EQ(change_selected_node_types(doc_, kCommandChangeTo), 0);
    EXPECT_EQ(asked_.size(), 1u);
    // The document was restored from the snapshot: the nodes are found again by name.
    for (const char* name : {"Cost", "Sales_metric"}) {
        // The lookup goes by identifier, hence the underscore in "Sales_metric". The fixture's
        // pointers are not used after the restore, which may have replaced the nodes they point
        // to.
        ModelNode* n = doc_.FindNode(name);
        ASSERT_NE(n, nullptr) << name;
        EXPECT_EQ(n->kind, kValueNode) << name;
    }
    EXPECT_EQ(drawing_undo_captions(doc_).size(), depth);
}

// After a rename the workspace's policy answers by itself (1 replace, 0 don't); "ask" (2) puts
// the question with its "Don't ask again" box, whose tick makes the answer the policy.
TEST(RenameReplace, ThePolicyAnswersOrTheAnalystWhoMayMakeItThePolicy) {
    fixture::TestHost host;
    const int saved_batch = error_state.batch_mode;
    error_state.batch_mode = 0;
    std::vector<PromptRequest> asked;
    int answer = kPromptDefaultYes;
    int tick = 0;
    // Captures by reference, so each case below only has to set answer and tick for this one
    // handler.
    host.prompt = [&](PromptRequest& r) {
        // The copy is taken before the tick is written, so asked[0].check_state shows the state
        // the box was offered with, not the one it was left in.
        asked.push_back(r);
        r.check_state = tick;
        return answer;
    };
    struct Case {
        std::int32_t mode;
        int answer;
        int tick;
        bool replaced;
        std::int32_t mode_after;
        bool asks;
    };
    // With policies 1 and 0 the prepared answer contradicts the policy, so a result that followed
    // the answer would show. With policy 2 and the box ticked, Yes turns the policy into 1 and No
    // into 0; unticked, it stays 2.
    const Case cases[] = {
        {1, kPromptNo, 0, true, 1, false},  {0, kPromptDefaultYes, 0, false, 0, false},
        {2, kPromptDefaultYes, 0, true, 2, true}, {2, kPromptNo, 0, false, 2, true},
        {2, kPromptDefaultYes, 1, true, 1, true}, {2, kPromptNo, 1, false, 0, true},
    };
    for (const Case& c : cases) {
        asked.clear();
        answer = c.answer;
        tick = c.tick;
        // A copy, because the call may rewrite its argument and the case itself is const.
        std::int32_t mode = c.mode;
        EXPECT_EQ(replace_after_rename(mode), c.replaced) << c.mode << " " << c.answer << " " << c.tick;
        EXPECT_EQ(mode, c.mode_after);
        // Must stop the test on a wrong count, since asked[0] is read below.
        ASSERT_EQ(asked.size(), c.asks ? 1u : 0u);
        if (!c.asks) continue;
        EXPECT_EQ(asked[0].style, PromptStyle::YesNoCancel);
        // The style has a Cancel button but it is hidden, so the analyst can only answer yes or
        // no.
        EXPECT_FALSE(asked[0].show_cancel);
        EXPECT_EQ(asked[0].check_state, 0);
        EXPECT_EQ(asked[0].check_text, "Don't &ask again (can be changed in File | Options | General).");
        EXPECT_EQ(asked[0].question,
                  "You have changed the node name. The old name is used in node data and/or get/pay expressions."
                  "\r\n\r\nWould you like to replace all occurrences of the old name with the new name?");
    }
    error_state.batch_mode = saved_batch;
}

}  // namespace
}  // namespace jov
