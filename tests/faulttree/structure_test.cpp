// Fault-tree records, structure operations and connection rules.
#include <gtest/gtest.h>

#include <string>

#include "faulttree/model/fault_tree_doc.h"
#include "tests/support/model_fixture.h"

namespace jov::ft {
namespace {

class FaultTreeStructure : public ::testing::Test {
protected:
    FaultTreeNode* node(std::int32_t kind, const char* short_name, int x = 0) {
        FaultTreeNode* n = doc.NewNode(false, kind);
        if (short_name) doc.SetShortName(n, short_name);
        n->x = x;
        doc.UpdateNodeRect(n, true);
        return n;
    }
    // Connects through the rules, as the editing commands do; the refusal text lands in log.
    int connect(FaultTreeNode* from, FaultTreeNode* to, bool make = true) {
        doc.m_pConnectFrom = from;
        return doc.CanConnect(to, make, false, false, true, false, nullptr);
    }
    static int inputs(const FaultTreeNode* n) {
        int count = 0;
        for (const FaultTreeConnection* c = n->inHead; c; c = c->nextIn) ++count;
        return count;
    }
    int nodes() const {
        int count = 0;
        for (const FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) ++count;
        return count;
    }

    CFaultTreeDoc doc;
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log};
};

TEST_F(FaultTreeStructure, RecordsAndStamps) {
    FaultTreeNode* a = doc.NewNode(false, kBinaryEvent);
    FaultTreeNode* b = doc.NewNode(false, kBinaryEvent);
    EXPECT_GT(b->stamp, a->stamp);
    ASSERT_NE(a->shortName, nullptr);
    EXPECT_STREQ(a->shortName, "");
    EXPECT_EQ(a->shortNameLen, 0);
    ASSERT_NE(a->slotHead[0], nullptr);
    EXPECT_EQ(a->slotHead[1], nullptr);
    EXPECT_FALSE(doc.NewNode(false, kValueNode)->HasCostData());
    CFaultTreeDoc other;
    EXPECT_NE(other.m_stamp, doc.m_stamp);
}

TEST_F(FaultTreeStructure, TopNodeAndIntervals) {
    FaultTreeNode* top = nullptr;
    EXPECT_EQ(doc.FindTopNode(&top), 0);
    FaultTreeNode* a = node(kBinaryEvent, "A");
    node(kBinaryEvent, "B");
    EXPECT_EQ(doc.FindTopNode(&top), 2);
    EXPECT_EQ(top, nullptr);
    FaultTreeNode* g = node(kOrGate, "G");
    connect(a, g);
    doc.DeleteNode(doc.m_nodeHead->next, false);  // B
    EXPECT_EQ(doc.FindTopNode(&top), 1);
    EXPECT_EQ(top, g);

    doc.AddInterval(1, 5);
    doc.AddInterval(6, 10);
    CFaultTreeDoc other;
    EXPECT_TRUE(doc.SameIntervals(other.m_intervalHead));
    other.AddInterval(1, 5);
    other.AddInterval(6, 12);
    EXPECT_FALSE(doc.SameIntervals(other.m_intervalHead));
    other.m_intervalTail->to = 10;
    EXPECT_TRUE(doc.SameIntervals(other.m_intervalHead));
}

// With ordering, inputs stay left to right; an input at the same x goes before the old one.
TEST_F(FaultTreeStructure, OrderedInputs) {
    FaultTreeNode* g = node(kAndGate, "G");
    FaultTreeNode* right = node(kBinaryEvent, "R", 50);
    FaultTreeNode* left = node(kBinaryEvent, "L", -50);
    FaultTreeNode* same = node(kBinaryEvent, "S", 50);
    connect(right, g);
    connect(left, g);
    connect(same, g);
    ASSERT_EQ(inputs(g), 3);
    EXPECT_EQ(g->inHead->source, left);
    EXPECT_EQ(g->inHead->nextIn->source, same);
    EXPECT_EQ(g->inTail->source, right);
    EXPECT_EQ(g->slotHead[0]->connHead, g->inHead);  // the entry's list mirrors the node's
}

// A node that already feeds a gate feeds a second gate through a reference node; deleting the
// node deletes the reference node too, and both gates lose that input.
TEST_F(FaultTreeStructure, ReferenceNodes) {
    FaultTreeNode* a = node(kBinaryEvent, "A");
    FaultTreeNode* g1 = node(kOrGate, "G1");
    FaultTreeNode* g2 = node(kOrGate, "G2");
    FaultTreeNode* b = node(kBinaryEvent, "B");
    EXPECT_EQ(connect(a, g1), 1);
    EXPECT_EQ(connect(b, g2), 1);
    EXPECT_EQ(connect(a, g2), 1);
    EXPECT_EQ(nodes(), 5);
    ASSERT_EQ(inputs(g2), 2);
    FaultTreeNode* ref = g2->inTail->source->IsReference() ? g2->inTail->source : g2->inHead->source;
    ASSERT_TRUE(ref->IsReference());
    EXPECT_EQ(ref->BaseNode(), a);
    EXPECT_TRUE(a->outTail->flags & kConnReference);
    EXPECT_EQ(connect(a, g2), 0);
    EXPECT_EQ(log, "Connection already exists.\r\n");

    // Deleting the connection out of the reference node deletes the reference node.
    doc.DeleteConnection(ref->outHead, false, nullptr);
    EXPECT_EQ(nodes(), 4);
    EXPECT_EQ(inputs(g2), 1);
    connect(a, g2);
    EXPECT_EQ(nodes(), 5);
    doc.DeleteNode(a, false);
    EXPECT_EQ(nodes(), 3);
    EXPECT_EQ(inputs(g1), 0);
    EXPECT_EQ(inputs(g2), 1);
    EXPECT_EQ(g2->inHead->source, b);
}

TEST_F(FaultTreeStructure, ConnectionRefusals) {
    FaultTreeNode* a = node(kBinaryEvent, nullptr);
    FaultTreeNode* g1 = node(kOrGate, "G1");
    FaultTreeNode* g2 = node(kOrGate, "G2");
    FaultTreeNode* v = node(kValueNode, "V");
    FaultTreeNode* w = node(kValueNode, "W");
    FaultTreeNode* e = node(kBinaryEvent, "E");
    connect(a, g1);
    // A reference is needed from an unnamed node: a test answers 0 without a message.
    EXPECT_EQ(connect(a, g2, false), 0);
    EXPECT_EQ(log, "");
    EXPECT_EQ(connect(a, g2), 0);
    EXPECT_EQ(log, "To create a reference to a node, the original node must have a short name.\r\n");
    log.clear();
    EXPECT_EQ(connect(v, g2), 0);
    EXPECT_EQ(log, "A value node cannot connect to a gate node.\r\n");
    log.clear();
    // A second value into a scalar event whose probability is fed and whose cost slots were
    // never made.
    EXPECT_EQ(connect(v, e), 1);
    EXPECT_EQ(connect(w, e), 0);
    EXPECT_EQ(log,
              "The three predecessor values (probability, true cost, false cost) of the selected binary node "
              "are already initialized. Further direct predecessors are not allowed.\r\n");
    log.clear();
    // A cycle, also through a reference node.
    connect(g1, g2);
    EXPECT_EQ(connect(g2, g1), 0);
    EXPECT_EQ(log, "Connection would create a cycle.\r\n");
    log.clear();
    g2->flags |= kNodeCollapsed;
    EXPECT_EQ(connect(e, g2), 0);
    EXPECT_EQ(log, "Cannot connect to a collapsed node.\r\n");
}

TEST_F(FaultTreeStructure, DeletingCollapsedNodeShowsItsInputs) {
    FaultTreeNode* a = node(kBinaryEvent, "A");
    FaultTreeNode* b = node(kBinaryEvent, "B");
    FaultTreeNode* g = node(kAndGate, "G");
    FaultTreeNode* top = node(kOrGate, "T");
    connect(a, g);
    connect(b, g);
    connect(g, top);
    top->flags |= kNodeCollapsed;
    doc.HideInputs(top, true);
    EXPECT_TRUE(g->flags & kNodeHidden);
    EXPECT_TRUE(a->flags & kNodeHidden);
    g->flags |= kNodeCollapsed;
    doc.DeleteNode(top, false);
    EXPECT_FALSE(g->flags & kNodeHidden);
    EXPECT_TRUE(a->flags & kNodeHidden);  // g is collapsed itself
}

TEST_F(FaultTreeStructure, LegendBlockIsOnlyHidden) {
    FaultTreeTextBlock* legend = doc.NewTextBlockRecord(3);
    legend->flags = kTextLegend | kTextSelected;
    doc.m_textHead = doc.m_textTail = legend;
    doc.DeleteTextBlock(legend);
    EXPECT_EQ(doc.m_textHead, legend);
    EXPECT_EQ(legend->flags, kTextLegend | kTextHidden);
}

TEST_F(FaultTreeStructure, SubtreeSelectionAndIdentifiers) {
    FaultTreeNode* a = node(kBinaryEvent, "A");
    FaultTreeNode* g = node(kOrGate, "G");
    EXPECT_FALSE(a->IsSubtreeSelected());
    a->flags |= kNodeSelected;
    EXPECT_TRUE(a->IsSubtreeSelected());
    connect(a, g);
    g->flags |= kNodeSelected;
    EXPECT_FALSE(g->IsSubtreeSelected());
    g->inHead->flags |= kConnSelected;
    EXPECT_TRUE(g->IsSubtreeSelected());

    EXPECT_EQ(make_identifier("  Pump fails  "), "Pump_fails");
    EXPECT_EQ(make_identifier("2nd-valve"), "Nnd_valve");
    EXPECT_EQ(make_identifier("line one\nline two"), "line_one_line_two");
    EXPECT_EQ(make_identifier("A_"), "A_");
    doc.SetLongName(a, "Pump fails");
    std::string id;
    EXPECT_EQ(doc.FindNodeByIdentifier("Pump fails", id, false), a);
    EXPECT_EQ(id, "Pump_fails");
    EXPECT_EQ(doc.FindNodeByIdentifier("G", id, false), nullptr);
    EXPECT_EQ(doc.FindNodeByIdentifier("G", id, true), g);
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

// Module inputs: a connection into a module node carries input links to the chosen input of
// the embedded tree; connecting the same source again links a further input on the same
// connection.
TEST_F(FaultTreeStructure, ModuleInputLinks) {
    CFaultTreeDoc valve;
    valve.title = "Valve";
    FaultTreeNode* in1 = valve.NewNode(false, kBinaryEvent);
    valve.SetShortName(in1, "In1");
    FaultTreeNode* in2 = valve.NewNode(false, kBinaryEvent);
    valve.SetLongName(in2, "Second input");
    FaultTreeNode* g = valve.NewNode(false, kAndGate);
    valve.SetShortName(g, "G");
    valve.m_pConnectFrom = in1;
    valve.CanConnect(g, true, false, true, true, false, nullptr);
    valve.m_pConnectFrom = in2;
    valve.CanConnect(g, true, false, true, true, false, nullptr);

    doc.m_pAddModule = &valve;
    FaultTreeNode* m = node(kModuleNode, "M");
    FaultTreeNode* s = node(kBinaryEvent, "S");
    EXPECT_EQ(valve.m_refByHead, m->moduleLink);
    doc.m_pConnectFrom = s;
    EXPECT_EQ(doc.CanConnect(m, true, false, true, true, false, in1), 1);
    doc.m_pConnectFrom = s;
    EXPECT_EQ(doc.CanConnect(m, true, false, true, true, false, in2), 1);
    ASSERT_EQ(inputs(m), 1);  // one connection, two links
    FaultTreeConnection* c = m->inHead;
    EXPECT_EQ(ft_append_input_link_text(c->inputLinkHead), "In1,Second input");
    EXPECT_EQ(in1->inputLinkHead, c->inputLinkHead);
    EXPECT_TRUE(m->IsInputLinkOf(c->inputLinkHead));
    // An input node fed from outside takes no local connection.
    FaultTreeNode* local = valve.NewNode(false, kBinaryEvent);
    valve.SetShortName(local, "L");
    valve.m_pConnectFrom = local;
    EXPECT_EQ(valve.CanConnect(in1, true, false, true, true, false, nullptr), 0);
    EXPECT_EQ(log, "This node is currently linked as a module input and may not be connected to locally.\r\n");
    // Deleting the connection takes its links out of the embedded tree's nodes.
    doc.DeleteConnection(c, false, nullptr);
    EXPECT_EQ(in1->inputLinkHead, nullptr);
    EXPECT_EQ(in2->inputLinkHead, nullptr);
    doc.DeleteNode(m, false);
    EXPECT_EQ(valve.m_refByHead, nullptr);
}

// Embedding rules: with A embedding B and B embedding C, editing C, neither A nor B nor C
// itself may be embedded into C; a tree without a title stops the choice.
TEST_F(FaultTreeStructure, EmbeddableTrees) {
    CFaultTreeDoc a, b, c, d;
    a.title = "A";
    b.title = "B";
    c.title = "C";
    d.title = "D";
    a.m_pAddModule = &b;
    a.NewNode(false, kModuleNode);
    b.m_pAddModule = &c;
    b.NewNode(false, kModuleNode);
    const std::vector<CFaultTreeDoc*> all{&a, &b, &c, &d};
    EXPECT_EQ(c.CheckModuleTitles(true, all), 1);
    EXPECT_TRUE(a.m_mode & kModeNotEmbeddable);
    EXPECT_TRUE(b.m_mode & kModeNotEmbeddable);
    EXPECT_TRUE(c.m_mode & kModeNotEmbeddable);
    EXPECT_FALSE(d.m_mode & kModeNotEmbeddable);
    d.title = "(untitled)";
    EXPECT_EQ(c.CheckModuleTitles(true, all), 1);  // the query does not look at titles
    EXPECT_EQ(c.CheckModuleTitles(false, all), 0);
    EXPECT_EQ(log, "All fault trees must have titles.\r\n");
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

TEST_F(FaultTreeStructure, NameListAndExtremeNodes) {
    std::vector<std::string> list;
    FaultTreeNode* a = node(kBinaryEvent, nullptr, 0);
    FaultTreeNode* g = node(kOrGate, nullptr, 0);
    EXPECT_EQ(doc.FillNodeNameList(list, ""), 2);
    doc.SetLongName(a, "Pump fails");
    doc.SetShortName(g, "G");
    EXPECT_EQ(doc.FillNodeNameList(list, ""), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"Pump_fails", "G"}));
    list.clear();
    EXPECT_EQ(doc.FillNodeNameList(list, "G"), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"G"}));

    // Nodes feeding g at distances 3 and 5 from the reference point.
    FaultTreeNode* near = node(kBinaryEvent, "N");
    FaultTreeNode* far = node(kBinaryEvent, "F");
    FaultTreeNode* ref = node(kBinaryEvent, "R");
    g->xPos = 100;
    g->yPos = 100;
    ref->xPos = ref->yPos = 0;
    near->xPos = 3;
    near->yPos = 0;
    far->xPos = 3;
    far->yPos = 4;
    connect(near, g);
    connect(far, g);
    FaultTreeNode* best = nullptr;
    double distance = 0;
    doc.FindExtremeNode(ref, g, best, distance, false);
    EXPECT_EQ(best, near);
    EXPECT_DOUBLE_EQ(distance, 3.0);
    best = nullptr;
    doc.FindExtremeNode(ref, g, best, distance, true);
    EXPECT_EQ(best, g);
    far->flags |= kNodeHidden;
    best = nullptr;
    doc.FindExtremeNode(ref, near, best, distance, true);
    EXPECT_EQ(best, near);
}

// Fault trees name events and gates by the program's one identifier conversion: worked by hand
// from its rules (carriage returns dropped, tabs are no blanks, no separator after a final line
// break, every character other than a letter or digit replaced, '_' included).
TEST(FaultTreeIdentifier, FollowsTheProgramsConversion) {
    struct Case {
        const char* text;
        char separator;
        char replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"Market Size", '_', '_', "Market_Size"},
        {"  Market Size  ", '_', '_', "Market_Size"},
        {"2nd Stage", '_', '_', "Nnd_Stage"},
        {"R&D (new)", '_', '_', "R_D__new_"},
        {"Cost of \r\n   Goods", '_', '_', "Cost_of_Goods"},
        {"abc\r\n", '_', '_', "abc"},
        {"a\rb", '_', '_', "ab"},
        {"\tx", '_', '_', "Nx"},
        {"x\ty", '_', '_', "x_y"},
        {"a_b", ' ', ' ', "a b"},
        {"Cost of\r\nGoods", ' ', ' ', "Cost of Goods"},
        {"NPV-1", ' ', ' ', "NPV 1"},
        {"2020 Sales", ' ', ' ', "N020 Sales"},
    };
    for (const Case& c : cases) EXPECT_EQ(make_identifier(c.text, c.separator, c.replacement), c.expected) << c.text;
    EXPECT_EQ(make_identifier(std::string(300, 'a').c_str()), std::string(256, 'a'));
    EXPECT_EQ(make_identifier(nullptr), "");
}

}  // namespace
}  // namespace jov::ft
