// What the ribbon's selectors write back when the user changes them: run options, texts,
// the branch-control decision and get/pay expressions, each worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/shell/ribbon_selectors.h"
#include "core/command_ids.h"

namespace jov {
namespace {

// Sets only the three fields the quantity cases compare; the other run options keep their
// defaults.
SelectorRunOptions options(int risk_profile, int quantity, int init_dec_alts) {
    SelectorRunOptions o;
    o.risk_profile = risk_profile;
    o.quantity_index = quantity;
    o.init_dec_alts = init_dec_alts;
    return o;
}

// ApplyQuantityChoice gets both the list index and the value behind the entry. A negative value is
// the off entry: it clears risk_profile and leaves quantity_index as it was. Otherwise the index
// is what gets stored, not the value: index 2 with value 5 leaves quantity 2.
TEST(RibbonSelectors, RiskProfileQuantity) {
    struct Row {
        const char* what;
        SelectorRunOptions before;
        int index;
        long long data;
        bool changed;
        int risk_profile, quantity, init_dec_alts;
    };
    // A real change resets init_dec_alts from 1 to 0, with two exceptions: switching on at index 0
    // when 0 is already stored keeps the 1, and the value 2 survives being switched off. Choices
    // that change nothing leave all three fields alone and return false.
    const std::vector<Row> rows = {
        {"switching on at another index drops init dec alts", options(0, 0, 1), 2, 5, true, 1, 2, 0},
        {"switching on at a non-zero stored index drops it too", options(0, 1, 1), 1, 0, true, 1, 1, 0},
        {"switching on at index 0 of the stored index keeps init dec alts", options(0, 0, 1), 0, 0, true, 1, 0, 1},
        {"the same entry again changes nothing", options(1, 1, 1), 1, 0, false, 1, 1, 1},
        {"another entry while on", options(1, 1, 1), 3, 2, true, 1, 3, 0},
        {"off keeps the stored index", options(1, 2, 1), 0, -1, true, 0, 2, 0},
        {"off while off changes nothing", options(0, 2, 1), 0, -1, false, 0, 2, 1},
        {"automatic init dec alts stays", options(1, 1, 2), 0, -1, true, 0, 1, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Work on a copy, since the call edits the options in place and the row has to stay as
        // written.
        SelectorRunOptions o = r.before;
        EXPECT_EQ(ApplyQuantityChoice(o, r.index, r.data), r.changed);
        EXPECT_EQ(o.risk_profile, r.risk_profile);
        EXPECT_EQ(o.quantity_index, r.quantity);
        EXPECT_EQ(o.init_dec_alts, r.init_dec_alts);
    }
}

// The stored level is the list index, not the number shown: index 1 shows 2 but stores 1. Below
// the top entry voic is cleared. A non-zero level needs at least one output on, so the tree is
// turned on only when tree, summary and any voic that is kept are all off.
TEST(RibbonSelectors, PolicyLevels) {
    // Four events, compiled: the list is (none), 2, 3, 4 (all).
    struct Row {
        const char* what;
        int levels, tree, summary, voic;
        int index;
        bool compiled_current;
        bool marked;
        int after_levels, after_tree, after_summary, after_voic;
    };
    // Compare the third and fifth rows. Both move to index 3, but only the one whose compile is
    // not current marks the model; the lower levels mark it even when the compile is current.
    const std::vector<Row> rows = {
        {"none switches the policy outputs off", 3, 1, 1, 1, 0, true, true, 0, 0, 0, 0},
        {"a middle level drops voic and turns the tree on", 3, 0, 0, 1, 1, true, true, 1, 1, 0, 0},
        {"all levels keep voic", 1, 0, 0, 1, 3, true, false, 3, 0, 0, 1},
        {"all levels with every output off turn the tree on", 0, 0, 0, 0, 3, true, false, 3, 1, 0, 0},
        {"all levels of a stale compile mark the model", 0, 0, 1, 0, 3, false, true, 3, 0, 1, 0},
        {"the same index changes nothing", 2, 1, 0, 0, 2, true, false, 2, 1, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        SelectorRunOptions o;
        o.policy_levels = r.levels;
        o.policy_tree = r.tree;
        o.policy_summary = r.summary;
        o.voic = r.voic;
        // The result says whether the model is marked, not whether an option changed: going from
        // level 1 to 3 with a current compile returns false although policy_levels is updated.
        EXPECT_EQ(ApplyLevelsChoice(o, r.index, 4, 4, r.compiled_current), r.marked);
        EXPECT_EQ(o.policy_levels, r.after_levels);
        EXPECT_EQ(o.policy_tree, r.after_tree);
        EXPECT_EQ(o.policy_summary, r.after_summary);
        EXPECT_EQ(o.voic, r.after_voic);
    }
}

// Reading skips leading blanks, accepts a sign and stops at the first character that is not a
// digit, so "  250x" gives 250. Text without digits gives 0, and so does a number too large for an
// int, which is not clamped.
TEST(RibbonSelectors, SampleCounts) {
    const std::vector<std::pair<const char*, int>> texts = {
        {"2500", 2500}, {"  250x", 250}, {"+7", 7},      {"-5", -5},
        {"", 0},        {"abc", 0},      {"0", 0},       {"99999999999", 0},
    };
    for (const auto& [text, value] : texts) EXPECT_EQ(ReadSampleCount(text), value) << text;

    // Starts from the defaults and carries the same options through every call below, so the order
    // of the calls matters.
    SelectorRunOptions o;
    EXPECT_TRUE(ApplySampleCount(o, kRibbonInitialSamples, "5000"));
    EXPECT_EQ(o.initial_samples, 5000);
    EXPECT_FALSE(ApplySampleCount(o, kRibbonInitialSamples, "5000"));  // unchanged
    EXPECT_FALSE(ApplySampleCount(o, kRibbonRestartSamples, "none"));  // 0: no change
    // Nothing has set this field yet, so 100 is its default, left in place by the refused text.
    EXPECT_EQ(o.restart_samples, 100);
    EXPECT_TRUE(ApplySampleCount(o, kRibbonRestartSamples, "250"));
    EXPECT_EQ(o.restart_samples, 250);
    // The command id picks the field: writing the restart count must not disturb the initial count
    // set earlier.
    EXPECT_EQ(o.initial_samples, 5000);
}

TEST(RibbonSelectors, TextsAndChoices) {
    // A missing text and an empty one count as equal, so an untouched empty box writes nothing,
    // while clearing an existing text is a real change.
    EXPECT_TRUE(TextReplaces(std::nullopt, "a+b"));
    EXPECT_FALSE(TextReplaces(std::nullopt, ""));
    EXPECT_TRUE(TextReplaces(std::string("a"), "b"));
    EXPECT_TRUE(TextReplaces(std::string("a"), ""));
    EXPECT_FALSE(TextReplaces(std::string("a"), "a"));

    // Two things give an empty tolerance: the text "(none)" at whatever index, here 3, and index 0
    // whatever its text. Index -1 does not count as none, so "1000" comes back as typed.
    EXPECT_EQ(RiskToleranceText("(none)", 3), "");
    EXPECT_EQ(RiskToleranceText("R", 0), "");
    EXPECT_EQ(RiskToleranceText("R", 2), "R");
    EXPECT_EQ(RiskToleranceText("1000", -1), "1000");

    EXPECT_TRUE(MinimiseFromChoice(0));
    EXPECT_FALSE(MinimiseFromChoice(1));
}

// The cases are filled by position, so the order of the three flags and the branch number matters.
// A branch of -1 asks to uncontrol, 0 or above to control. Uncontrolling needs a marked group and
// a node that is not itself controlled; the fourth and fifth rows differ only in that second flag.
TEST(RibbonSelectors, BranchControl) {
    struct Row {
        BranchControlCase c;
        bool applies;
    };
    const std::vector<Row> rows = {
        {{false, false, true, 1}, false},  // no branch
        {{true, false, false, 1}, true},   // control a free node
        {{true, false, false, -1}, false}, // uncontrol where nothing is marked
        {{true, false, true, -1}, true},   // uncontrol a marked group
        {{true, true, true, -1}, false},   // a controlled node cannot be uncontrolled
        {{true, true, false, 0}, true},    // ... but takes another branch
    };
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(BranchControlApplies(rows[i].c), rows[i].applies) << i;
    // The caption follows the same sign rule: only the negative branch reads as uncontrol.
    EXPECT_STREQ(BranchControlCaption(-1), "Uncontrol Branch");
    EXPECT_STREQ(BranchControlCaption(0), "Control Branch");
}

// JoinGetPay puts the text into the zero-based slot of the edited attribute and joins the slots
// with commas. Empty or missing slots become "0", so no parts, three attributes and "x" in slot 1
// give "0,x,0". With a single attribute the text is returned as it is, even when empty.
TEST(RibbonSelectors, GetPayExpressions) {
    struct Row {
        std::vector<std::string> parts;
        int attributes, attribute;
        const char* text;
        const char* joined;
    };
    const std::vector<Row> rows = {
        {{"a", "b"}, 3, 2, "c", "a,b,c"},
        {{"a", "b"}, 2, 0, "", "0,b"},
        {{}, 3, 1, "x", "0,x,0"},
        {{"old"}, 1, 0, "", ""},
        {{"old"}, 1, 0, "Price*Q", "Price*Q"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(JoinGetPay(r.parts, r.attributes, r.attribute, r.text), r.joined) << r.joined;

    std::vector<std::string> one = {"a"};
    // With one attribute only the first of the tab-separated values is used.
    EXPECT_EQ(SpreadResolvedGetPay(one, 1, 0, "5\t6"), "5");
    std::vector<std::string> parts = {"a"};
    // The values fill the slots from the edited one onwards: 5 goes to slot 1, 6 to slot 2, and 7
    // has no slot left and is dropped. The list grows from one part to three, and the value for
    // the edited slot is returned.
    EXPECT_EQ(SpreadResolvedGetPay(parts, 3, 1, "5\t6\t7"), "5");
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "5", "6"}));
    std::vector<std::string> short_parts = {"a", "b", "c"};
    // A single value replaces its own slot only; the parts after it are kept.
    EXPECT_EQ(SpreadResolvedGetPay(short_parts, 3, 0, "9"), "9");
    EXPECT_EQ(short_parts, (std::vector<std::string>{"9", "b", "c"}));
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// Without the tornado flag, kind 1 gives the two-way command and the other kinds tried, unknown 7
// included, give one-way. With it, -1 and the unknown 9 fall back to the value tornado. Simulation
// turns the tornado kinds into the deterministic event tornado, except kind 5, which stays
// probabilistic.
TEST(RibbonSelectors, SensitivityCommands) {
    struct Row {
        bool tornado;
        int kind;
        bool simulation;
        int command;
    };
    const std::vector<Row> rows = {
        {false, -1, false, kCommandOneWayRainbow}, {false, 0, false, kCommandOneWayRainbow}, {false, 1, true, kCommandTwoWayRainbow}, {false, 7, false, kCommandOneWayRainbow},
        {true, -1, false, kCommandValueTornado},  {true, -1, true, kCommandDeterministicEventTornado},  {true, 0, false, kCommandValueTornado}, {true, 1, false, kCommandBaseCaseTornado},
        {true, 2, false, kCommandInitialAlternativesTornado},   {true, 3, false, kCommandProbabilisticTornado},  {true, 4, false, kCommandDeterministicEventTornado}, {true, 5, false, kCommandProbabilisticEventTornado},
        {true, 6, false, kCommandEventCalibrationTornado},   {true, 9, false, kCommandValueTornado},  {true, 1, true, kCommandDeterministicEventTornado},  {true, 5, true, kCommandProbabilisticEventTornado},
        {true, 4, true, kCommandDeterministicEventTornado},
    };
    // The rows have no names, so a failure prints the three inputs instead.
    for (const auto& r : rows)
        EXPECT_EQ(SensitivityCommand(r.tornado, r.kind, r.simulation), r.command)
            << r.tornado << " " << r.kind << " " << r.simulation;
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

TEST(RibbonSelectors, ContextTabs) {
    const int home = kTabHome, diagram = kTabInfluenceDiagram;
    struct Row {
        const char* what;
        int tab;
        bool show;
        // A last_main of -1 means no main tab has been used yet; hiding the tab in use then
        // selects nothing.
        int selected, last_main;
        std::vector<int> shown;  // the contextual tabs visible afterwards
        // 0 means the current selection is left alone.
        int select;
    };
    // Showing a tab replaces the contextual tabs shown before, so moving from grid to policy
    // leaves policy alone visible. Series is the one that brings a companion, format, and a user
    // already on format is not moved.
    const std::vector<Row> rows = {
        {"showing never leaves a main tab", kTabGrid, true, home, home, {kTabGrid}, 0},
        {"showing from another contextual tab selects it", kTabPolicy, true, kTabGrid, home, {kTabPolicy}, kTabPolicy},
        {"hiding the tab in use returns to the last main tab", kTabPolicy, false, kTabPolicy, diagram, {}, diagram},
        {"hiding from a main tab selects nothing", kTabPolicy, false, home, home, {}, 0},
        {"hiding without a last main tab", kTabGrid, false, kTabGrid, -1, {}, 0},
        {"series comes with format; format in use stays", kTabSeries, true, kTabFormat, home,
         {kTabSeries, kTabFormat}, 0},
        {"series from the grid tab selects series", kTabSeries, true, kTabGrid, home, {kTabSeries, kTabFormat},
         kTabSeries},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const ContextTabChange change = SwitchContextTab(r.tab, r.show, r.selected, r.last_main);
        std::vector<int> shown;
        // The change lists hidden tabs too, with false, so there are five entries however few are
        // shown.
        ASSERT_EQ(change.visible.size(), 5u);
        for (auto [tab, visible] : change.visible)
            if (visible) shown.push_back(tab);
        // Both lists are sorted because only which tabs are visible matters, not their order.
        std::sort(shown.begin(), shown.end());
        std::vector<int> expected = r.shown;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(change.select, r.select);
    }
}

}  // namespace
}  // namespace jov
