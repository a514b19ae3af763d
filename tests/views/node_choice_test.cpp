// The node lists a model offers: parameters gathered from the nodes' "name: value" comment
// lines in node-kind order, each once; nodes listed by identifier, with a parameter only those
// that give it a value, shown after the name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/records.h"
#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "views/node_choice.h"

namespace jov {
namespace {

using fixture::add_node;

// Takes the storage for the text from the document's own pool, with the length counted up to the
// first null character.
void set_comment(CDrawDoc& doc, ModelNode* node, const char* text) {
    node->comment = pool_strdup_checked(doc.pool, text, static_cast<std::uint32_t>(std::strlen(text)));
}

// The nodes are created as value, decision, chance, while the tests expect decision, chance,
// value, so a list in creation order would fail.
struct Model {
    Model() {
        v = add_node(doc, kValueNode, "Net value", {});
        d = add_node(doc, kDecisionNode, "2nd launch", {"a", "b"});
        c = add_node(doc, kChanceNode, "Demand", {"h", "l"});
        set_comment(doc, v, "region: West\r\ncost: 3");
        // The last line has no colon and must yield no parameter. "region" is repeated from the
        // value node with another value, to test both the single listing and the value shown per
        // node.
        set_comment(doc, d, "owner: Ann\r\nregion: East\r\nno parameter here");
    }
    // Declared before the document, so it is constructed first and destroyed last.
    fixture::TestHost host;
    CDrawDoc doc;
    ModelNode* v;
    ModelNode* d;
    ModelNode* c;
};

TEST(NodeChoice, ParametersComeInNodeKindOrderEachOnce) {
    Model m;
    // The decision is read first and gives owner and region; the value node then adds only cost,
    // as its region is already listed.
    EXPECT_EQ(model_parameter_names(m.doc), (std::vector<std::string>{"owner", "region", "cost"}));
    CDrawDoc empty;
    EXPECT_TRUE(model_parameter_names(empty).empty());
}

TEST(NodeChoice, NodesAreListedByIdentifierWithTheParametersValue) {
    Model m;
    NodeChoices all = node_choices(m.doc, false, "");
    // An empty parameter name filters nothing. "2nd launch" shows its leading digit as N and its
    // blank as an underscore.
    EXPECT_EQ(all.lines, (std::vector<std::string>{"Nnd_launch", "Demand", "Net_value"}));
    EXPECT_EQ(all.nodes, (std::vector<ModelNode*>{m.d, m.c, m.v}));
    NodeChoices region = node_choices(m.doc, false, "region");
    EXPECT_EQ(region.lines, (std::vector<std::string>{"Nnd_launch (East)", "Net_value (West)"}));
    EXPECT_EQ(region.nodes, (std::vector<ModelNode*>{m.d, m.v}));
    // Only the decision has an owner, so restricting the list to value nodes leaves nothing.
    NodeChoices values = node_choices(m.doc, true, "owner");
    EXPECT_TRUE(values.lines.empty());
    EXPECT_EQ(node_choices(m.doc, true, "").lines, (std::vector<std::string>{"Net_value"}));
}

TEST(NodeChoice, CaptionsFollowThePurpose) {
    EXPECT_STREQ(node_choice_caption(NodeChoicePurpose::kHighlight, false), "Highlight Item");
    EXPECT_STREQ(node_choice_caption(NodeChoicePurpose::kSelect, true), "Select Value");
    EXPECT_STREQ(node_choice_caption(NodeChoicePurpose::kReturn, false), "Select Node");
}

}  // namespace
}  // namespace jov
