// Queries of one diagram node: names, parameters, arcs, collections and data questions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

using fixture::add_node;

// The display form joins lines with one blank and trims the ends. The identifier form goes on from
// there byte by byte: a first character that is no letter becomes N, and later ones that do not
// fit become underscores.
TEST(ModelNodeNames, DisplayAndIdentifierForms) {
    struct Case {
        const char* name;
        const char* display;
        const char* identifier;
    };
    // In Cost (k$) the blank, both brackets and the dollar sign each turn into one underscore,
    // giving Cost__k__. The accented letter is two bytes long in UTF-8 and so gives two
    // underscores.
    const Case cases[] = {
        {"2nd try", "2nd try", "Nnd_try"},
        {"  Market\r\n  share  ", "Market share", "Market_share"},
        {"Cost (k$)", "Cost (k$)", "Cost__k__"},
        {"_x", "_x", "Nx"},
        {"Ab\xC3\xA9", "Ab\xC3\xA9", "Ab__"},
        // A final line break adds nothing; a carriage return is dropped wherever it stands;
        // a tab is no blank: kept, or replaced like any other character.
        {"abc\r\n", "abc", "abc"},
        {"a\rb", "ab", "ab"},
        {"\tx", "\tx", "Nx"},
        {"x\t\r\ny", "x\t y", "x__y"},
    };
    CDrawDoc doc;
    for (const Case& c : cases) {
        ModelNode* node = doc.AddNode(kValueNode, c.name);
        EXPECT_EQ(node->GetName(true), c.display) << c.name;
        EXPECT_EQ(node->GetName(false), c.identifier) << c.name;
        std::string assigned = "old";
        // AssignName overwrites its argument with the same identifier form that GetName(false)
        // returns.
        node->AssignName(assigned, false);
        EXPECT_EQ(assigned, c.identifier);
    }
    const std::string long_name(300, 'a');
    // Identifiers are cut at 256 characters, so two longer names that agree up to there come out
    // the same.
    EXPECT_EQ(doc.AddNode(kValueNode, long_name)->GetName(false).size(), 256u);
    EXPECT_EQ(doc.AddNode(kValueNode, "")->GetNameOrUnnamed(true), "Unnamed");
}

// Name parts are the lines of the name, and here blanks and hyphens survive in the identifier
// form. Only a first character that is no letter is replaced: 1st becomes Nst, 9 up becomes N up,
// down-ish stays as it is.
TEST(ModelNodeNames, PartsAndStateNamesApplyOnlyTheFirstLetterRule) {
    CDrawDoc doc;
    ModelNode* node = add_node(doc, kChanceNode, "1st\r\nhalf year", {"9 up", "flat", "down-ish"});
    // The leftover entry shows that the list is replaced and not appended to.
    std::vector<std::string> parts{"stale"};
    node->GetNameParts(parts, false);
    EXPECT_EQ(parts, (std::vector<std::string>{"Nst", "half year"}));
    node->GetNameParts(parts, true);
    EXPECT_EQ(parts, (std::vector<std::string>{"1st", "half year"}));
    std::vector<std::string> states;
    EXPECT_EQ(node->GetStateNames(states, false), 3);
    EXPECT_EQ(states, (std::vector<std::string>{"N up", "flat", "down-ish"}));
    node->GetStateNames(states, true);
    EXPECT_EQ(states[0], "9 up");
    // The size counts the joined text with its line breaks but without the closing zero: 4 + 2 + 4
    // + 2 + 8 = 20.
    EXPECT_EQ(node->state_names_size, static_cast<std::int32_t>(std::strlen("9 up\r\nflat\r\ndown-ish")));
}

// Parameters are lines of the form name, colon, value in the node's comment. The walk is restarted
// by index: pass -1 to begin, then the index last received.
TEST(ModelNodeParameters, WalksNamesWithoutForbiddenCharacters) {
    CDrawDoc doc;
    ModelNode* node = doc.AddNode(kValueNode, "P");
    std::string text = "Cost: 5\r\nmy value: 3\r\nRate: 0.1";
    node->comment = pool_strdup(doc.pool, text.c_str(), static_cast<std::uint32_t>(text.size()));
    int index = -5;
    EXPECT_EQ(node->GetNextParameterName(-1, index), "Cost");
    EXPECT_EQ(index, 0);
    // The second line is skipped because its name holds a blank, yet it still counts, so Rate has
    // index 2 and not 1.
    EXPECT_EQ(node->GetNextParameterName(0, index), "Rate");
    EXPECT_EQ(index, 2);
    EXPECT_EQ(node->GetNextParameterName(2, index), "");
    EXPECT_EQ(node->GetParameterValue("Rate"), "0.1");
    // Lookup by name does reach the parameter that the walk skips. The comparison respects case,
    // so rate finds nothing.
    EXPECT_EQ(node->GetParameterValue("my value"), "3");
    EXPECT_EQ(node->GetParameterValue("rate"), "");
    ModelNode* bare = doc.AddNode(kValueNode, "Q");
    EXPECT_EQ(bare->GetNextParameterName(-1, index), "");
}

// Arcs carry kind bits, and each question looks at its own set of them. The test adds arcs step by
// step so that the answers change while the nodes stay the same.
TEST(ModelNodeArcs, InfluenceQuestionsFollowKindBits) {
    CDrawDoc doc;
    ModelNode* d = doc.AddNode(kDecisionNode, "D");
    ModelNode* c = doc.AddNode(kChanceNode, "C");
    ModelNode* v = doc.AddNode(kValueNode, "V");
    ModelNode* group = doc.AddNode(kValueNode, "G");
    group->flags |= kNodeCollection;
    doc.NewArc(kArcInformation, d, c);  // orders in time only
    EXPECT_FALSE(c->HasInfluences());
    EXPECT_FALSE(c->IsConditioned());
    // The flag is stored, not computed on demand; after adding arcs it holds the old answer until
    // this is called again.
    c->UpdateIndependentFlag();
    EXPECT_TRUE(c->flags & kNodeIndependent);
    doc.NewArc(kArcKindBits, d, v);
    doc.NewArc(kArcProbabilities, v, c);
    doc.NewArc(kArcMembership, group, c);
    EXPECT_TRUE(c->HasInfluences());
    EXPECT_TRUE(c->IsConditioned());
    c->UpdateIndependentFlag();
    EXPECT_FALSE(c->flags & kNodeIndependent);
    EXPECT_TRUE(d->HasInfluencedNodes());
    // Three arcs end at C by now: information from D, probabilities from V and membership from G.
    // Two of them count.
    EXPECT_EQ(c->CountInfluences(), 2);
    EXPECT_TRUE(ModelNode::HasArcFrom(d, v, kArcValues));
    EXPECT_FALSE(ModelNode::HasArcFrom(d, c, kArcValues));
    EXPECT_TRUE(ModelNode::HasArcTo(c, v, kArcProbabilities));
    // Outgoing arcs keep the order of creation. D's first arc goes to C, so the one to V is the
    // second in the list.
    EXPECT_EQ(d->FindArcTo(v), d->first_out_arc->out_next);
    // G is never selected, and the answer still turns true once D and V are: belonging to a
    // collection is no influence.
    EXPECT_FALSE(c->AllInfluencersSelected());
    d->marks |= kMarkSelected;
    v->marks |= kMarkSelected;
    EXPECT_TRUE(c->AllInfluencersSelected());
    // A chance node conditioned through both kind bits at once is not counted as conditioned.
    ModelNode* c2 = doc.AddNode(kChanceNode, "C2");
    doc.NewArc(kArcKindBits, d, c2);
    EXPECT_FALSE(c2->IsConditioned());
}

// Membership is itself an arc from collection to member, so nesting is a chain of arcs: Outer
// holds Inner, Inner holds M.
TEST(ModelNodeCollections, HidingWalksNestedCollectionsAndFindsTheCollapsedOne) {
    CDrawDoc doc;
    ModelNode* outer = doc.AddNode(kValueNode, "Outer");
    ModelNode* inner = doc.AddNode(kValueNode, "Inner");
    ModelNode* member = doc.AddNode(kValueNode, "M");
    outer->flags |= kNodeCollection | kNodeCollapsed;
    inner->flags |= kNodeCollection;
    doc.NewArc(kArcMembership, outer, inner);
    doc.NewArc(kArcMembership, inner, member);
    member->marks |= kMarkSelected;
    outer->SetMembersHidden(true);
    EXPECT_TRUE(inner->flags & kNodeHidden);
    EXPECT_TRUE(member->flags & kNodeHidden);
    // Hiding also takes the node out of the selection, so a hidden node does not stay selected.
    EXPECT_FALSE(member->marks & kMarkSelected);
    EXPECT_TRUE(outer->CollectionContains(member));
    EXPECT_FALSE(inner->CollectionContains(outer));
    // Containment looks downward through nested collections and does not include the node itself.
    EXPECT_FALSE(member->CollectionContains(member));
    EXPECT_EQ(member->GetCollection(false), inner);
    // With true the search passes over Inner, which is open, and goes on to the collapsed Outer.
    // With false it stops at the direct collection.
    EXPECT_EQ(member->GetCollection(true), outer);
    EXPECT_EQ(outer->GetCollection(false), nullptr);
    outer->SetMembersHidden(false);
    EXPECT_FALSE(member->flags & kNodeHidden);
}

// An instance's entry begins with its first index. Its last index is one less than the start of
// the next instance: 4 - 1 = 3 and 8 - 1 = 7. The final instance has no successor and states its
// own end, 12.
TEST(ModelNodeData, InstancesGiveBoundsRangesAndCells) {
    CDrawDoc doc;
    ModelNode* v = doc.AddNode(kValueNode, "V");
    v->dimensions = 1;
    v->instance_count = 3;
    fixture::set_table(doc, v, 1, {"1;10", "4; ", "8;12;7"}, 1);
    EXPECT_EQ(v->GetInstanceBound(0, true), 1);
    EXPECT_EQ(v->GetInstanceBound(0, false), 3);
    EXPECT_EQ(v->GetInstanceBound(1, false), 7);
    EXPECT_EQ(v->GetInstanceBound(2, true), 8);
    EXPECT_EQ(v->GetInstanceBound(2, false), 12);
    std::string range;
    v->GetInstanceRangeText(range, 0, "..");
    EXPECT_EQ(range, "1..3");
    v->GetInstanceRangeText(range, 2, " to ");
    EXPECT_EQ(range, "8 to 12");
    EXPECT_EQ(v->CountCells(), 12);  // 1 .. 12
    EXPECT_TRUE(v->HasData());  // "10" after the first instance's last ';'
    ModelNode* plain = doc.AddNode(kValueNode, "W");
    // Without instances a bound is -1 and the range text is emptied, so the text from the previous
    // call does not linger.
    EXPECT_EQ(plain->GetInstanceBound(0, true), -1);
    plain->GetInstanceRangeText(range, 0, "..");
    EXPECT_EQ(range, "");
}

TEST(ModelNodeData, InstanceWhoseSuccessorStartsAtZeroKeepsTheText) {
    CDrawDoc doc;
    ModelNode* v = doc.AddNode(kValueNode, "V");
    v->dimensions = 1;
    v->instance_count = 2;
    fixture::set_table(doc, v, 1, {"a;1", "x;5;2"}, 1);
    std::string range;
    v->GetInstanceRangeText(range, 0, "-");
    // The successor starts with the name x, which has no numeric value to subtract from. The end
    // is therefore written as the expression x-1; the first hyphen is the separator passed in.
    EXPECT_EQ(range, "a-x-1");
}

// One dimension with two rows makes two cells, and entries past them are ignored. Blanks alone are
// no data, while a 4 between blanks is.
TEST(ModelNodeData, HasDataLooksAtTheCellsOnly) {
    CDrawDoc doc;
    ModelNode* v = doc.AddNode(kValueNode, "V");
    EXPECT_FALSE(v->HasData());
    EXPECT_TRUE(v->IsValueWithoutData(true));
    v->dimensions = 1;
    v->rows = 2;
    fixture::set_table(doc, v, 1, {" ", "  ", "5"}, 1);  // the third entry is beyond the cells
    EXPECT_FALSE(v->HasData());
    fixture::set_table(doc, v, 1, {" ", " 4 "}, 1);
    EXPECT_TRUE(v->HasData());
    EXPECT_FALSE(v->IsValueWithoutData(true));
    v->flags |= kNodeMetric;
    // With false, the metric flag makes the node count as one without data even though its second
    // cell holds 4.
    EXPECT_TRUE(v->IsValueWithoutData(false));
}

TEST(ModelNodeData, KindQuestions) {
    CDrawDoc doc;
    ModelNode* v = doc.AddNode(kValueNode, "V");
    ModelNode* c = doc.AddNode(kChanceNode, "C");
    ModelNode* d = doc.AddNode(kDecisionNode, "D");
    EXPECT_TRUE(d->IsDiscrete());
    EXPECT_TRUE(c->IsDiscrete());
    EXPECT_FALSE(v->IsDiscrete());
    c->flags |= kNodeContinuous;
    EXPECT_FALSE(c->IsDiscrete());
    EXPECT_TRUE(c->HasValues());
    EXPECT_FALSE(d->HasValues());
    // The definition is recognised as a macro here with the shared flag set and text that begins
    // with XLMACRO and a dot.
    v->flags |= kNodeSharedDefinition;
    const char* macro = "XLMACRO.Run";
    v->definition = pool_strdup(doc.pool, macro, static_cast<std::uint32_t>(std::strlen(macro)));
    EXPECT_TRUE(v->IsExcelMacro());
    EXPECT_FALSE(v->LacksDefinition());
    // A leading byte of 1 marks the table. The literal is split in two because the e of experts is
    // a hex digit and would otherwise be read as part of the escape.
    fixture::set_table(doc, d, 0, {"\x01" "experts", ""}, 2);
    EXPECT_TRUE(d->HasMarkedTable());
    EXPECT_TRUE(c->LacksDefinition());
    v->flags |= kNodeDummy;
    EXPECT_FALSE(v->HasValues());
}

// One entry that is a number or a link starting with an equals sign qualifies. An expression, a
// name, an empty entry or one starting with byte 0xFF does not, even when its value never changes,
// as with 4 + 2.
TEST(ModelNodeData, SimpleConstantsAreOneNumberOrALink) {
    CDrawDoc doc;
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    EXPECT_FALSE(v->IsSimpleConstant(true));  // no table
    struct Case {
        const char* entry;
        bool constant;
    };
    for (const Case& c : {Case{"42", true}, Case{"4.5e3", true}, Case{"=Sheet!A1", true}, Case{"4 + 2", false},
                          Case{"Price", false}, Case{"", false}, Case{"\xFFnormal(0,1)", false}}) {
        fixture::set_table(doc, v, 1, {c.entry}, 1);
        EXPECT_EQ(v->IsSimpleConstant(false), c.constant) << c.entry;
    }
    fixture::set_table(doc, v, 1, {"42"}, 1);
    v->flags |= kNodeStringValue;
    EXPECT_TRUE(v->IsSimpleConstant(true));
    EXPECT_FALSE(v->IsSimpleConstant(false));
    // The string flag has to go first, or the next check would be false for that reason and say
    // nothing about the arc.
    v->flags &= ~kNodeStringValue;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    doc.NewArc(kArcValues, d, v);
    EXPECT_FALSE(v->IsSimpleConstant(false));  // influenced
}

// The check works piece by piece: each entry is split at semicolons, and each piece must be a
// number, a link or a name. The document is passed in because a name is refused only if one of its
// nodes bears it.
TEST(ModelNodeData, OnlyConstantDataAcceptsNumbersSeriesLinksAndForeignNames) {
    CDrawDoc doc;
    add_node(doc, kDecisionNode, "Price", {"a", "b"});
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    EXPECT_FALSE(v->HasOnlyConstantData(doc, false));
    struct Case {
        std::vector<std::string> entries;
        bool constant;
    };
    // Empty entries are passed over but do not count as data: with 1 and 2.5 beside it an empty
    // entry does no harm, while a table of empty entries alone is refused.
    const std::vector<Case> cases = {
        {{"1", "", "2.5"}, true},
        {{"1;2;3", "4"}, true},
        {{"=Book!B2", "7"}, true},
        {{"Cost"}, true},        // a name that is no node of the model
        {{"Price"}, false},      // a node's name
        {{"1;Price"}, false},
        {{"Price;1"}, false},
        {{"1 2"}, false},
        {{"", ""}, false},       // nothing but empty entries
        {{"\xFFx", "1"}, false},
    };
    for (const Case& c : cases) {
        fixture::set_table(doc, v, 1, c.entries, static_cast<int>(c.entries.size()));
        EXPECT_EQ(v->HasOnlyConstantData(doc, false), c.constant) << c.entries[0];
    }
    // The table is still the one of the last case, with its 0xFF entry; passing true does not make
    // it acceptable.
    EXPECT_FALSE(v->HasOnlyConstantData(doc, true));
}

}  // namespace
}  // namespace jov
