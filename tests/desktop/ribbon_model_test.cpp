// The ribbon model read from the program's ribbon definition: its tabs, groups, fixed entries,
// option buttons, quick-access toolbar and File menu; the reader's errors; and the command ids
// of the definition against the application's command map.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/shell/command_rules.h"
#include "app/ui/shell/ribbon_definition.h"
#include "core/command_ids.h"
#include "framework/ribbon_model.h"

namespace jov {
namespace {

using fw::RibbonControl;
using fw::RibbonKind;
using fw::RibbonModel;

// Flattens a box's entries to their texts, in order, so that a whole list can be compared in one
// expectation and a failure prints both lists. A box without entries gives an empty vector.
std::vector<std::string> entry_texts(const RibbonControl& c) {
    std::vector<std::string> out;
    for (const auto& e : c.entries) out.push_back(e.text);
    return out;
}

// Compares the tabs by position, so moving a tab in the definition fails here even when its own
// attributes are unchanged.
TEST(RibbonDefinition, HoldsTheTabsInOrderWithTheContextualTabsHidden) {
    RibbonModel m = LoadRibbonModel();
    struct Row {
        int id;
        const char* caption;
        bool visible;
        int context;
        const char* context_caption;
    };
    // Hidden and contextual are separate properties: the Portfolio tab is hidden yet has context 0
    // and no context caption, while the Series and Format tabs share context 4 and the caption
    // "Chart". A context of 0 goes with an empty caption throughout the table.
    const Row rows[] = {
        {kTabHome, "&HOME", true, 0, ""},
        {kTabInfluenceDiagram, "&INFLUENCE DIAGRAM", true, 0, ""},
        {kTabDecisionTree, "DECISION &TREE", true, 0, ""},
        {kTabFaultTree, "FA&ULT TREE", true, 0, ""},
        {kTabView, "&VIEW", true, 0, ""},
        {kTabPortfolio, "&PORTFOLIO", false, 0, ""},
        {kTabData, "&DATA", true, 0, ""},
        {kTabSeries, "&SERIES", false, 4, "Chart"},
        {kTabFormat, "F&ORMAT", false, 4, "Chart"},
        {kTabPolicy, "POLIC&Y", false, 2, "Policy"},
        {kTabGrid, "&GRID", false, 3, "Grid"},
        {kTabCommand, "COMM&AND", false, 5, "Command"},
        {kTabHelp, "HE&LP", true, 0, ""},
    };
    // The sizes must agree before the loop, because it indexes the model's tabs by the row number.
    ASSERT_EQ(m.tabs().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].caption);
        const auto& tab = m.tabs()[i];
        EXPECT_EQ(tab.id, rows[i].id);
        EXPECT_EQ(tab.caption, rows[i].caption);
        EXPECT_EQ(tab.visible, rows[i].visible);
        EXPECT_EQ(tab.context_colour, rows[i].context);
        EXPECT_EQ(tab.context_caption, rows[i].context_caption);
    }
}

TEST(RibbonDefinition, GroupsAndControlsAreWhereTheRibbonPlacesThem) {
    RibbonModel m = LoadRibbonModel();
    // These totals count places, not distinct ids: a group that stands in two tabs is added once
    // for each tab, and so are its controls. Adding or removing a group, control or bar in the
    // definition means changing the totals below.
    size_t groups = 0;
    size_t controls = 0;
    for (const auto& t : m.tabs()) {
        groups += t.groups.size();
        for (const auto& g : t.groups) controls += g.controls.size();
    }
    EXPECT_EQ(groups, 63u);
    // 245 controls of the designed groups and the palette gallery and colour pop-up of the
    // Color group.
    EXPECT_EQ(controls, 247u);
    EXPECT_EQ(m.bars().size(), 49u);  // 48 bars the designed controls open, 1 colour pop-up

    // The Run group, control by control.
    const auto* run = m.FindGroup(kRibbonGroupRun);
    // A missing group ends the test here, since everything below reads through the pointer.
    ASSERT_NE(run, nullptr);
    std::vector<int> ids;
    for (const auto& c : run->controls) ids.push_back(c.id);
    // The order is part of the expectation, and the checks by index below rely on it: position 0
    // is the Decision Analysis split, 2 the quantity combo and 10 the Monte Carlo label.
    EXPECT_EQ(ids, (std::vector<int>{kCommandDecisionAnalysis, kCommandRiskProfileOn, kRibbonQuantity, kCommandInitDecAlts, kCommandPolicyTree, kCommandPolicySummary, kCommandVoic, kRibbonLevels, kCommandRecordEndpoints, kCommandValueCorrelations,
                                     kControlMonteCarloSamples, kRibbonInitialSamples, kRibbonRestartSamples, kClearMemory, kCommandCompile}));
    EXPECT_EQ(run->controls[0].kind, RibbonKind::Split);
    EXPECT_EQ(run->controls[0].bar, kBarDecisionAnalysis);
    EXPECT_EQ(run->controls[1].kind, RibbonKind::Check);
    EXPECT_EQ(run->controls[1].key_tip, "RP");
    EXPECT_EQ(run->controls[2].kind, RibbonKind::Combo);
    EXPECT_EQ(run->controls[2].width, 120);
    EXPECT_EQ(run->controls[10].kind, RibbonKind::Label);

    // The fault tree's Value Report button says where its report goes.
    const auto* report = m.FindGroupControl(kRibbonGroupFaultTreeAnalysis, kCommandValueReport);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->tip, "Values to Log");
    // The cut-set and derivative buttons say what they generate.
    const auto* cut_sets = m.FindGroupControl(kRibbonGroupFaultTreeAnalysis, kCommandMinimalCutSets);
    const auto* derivatives = m.FindGroupControl(kRibbonGroupFaultTreeAnalysis, kCommandPartialDerivatives);
    ASSERT_NE(cut_sets, nullptr);
    ASSERT_NE(derivatives, nullptr);
    EXPECT_EQ(cut_sets->tip, "Generate minimal cutsets");
    EXPECT_EQ(derivatives->tip, "Generate partial derivatives");
    // So does the command program's Run.
    std::string run_tip;
    // The tip is searched for across all groups of the Command tab, so the test does not depend on
    // which group holds Run. If no control matches, the string stays empty and the comparison
    // below fails.
    for (const auto& g : m.FindTab(kTabCommand)->groups)
        for (const auto& c : g.controls)
            if (c.id == kCommandRun) run_tip = c.tip;
    EXPECT_EQ(run_tip, "Execute Commands");

    // A group placed in two tabs is found in the first; lookups by position stay in range.
    const auto& influence = *m.FindTab(kTabInfluenceDiagram);
    // Comparing addresses shows that the lookup returns the very group stored in the Influence
    // Diagram tab, not the equal one placed in the other tab.
    EXPECT_EQ(m.FindGroup(kRibbonGroupDiagramObject), &influence.groups[0]);
    EXPECT_EQ(m.FindGroupControlAt(kRibbonGroupRun, 0)->id, kCommandDecisionAnalysis);
    EXPECT_EQ(m.FindGroupControlAt(kRibbonGroupRun, 14)->id, kCommandCompile);
    // The Run group has 15 controls, so 14 is the last valid position. Position 15 and a negative
    // position both give null instead of reading outside the list, and so does a group id that the
    // model does not hold.
    EXPECT_EQ(m.FindGroupControlAt(kRibbonGroupRun, 15), nullptr);
    EXPECT_EQ(m.FindGroupControlAt(kRibbonGroupRun, -1), nullptr);
    EXPECT_EQ(m.FindGroupControlAt(1, 0), nullptr);
    // The Min/Max selector does exist, but in the objective groups. A lookup by group and id must
    // not fall back to a control of another group.
    EXPECT_EQ(m.FindGroupControl(kRibbonGroupRun, kRibbonMaxMin), nullptr);
}

TEST(RibbonDefinition, SampleBoxesAndOtherSelectorsStartWithTheirFixedEntries) {
    RibbonModel m = LoadRibbonModel();
    // The two sample boxes share this list and differ only in the selected entry: index 2 gives
    // "1000" for the initial samples and index 0 gives "100" for the restart samples.
    const std::vector<std::string> samples = {"100", "500", "1000", "5000", "10000", "50000", "100000"};
    struct Row {
        int group, id;
        std::vector<std::string> entries;
        int current;
        std::string text;
    };
    // A current index of -1 means that no entry is selected. The text is independent of that: it
    // may be empty, as for Min/Max, or hold a prompt such as "Select attribute" that is not an
    // entry of the list.
    const std::vector<Row> rows = {
        {kRibbonGroupRun, kRibbonInitialSamples, samples, 2, "1000"},
        {kRibbonGroupRun, kRibbonRestartSamples, samples, 0, "100"},
        {kRibbonGroupObjectiveTree, kRibbonMaxMin, {"Min", "Max"}, -1, ""},
        {kRibbonGroupObjectiveDiagram, kRibbonMaxMin, {"Min", "Max"}, -1, ""},
        {kRibbonGroupEdit, kCommandHighlightItem, {}, -1, "Select"},  // its list is emptied, "Go to ..." is not shown
        {kRibbonGroupControl, kRibbonBranchControl, {}, -1, "Ctrl state"},
        {kRibbonGroupGetPay, kRibbonGetPayAttribute, {}, -1, "Select attribute"},
        {kRibbonGroupGetPay, kRibbonGetPay, {}, -1, "Edit get/pay expression"},
        {kRibbonGroupObjectiveTree, kRibbonObjective, {}, -1, "Select attribute"},
        {kRibbonGroupRun, kRibbonQuantity, {"No Risk Profile", "Objective Function"}, -1, ""},
        {kRibbonGroupSeriesLabels, kCommandEvCeLabelAlignment, {"Bottom", "Top", "Center"}, -1, ""},
        {kRibbonGroupFormatLegend, kCommandLegendPlacement, {"Right", "Top", "Left", "Bottom"}, -1, ""},
    };
    for (const auto& r : rows) {
        // The Min/Max id occurs in two rows, one for each objective group, so the trace shows the
        // same number for both.
        SCOPED_TRACE(r.id);
        const RibbonControl* c = m.FindGroupControl(r.group, r.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(entry_texts(*c), r.entries);
        EXPECT_EQ(c->current, r.current);
        EXPECT_EQ(c->text, r.text);
    }
    EXPECT_EQ(m.FindGroupControl(kRibbonGroupSeriesLinesMarkers, kRibbonGetPay), nullptr);
    // The width of the dropped list is kept apart from the width of the control itself, which the
    // Run group's quantity combo checks as 120.
    EXPECT_EQ(m.FindGroupControl(kRibbonGroupGetPay, kRibbonGetPay)->drop_width, 250);
    EXPECT_EQ(m.FindGroupControl(kRibbonGroupControl, kRibbonBranchControl)->drop_width, 150);
}

TEST(RibbonDefinition, OptionButtonsQuickAccessAndFileMenu) {
    RibbonModel m = LoadRibbonModel();
    struct Row {
        int group;
        int option;
        const char* tip;
    };
    // The last row stands for a group without an option button: its option id is 0 and its tip is
    // empty. The two objective groups open the same command, so an option id does not identify one
    // group.
    const Row rows[] = {
        {kRibbonGroupRun, kRunSettings, "Run Settings"},
        {kRibbonGroupHomeSensitivity, kSensitivitySettings, "Sensitivity Settings"},
        {kRibbonGroupObjectiveTree, kCommandEditObjective, "Objective and Utility Settings"},
        {kRibbonGroupObjectiveDiagram, kCommandEditObjective, "Objective and Utility Settings"},
        {kRibbonGroupSeriesLabels, kCommandLabelSettings, "Label Settings"},
        {kRibbonGroupSeriesPoint, kCommandUnhideItems, "Unhide Items"},
        {kRibbonGroupFormatColor, kCommandColorSettings, "Color Settings"},
        {kRibbonGroupPolicyDisplay, kCommandPolicyTreeSettings, "Policy Tree Settings"},
        {kRibbonGroupHomeWorkspace, 0, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.group);
        const auto* g = m.FindGroup(r.group);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->option_id, r.option);
        EXPECT_EQ(g->option_tip, r.tip);
    }

    std::vector<int> quick;
    for (const auto& c : m.quick_access()) quick.push_back(c.id);
    EXPECT_EQ(quick, (std::vector<int>{kCommandFileOpen, kCommandFileSave, kCommandUndo, 120}));

    std::vector<int> file;
    for (const auto& c : m.file_menu()) file.push_back(c.id);
    EXPECT_EQ(file, (std::vector<int>{kCommandFileNew, kCommandFileOpen, kCommandFileClose, kCommandFileSave, kCommandFileSaveAs, kCommandEmbed, kCommandUnembed, kCommandNewModel, kCommandNewProgram, kCommandAddFaultTree, kFilePrint, kFilePrintPreview,
                                      kCommandFilePageSetup, kCommandComments, kCommandOptions, kCommandAppExit, kCommandRecentFirst}));
    // The id list above cannot show the kind of a control. The menu has to end with a control of
    // kind Recent, not with an ordinary item that happens to carry the same id.
    EXPECT_EQ(m.file_menu().back().kind, RibbonKind::Recent);
}

TEST(RibbonDefinition, EveryBarIsOpenedByAControlAndEveryOpenedBarExists) {
    RibbonModel m = LoadRibbonModel();
    // Bars and the controls that open them are checked in both directions. The opened ids are
    // gathered first, from the groups of all tabs and from the items of the bars, because a
    // pop-up's item can open a further pop-up.
    std::set<int> opened;
    auto note = [&](const std::vector<RibbonControl>& controls) {
        // A bar id of 0 marks a control that opens nothing, so it must stay out of the set.
        // Otherwise the last loop would look for a bar 0.
        for (const auto& c : controls)
            if (c.bar) opened.insert(c.bar);
    };
    for (const auto& t : m.tabs())
        for (const auto& g : t.groups) note(g.controls);
    for (const auto& b : m.bars()) note(b.items);
    // This direction finds a bar that none of the gathered controls opens; the next one finds a
    // control that points to a bar the model does not have.
    for (const auto& b : m.bars()) EXPECT_TRUE(opened.count(b.id)) << b.id;
    for (int id : opened) EXPECT_NE(m.FindBar(id), nullptr) << id;
}

// Every command the application's map places on the ribbon or File menu has a control there;
// every control of the groups and pop-ups the application serves has a handler or update rule.
TEST(RibbonDefinition, MatchesTheApplicationCommandMap) {
    RibbonModel m = LoadRibbonModel();
    // The ids go into a set because the map loop below asks for membership once for each entry.
    std::vector<int> ids = m.CommandIds();
    std::set<int> in_ribbon(ids.begin(), ids.end());
    std::set<int> mapped;
    // Every entry of the map is recorded as mapped, but only those flagged for the ribbon must
    // have a control. A command without the flag can therefore still satisfy the checks on the
    // served groups.
    for (const auto& e : ApplicationCommandMap()) {
        mapped.insert(e.id);
        if (e.on_ribbon) {
            EXPECT_TRUE(in_ribbon.count(e.id)) << "no control for " << e.id;
        }
    }

    // Groups are named together with their tab because a group id can occur in more than one tab.
    // The id -1 is compared like any other group id.
    const std::pair<int, int> served_groups[] = {
        {kTabHome, kRibbonGroupHomeSensitivity}, {kTabDecisionTree, kRibbonGroupObjectiveTree}, {kTabInfluenceDiagram, kRibbonGroupObjectiveDiagram}, {kTabDecisionTree, kRibbonGroupGetPay}, {kTabData, kRibbonGroupDataDatabase}, {kTabView, kRibbonGroupViewTips},
        {kTabHelp, kRibbonGroupHelpResources}, {kTabHelp, -1},   {kTabHelp, kRibbonGroupHelpExamples}, {kTabHelp, kRibbonGroupHelpDocumentation}};
    for (auto [tab, gid] : served_groups) {
        for (const auto& t : m.tabs()) {
            if (t.id != tab) continue;
            for (const auto& g : t.groups) {
                if (g.id != gid) continue;
                // Labels and pop-ups, and controls whose id is not positive, are passed over: they
                // need no entry in the command map.
                for (const auto& c : g.controls)
                    if (c.id > 0 && c.kind != RibbonKind::Label && c.kind != RibbonKind::Popup) {
                        EXPECT_TRUE(mapped.count(c.id)) << "group " << gid << ": " << c.id;
                    }
            }
        }
    }
    // The run commands and their pop-ups (Clear Mem belongs to the frame).
    for (const auto& c : m.FindGroup(kRibbonGroupRun)->controls) {
        // Clear Mem and the labels are the only exceptions in the Run group, so a new control
        // there needs an entry in the application's map.
        if (c.id != kClearMemory && c.kind != RibbonKind::Label) {
            EXPECT_TRUE(mapped.count(c.id)) << c.id;
        }
    }
    // The items of these bars are checked without exceptions, unlike the groups above: each one
    // needs an entry, whatever its kind.
    for (int bar : {kBarDecisionAnalysis, kBarTornado, kBarRainbow, kBarExport, kBarFindReplace})
        for (const auto& c : m.FindBar(bar)->items) EXPECT_TRUE(mapped.count(c.id)) << c.id;
    for (const auto& c : m.quick_access()) {
        // Undo is the one quick-access command that may be absent from the application's map.
        if (c.id != kCommandUndo) {
            EXPECT_TRUE(mapped.count(c.id)) << c.id;
        }
    }
}

TEST(RibbonDefinition, SelectorStateIsSharedByEveryPlaceOfACommand) {
    RibbonModel m = LoadRibbonModel();
    m.SetState(kRibbonMaxMin, false, true);
    // The pointers lead into the model itself, so they are fetched once and show the effect of the
    // second SetState call too. The two places are the objective groups of the Decision Tree and
    // Influence Diagram tabs.
    auto places = m.ControlsWithId(kRibbonMaxMin);
    ASSERT_EQ(places.size(), 2u);
    for (auto* c : places) {
        EXPECT_FALSE(c->enabled);
        EXPECT_TRUE(c->checked);
    }
    m.SetState(kRibbonMaxMin, true, std::nullopt);
    for (auto* c : places) {
        EXPECT_TRUE(c->enabled);
        EXPECT_TRUE(c->checked);  // unset check leaves it as it was
    }

    // Inserting before the selected entry must keep the same entry selected. With "a" and "b" and
    // index 1 selected, inserting "first" at 0 gives "first", "a", "b", and the index moves from 1
    // to 2, which is still "b".
    RibbonControl box;
    box.Add("a");
    box.Add("b");
    box.Select(1);
    box.Insert(0, "first");
    EXPECT_EQ(box.current, 2);
    EXPECT_EQ(box.entries[static_cast<size_t>(box.current)].text, "b");
    // The box has three entries, so 7 is out of range. That clears the selection to -1; the index
    // is neither limited to the last entry nor left at 2.
    box.Select(7);
    EXPECT_EQ(box.current, -1);
}

// The tips of the layout, policy-summary, add-node and add-instance controls, where the user's pointer
// rests: a group's button or split, or an item of a pop-up.
TEST(RibbonDefinition, ControlsCarryTheirTips) {
    RibbonModel m = LoadRibbonModel();
    struct Row {
        int group;  // 0: an item of a bar
        int id;
        const char* tip;
    };
    const Row rows[] = {
        {kRibbonGroupViewLayout, kCommandAddText, "Create a text block"},
        {kRibbonGroupViewLayout, kCommandAlign, "Align Vertically/Horizontally"},
        {kRibbonGroupPolicyPolicySummary, kCommandAddPolicySummary, "Show Summary"},
        {0, kCommandAddFaultTreeModule, "Embed a Fault Tree Module"},
        {0, kCommandExpandAll, "Expand Entire Policy Tree"},
        {0, kCommandAddInstance, "Add Decision to Tree"},
        {0, kCommandAddChanceInstance, "Add Chance to Tree"},
        {0, kCommandAddControlledInstance, "Add Controlled to Tree"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tip);
        if (r.group != 0) {
            const RibbonControl* c = m.FindGroupControl(r.group, r.id);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->tip, r.tip);
        } else {
            // An item of a pop-up has no group to search in, so it is looked up by id over all
            // bars. Exactly one match is required; a second would leave open whose tip is being
            // checked.
            const std::vector<RibbonControl*> items = m.BarItemsWithId(r.id);
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items.front()->tip, r.tip);
        }
    }
}

TEST(RibbonDefinitionReader, ReportsTheLineOfAnError) {
    struct Row {
        const char* text;
        const char* message;
    };
    const Row rows[] = {
        {"tab 1 \"A\"\ngroup 2 \"G\"\n  wheel 3 \"x\"\n", "line 3: unknown control kind 'wheel'"},
        {"group 2 \"G\"\n", "line 1: a group outside a tab"},
        {"tab 1 \"A\"\n  button 3 \"x\"\n", "line 2: a control outside a group"},
        {"tab x \"A\"\n", "line 1: not a number: 'x'"},
        {"tab 1 \"A\n", "line 1: unterminated text"},
        {"tab 1 \"A\"\ngroup 2 \"G\"\n  combo 3 \"\" bar=9\n", "line 3: bar 9 is not defined"},
        {"tab 1 \"A\"\ngroup 2 \"G\"\n  combo 3 \"\" bar=9 select=\"7\"\nbar 9\n  entry \"1\"\n",
         "line 3: '7' is not an entry of the box"},
        {"bar 9\nbar 9\n", "line 2: bar 9 defined twice"},
        {"entry \"x\"\n", "line 1: an entry belongs to a bar"},
        {"tab 1 \"A\" glowing\n", "line 1: unknown flag 'glowing'"},
        {"\n# c\n  button 1 \"x\"\n", "line 3: a control outside a tab, bar, file or quick section"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        try {
            RibbonModel::Parse(r.text);
            // Reached only when Parse accepts the faulty text. Without it, a reader that reports
            // nothing would pass.
            ADD_FAILURE() << "no error";
        } catch (const fw::RibbonDefinitionError& e) {
            // The message is searched for as a part of the error's text, so the reader may put
            // other words around it.
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

TEST(RibbonDefinitionReader, ReadsIdsByName) {
    // This small table stands in for the program's own names, so the test does not depend on the
    // real constants. An empty optional is how it tells the reader that a name is unknown.
    const fw::RibbonIdNames names = [](std::string_view name) -> std::optional<int> {
        if (name == "kTab") return 5;
        if (name == "kGroup") return 6;
        if (name == "kOption") return 7;
        if (name == "kBox") return 8;
        if (name == "kBar") return 9;
        if (name == "kItem") return 10;
        return std::nullopt;
    };
    // Tab, group, option, control, bar and icon ids all go through the one table, whatever the
    // name suggests: icon=kGroup simply becomes 6. The combo names kBar two lines before the bar
    // is defined.
    RibbonModel m = RibbonModel::Parse(
        "tab kTab \"T\"\n"
        "group kGroup \"G\" option=kOption\n"
        "  combo kBox \"\" bar=kBar icon=kGroup width=40\n"
        "  button 11 \"Eleven\"\n"
        "bar kBar\n"
        "  item kItem \"Ten\"\n",
        names);
    ASSERT_NE(m.FindTab(5), nullptr);
    const auto* group = m.FindGroup(6);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->option_id, 7);
    ASSERT_EQ(group->controls.size(), 2u);
    EXPECT_EQ(group->controls[0].id, 8);
    EXPECT_EQ(group->controls[0].bar, 9);
    EXPECT_EQ(group->controls[0].icon, 6);
    EXPECT_EQ(group->controls[0].width, 40);
    EXPECT_EQ(group->controls[1].id, 11);  // a number stays a number
    ASSERT_NE(m.FindBar(9), nullptr);
    EXPECT_EQ(m.FindBar(9)->items.at(0).id, 10);

    // Every place an id is written reports a name the table does not know.
    const std::pair<const char*, const char*> unknown[] = {
        {"tab kNoTab \"T\"\n", "line 1: unknown id name 'kNoTab'"},
        {"tab kTab \"T\"\ngroup kNoGroup \"G\"\n", "line 2: unknown id name 'kNoGroup'"},
        {"tab kTab \"T\"\ngroup kGroup \"G\" option=kNoOption\n", "line 2: unknown id name 'kNoOption'"},
        {"tab kTab \"T\"\ngroup kGroup \"G\"\n  button kNoButton \"B\"\n", "line 3: unknown id name 'kNoButton'"},
        {"tab kTab \"T\"\ngroup kGroup \"G\"\n  combo kBox \"\" bar=kNoBar\n", "line 3: unknown id name 'kNoBar'"},
        {"tab kTab \"T\"\ngroup kGroup \"G\"\n  popup 0 \"P\" icon=kNoIcon\n", "line 3: unknown id name 'kNoIcon'"},
        {"bar kNoBar\n", "line 1: unknown id name 'kNoBar'"},
    };
    for (const auto& [text, message] : unknown) {
        SCOPED_TRACE(text);
        try {
            RibbonModel::Parse(text, names);
            ADD_FAILURE() << "no error";
        } catch (const fw::RibbonDefinitionError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(RibbonDefinitionReader, TheProgramsDefinitionNamesEveryId) {
    // The compiled-in definition writes names only; each reads as its constant.
    EXPECT_EQ(CommandIdByName("kCommandDecisionAnalysis"), kCommandDecisionAnalysis);
    EXPECT_EQ(CommandIdByName("kBarAddToWorkspace"), kBarAddToWorkspace);
    EXPECT_EQ(CommandIdByName("kNoSuchCommand"), std::nullopt);
    const std::string_view text = RibbonDefinitionText();
    // The same text must fail when it is parsed without a name table and load when LoadRibbonModel
    // supplies what is needed. Together the two lines show that the ids come from the table and
    // are not guessed.
    EXPECT_THROW(RibbonModel::Parse(text), fw::RibbonDefinitionError);  // names need the table
    EXPECT_NO_THROW(LoadRibbonModel());
}

TEST(RibbonDefinitionReader, ReadsAttributesAndCarriageReturns) {
    // Every line ends in a carriage return and a line feed. If the carriage return stayed on the
    // last word, "hidden" would be an unknown flag and the 9 of "bar 9" would not read as a
    // number.
    RibbonModel m = RibbonModel::Parse(
        "tab 5 \"T\" context=3 contextcaption=\"Grid\" hidden\r\n"
        "group 6 \"G && H\" option=7 optiontip=\"a b\" grouped\r\n"
        "  combo 8 \"\" tip=\"Pick one\" bar=9 width=40 dropwidth=99 edit=\"E\" keytip=\"K\"\r\n"
        "  button 11 \"B\" tip=\"Bee\" desc=\"Does (it) all.\"\r\n"
        "bar 9\r\n"
        "  entry \"x y\"\r\n"
        "  item 10 \"Ten\"\r\n");
    ASSERT_EQ(m.tabs().size(), 1u);
    const auto& g = m.tabs()[0].groups.at(0);
    EXPECT_FALSE(m.tabs()[0].visible);
    EXPECT_EQ(m.tabs()[0].context_caption, "Grid");
    // The doubled ampersand stays doubled in the model; the reader does not turn it into a single
    // one.
    EXPECT_EQ(g.caption, "G && H");
    EXPECT_EQ(g.option_id, 7);
    EXPECT_EQ(g.option_tip, "a b");
    EXPECT_TRUE(g.grouped);
    // A flag that is not written stays false, just as a missing description below reads as an
    // empty text.
    EXPECT_FALSE(g.centred);
    const auto& c = g.controls.at(0);
    EXPECT_EQ(c.tip, "Pick one");
    EXPECT_EQ(c.width, 40);
    EXPECT_EQ(c.drop_width, 99);
    // The attribute is written as edit, but its value arrives in the control's text field.
    EXPECT_EQ(c.text, "E");
    EXPECT_EQ(c.key_tip, "K");
    // Only the "entry" line of bar 9 becomes an entry of the combo. The "item" line of the same
    // bar is a control, and it shows up in the command ids below as 10.
    EXPECT_EQ(entry_texts(c), (std::vector<std::string>{"x y"}));
    EXPECT_EQ(c.description, "");
    EXPECT_EQ(g.controls.at(1).tip, "Bee");
    EXPECT_EQ(g.controls.at(1).description, "Does (it) all.");
    // The ids cover the group's option button (7), the combo (8), the bar's item (10) and the
    // button (11), but not the tab (5), the group (6) or the bar (9). They come in ascending
    // order: in the text, button 11 stands before item 10.
    EXPECT_EQ(m.CommandIds(), (std::vector<int>{7, 8, 10, 11}));
}

}  // namespace
}  // namespace jov
