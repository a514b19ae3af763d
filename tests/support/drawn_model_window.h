// The model window in the running desktop program, driven as a user does: a new model window
// opened at a set size (open_model_window), nodes placed with the diagram's commands and clicks
// on its canvas, commands given as the ribbon gives them, and the decision-tree pane below the
// diagram clicked at its pixels. DrawInvestMarketProfit draws the small model the
// decision-tree tests start from.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointF>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/drawn_model.h"
#include "views/ui/dec_tree_view.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "views/ui/tree_canvas.h"

namespace jov::fixture {

// File New Model in the started program, the main window then made 1200 by 900 pixels so the
// diagram has room; the new model's window.
inline CInflView& open_model_window(CJovApp& app) {
    app.RouteCommand(kCommandNewModel);
    settle(app);
    app.Frame()->resize(1200, 900);
    settle(app);
    auto* view = dynamic_cast<CInflView*>(app.Frame()->ActiveView());
    EXPECT_NE(view, nullptr);
    return *view;
}

// The tree heads of the model, in list order.
inline std::vector<TreeNode*> tree_heads(const CDrawDoc& doc) {
    std::vector<TreeNode*> v;
    for (TreeNode* t = doc.tree_first; t; t = t->next)
        if (t->flags & kTreeHead) v.push_back(t);
    return v;
}

// The branch entries of the tree node (one state index per branch).
inline std::vector<int> branches_of(const TreeNode* t) {
    return std::vector<int>(t->branches, t->branches + t->branch_count);
}

class DrawnModelWindowTest : public ::testing::Test {
protected:
    // `prefix` names the test's profile folder.
    explicit DrawnModelWindowTest(const std::string& prefix) : desktop_(prefix) {}

    // In a new model window of the started program, whose node sheets are accepted: Invest
    // {Yes, No} and Market {Good 0.6, Bad 0.4} both feed Profit, 100 and -50 when Invest is Yes
    // and 0 when No, drawn with the diagram's commands.
    CDrawDoc& DrawInvestMarketProfit() {
        CInflView& view = open_model_window(App());
        CDrawDoc& model = view.Doc();
        DiagramCanvas& c = *view.Canvas();
        const QPoint at_decision(c.width() / 2 - 200, c.height() / 2 - 60);
        const QPoint at_chance(c.width() / 2 - 200, c.height() / 2 + 60);
        const QPoint at_value(c.width() / 2 + 150, c.height() / 2);
        invest_ = Place(kCommandAddNode, at_decision);
        market_ = Place(kCommandAddDiscreteChance, at_chance);
        profit_ = Place(kCommandAddValue, at_value);
        for (const QPoint& from : {at_decision, at_chance}) {
            Click(c, from);
            Command(kCommandAddArc);
            Click(c, at_value);
        }
        define(model, invest_, "Invest", {"Yes", "No"});
        define(model, market_, "Market", {"Good", "Bad"});
        define(model, profit_, "Profit", {});
        EXPECT_TRUE(store_string_table(model.pool, *market_, 0, {"0.6", "0.4"}, 2));
        EXPECT_TRUE(store_string_table(model.pool, *profit_, 1, {"100", "-50", "0", "0"}, 2));
        return model;
    }

    // The drawing desktop started (its boxes collected in boxes_, node sheets accepted) and
    // Invest, Market and Profit drawn in a new model window.
    CDrawDoc& StartWithDrawnModel() {
        start_drawing_desktop(desktop_, boxes_);
        desktop_.AcceptNodeSheets();
        return DrawInvestMarketProfit();
    }

    // The node that command `command` and a click at `at` on the diagram place.
    ModelNode* Place(int command, const QPoint& at) {
        Command(command);
        Click(*View()->Canvas(), at);
        return View()->Doc().last_node;
    }
    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { settle(App()); }
    void Command(int id) { command(App(), id); }
    bool Enabled(int id) { return command_enabled(App(), id); }
    CInflView* View() { return dynamic_cast<CInflView*>(Frame().ActiveView()); }
    TreeCanvas& Tree() { return *View()->TreeView()->Canvas(); }
    void Click(QWidget& w, const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(&w, Qt::LeftButton, modifiers, at);
        Settle();
    }
    // The tree canvas pixel of a logical point, from the zoom and the drawing's centre kept
    // in the window's middle (the tree's view after Zoom Full).
    QPoint TreePixel(double x, double y) {
        const QPointF p = Tree().ToPixel(x, y);
        return QPoint(static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y())));
    }

    // The diagram canvas pixel of the node's centre.
    QPoint DiagramPixel(const ModelNode* n) {
        const QPointF p = View()->Canvas()->ToPixel(n->cx, n->cy);
        return QPoint(static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y())));
    }

    DesktopApp desktop_;
    std::vector<std::string> boxes_;
    ModelNode* invest_ = nullptr;
    ModelNode* market_ = nullptr;
    ModelNode* profit_ = nullptr;
};

}  // namespace jov::fixture
