// The run selectors' refills on the ribbon model read from the program's definition: lists,
// item data and current entries worked out by hand for each kind of run document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/ribbon_definition.h"
#include "app/ui/ribbon_refill.h"

namespace jov {
namespace {

using fw::RibbonControl;

std::vector<std::string> texts(const RibbonControl& c) {
    std::vector<std::string> out;
    for (const auto& e : c.entries) out.push_back(e.text);
    return out;
}

std::vector<long long> data(const RibbonControl& c) {
    std::vector<long long> out;
    for (const auto& e : c.entries) out.push_back(e.data);
    return out;
}

TEST(RibbonRefill, RiskProfileQuantity) {
    struct Row {
        const char* what;
        RefillDocument doc;
        std::vector<std::string> entries;
        std::vector<long long> data;
        int current;
        int drop_width;
    };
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
             d.objective_names = {"Cost", "Time"};
             d.attributes = 2;
             d.attribute_names = "cash, hours";
             d.risk_profile = true;
             d.quantity_index = 4;
         }),
         {"(none)", "Cost", "Time", "All Obj. Fns.", "All Obj. Fns. & All Atts.", "All Attributes",
          "cash", "hours"},
         {-1, 0, 0, 3, 4, 2, 5, 5}, 4, 200},
        {"portfolio names, a negative index",
         doc([](RefillDocument& d) {
             d.portfolio = true;
             d.portfolio_attributes = {"NPV", "Risk"};
             d.risk_profile = true;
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
    EXPECT_EQ(texts(*m.FindGroupControl(kRibbonGroupRun, kRibbonQuantity)),
              (std::vector<std::string>{"No Risk Profile", "Objective Function"}));
}

TEST(RibbonRefill, PolicyLevels) {
    struct Row {
        const char* what;
        int events;
        bool compiled_current;
        int levels_index;
        bool policy_tree;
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
        EXPECT_EQ(box.entries.back().data, r.events > 0 ? r.events + (r.compiled_current ? 0 : 1) : 0);
    }
}

TEST(RibbonRefill, LevelsShowingAllKeepShowingAllForTheSameDocument) {
    int doc_a = 0, doc_b = 0;
    RefillDocument d;
    d.identity = &doc_a;
    d.events = 4;
    d.levels_index = 9;  // out of range: "4 (all)" is shown
    fw::RibbonModel m = LoadRibbonModel();
    RefillLevels(m, &d);
    const RibbonControl& box = *m.FindGroupControl(kRibbonGroupRun, kRibbonLevels);
    ASSERT_EQ(box.current, 3);

    d.levels_index = 1;
    RefillLevels(m, &d);  // same document, all levels shown: kept
    EXPECT_EQ(box.current, 3);

    d.requires_simulation = true;  // an automatic method will simulate: the index counts
    RefillLevels(m, &d);
    EXPECT_EQ(box.current, 1);

    d.requires_simulation = false;
    d.levels_index = 9;
    RefillLevels(m, &d);
    ASSERT_EQ(box.current, 3);
    RefillDocument other = d;
    other.identity = &doc_b;
    other.levels_index = 2;
    RefillLevels(m, &other);  // another document: its own index
    EXPECT_EQ(box.current, 2);
}

TEST(RibbonRefill, SampleBoxesShowTheCountAndSelectAFixedEntry) {
    fw::RibbonModel m = LoadRibbonModel();
    RefillDocument d;
    d.initial_samples = 5000;
    d.restart_samples = 1234;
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

TEST(RibbonRefill, ObjectiveFunctionInBothGroups) {
    struct Row {
        const char* what;
        RefillDocument doc;
        std::vector<std::string> entries;
        int current;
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
             d.objective_text = "Risk";
         }),
         {"NPV", "Risk"}, 0, "Max"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fw::RibbonModel m = LoadRibbonModel();
        RefillObjective(m, &r.doc);
        for (int group : {kRibbonGroupObjectiveTree, kRibbonGroupObjectiveDiagram}) {
            const RibbonControl& box = *m.FindGroupControl(group, kRibbonObjective);
            EXPECT_EQ(texts(box), r.entries) << group;
            EXPECT_EQ(box.current, r.current) << group;
            EXPECT_EQ(box.text, r.entries[static_cast<size_t>(r.current)]) << group;
            EXPECT_EQ(m.FindGroupControl(group, kRibbonMaxMin)->text, r.maxmin) << group;
        }
    }

    // A program has no objective list.
    fw::RibbonModel m = LoadRibbonModel();
    RefillDocument program;
    program.kind = RefillDocument::Kind::Program;
    program.attributes = 3;
    RibbonControl& box = *m.FindGroupControl(kRibbonGroupObjectiveTree, kRibbonObjective);
    box.Add("stale");
    RefillObjective(m, &program);
    EXPECT_TRUE(box.entries.empty());
    EXPECT_EQ(box.current, -1);
}

}  // namespace
}  // namespace jov
