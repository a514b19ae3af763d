// The documents the run commands act on, from what the frame shows: the fault tree of the
// fault-tree commands (the project tree's row when the tree has the focus, else the active
// window's document, else the row) and the tornado chart of Modify and Refresh (the active
// window's, else the row's; an event tornado never). The frame is a host of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/run/analysis_setup.h"
#include "app/ui/run/fault_tree_setup.h"
#include "app/ui/run/reduction_setup.h"
#include "app/ui/run/run_command_host.h"
#include "faulttree/model/fault_tree_doc.h"
#include "model/draw_doc.h"
#include "results/bar_graph_doc.h"
#include "results/distribution_document.h"

namespace jov {
namespace {

// A frame that shows `active` in the active window and `row` on the project tree's current row.
class FrameShowing : public RunCommandHost {
public:
    CJovSubDoc* active = nullptr;
    CJovSubDoc* row = nullptr;
    bool tree_focused = false;

    void TakeModelToRun() override {}
    void RunWithStatus(const std::function<void()>& work, const char*, const char*, RunContext*) override {
        work();
    }
    CJovSubDoc* ActiveDocument() override { return active; }
    CJovSubDoc* TreeDocument(bool* focused) override {
        if (focused) *focused = tree_focused;
        return row;
    }
    void ShowProgram(CEditTextDoc&) override {}
    void ShowSessionLog() override {}
    void RefreshRunSelectors() override {}
    void ShowSplitCommand(int, int) override {}
};

// The documents the cases choose among.
struct Documents {
    ft::CFaultTreeDoc tree_a;
    ft::CFaultTreeDoc tree_b;
    ft::CFaultTreeDoc library;
    CDrawDoc model;
    CBarGraphDoc base_case;
    CBarGraphDoc value;
    CBarGraphDoc event;
    CBarGraphDoc columns;
    CDistribDoc profile;

    Documents() {
        library.m_flags |= ft::kDocLibraryModule;
        base_case.kind = kBarKindBaseCaseTornado;
        value.kind = kBarKindValueTornado;
        event.kind = kBarKindEventTornado | kBarKindBaseCaseTornado;
        columns.kind = kBarKindColumns;
    }
    CJovSubDoc* Named(const std::string& name) {
        if (name == "tree A") return &tree_a;
        if (name == "tree B") return &tree_b;
        if (name == "library") return &library;
        if (name == "model") return &model;
        if (name == "base case") return &base_case;
        if (name == "value") return &value;
        if (name == "event") return &event;
        if (name == "columns") return &columns;
        if (name == "profile") return &profile;
        return nullptr;
    }
};

struct Showing {
    const char* active;  // "" none
    const char* row;     // "" none
    bool tree_focused;
    const char* chosen;  // "" none
};

TEST(RunCommandTargets, TheFaultTreeCommandsActOnTheFocusedRowElseTheActiveWindow) {
    const Showing cases[] = {
        {"tree B", "tree A", true, "tree A"},    // the row just chosen in the tree decides
        {"tree B", "tree A", false, "tree B"},   // the active window decides
        {"model", "tree A", false, ""},          // a window of another kind: no fault tree
        {"", "tree A", false, "tree A"},         // no window: the row
        {"tree B", "model", true, "tree B"},     // a focused row of another kind gives way
        {"library", "", false, "library"},       // a library module is a fault tree too
        {"", "", false, ""},
    };
    for (const Showing& c : cases) {
        Documents d;
        FrameShowing frame;
        frame.active = d.Named(c.active);
        frame.row = d.Named(c.row);
        frame.tree_focused = c.tree_focused;
        EXPECT_EQ(active_fault_tree(frame), d.Named(c.chosen))
            << c.active << " / " << c.row << (c.tree_focused ? " (focused)" : "");
    }
}

TEST(RunCommandTargets, TheFaultTreeCommandsAreEnabledByTheTreeTheyActOn) {
    Documents d;
    FrameShowing frame;
    frame.active = &d.library;
    // A library module is neither converted, given intervals nor edited.
    EXPECT_FALSE(define_intervals_enabled(frame));
    EXPECT_FALSE(program_from_fault_tree_enabled(frame));
    EXPECT_FALSE(edit_fault_tree_node_enabled(frame));
    frame.active = &d.tree_a;
    EXPECT_TRUE(define_intervals_enabled(frame));
    // An empty tree has nothing to convert and no node to edit.
    EXPECT_FALSE(program_from_fault_tree_enabled(frame));
    EXPECT_FALSE(edit_fault_tree_node_enabled(frame));
    frame.active = &d.model;
    EXPECT_FALSE(define_intervals_enabled(frame));
}

TEST(RunCommandTargets, ModifyAndRefreshActOnTheActiveTornadoElseTheRowsNeverAnEventTornado) {
    const Showing cases[] = {
        {"base case", "value", false, "base case"},
        {"value", "", false, "value"},
        {"event", "value", false, "value"},     // an event tornado is made by its own run
        {"columns", "base case", false, "base case"},
        {"model", "value", true, "value"},
        {"model", "event", false, ""},
        {"", "columns", false, ""},
        {"", "", false, ""},
    };
    for (const Showing& c : cases) {
        Documents d;
        FrameShowing frame;
        frame.active = d.Named(c.active);
        frame.row = d.Named(c.row);
        frame.tree_focused = c.tree_focused;
        EXPECT_EQ(selected_tornado_chart(frame), d.Named(c.chosen)) << c.active << " / " << c.row;
    }
}

TEST(RunCommandTargets, ReduceDistributionTakesTheActiveWindowsRiskProfileChart) {
    Documents d;
    FrameShowing frame;
    frame.row = &d.profile;
    EXPECT_EQ(active_risk_profile_chart(frame), nullptr);  // the project tree's row does not count
    frame.active = &d.columns;
    EXPECT_EQ(active_risk_profile_chart(frame), nullptr);
    frame.active = &d.profile;
    EXPECT_EQ(active_risk_profile_chart(frame), &d.profile);
}

}  // namespace
}  // namespace jov
