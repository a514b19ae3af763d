// The run selectors' refills on the ribbon model read from the program's definition: lists,
// item data and current entries worked out by hand for each kind of run document.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "app/ui/shell/ribbon_definition.h"
#include "app/ui/shell/ribbon_refill.h"
#include "core/command_ids.h"

namespace jov {
namespace {

using fw::RibbonControl;

// Collects the entry texts in list order, so one EXPECT_EQ checks the count, the order and the
// wording of a whole list.
std::vector<std::string> texts(const RibbonControl& c) {
    std::vector<std::string> out;
    for (const auto& e : c.entries) out.push_back(e.text);
    return out;
}

// The data values in the same order as texts(), so element i here belongs to text i there. Both
// are compared because different texts may share one data value.
std::vector<long long> data(const RibbonControl& c) {
    std::vector<long long> out;
    for (const auto& e : c.entries) out.push_back(e.data);
    return out;
}

// Each row refills the quantity box of a fresh model. The data values are not unique: every single
// attribute carries 5, and with two objectives both "Cost" and "Time" carry 0. An entry is
// therefore identified by its position, not by its data.
TEST(RibbonRefill, RiskProfileQuantity) {
    struct Row {
        const char* what;
        RefillDocument doc;
        std::vector<std::string> entries;
        std::vector<long long> data;
        int current;
        // In these rows 200 goes with risk_profile being set and 0 with it being unset.
        int drop_width;
    };
    // Builds a row's document from one objective named "Objective" plus the row's own change, so
    // that a row spells out just what differs. The finished document is returned by value and the
    // row owns it.
    auto doc = [](auto change) {
        RefillDocument d;
        d.objective_names = {"Objective"};
        change(d);
        return d;
    };
    const std::vector<Row> rows = {
        {"one attribute, no risk profile", doc([](RefillDocument&) {}),
         {"(none)", "Objective Function"}, {-1, 0}, 0, 0},
        {"units, risk profile with a stored index",
         doc([](RefillDocument& d) { d.units = "$"; d.risk_profile = true; d.quantity_index = 1; }),
         {"(none)", "Objective Function ($)"}, {-1, 0}, 1, 200},
        {"three unnamed attributes, the stored index out of range",
         doc([](RefillDocument& d) { d.attributes = 3; d.risk_profile = true; d.quantity_index = 7; }),
         {"(none)", "Objective Function", "Obj. Fn. & All Atts.", "All Attributes", "Attribute1",
          "Attribute2", "Attribute3"},
         {-1, 0, 1, 2, 5, 5, 5}, 1, 200},
        {"two objectives and two named attributes",
         doc([](RefillDocument& d) {
             // Replaces the helper's single objective. With two of them the objectives are listed
             // by name, and the entries "All Obj. Fns." and "All Obj. Fns. & All Atts." come in
             // ahead of "All Attributes".
             d.objective_names = {"Cost", "Time"};
             d.attributes = 2;
             // The names are one string, separated here by a comma and a blank; the split must
             // leave no blank in "hours".
             d.attribute_names = "cash, hours";
             d.risk_profile = true;
             // A position in the finished list, counted from "(none)" as 0: 1 Cost, 2 Time, 3 All
             // Obj. Fns., 4 All Obj. Fns. & All Atts. The row with "$" shows that it is not a data
             // value: index 1 selects the entry whose data is 0.
             d.quantity_index = 4;
         }),
         {"(none)", "Cost", "Time", "All Obj. Fns.", "All Obj. Fns. & All Atts.", "All Attributes",
          "cash", "hours"},
         {-1, 0, 0, 3, 4, 2, 5, 5}, 4, 200},
        {"portfolio names, a negative index",
         doc([](RefillDocument& d) {
             d.portfolio = true;
             // With a portfolio the attribute entries take these names, and they carry data 5 just
             // like ordinary attributes.
             d.portfolio_attributes = {"NPV", "Risk"};
             d.risk_profile = true;
             // Treated like an index past the end: both fall back to position 1, the objective
             // function, and not to "(none)". The unnamed-attributes row does the same with index
             // 7 in a list of seven, whose last position is 6.
             d.quantity_index = -1;
         }),
         {"(none)", "Objective Function", "Obj. Fn. & All Atts.", "All Attributes", "NPV", "Risk"},
         {-1, 0, 1, 2, 5, 5}, 1, 200},
        {"a program's units are not shown",
         doc([](RefillDocument& d) { d.kind = RefillDocument::Kind::Program; d.units = "$"; }),
         {"(none)", "Objective Function"}, {-1, 0}, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Loaded anew for each row, since a refill changes the model and a later row must not
        // start from an earlier row's list.
        fw::RibbonModel m = LoadRibbonModel();
        RefillQuantity(m, &r.doc);
        const RibbonControl& box = *m.FindGroupControl(kRibbonGroupRun, kRibbonQuantity);
        EXPECT_EQ(texts(box), r.entries);
        EXPECT_EQ(data(box), r.data);
        EXPECT_EQ(box.current, r.current);
        EXPECT_EQ(box.drop_width, r.drop_width);
    }

    // No run document: the selector keeps what it shows.
    fw::RibbonModel m = LoadRibbonModel();
    RefillQuantity(m, nullptr);
    // These are the texts the box has straight after loading. A refill would have put "(none)"
    // first, so finding "No Risk Profile" there proves that the null document left the list alone.
    EXPECT_EQ(texts(*m.FindGroupControl(kRibbonGroupRun, kRibbonQuantity)),
              (std::vector<std::string>{"No Risk Profile", "Objective Function"}));
}

// The number of levels n is the event count, plus one if the document is not compiled. The list is
// "(none)", then 2 up to n with " (all)" on the last. Four events give "2", "3", "4 (all)";
// uncompiled they give "5 (all)" at the end. Level 1 appears just when it is also the last, and
// with n at 0 "(none)" stands alone.
TEST(RibbonRefill, PolicyLevels) {
    struct Row {
        const char* what;
        int events;
        bool compiled_current;
        // A position in the list, not a level: 1 selects "2". A value below 0 or past the end
        // selects the last entry, so 9 and -1 both give position 3 of "(none)", "2", "3", "4
        // (all)".
        int levels_index;
        bool policy_tree;
        // Matters together with policy_tree. With a policy tree and -1 the stored index 1 is
        // passed over and all levels are shown (position 3); with method 1 the stored index counts
        // again (position 1).
        int method;
        std::vector<std::string> entries;
        int current;
    };
    const std::vector<Row> rows = {
        {"four events", 4, true, 1, false, 0, {"(none)", "2", "3", "4 (all)"}, 1},
        {"not compiled: one level more", 4, false, 1, false, 0, {"(none)", "2", "3", "4", "5 (all)"}, 1},
        {"one event", 1, true, 0, false, 0, {"(none)", "1 (all)"}, 0},
        {"no events", 0, true, 0, false, -1, {"(none)"}, 0},
        {"policy tree with the automatic method", 4, true, 1, true, -1, {"(none)", "2", "3", "4 (all)"}, 3},
        {"policy tree with a chosen method", 4, true, 1, true, 1, {"(none)", "2", "3", "4 (all)"}, 1},
        {"index out of range", 4, true, 9, false, 0, {"(none)", "2", "3", "4 (all)"}, 3},
        {"negative index", 4, true, -1, false, 0, {"(none)", "2", "3", "4 (all)"}, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fw::RibbonModel m = LoadRibbonModel();
        RefillDocument d;
        d.events = r.events;
        d.compiled_current = r.compiled_current;
        d.levels_index = r.levels_index;
        d.policy_tree = r.policy_tree;
        d.method = r.method;
        RefillLevels(m, &d);
        const RibbonControl& box = *m.FindGroupControl(kRibbonGroupRun, kRibbonLevels);
        EXPECT_EQ(texts(box), r.entries);
        EXPECT_EQ(box.current, r.current);
        // The last entry's data is the level count itself: 4 for four compiled events, 5 for four
        // uncompiled ones. Without events the last entry is "(none)", whose data is 0.
        EXPECT_EQ(box.entries.back().data, r.events > 0 ? r.events + (r.compiled_current ? 0 : 1) : 0);
    }
}

// The steps build on each other: each refill starts from the selection the previous one left in
// the same model, so their order must stay as it is.
TEST(RibbonRefill, LevelsShowingAllKeepShowingAllForTheSameDocument) {
    // Just the addresses are used, as two distinct document identities; the values play no part.
    int doc_a = 0, doc_b = 0;
    RefillDocument d;
    d.identity = &doc_a;
    d.events = 4;
    d.levels_index = 9;  // out of range: "4 (all)" is shown
    fw::RibbonModel m = LoadRibbonModel();
    RefillLevels(m, &d);
    // Taken once and read again after each later refill, which relies on the refills changing this
    // control in place.
    const RibbonControl& box = *m.FindGroupControl(kRibbonGroupRun, kRibbonLevels);
    ASSERT_EQ(box.current, 3);

    // Index 1 is in range and would select "2" on a fresh model. Position 3 is kept because the
    // box shows all levels and the identity has not changed.
    d.levels_index = 1;
    RefillLevels(m, &d);  // same document, all levels shown: kept
    EXPECT_EQ(box.current, 3);

    d.requires_simulation = true;  // an automatic method will simulate: the index counts
    RefillLevels(m, &d);
    EXPECT_EQ(box.current, 1);

    // Brings the box back to showing all levels, since the previous step left it at position 1.
    // Without this the next check would not start from the state that can be kept.
    d.requires_simulation = false;
    d.levels_index = 9;
    RefillLevels(m, &d);
    ASSERT_EQ(box.current, 3);
    // A copy that differs in identity and index alone. The box shows all levels at this point, so
    // moving to position 2 can come only from the new identity.
    RefillDocument other = d;
    other.identity = &doc_b;
    other.levels_index = 2;
    RefillLevels(m, &other);  // another document: its own index
    EXPECT_EQ(box.current, 2);
}

TEST(RibbonRefill, SampleBoxesShowTheCountAndSelectAFixedEntry) {
    fw::RibbonModel m = LoadRibbonModel();
    RefillDocument d;
    // The two counts cover both cases: 5000 is expected to match the entry at position 3 of the
    // fixed list, while 1234 matches none and appears just as the box's text.
    d.initial_samples = 5000;
    d.restart_samples = 1234;
    // One function serves both boxes; the id decides which box is filled and which of the two
    // counts goes into it.
    RefillSamples(m, &d, kRibbonInitialSamples);
    RefillSamples(m, &d, kRibbonRestartSamples);
    const RibbonControl& initial = *m.FindGroupControl(kRibbonGroupRun, kRibbonInitialSamples);
    const RibbonControl& restart = *m.FindGroupControl(kRibbonGroupRun, kRibbonRestartSamples);
    EXPECT_EQ(initial.text, "5000");
    EXPECT_EQ(initial.current, 3);
    EXPECT_EQ(restart.text, "1234");
    EXPECT_EQ(restart.current, 0);  // no equal entry: the current one stays
    EXPECT_EQ(restart.entries.size(), 7u);  // the list is not rebuilt
}

// The list holds the attributes, and the objective is either found among them or put in front.
// "Attribute2" is found, so nothing is added and position 1 is current; "a-2*b" is not, so it goes
// first and position 0 is current. With no objective text and three attributes, their sum takes
// the first place.
TEST(RibbonRefill, ObjectiveFunctionInBothGroups) {
    struct Row {
        const char* what;
        RefillDocument doc;
        std::vector<std::string> entries;
        int current;
        // Text of the separate box beside the objective: "Min" where the document has minimise
        // set, "Max" otherwise.
        std::string maxmin;
    };
    auto doc = [](auto change) {
        RefillDocument d;
        d.objective_names = {"Objective"};
        change(d);
        return d;
    };
    const std::vector<Row> rows = {
        {"three unnamed attributes, no objective: their sum",
         doc([](RefillDocument& d) { d.attributes = 3; }),
         {"Attribute1+Attribute2+Attribute3", "Attribute1", "Attribute2", "Attribute3"}, 0, "Max"},
        {"objective equal to an attribute",
         doc([](RefillDocument& d) { d.attributes = 3; d.objective_text = "Attribute2"; d.minimise = true; }),
         {"Attribute1", "Attribute2", "Attribute3"}, 1, "Min"},
        {"an objective expression is put first",
         doc([](RefillDocument& d) { d.attributes = 2; d.attribute_names = "a b"; d.objective_text = "a-2*b"; }),
         {"a-2*b", "a", "b"}, 0, "Max"},
        {"several objective functions",
         doc([](RefillDocument& d) {
             d.attributes = 2;
             d.objective_names = {"x", "y"};
             // Has no effect here: with more than one objective name the first entry is "(multiple
             // obj. fns.)", whatever the objective text says. The attributes have no names, so
             // they show as "Attribute1" and "Attribute2".
             d.objective_text = "a";
         }),
         {"(multiple obj. fns.)", "Attribute1", "Attribute2"}, 0, "Max"},
        {"one unnamed attribute shows the objective function",
         doc([](RefillDocument& d) { d.objective_text = "Attribute1"; }),
         {"Objective Function"}, 0, "Max"},
        {"portfolio attributes keep the first entry",
         doc([](RefillDocument& d) {
             d.portfolio = true;
             d.portfolio_attributes = {"NPV", "Risk"};
             // "Risk" stands at position 1, yet position 0 is expected: a portfolio's objective
             // text does not move the selection.
             d.objective_text = "Risk";
         }),
         {"NPV", "Risk"}, 0, "Max"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fw::RibbonModel m = LoadRibbonModel();
        RefillObjective(m, &r.doc);
        // One refill call must fill the box in both groups, so both are checked against the same
        // row.
        for (int group : {kRibbonGroupObjectiveTree, kRibbonGroupObjectiveDiagram}) {
            const RibbonControl& box = *m.FindGroupControl(group, kRibbonObjective);
            EXPECT_EQ(texts(box), r.entries) << group;
            EXPECT_EQ(box.current, r.current) << group;
            // The edit text must agree with the selected entry. No row expects -1 as current, so
            // the index into the entries is valid; a row without a selection would need its own
            // check here.
            EXPECT_EQ(box.text, r.entries[static_cast<size_t>(r.current)]) << group;
            EXPECT_EQ(m.FindGroupControl(group, kRibbonMaxMin)->text, r.maxmin) << group;
        }
    }

    // A program has no objective list.
    fw::RibbonModel m = LoadRibbonModel();
    RefillDocument program;
    program.kind = RefillDocument::Kind::Program;
    // In a model three attributes would give four entries, as in the first row, so an empty list
    // shows that the document's kind decides.
    program.attributes = 3;
    RibbonControl& box = *m.FindGroupControl(kRibbonGroupObjectiveTree, kRibbonObjective);
    // Gives the refill something to remove. On a box that was already empty the check below could
    // not tell clearing from doing nothing.
    box.Add("stale");
    RefillObjective(m, &program);
    EXPECT_TRUE(box.entries.empty());
    EXPECT_EQ(box.current, -1);
}

// A model document with nodes n1..n<count>, handles 101.., the current node at `current`.
RefillDocument model_with_nodes(int count, int current) {
    RefillDocument d;
    for (int i = 1; i <= count; ++i) {
        RefillNode n;
        n.identifier = "n" + std::to_string(i);
        // The first node gets 101, so the node at zero-based position i has handle 101 + i. The
        // highlight item test counts on this.
        n.handle = 100 + i;
        d.nodes.push_back(n);
    }
    // Zero-based and not checked against the count: 10 means node n11, and -1 means no current
    // node.
    d.current_node = current;
    return d;
}

// The result is a sequence, so both the order and the repeats are checked. Argument 0 gives the
// run list followed by the view list, 1 the run list alone, and 2 the view list with one id more.
TEST(RibbonRefill, RefreshAsksForTheSelectorsInOrder) {
    const std::vector<int> run = {kRibbonQuantity, kRibbonLevels, kRibbonInitialSamples, kRibbonRestartSamples, kRibbonObjective, kSlotTornado, kSlotRainbow, kRibbonRiskTolerance, kRefillFontGroup, kRefillAxis, kRefillPoint,
                                  kRefillLabels, kRefillLineWeight, kRefillMarkerSize, kRefillSort, kRefillAppearance, kRibbonBranchControl, kRefillLabelAlignment, kRibbonGetPayAttribute, kRefillAnnotationWidth, kRefillAnnotationLines};
    const std::vector<int> view = {kRibbonBranchControl, kCommandHighlightItem, kRibbonLevels, kRefillFontGroup, kRefillAxis, kRefillPoint, kRefillLabels, kRefillLineWeight, kRefillMarkerSize, kRefillSort, kRefillAppearance, kRefillLabelAlignment};
    // The two lists are simply joined, without removing repeats: kRibbonLevels,
    // kRibbonBranchControl and the font group, for instance, are in both and so appear twice.
    std::vector<int> all = run;
    all.insert(all.end(), view.begin(), view.end());
    std::vector<int> view_only = view;
    // The expression box is asked for at the end in case 2, and is in neither of the lists that
    // make up case 0.
    view_only.push_back(kRibbonGetPay);
    EXPECT_EQ(RibbonRefreshIds(0), all);
    EXPECT_EQ(RibbonRefreshIds(1), run);
    EXPECT_EQ(RibbonRefreshIds(2), view_only);
    // This id brings the font group with it, unlike the ids checked next, which give just
    // themselves.
    EXPECT_EQ(RibbonRefreshIds(kCommandHighlightItem), (std::vector<int>{kCommandHighlightItem, kRefillFontGroup}));
    for (int id : {kRibbonQuantity, kRibbonGetPay, kRibbonRiskTolerance, kRefillAppearance, kRefillLabelAlignment, kRefillAnnotationLines}) EXPECT_EQ(RibbonRefreshIds(id), std::vector<int>{id});
    // kSlotTornado and kSlotRainbow are part of the run list above, yet asked for on their own
    // they give nothing. 3 shows that the numbered groups of selectors end at 2.
    for (int id : {3, kSlotTornado, kSlotRainbow, kSlotAddChart, kSlotExtract, kSlotFindReplace, kRibbonMaxMin}) EXPECT_TRUE(RibbonRefreshIds(id).empty()) << id;
}

// At most 47 names are listed and "More..." always follows, so the longest list has 48 entries.
// With 60 nodes, current node 10 is at position 10, but node 50 lies beyond the last listed
// position, 46, and nothing is current.
TEST(RibbonRefill, HighlightItemListsAtMost47NamesThenMore) {
    struct Row {
        const char* what;
        int nodes;
        int current_node;
        // Counts "More..." too, so it is the number of listed nodes plus one, and 1 for a document
        // without nodes.
        size_t entries;
        int current;
    };
    const std::vector<Row> rows = {
        {"60 nodes: 47 names and More...", 60, 10, 48, 10},
        {"the current node beyond the cap is not listed", 60, 50, 48, -1},
        {"47 nodes end with More... as the 48th", 47, 46, 48, 46},
        {"3 nodes", 3, 0, 4, 0},
        {"no current node", 3, -1, 4, -1},
        {"no nodes: More... alone", 0, -1, 1, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fw::RibbonModel m = LoadRibbonModel();
        RefillDocument d = model_with_nodes(r.nodes, r.current_node);
        RefillHighlightItem(m, &d);
        const RibbonControl& box = *m.FindGroupControl(kRibbonGroupEdit, kCommandHighlightItem);
        // An ASSERT, because back() below needs at least one entry, and each row expects one or
        // more.
        ASSERT_EQ(box.entries.size(), r.entries);
        EXPECT_EQ(box.entries.back().text, "More...");
        // Nodes carry their handle as data, so 0 sets "More..." apart from the handles used here,
        // which start at 101.
        EXPECT_EQ(box.entries.back().data, 0);
        EXPECT_EQ(box.current, r.current);
        // Stops before the last entry, which is "More...". Written as i + 1 < size() so that the
        // unsigned size is never reduced below zero.
        for (size_t i = 0; i + 1 < box.entries.size(); ++i) {
            EXPECT_EQ(box.entries[i].text, "n" + std::to_string(i + 1));
            EXPECT_EQ(box.entries[i].data, static_cast<long long>(101 + i));
        }
    }

    // Marks: a node in a collapsed collection " *" (before hidden), a hidden one " **".
    fw::RibbonModel m = LoadRibbonModel();
    RefillDocument d = model_with_nodes(3, -1);
    d.nodes[0].in_collapsed_collection = true;
    d.nodes[0].hidden = true;
    d.nodes[1].hidden = true;
    RefillHighlightItem(m, &d);
    EXPECT_EQ(texts(*m.FindGroupControl(kRibbonGroupEdit, kCommandHighlightItem)),
              (std::vector<std::string>{"n1 *", "n2 **", "n3", "More..."}));

    // Not a model: the list is emptied.
    RefillDocument program;
    program.kind = RefillDocument::Kind::Program;
    // Uses the model just filled with four entries, so an empty list means that the refill cleared
    // it.
    RefillHighlightItem(m, &program);
    EXPECT_TRUE(m.FindGroupControl(kRibbonGroupEdit, kCommandHighlightItem)->entries.empty());
}

// "(none)" comes first with data -1, and each state carries its own index as data. A state
// therefore stands one position further on than its index: chosen branch 1 is "Medium", at
// position 2.
TEST(RibbonRefill, BranchControlListsTheParentsStates) {
    fw::RibbonModel m = LoadRibbonModel();
    RibbonControl& box = *m.FindGroupControl(kRibbonGroupControl, kRibbonBranchControl);
    RefillDocument d;
    // The list is optional: having no value, as after reset() below, empties the box entirely,
    // without even "(none)".
    d.control_states = std::vector<std::string>{"Low", "Medium", "High"};
    d.chosen_branch = 1;
    RefillBranchControl(m, &d);
    EXPECT_EQ(texts(box), (std::vector<std::string>{"(none)", "Low", "Medium", "High"}));
    EXPECT_EQ(data(box), (std::vector<long long>{-1, 0, 1, 2}));
    EXPECT_EQ(box.current, 2);

    // The list is kept but nothing is selected. -1 does not select "(none)", although that entry's
    // data is also -1.
    d.chosen_branch = -1;  // no marked branch: none current
    RefillBranchControl(m, &d);
    EXPECT_EQ(box.entries.size(), 4u);
    EXPECT_EQ(box.current, -1);

    d.control_states.reset();  // the parent is no model node: empty
    RefillBranchControl(m, &d);
    EXPECT_TRUE(box.entries.empty());
    EXPECT_EQ(box.current, -1);
}

// The return value tells the caller whether the document was a model: true after filling the list,
// false for a fault tree, where the box is left as it was. The steps share one box and depend on
// what the step before left in it.
TEST(RibbonRefill, GetPayAttributeKeepsItsPositionAndAsksForTheExpression) {
    fw::RibbonModel m = LoadRibbonModel();
    RibbonControl& box = *m.FindGroupControl(kRibbonGroupGetPay, kRibbonGetPayAttribute);
    RefillDocument d;
    d.attributes = 3;
    d.attribute_names = "cost time risk";
    EXPECT_TRUE(RefillGetPayAttribute(m, &d));
    EXPECT_EQ(texts(box), (std::vector<std::string>{"cost", "time", "risk"}));
    EXPECT_EQ(box.current, 0);
    EXPECT_EQ(box.drop_width, 200);
    // Stands for a choice made in the box. The next refill has the same three names, so position 2
    // must survive it.
    box.Select(2);
    EXPECT_TRUE(RefillGetPayAttribute(m, &d));
    EXPECT_EQ(box.current, 2);  // still in range: kept

    RefillDocument one;  // one unnamed attribute: the objective function, position 0
    // Position 2 does not exist in a list of one entry, so the selection falls back to 0.
    EXPECT_TRUE(RefillGetPayAttribute(m, &one));
    EXPECT_EQ(texts(box), (std::vector<std::string>{"Objective Function"}));
    EXPECT_EQ(box.current, 0);

    RefillDocument tree;
    tree.kind = RefillDocument::Kind::FaultTree;
    // The single entry checked below is the "Objective Function" left by the previous refill.
    EXPECT_FALSE(RefillGetPayAttribute(m, &tree));
    EXPECT_EQ(box.entries.size(), 1u);  // not a model: unchanged
}

// The attribute selected in the neighbouring box picks the part to show: attribute 1 of {"Price",
// "Cost*2"} gives "Cost*2". If that text is no listed node it is added at the end and selected.
// The text "0" is the exception: it is shown but not added, and nothing is current.
TEST(RibbonRefill, GetPayExpressionShowsTheAttributesPart) {
    struct Row {
        const char* what;
        int attributes;
        int attribute;
        std::vector<std::string> parts;
        bool link;
        std::string text;
        std::vector<std::string> entries;
        int current;
    };
    // Nodes: Price, a collection (flag 0x2, left out), Cost, a node flagged 0x10000 (left out).
    const std::vector<Row> rows = {
        {"an expression not among the nodes is added and current", 2, 1, {"Price", "Cost*2"}, false,
         "Cost*2", {"Price", "Cost", "Cost*2"}, 2},
        {"a node name is selected where it stands", 2, 0, {"Price", "Cost*2"}, false, "Price",
         {"Price", "Cost"}, 0},
        {"beyond the old parts the text is 0", 3, 2, {"Price", "Cost"}, false, "0",
         {"Price", "Cost"}, -1},
        {"a workbook link adds the metric entry last", 1, 0, {"0"}, true, "0",
         {"Price", "Cost", "<Link Excel Metric>"}, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fw::RibbonModel m = LoadRibbonModel();
        RefillDocument d;
        d.attributes = r.attributes;
        // Two of the four nodes must be left out because of their flags, so the list starts with
        // "Price" and "Cost" in each row.
        for (auto [name, flags] : std::vector<std::pair<const char*, unsigned>>{
                 {"Price", 0}, {"Group", 0x2}, {"Cost", 0}, {"Linked", 0x10000}}) {
            RefillNode n;
            n.identifier = name;
            n.flags = flags;
            d.nodes.push_back(n);
        }
        d.get_pay_parts = r.parts;
        d.workbook_link = r.link;
        RibbonControl& attribute = *m.FindGroupControl(kRibbonGroupGetPay, kRibbonGetPayAttribute);
        // RefillGetPay reads the selection of this box, so it has to be filled and selected before
        // the call. The names are arbitrary; the position picks the part.
        for (int i = 0; i < r.attributes; ++i) attribute.Add("a" + std::to_string(i));
        attribute.Select(r.attribute);
        RefillGetPay(m, &d);
        const RibbonControl& box = *m.FindGroupControl(kRibbonGroupGetPay, kRibbonGetPay);
        EXPECT_EQ(box.text, r.text);
        EXPECT_EQ(texts(box), r.entries);
        EXPECT_EQ(box.current, r.current);
    }

    // No current tree node, or no attribute chosen: the box is emptied.
    fw::RibbonModel m = LoadRibbonModel();
    RibbonControl& box = *m.FindGroupControl(kRibbonGroupGetPay, kRibbonGetPay);
    // A leftover entry, so that the empty list below shows a real clearing.
    box.Add("stale");
    RefillDocument d;
    RefillGetPay(m, &d);
    EXPECT_TRUE(box.entries.empty());
}

// A node is listed if value_without_inputs is set and it has no 0x20000 flag. Of the four nodes
// "Price" fails the first test and "Coll" the second, which leaves "R" and "T2" after "(none)".
TEST(RibbonRefill, RiskToleranceListsValueNodesWithoutInputs) {
    auto doc = [] {
        RefillDocument d;
        d.has_tree_root = true;
        for (auto [name, value, flags] : std::vector<std::tuple<const char*, bool, unsigned>>{
                 {"R", true, 0}, {"Price", false, 0}, {"Coll", true, 0x20000}, {"T2", true, 0}}) {
            RefillNode n;
            n.identifier = name;
            n.value_without_inputs = value;
            n.flags = flags;
            d.nodes.push_back(n);
        }
        return d;
    };
    struct Row {
        const char* what;
        // No value selects "(none)". A value that matches a listed node selects that node, as "T2"
        // at position 2; any other, such as "1000", is added after the nodes and selected.
        std::optional<std::string> tolerance;
        std::vector<std::string> entries;
        int current;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"no tolerance: (none)", std::nullopt, {"(none)", "R", "T2"}, 0, "(none)"},
        {"a listed node", std::string("T2"), {"(none)", "R", "T2"}, 2, "T2"},
        {"a number is added", std::string("1000"), {"(none)", "R", "T2", "1000"}, 3, "1000"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fw::RibbonModel m = LoadRibbonModel();
        RefillDocument d = doc();
        d.risk_tolerance = r.tolerance;
        RefillRiskTolerance(m, &d);
        for (int group : {kRibbonGroupObjectiveTree, kRibbonGroupObjectiveDiagram}) {
            const RibbonControl& box = *m.FindGroupControl(group, kRibbonRiskTolerance);
            EXPECT_EQ(texts(box), r.entries) << group;
            EXPECT_EQ(box.current, r.current) << group;
            EXPECT_EQ(box.text, r.text) << group;
        }
    }

    // Without a decision tree the first group gets the list without a current entry and the
    // refill stops before the second.
    fw::RibbonModel m = LoadRibbonModel();
    RibbonControl& second = *m.FindGroupControl(kRibbonGroupObjectiveDiagram, kRibbonRiskTolerance);
    // A marker entry in the second group: if the refill reached that group, the marker would be
    // replaced by the node list.
    second.Add("kept");
    RefillDocument d = doc();
    d.has_tree_root = false;
    RefillRiskTolerance(m, &d);
    const RibbonControl& first = *m.FindGroupControl(kRibbonGroupObjectiveTree, kRibbonRiskTolerance);
    EXPECT_EQ(texts(first), (std::vector<std::string>{"(none)", "R", "T2"}));
    // The tolerance is unset here as in the first row, which selected "(none)" at position 0.
    // Without a tree root nothing is selected and the text stays empty, although the list is the
    // same.
    EXPECT_EQ(first.current, -1);
    EXPECT_EQ(first.text, "");
    EXPECT_EQ(texts(second), (std::vector<std::string>{"kept"}));
}

// The refill is asked for by a kRefill id, while the control is found in the model by a kRibbon
// id. The pairs must match, or one value would appear in the other's box.
TEST(RibbonRefill, AnnotationBoxesShowAFaultTreesValues) {
    fw::RibbonModel m = LoadRibbonModel();
    RefillDocument tree;
    tree.kind = RefillDocument::Kind::FaultTree;
    tree.annotation_width = 150;
    tree.annotation_lines = 3;
    RefillAnnotation(m, &tree, kRefillAnnotationWidth);
    RefillAnnotation(m, &tree, kRefillAnnotationLines);
    RibbonControl& width = *m.FindGroupControl(kRibbonGroupTreeDisplay, kRibbonAnnotationWidth);
    RibbonControl& lines = *m.FindGroupControl(kRibbonGroupTreeDisplay, kRibbonAnnotationLines);
    EXPECT_EQ(width.text, "150");
    EXPECT_EQ(lines.text, "3");
    // Both boxes hold a value by now. The width box is cleared by a document that is no fault
    // tree, the lines box by a null document.
    RefillDocument model;
    RefillAnnotation(m, &model, kRefillAnnotationWidth);
    RefillAnnotation(m, nullptr, kRefillAnnotationLines);
    EXPECT_EQ(width.text, "");
    EXPECT_EQ(lines.text, "");
}

// A value whose size is at or below the threshold is shown as "0": -1e-10 counts as zero at 1e-10,
// but 2e-10 does not. Others get six significant digits, so 1234567 becomes "1.23457e+06". The
// percent flag appends the sign without scaling, so 0.25 becomes "0.25%".
TEST(RibbonRefill, AxisValues) {
    struct Row {
        double value;
        double threshold;
        bool percent;
        const char* text;
    };
    const std::vector<Row> rows = {
        {1e-12, 1e-10, false, "0"},       {-1e-10, 1e-10, false, "0"},
        {2e-10, 1e-10, false, "2e-10"},   {0.25, 1e-10, true, "0.25%"},
        {1234567, 1e-10, false, "1.23457e+06"}, {-3.5, 1e-10, false, "-3.5"},
    };
    for (const auto& r : rows) EXPECT_EQ(AxisValueText(r.value, r.threshold, r.percent), r.text) << r.value;

    fw::RibbonModel m = LoadRibbonModel();
    // The order is minimum, maximum, major, minor, percent; the major step 20 comes before the
    // minor step 4. The minimum lies within the threshold used below and must show as "0".
    AxisFacts axis{-1e-15, 100, 20, 4, false};
    RefillAxis(m, &axis, 1e-10);
    // Looks the control up on each call and returns a copy of its text, so the same lambda serves
    // before and after the second refill.
    const auto text = [&](int id) { return m.FindGroupControl(kRibbonGroupAxis, id)->text; };
    EXPECT_EQ(text(kRibbonAxisMin), "0");
    EXPECT_EQ(text(kRibbonAxisMax), "100");
    EXPECT_EQ(text(kRibbonAxisMinor), "4");
    EXPECT_EQ(text(kRibbonAxisMajor), "20");
    // Null axis facts clear all four boxes, which were filled just above.
    RefillAxis(m, nullptr, 1e-10);
    for (int id : {kRibbonAxisMin, kRibbonAxisMax, kRibbonAxisMinor, kRibbonAxisMajor})
        EXPECT_EQ(text(id), "") << id;
}

TEST(RibbonRefill, SortUsingAndType) {
    // Each item is a name, its data value and flags. The flags decide which series are offered:
    // sort 2 lists those flagged 4 ("Base", "Low"), sort 3 those flagged 8 ("High").
    const std::vector<SortFacts::Item> series = {{"Base", 1, 4}, {"High", 2, 8}, {"Low", 3, 4}};
    const std::vector<SortFacts::Item> bars = {{"Bar A", 11, 0}, {"Bar B", 12, 0}};
    struct Row {
        const char* what;
        // The kind decides which lists exist and the sort value what is current. Kinds 0x40 and
        // 0x200 offer two fixed choices and no types, with the second choice current when its bit
        // (0x800 or 0x8000) is in sort. Kind 0x2 leaves both boxes empty.
        unsigned kind, sort;
        std::vector<std::string> use;
        std::vector<long long> use_data;
        int use_current;
        std::vector<std::string> type;
        int type_current;
    };
    const std::vector<Row> rows = {
        {"value of information, sorted by control", 0x40, 0x800, {"Information", "Control"}, {0, 0x800}, 1, {}, -1},
        {"value of information", 0x40, 0, {"Information", "Control"}, {0, 0x800}, 0, {}, -1},
        {"partial derivatives, by impact", 0x200, 0x8000, {"Partial Derivative", "Maximum Impact"}, {0, 0x8000}, 1, {}, -1},
        {"a tornado kind has no lists", 0x2, 0, {}, {}, -1, {}, -1},
        {"plain bars within series flagged 4", 0, 2, {"Base", "Low"}, {1, 3}, 1, {"Bars within Series", "Series by a Bar"}, 0},
        {"plain bars within series flagged 8", 0, 3, {"High"}, {2}, -1, {"Bars within Series", "Series by a Bar"}, 0},
        {"series by a bar", 0x20, 4, {"Bar A", "Bar B"}, {11, 12}, 1, {"Bars within Series", "Series by a Bar"}, 1},
        {"no sort flags: no current type", 0, 0, {"Bar A", "Bar B"}, {11, 12}, 1, {"Bars within Series", "Series by a Bar"}, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fw::RibbonModel m = LoadRibbonModel();
        // 3 and 12 are the data values of the chosen series and bar, not positions. 3 is "Low", at
        // position 1 among the series flagged 4, but absent from the list flagged 8, where nothing
        // is current. 12 is "Bar B", at position 1 of the bars.
        SortFacts chart{r.kind, r.sort, series, 3, bars, 12};
        RefillSort(m, &chart);
        const RibbonControl& use = *m.FindGroupControl(kRibbonGroupSort, kRibbonSortUsing);
        const RibbonControl& type = *m.FindGroupControl(kRibbonGroupSort, kRibbonSortType);
        EXPECT_EQ(texts(use), r.use);
        EXPECT_EQ(data(use), r.use_data);
        EXPECT_EQ(use.current, r.use_current);
        EXPECT_EQ(texts(type), r.type);
        EXPECT_EQ(type.current, r.type_current);
    }
}

TEST(RibbonRefill, ValueDisplayGivesSplitButtonsTheirFace) {
    struct Row {
        const char* what;
        int slot, value;
        // In the order reported. A command that sits on two tabs gives the same pair twice,
        // because the group is not part of the pair; a slot without buttons gives an empty list.
        std::vector<std::pair<int, int>> changed;  // (control id, face)
    };
    const std::vector<Row> rows = {
        {"a menu run command shows as the ribbon's", kRunMethodSlot, kCommandDiscreteSimulation, {{kCommandDecisionAnalysis, kRibbonHybridSimulation}}},
        {"another run command stands", kRunMethodSlot, kCommandFullTreeEnumerationFromEndpoints, {{kCommandDecisionAnalysis, kCommandFullTreeEnumerationFromEndpoints}}},
        {"tornado kind", kSlotTornado, kCommandDeterministicEventTornado, {{kCommandValueTornado, kCommandDeterministicEventTornado}}},
        {"Add node on both tabs", kSlotAddNode, kCommandAddContinuousChance, {{kCommandAddNode, kCommandAddContinuousChance}, {kCommandAddNode, kCommandAddContinuousChance}}},
        {"Add chart on both tabs", kSlotAddChart, kCommandXYChart, {{kCommandAddChart, kCommandXYChart}, {kCommandAddChart, kCommandXYChart}}},
        {"Find/Replace", kSlotFindReplace, 322, {{kTextFind, 322}}},
        {"a slot without buttons", kRefillFontGroup, 6000, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fw::RibbonModel m = LoadRibbonModel();
        std::vector<std::pair<int, int>> got;
        // The call changes the model and also reports each change. Both are checked: the report
        // against the row, and the face in the model against the report.
        for (const SplitChange& c : ApplyValueDisplay(m, r.slot, r.value)) {
            got.emplace_back(c.control, c.face);
            const fw::RibbonGroup* g = m.FindGroup(c.group);
            // An ASSERT, because the next line goes through the pointer.
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->Find(c.control)->face, c.face);
        }
        EXPECT_EQ(got, r.changed);
    }

    // Clearing the Add button: a collection face goes back to Decision; Value only when asked
    // with a negative value; another face stays.
    struct Clear {
        int face, value;
        int after;
    };
    // The cases show which faces each value resets: 0 is enough for a collection, Value needs -1
    // and is kept at 0, and a continuous chance node is kept even at -1.
    for (const Clear& c : std::vector<Clear>{{kCommandAddCollection, 0, kCommandAddNode}, {kCommandAddFaultTreeModule, -1, kCommandAddNode}, {kCommandAddValue, -1, kCommandAddNode},
                                              {kCommandAddValue, 0, kCommandAddValue}, {kCommandAddContinuousChance, -1, kCommandAddContinuousChance}}) {
        fw::RibbonModel m = LoadRibbonModel();
        // The first call puts the face on the button and the second, with 0 or -1, asks for it to
        // be cleared.
        ApplyValueDisplay(m, kSlotAddNode, c.face);
        ApplyValueDisplay(m, kSlotAddNode, c.value);
        // Looked up by position, the first control of each group; both tabs must end with the same
        // face.
        EXPECT_EQ(m.FindGroupControlAt(kRibbonGroupTreeNode, 0)->face, c.after) << c.face << " " << c.value;
        EXPECT_EQ(m.FindGroupControlAt(kRibbonGroupDiagramNode, 0)->face, c.after) << c.face << " " << c.value;
    }

    // The formula node button's caption names its operation.
    fw::RibbonModel m = LoadRibbonModel();
    for (auto [value, caption] : std::vector<std::pair<int, const char*>>{
             {kCommandDifference, "Difference"}, {kCommandProduct, "Product"}, {kCommandSum, "Sum"}}) {
        // One model serves all three values, as each call must overwrite the caption left by the
        // one before.
        ApplyValueDisplay(m, kSlotSum, value);
        EXPECT_EQ(m.FindGroupControlAt(kRibbonGroupDiagramNode, 3)->caption, caption);
    }
}

// The LogFont starts zeroed and at most size - 1 characters are copied, so the face name stays
// terminated even if it is cut short. A negative height is the character height in device units,
// without the internal leading.
LogFont font_of(const char* face, int height, int weight, int italic, int underline) {
    LogFont f{};
    std::strncpy(f.face_name, face, sizeof f.face_name - 1);
    f.height = height;
    f.weight = weight;
    f.italic = static_cast<std::uint8_t>(italic);
    f.underline = static_cast<std::uint8_t>(underline);
    return f;
}

// The group has a target only if a program is active, no output document is, and the program is
// not itself the run document. The third row shows that an active output rules out the font even
// though a program is active too.
TEST(RibbonRefill, FontGroupTargetIsTheProgramTextFont) {
    const LogFont text = font_of("Courier New", -13, 400, 0, 0);
    const struct {
        bool output, program, run;
        bool shown;
    } rows[] = {
        {false, true, false, true},   // a program that is not the run document
        {false, true, true, false},   // the program is what runs
        {true, true, false, false},   // an output document is active
        {false, false, false, false}, // no program
    };
    for (const auto& r : rows) {
        FontWindow window;
        window.output_active = r.output;
        window.program_active = r.program;
        window.program_is_run_document = r.run;
        // Set in every row, so a missing target comes from the three flags and not from a missing
        // font.
        window.text_font = text;
        const std::optional<FontTarget> target = FontTargetOf(window);
        ASSERT_EQ(target.has_value(), r.shown) << r.output << r.program << r.run;
        if (target) {
            EXPECT_EQ(target->caption, "Text");
            EXPECT_STREQ(target->font.face_name, "Courier New");
            EXPECT_EQ(target->font.height, -13);
        }
    }
}

TEST(RibbonRefill, FontGroupShowsTheFontOrNoSelection) {
    struct Row {
        LogFont font;
        int dpi;
        std::string size;  // -height * 72 / dpi, rounded half away from zero, worked by hand
        // Bold follows a weight of exactly 700 in these rows: 600 and 800 both leave the button
        // unchecked.
        bool bold, italic, underline;
        bool face_listed;
    };
    const std::vector<Row> rows = {
        {font_of("Arial", -13, 400, 0, 0), 96, "10", false, false, false, true},   // 9.75
        {font_of("Arial", -16, 700, 1, 0), 96, "12", true, true, false, true},     // 12
        {font_of("Gone Font", -20, 700, 0, 1), 120, "12", true, false, true, false},
        {font_of("Times", -11, 600, 0, 1), 96, "8", false, false, true, true},     // 8.25
        {font_of("Times", -15, 800, 1, 1), 96, "11", false, true, true, true},     // 11.25
        {font_of("Arial", -18, 400, 0, 0), 144, "9", false, false, false, true},   // 9
        {font_of("Arial", -7, 400, 0, 0), 96, "5", false, false, false, true},     // 5.25, unlisted
    };
    for (const Row& r : rows) {
        fw::RibbonModel m = LoadRibbonModel();
        fw::RibbonControl* names = m.FindGroupControl(kRibbonGroupFont, kCommandFontName);
        fw::RibbonControl* sizes = m.FindGroupControl(kRibbonGroupFont, kCommandFontSize);
        ASSERT_TRUE(names && sizes);
        // The face and size lists are filled by the test, so what is listed is known here: "Gone
        // Font" and size 5 are left out on purpose to cover a font that matches no entry.
        for (const char* face : {"Arial", "Times", "Courier New"}) names->Add(face);
        for (int s : {6, 8, 9, 10, 11, 12, 14}) sizes->Add(std::to_string(s), s);
        const FontTarget target{"Text", r.font};
        RefillFontGroup(m, &target, r.dpi);
        const std::string face = r.font.face_name;
        EXPECT_EQ(m.FindGroupControlAt(kRibbonGroupFont, 0)->caption, "Text");
        EXPECT_EQ(names->text, face);
        const std::vector<std::string> listed = {"Arial", "Times", "Courier New"};
        // Worked out by searching the same list, -1 if the face is absent. The text box must show
        // the face name in either case; only the selection is lost. The check against face_listed
        // below guards the table itself.
        int expected_face = -1;
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i] == face) expected_face = static_cast<int>(i);
        EXPECT_EQ(names->current, expected_face) << face;
        EXPECT_EQ(expected_face >= 0, r.face_listed) << face;
        EXPECT_EQ(sizes->text, r.size) << face << r.dpi;
        const int size_position = sizes->current;
        // A selected size must be the entry with the expected text. No selection is accepted for
        // "5" alone, the one size in the table that is not in the list.
        if (size_position >= 0)
            EXPECT_EQ(sizes->entries[static_cast<std::size_t>(size_position)].text, r.size);
        else
            EXPECT_EQ(r.size, "5");
        EXPECT_EQ(m.FindGroupControl(kRibbonGroupFont, kCommandFontBold)->checked, r.bold) << face;
        EXPECT_EQ(m.FindGroupControl(kRibbonGroupFont, kCommandFontItalic)->checked, r.italic) << face;
        EXPECT_EQ(m.FindGroupControl(kRibbonGroupFont, kCommandFontUnderline)->checked, r.underline)
            << face;

        // Then no target: the no-selection state clears every control.
        RefillFontGroup(m, nullptr, r.dpi);
        EXPECT_EQ(m.FindGroupControlAt(kRibbonGroupFont, 0)->caption, "(No selection)");
        EXPECT_EQ(names->text, "");
        EXPECT_EQ(names->current, -1);
        EXPECT_EQ(sizes->text, "");
        EXPECT_EQ(sizes->current, -1);
        for (int id : {kCommandFontBold, kCommandFontItalic, kCommandFontUnderline})
            EXPECT_FALSE(m.FindGroupControl(kRibbonGroupFont, id)->checked) << id;
    }
}

}  // namespace
}  // namespace jov
