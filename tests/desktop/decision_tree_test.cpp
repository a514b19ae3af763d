// The decision-tree pane of the model window through the running main window: a model drawn
// in the diagram gets its default tree from the DECISION TREE tab, the tree is painted below
// the diagram, a click selects a tree node or a branch, Detach and Add Instance reshape the
// tree and undo back to the bytes from before, the get/pay is typed into the ribbon and its
// display switched, and the canvas commands follow the pane that has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QComboBox>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/pool.h"
#include "framework/dialogs.h"
#include "framework/report_ctrl.h"
#include "framework/ribbon_bar.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/record_file.h"
#include "model/string_table.h"
#include "nodedef/ui/branch_pages.h"
#include "framework/edit_string_dlg.h"
#include "nodedef/ui/node_sheet.h"
#include "nodedef/ui/select_event_dialog.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/drawn_model.h"
#include "tests/support/drawn_model_window.h"
#include "tests/support/desktop_typing.h"
#include "views/tree_paint.h"
#include "views/ui/dec_tree_view.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "views/ui/tree_canvas.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

using fixture::record_bytes;

using fixture::define;

using fixture::branches_of;

class DecisionTreeTest : public fixture::DrawnModelWindowTest {
protected:
    DecisionTreeTest() : DrawnModelWindowTest("jov-decision-tree-") {}
    ~DecisionTreeTest() override { desktop_.Stop(); }

    void ClickTree(double x, double y, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Click(Tree(), TreePixel(x, y), modifiers);
    }
    // A double-click on the branch into the tree node.
    void DoubleClickBranch(TreeNode* child) {
        const Rect area = child->branch_rect;
        const CDrawDoc& model = View()->Doc();
        QTest::mouseDClick(&Tree(), Qt::LeftButton, Qt::NoModifier,
                           TreePixel((area.left + area.right) / 2.0, child->iy + model.tree_y_spacing));
        Settle();
    }
    // Picks the row of the list chooser as soon as it is shown.
    // Picks the entry shown as `text` in the event chooser that opens next, and presses OK.
    static void ChooseEntry(const QString& text, int tries = 500) {
        QTimer::singleShot(10, [text, tries] {
            if (auto* dialog = qobject_cast<CSelectEventDlg*>(QApplication::activeModalWidget())) {
                QAbstractItemModel* rows = dialog->List()->model();
                const QModelIndexList found = rows->match(rows->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly);
                if (!found.isEmpty()) dialog->List()->setCurrentIndex(found.front());
                QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
            } else if (tries > 0) {
                ChooseEntry(text, tries - 1);
            }
        });
    }
    QComboBox* Combo(int id) {
        return Frame().Ribbon()->Tabs()->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(id));
    }

    // Drags from the diagram point down to the tree canvas pixel, as one gesture of the mouse.
    void DragIntoTree(const QPoint& from, const QPoint& tree_pixel) {
        DiagramCanvas& c = *View()->Canvas();
        const QPoint to = c.mapFromGlobal(Tree().mapToGlobal(tree_pixel));
        QTest::mousePress(&c, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&c, from + QPoint(0, 10));
        QTest::mouseMove(&c, to);
        QTest::mouseRelease(&c, Qt::LeftButton, Qt::NoModifier, to);
        Settle();
    }

    // Market with three outcomes: Good 0.5, Fair 0.3, Bad 0.2 (its default), Profit 100, 20
    // and -50 when Invest is Yes, 0 when No.
    void ThreeOutcomeMarket(CDrawDoc& model) {
        define(model, market_, "Market", {"Good", "Fair", "Bad"});
        market_->default_state = 2;
        ASSERT_TRUE(store_string_table(model.pool, *market_, 0, {"0.5", "0.3"}, 3));
        ASSERT_TRUE(store_string_table(model.pool, *profit_, 1, {"100", "20", "-50", "0", "0", "0"}, 3));
    }
    // Clicks the branch leading into the tree node (Ctrl adds it to the selection).
    void ClickBranch(const CDrawDoc& model, const TreeNode* child, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const Rect area = child->branch_rect;
        ClickTree((area.left + area.right) / 2.0, child->iy + model.tree_y_spacing, modifiers);
    }
    std::string ExpectedValue() {
        const std::string log = fixture::run_shown_analysis(App());
        const std::size_t at = log.rfind("Expected value = ");
        if (at == std::string::npos) return "(none) " + log;
        return log.substr(at + 17, log.find_first_of("\r\n", at) - at - 17);
    }
};

TEST_F(DecisionTreeTest, DefaultTreeIsDrawnSelectedAndEdited) {
    CDrawDoc& model = StartWithDrawnModel();
    ASSERT_TRUE(invest_ && market_ && profit_);
    // The model window is split: the diagram above, the tree below.
    auto* split = View()->findChild<QSplitter*>(QStringLiteral("ModelSplitter"));
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->count(), 2);
    EXPECT_TRUE(split->widget(0)->isAncestorOf(View()->Canvas()));
    EXPECT_EQ(split->widget(1), View()->TreeView());
    EXPECT_TRUE(Tree().isVisible());

    // The tree follows the drawing by itself; Default Tree builds the same: Invest, then Market,
    // then one endpoint getting Profit.
    ASSERT_NE(model.tree_first, nullptr);
    EXPECT_TRUE(model.IsDefaultTree());
    Command(kCommandDefaultTree);
    TreeNode* root = model.tree_first;
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->first_child, nullptr);
    TreeNode* market_node = root->first_child;
    TreeNode* endpoint = market_node->first_child;
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(root->model_node, invest_);
    EXPECT_EQ(market_node->model_node, market_);
    EXPECT_EQ(branches_of(market_node), (std::vector<int>{0, 1}));
    EXPECT_EQ(endpoint->tree_kind, kTreeEndpoint);
    EXPECT_EQ(branches_of(endpoint), (std::vector<int>{0, 1}));
    ASSERT_NE(endpoint->get_pay, nullptr);
    EXPECT_STREQ(endpoint->get_pay, "Profit");
    EXPECT_TRUE(model.doc_flags & kDocDefaultTree);

    // The canvas shows every node inside the window, each filled with its kind's colour.
    Settle();
    const QImage shot = Tree().grab().toImage();
    const auto colour_at = [&](const TreeNode* t, double dx) {
        return shot.pixelColor(TreePixel(t->ix + dx, t->iy)).rgb() & 0xFFFFFFu;
    };
    for (const TreeNode* t : {root, market_node, endpoint})
        EXPECT_TRUE(Tree().rect().contains(TreePixel(t->ix, t->iy))) << t->tree_kind;
    EXPECT_EQ(colour_at(root, 0), 0xB0DE96u);      // decision green (176, 222, 150)
    EXPECT_EQ(colour_at(market_node, 0), 0xFFEE96u);  // chance yellow (255, 238, 150)
    // The triangle's inside lies right of the endpoint's centre.
    EXPECT_EQ(colour_at(endpoint, model.tree_half_width / 2.0), 0xA8CCF0u);

    // A click on Market's symbol selects it as a tree node: Detach is offered, Perform Subtree
    // is not (no endpoint is selected with it).
    ClickTree(market_node->ix, market_node->iy);
    EXPECT_EQ(model.last_tree_node, market_node);
    EXPECT_NE(model.FindSelected(kSelTreeNode, market_node), nullptr);
    EXPECT_TRUE(model.tree_canvas_active);
    EXPECT_TRUE(Enabled(kCommandDetach));
    EXPECT_FALSE(Enabled(kCommandSubtree));

    // Detach: Market heads a tree of its own, two rows right and one row up; its old place
    // stays as an endpoint with its incoming branches. Undo gives the bytes from before.
    std::vector<unsigned char> before = record_bytes(model);
    const double x0 = market_node->x, y0 = market_node->y;
    const std::int32_t row = model.tree_y_spacing;
    Command(kCommandDetach);
    ASSERT_EQ(fixture::tree_heads(model).size(), 2u);
    TreeNode* detached = fixture::tree_heads(model)[1];
    EXPECT_EQ(detached->model_node, market_);
    EXPECT_EQ(detached->ix, std::lround(x0 + 2 * row));
    EXPECT_EQ(detached->iy, std::lround(y0 + row));
    EXPECT_EQ(detached->first_child, endpoint);
    EXPECT_EQ(market_node->tree_kind, kTreeEndpoint);
    EXPECT_EQ(market_node->parent, root);
    EXPECT_EQ(market_node->first_child, nullptr);
    EXPECT_TRUE(model.doc_flags & kDocTreeEdited);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    ASSERT_EQ(fixture::tree_heads(model).size(), 1u);

    // Add Instance on the selected endpoint: the chosen chance node takes its place with one
    // child carrying both outcomes, and the endpoint's get/pay moves onto the new branches.
    root = model.tree_first;
    market_node = root->first_child;
    endpoint = market_node->first_child;
    ClickTree(endpoint->ix + model.tree_half_width / 2.0, endpoint->iy);
    ASSERT_EQ(model.last_tree_node, endpoint);
    before = record_bytes(model);
    ChooseEntry(QStringLiteral("Market"));
    Command(kCommandAddChanceInstance);
    EXPECT_EQ(endpoint->tree_kind, kChanceNode);
    EXPECT_EQ(endpoint->model_node, market_);
    ASSERT_NE(endpoint->first_child, nullptr);
    EXPECT_EQ(endpoint->first_child->next_sibling, nullptr);
    EXPECT_EQ(branches_of(endpoint->first_child), (std::vector<int>{0, 1}));
    ASSERT_NE(endpoint->first_child->get_pay, nullptr);
    EXPECT_STREQ(endpoint->first_child->get_pay, "Profit");
    EXPECT_EQ(endpoint->get_pay, nullptr);
    EXPECT_GT(endpoint->first_child->ix, endpoint->ix);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    // A click on the endpoint's branch area selects the branch; the get/pay typed into the
    // ribbon goes onto it, and its display is switched with the Get/Pay radios.
    root = model.tree_first;
    market_node = root->first_child;
    endpoint = market_node->first_child;
    const Rect area = endpoint->branch_rect;
    ClickTree((area.left + area.right) / 2.0, endpoint->iy + model.tree_y_spacing);
    ASSERT_EQ(model.last_tree_branch, endpoint);
    EXPECT_FALSE(Enabled(kCommandDetach));
    Settle();
    App().RefreshRibbonControls(kRibbonGetPay);
    QApplication::processEvents();
    QComboBox* getpay = Combo(kRibbonGetPay);
    ASSERT_NE(getpay, nullptr);
    getpay->setEditText(QStringLiteral("Profit*2"));
    Q_EMIT getpay->lineEdit()->editingFinished();
    Settle();
    EXPECT_STREQ(endpoint->get_pay, "Profit*2");
    Command(kGetPayHide);
    EXPECT_TRUE(market_node->flags & 0x800u);
    Command(kGetPayIndicator);
    EXPECT_TRUE(market_node->flags & 0x20000u);
    EXPECT_FALSE(market_node->flags & 0x800u);
    Command(kGetPayShow);
    EXPECT_FALSE(market_node->flags & (0x800u | 0x20000u));
    Command(kCommandUndo);
    EXPECT_TRUE(market_node->flags & 0x20000u);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// The branch definition sheet, opened by a double-click on a branch. Invest {Yes, No} then
// Market {Good 0.6, Bad 0.4}, Profit 100 and -50 when Yes, 0 when No. A get/pay of
// "Profit-10" on Market's branches gives Yes 0.6 * 90 + 0.4 * (-60) = 30 and No -10, so the
// expected value 30; branch control forcing Invest to No gives -10.
TEST_F(DecisionTreeTest, BranchDefinitionSheetEditsGetPayAndControl) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    TreeNode* root = model.tree_first;
    ASSERT_NE(root, nullptr);
    TreeNode* market_node = root->first_child;
    ASSERT_NE(market_node, nullptr);
    TreeNode* endpoint = market_node->first_child;
    ASSERT_NE(endpoint, nullptr);
    Settle();
    std::string log = fixture::run_shown_analysis(App());
    ASSERT_NE(log.find("Expected value = 40"), std::string::npos) << log;
    desktop_.KeepNodeSheets();
    auto double_click_branch = [&](TreeNode* child) {
        const Rect area = child->branch_rect;
        const QPoint at = TreePixel((area.left + area.right) / 2.0, child->iy + model.tree_y_spacing);
        QTest::mouseDClick(&Tree(), Qt::LeftButton, Qt::NoModifier, at);
        Settle();
    };

    // Cancel after typing into the grid and switching to Pay: the bytes stay.
    const auto before = record_bytes(model);
    std::string caption;
    int pages = 0;
    fixture::when_modal<CNodeInfoPropertySheet>([&caption, &pages](CNodeInfoPropertySheet* sheet) {
        caption = sheet->windowTitle().toStdString();
        pages = sheet->PageCount();
        auto* page = dynamic_cast<CBranchGetpay*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Cells()->item(0, 0)->text(), QStringLiteral("Objective Function:"));
        EXPECT_EQ(page->Cells()->item(0, 1)->text(), QStringLiteral("Profit"));
        page->Cells()->item(0, 1)->setText(QStringLiteral("Profit*5"));
        page->Pay()->click();
        sheet->reject();
    });
    double_click_branch(endpoint);
    EXPECT_EQ(caption, "Branch Definition: Market");
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(record_bytes(model), before);

    // OK with a new get/pay: the tree holds it and the analysis gives 30.
    fixture::when_modal<CNodeInfoPropertySheet>([](CNodeInfoPropertySheet* sheet) {
        auto* page = dynamic_cast<CBranchGetpay*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        page->Grid()->FocusCell(0, 1);
        page->Cells()->item(0, 1)->setText(QStringLiteral("Profit-10"));
        sheet->accept();
    });
    double_click_branch(endpoint);
    ASSERT_NE(endpoint->get_pay, nullptr);
    EXPECT_STREQ(endpoint->get_pay, "Profit-10");
    EXPECT_FALSE(endpoint->flags & kTreePay);
    EXPECT_FALSE(model.doc_flags & kDocDefaultTree);
    log = fixture::run_shown_analysis(App());
    EXPECT_NE(log.find("Expected value = 30"), std::string::npos) << log;

    // The control page of Invest's branch: blocking one of two alternatives is refused; Control
    // to No forces the decision.
    boxes_.clear();
    bool looked = false;
    fixture::when_modal<CNodeInfoPropertySheet>([this, &looked](CNodeInfoPropertySheet* sheet) {
        looked = true;
        ASSERT_EQ(sheet->PageCount(), 2);
        auto* control = dynamic_cast<CBranchSet*>(sheet->Page(1));
        ASSERT_NE(control, nullptr);
        sheet->SetActivePage(1);
        EXPECT_EQ(control->CurrentMode(), CBranchSet::kNone);
        EXPECT_TRUE(control->ModeButton(CBranchSet::kBlock)->isEnabled());
        control->ModeButton(CBranchSet::kBlock)->click();
        ASSERT_EQ(control->BlockedModel()->rowCount(), 2);
        control->BlockedModel()->item(0)->setCheckState(Qt::Checked);
        sheet->accept();
        EXPECT_TRUE(sheet->isVisible());
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0], kTwoActiveBranches);
        control->ModeButton(CBranchSet::kControl)->click();
        EXPECT_EQ(control->States()->count(), 2);
        control->States()->setCurrentIndex(1);
        sheet->accept();
    });
    double_click_branch(market_node);
    ASSERT_TRUE(looked);
    EXPECT_TRUE(market_node->flags & kTreeBranchControl);
    EXPECT_EQ(branches_of(market_node), (std::vector<int>{~0, 1}));
    log = fixture::run_shown_analysis(App());
    EXPECT_NE(log.find("Expected value = -10"), std::string::npos) << log;

    // Cancel after the control page stored: the tree is rolled back to before the sheet.
    const auto controlled = record_bytes(model);
    fixture::when_modal<CNodeInfoPropertySheet>([](CNodeInfoPropertySheet* sheet) {
        auto* control = dynamic_cast<CBranchSet*>(sheet->Page(1));
        ASSERT_NE(control, nullptr);
        sheet->SetActivePage(1);
        control->ModeButton(CBranchSet::kNone)->click();
        sheet->SetActivePage(0);
        sheet->reject();
    });
    double_click_branch(market_node);
    EXPECT_EQ(record_bytes(model), controlled);
    EXPECT_TRUE(market_node->flags & kTreeBranchControl);
}

TEST_F(DecisionTreeTest, CanvasCommandsFollowThePaneWithTheFocus) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    const double infl_zoom = model.infl_zoom;
    // The diagram has the focus: Zoom In zooms the diagram only.
    Command(kCommandShowInfluenceDiagram);
    EXPECT_FALSE(model.tree_canvas_active);
    double tree_zoom = model.tree_zoom;
    Command(kCommandZoomIn);
    EXPECT_NEAR(model.infl_zoom, infl_zoom * 10.0 / 9.0, 1e-9);
    EXPECT_DOUBLE_EQ(model.tree_zoom, tree_zoom);
    // The tree has it: the tree zooms, the diagram keeps its zoom; diagram-only commands are off.
    Command(kCommandShowDecisionTree);
    EXPECT_TRUE(model.tree_canvas_active);
    Command(kCommandZoomIn);
    EXPECT_NEAR(model.tree_zoom, tree_zoom * 10.0 / 9.0, 1e-9);
    EXPECT_NEAR(model.infl_zoom, infl_zoom * 10.0 / 9.0, 1e-9);
    for (int id : {kCommandAddArc, kCommandBend, kCommandLeftToRight, kEditPaste}) EXPECT_FALSE(Enabled(id)) << id;
    // A tree node under the pointer and the tree's logical point after zooming agree.
    TreeNode* market_node = model.tree_first->first_child;
    ClickTree(market_node->ix, market_node->iy);
    EXPECT_EQ(model.last_tree_node, market_node);
    // F1 opens the help topic of what is current: the tree node, else the tree itself.
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&topics](const std::string& topic) { topics.push_back(topic); });
    QTest::keyClick(&Tree(), Qt::Key_F1);
    Click(Tree(), QPoint(2, 2));  // empty paper
    EXPECT_EQ(model.sel_first, nullptr);
    QTest::keyClick(&Tree(), Qt::Key_F1);
    EXPECT_EQ(topics, (std::vector<std::string>{"IDR_CONTEXT_MODEL_TNODE", "IDR_TREETYPE"}));
    // Delete on the tree removes the selected node's subtree, leaving an endpoint; undo. The
    // Delete key does the same.
    ClickTree(market_node->ix, market_node->iy);
    const std::vector<unsigned char> before = record_bytes(model);
    Command(kEditClear);
    EXPECT_EQ(model.tree_first->first_child->first_child, nullptr);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    market_node = model.tree_first->first_child;
    ClickTree(market_node->ix, market_node->iy);
    QTest::keyClick(&Tree(), Qt::Key_Delete);
    Settle();
    EXPECT_EQ(model.tree_first->first_child->first_child, nullptr);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    // Back in the diagram the diagram commands come back.
    QTest::mouseClick(View()->Canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    Settle();
    EXPECT_FALSE(model.tree_canvas_active);
    EXPECT_TRUE(Enabled(kCommandAddArc));
}

TEST_F(DecisionTreeTest, DiagramNodesDraggedIntoTheTree) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    TreeNode* endpoint = model.tree_first->first_child->first_child;
    ASSERT_NE(endpoint, nullptr);
    const double market_x = market_->cx, market_y = market_->cy;

    // Market put down on the endpoint: the endpoint becomes its instance, the diagram node
    // stays where it was; one undo step takes it back.
    std::vector<unsigned char> before = record_bytes(model);
    Click(*View()->Canvas(), DiagramPixel(market_));
    DragIntoTree(DiagramPixel(market_), TreePixel(endpoint->ix, endpoint->iy));
    EXPECT_EQ(endpoint->model_node, market_);
    EXPECT_EQ(endpoint->tree_kind, kChanceNode);
    ASSERT_NE(endpoint->first_child, nullptr);
    EXPECT_EQ(branches_of(endpoint->first_child), (std::vector<int>{0, 1}));
    EXPECT_DOUBLE_EQ(market_->cx, market_x);
    EXPECT_DOUBLE_EQ(market_->cy, market_y);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    // Profit put down on the endpoint's branches joins its get/pay: "Profit" + "Profit".
    endpoint = model.tree_first->first_child->first_child;
    Click(*View()->Canvas(), DiagramPixel(profit_));
    const Rect area = endpoint->branch_rect;
    DragIntoTree(DiagramPixel(profit_), TreePixel((area.left + area.right) / 2.0, endpoint->iy + model.tree_y_spacing));
    ASSERT_NE(endpoint->get_pay, nullptr);
    EXPECT_STREQ(endpoint->get_pay, "Profit+Profit");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    // Put down away from every branch, a value changes nothing.
    DragIntoTree(DiagramPixel(profit_), QPoint(3, Tree().height() - 3));
    EXPECT_EQ(record_bytes(model), before);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// A right click on a tree node selects it and opens the tree's menu: Detach and the other
// items are offered as their commands allow, and Detach from the menu detaches the node as
// the command does (Market heads a tree of its own; its old place stays an endpoint).
TEST_F(DecisionTreeTest, RightClickOnTheTreeOpensItsMenuOnWhatItSelected) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    TreeNode* root = model.tree_first;
    ASSERT_NE(root, nullptr);
    TreeNode* market_node = root->first_child;
    ASSERT_NE(market_node, nullptr);
    const QPoint at = TreePixel(market_node->ix, market_node->iy);
    QTest::mouseClick(&Tree(), Qt::RightButton, Qt::NoModifier, at);
    Settle();
    EXPECT_EQ(model.last_tree_node, market_node);
    // The context-menu event the window system sends after the right click pops the menu up.
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, Tree().mapToGlobal(at));
    QApplication::sendEvent(&Tree(), &request);
    Settle();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), QStringLiteral("TreeContextMenu"));
    popup->close();
    Settle();
    QMenu* menu = Tree().ContextMenu();
    ASSERT_NE(menu, nullptr);
    std::map<QString, bool> enabled;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) enabled[a->text()] = a->isEnabled();
    const std::map<QString, bool> expected = {
        {QStringLiteral("&Zoom Full\tCtrl+L"), true}, {QStringLiteral("&Redraw\tCtrl+R"), true},
        {QStringLiteral("&Edit...\tDblClk"), true},   {QStringLiteral("De&lete\tDel"), true},
        {QStringLiteral("De&tach"), true},            {QStringLiteral("&Perform Subtree"), false},
        {QStringLiteral("&Asymmetric"), Enabled(kCommandAsymmetric)},
        {QStringLiteral("&Stretch"), true},           {QStringLiteral("&Control/Block..."), false},
        {QStringLiteral("&Uncontrol/Unblock"), Enabled(kCommandRemoveControl)},
    };
    EXPECT_EQ(enabled, expected);
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("De&tach")) a->trigger();
    Settle();
    delete menu;
    ASSERT_EQ(fixture::tree_heads(model).size(), 2u);
    EXPECT_EQ(fixture::tree_heads(model)[1]->model_node, market_);
    EXPECT_EQ(market_node->tree_kind, kTreeEndpoint);
    EXPECT_EQ(market_node->first_child, nullptr);

}

// Add Instance asks through the event chooser: for a chance node it offers Market under
// "Select Chance(s)" with "Create &New"; Cancel changes nothing; Create New makes a new chance
// node the instance that replaces the selected endpoint.
TEST_F(DecisionTreeTest, AddInstanceChoosesAnEventOrCreatesANewOne) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    TreeNode* endpoint = model.tree_first->first_child->first_child;
    ASSERT_NE(endpoint, nullptr);
    ClickTree(endpoint->ix + model.tree_half_width / 2.0, endpoint->iy);
    ASSERT_EQ(model.last_tree_node, endpoint);
    const auto before = record_bytes(model);
    QString caption;
    std::vector<QString> offered;
    fixture::when_modal<CSelectEventDlg>([&caption, &offered](CSelectEventDlg* dialog) {
        caption = dialog->windowTitle();
        QAbstractItemModel* rows = dialog->List()->model();
        for (int r = 0; r < rows->rowCount(); ++r) offered.push_back(rows->index(r, 0).data().toString());
        EXPECT_TRUE(dialog->CreateNewButton()->isVisible());
        EXPECT_FALSE(dialog->OkButton()->isEnabled());
        dialog->reject();
    });
    Command(kCommandAddChanceInstance);
    EXPECT_EQ(caption, QStringLiteral("Select Chance(s)"));
    EXPECT_EQ(offered, std::vector<QString>{QStringLiteral("Market")});
    EXPECT_EQ(record_bytes(model), before);
    EXPECT_EQ(endpoint->tree_kind, kTreeEndpoint);

    int chances = 0;
    for (ModelNode* n = model.node_first[kChanceNode]; n; n = n->next) ++chances;
    fixture::when_modal<CSelectEventDlg>(
        [](CSelectEventDlg* dialog) { QTest::mouseClick(dialog->CreateNewButton(), Qt::LeftButton); });
    Command(kCommandAddChanceInstance);
    int now = 0;
    for (ModelNode* n = model.node_first[kChanceNode]; n; n = n->next) ++now;
    EXPECT_EQ(now, chances + 1);
    EXPECT_EQ(endpoint->tree_kind, kChanceNode);
    ASSERT_NE(endpoint->model_node, nullptr);
    EXPECT_NE(endpoint->model_node, market_);
    EXPECT_EQ(endpoint->model_node->kind, kChanceNode);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
}

// A click on a header of the get/pay grid orders its rows (texts without regard to case, a
// second click descending); OK still stores each attribute's expression in its own place:
// "Profit,b*2,a+1" whatever the order shown.
TEST_F(DecisionTreeTest, GetPayRowsSortByTheirHeaderAndStoreInAttributeOrder) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    model.attribute_count = 3;
    TreeNode* endpoint = model.tree_first->first_child->first_child;
    ASSERT_NE(endpoint, nullptr);
    desktop_.KeepNodeSheets();
    std::vector<QString> ascending;
    std::vector<QString> descending;
    bool looked = false;
    fixture::when_modal<CNodeInfoPropertySheet>([&](CNodeInfoPropertySheet* sheet) {
        looked = true;
        auto* page = dynamic_cast<CBranchGetpay*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->Cells()->rowCount(), 3);
        page->Cells()->item(0, 1)->setText(QStringLiteral("Profit"));
        page->Cells()->item(1, 1)->setText(QStringLiteral("b*2"));
        page->Cells()->item(2, 1)->setText(QStringLiteral("a+1"));
        fw::ReportCtrl* grid = page->Grid();
        QHeaderView* header = grid->header();
        const auto click = [header](int section) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                     header->height() / 2));
        };
        const auto labels = [grid] {
            std::vector<QString> out;
            for (int r = 0; r < 3; ++r) out.push_back(grid->CellText(r, 0));
            return out;
        };
        click(1);
        ascending = labels();
        click(1);
        descending = labels();
        sheet->accept();
    });
    DoubleClickBranch(endpoint);
    ASSERT_TRUE(looked);
    EXPECT_EQ(ascending, (std::vector<QString>{QStringLiteral("Attribute 3:"), QStringLiteral("Attribute 2:"),
                                               QStringLiteral("Attribute 1:")}));
    EXPECT_EQ(descending, (std::vector<QString>{QStringLiteral("Attribute 1:"), QStringLiteral("Attribute 2:"),
                                                QStringLiteral("Attribute 3:")}));
    ASSERT_NE(endpoint->get_pay, nullptr);
    EXPECT_STREQ(endpoint->get_pay, "Profit,b*2,a+1");
}

// "[...]" on the get/pay page fills the get/pay cells with the elements of the array the first
// cell names. Costs is a row vector of three elements, so from "Costs" the rows become
// Costs[0], Costs[1], Costs[2] and the fourth row stays empty; a block of the last two rows
// from "Costs[1]" runs out after Costs[1], Costs[2], overwriting "x" after the question. With
// one attribute there is nothing to fill into and the button is off.
TEST_F(DecisionTreeTest, FillButtonOfTheGetPayPageTakesTheElementsOfAnArray) {
    CDrawDoc& model = StartWithDrawnModel();
    DiagramCanvas& c = *View()->Canvas();
    ModelNode* costs = Place(kCommandAddValue, QPoint(c.width() / 2 + 150, c.height() / 2 + 150));
    ASSERT_NE(costs, nullptr);
    define(model, costs, "Costs", {});
    costs->dimensions = 1;
    costs->rows = 0;
    costs->columns = 3;
    ASSERT_TRUE(store_string_table(model.pool, *costs, 1, {"5", "7", "9"}, 3));
    Command(kCommandDefaultTree);
    model.attribute_count = 4;
    TreeNode* endpoint = model.tree_first->first_child->first_child;
    ASSERT_NE(endpoint, nullptr);
    desktop_.KeepNodeSheets();
    boxes_.clear();
    bool looked = false;
    std::vector<QString> first_fill;
    std::vector<std::string> empty_said;
    std::vector<std::string> overwrite_said;
    fixture::when_modal<CNodeInfoPropertySheet>([&](CNodeInfoPropertySheet* sheet) {
        looked = true;
        auto* page = dynamic_cast<CBranchGetpay*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        fw::ReportCtrl* grid = page->Grid();
        ASSERT_EQ(page->Cells()->rowCount(), 4);
        ASSERT_TRUE(page->FillButton()->isEnabled());
        const auto column = [grid] {
            std::vector<QString> out;
            for (int r = 0; r < 4; ++r) out.push_back(grid->CellText(r, 1));
            return out;
        };
        // An empty first cell: the warning, nothing filled.
        grid->SetCellText(0, 1, QString());
        grid->FocusCell(0, 1);
        QTest::mouseClick(page->FillButton(), Qt::LeftButton);
        empty_said = boxes_;
        boxes_.clear();
        grid->SetCellText(0, 1, QStringLiteral("Costs"));
        grid->FocusCell(0, 1);
        QTest::mouseClick(page->FillButton(), Qt::LeftButton);
        first_fill = column();
        EXPECT_TRUE(boxes_.empty()) << boxes_.front();
        // The last two rows as a block, from Costs[1]; the fourth holds text already.
        grid->SetCellText(2, 1, QStringLiteral("Costs[1]"));
        grid->SetCellText(3, 1, QStringLiteral("x"));
        grid->setFocus();
        grid->FocusCell(2, 1);
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
        EXPECT_EQ(grid->Block(), (fw::ReportBlock{1, 2, 1, 3}));
        QTest::mouseClick(page->FillButton(), Qt::LeftButton);
        overwrite_said = boxes_;
        sheet->accept();
    });
    DoubleClickBranch(endpoint);
    ASSERT_TRUE(looked);
    EXPECT_EQ(empty_said, std::vector<std::string>{"Please specify data to fill."});
    EXPECT_EQ(first_fill, (std::vector<QString>{QStringLiteral("Costs[0]"), QStringLiteral("Costs[1]"),
                                                QStringLiteral("Costs[2]"), QString()}));
    EXPECT_EQ(overwrite_said, std::vector<std::string>{"Existing data in cells will be overwritten. Continue?"});
    ASSERT_NE(endpoint->get_pay, nullptr);
    EXPECT_STREQ(endpoint->get_pay, "Costs[0],Costs[1],Costs[1],Costs[2]");

    // One attribute: a single row, and "[...]" is off.
    model.attribute_count = 1;
    bool enabled = true;
    looked = false;
    fixture::when_modal<CNodeInfoPropertySheet>([&](CNodeInfoPropertySheet* sheet) {
        looked = true;
        auto* page = dynamic_cast<CBranchGetpay*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Cells()->rowCount(), 1);
        enabled = page->FillButton()->isEnabled();
        sheet->reject();
    });
    DoubleClickBranch(endpoint);
    ASSERT_TRUE(looked);
    EXPECT_FALSE(enabled);
}

// The Control/Block group on Market's branch. By hand, with Market free, Yes is worth
// 0.5 x 100 + 0.3 x 20 + 0.2 x (-50) = 46 against 0 for No, so 46. Controlled to Good (the
// first of three) Yes gets 100; to Fair (the middle, (3 - 1) / 2 = 1) 20; to Bad (the last,
// and Market's default) -50, so No's 0 is chosen. Remove frees Market again: 46.
TEST_F(DecisionTreeTest, ControlCommandsFixTheSelectedBranchesAndRemoveFreesThem) {
    CDrawDoc& model = StartWithDrawnModel();
    ThreeOutcomeMarket(model);
    Command(kCommandDefaultTree);
    ASSERT_NE(model.tree_first, nullptr);
    EXPECT_EQ(ExpectedValue(), "46.0");
    for (int id : {kControlToLow, kControlToNominal, kControlToHigh, kControlToDefault, kCommandRemoveControl})
        EXPECT_FALSE(Enabled(id)) << id;  // no branch selected
    struct Case {
        int command;
        int state;
        const char* ev;
    };
    const Case cases[] = {
        {kControlToLow, 0, "100.0"}, {kControlToNominal, 1, "20.0"}, {kControlToHigh, 2, "0.0"}, {kControlToDefault, 2, "0.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TreeNode* endpoint = model.tree_first->first_child->first_child;
        ASSERT_NE(endpoint, nullptr);
        ClickBranch(model, endpoint);
        ASSERT_EQ(model.last_tree_branch, endpoint);
        const std::vector<unsigned char> before = record_bytes(model);
        Command(c.command);
        std::vector<int> expected = {~0, ~1, ~2};
        expected[static_cast<std::size_t>(c.state)] = c.state;
        EXPECT_EQ(branches_of(endpoint), expected);
        EXPECT_TRUE(endpoint->flags & kTreeBranchControl);
        EXPECT_FALSE(model.doc_flags & kDocDefaultTree);
        EXPECT_EQ(ExpectedValue(), c.ev);
        // One undo step takes the control back.
        Command(kCommandUndo);
        EXPECT_EQ(record_bytes(model), before);
    }
    // Remove after a control: every outcome is open again.
    TreeNode* endpoint = model.tree_first->first_child->first_child;
    ClickBranch(model, endpoint);
    Command(kControlToLow);
    EXPECT_EQ(ExpectedValue(), "100.0");
    ClickBranch(model, endpoint);
    Command(kCommandRemoveControl);
    EXPECT_EQ(branches_of(endpoint), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(endpoint->flags & kTreeBranchControl);
    EXPECT_EQ(ExpectedValue(), "46.0");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// Sticky marks the control of a branch group; Remove with several branches selected takes off
// only the controls that are not sticky. Invest controlled to No gives 0 whatever Market does;
// with Market held at Good and Invest freed again, Yes gets 100.
TEST_F(DecisionTreeTest, StickyControlsStayWhenSeveralBranchesAreFreed) {
    CDrawDoc& model = StartWithDrawnModel();
    ThreeOutcomeMarket(model);
    Command(kCommandDefaultTree);
    TreeNode* market_node = model.tree_first->first_child;
    TreeNode* endpoint = market_node->first_child;
    ClickBranch(model, endpoint);
    Command(kControlToLow);
    // One branch with a control that is not sticky: the box is offered unticked.
    ClickBranch(model, endpoint);
    Settle();
    ASSERT_TRUE(App().QueryCommandState(kCommandSticky).enabled);
    EXPECT_FALSE(App().QueryCommandState(kCommandSticky).checked.value_or(true));
    std::vector<unsigned char> before = record_bytes(model);
    Command(kCommandSticky);
    EXPECT_TRUE(endpoint->flags & kTreeAutoMark);
    EXPECT_TRUE(App().QueryCommandState(kCommandSticky).checked.value_or(false));
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    market_node = model.tree_first->first_child;
    endpoint = market_node->first_child;
    ClickBranch(model, endpoint);
    Command(kCommandSticky);
    ASSERT_TRUE(endpoint->flags & kTreeAutoMark);
    // Invest to No.
    ClickBranch(model, market_node);
    Command(kControlToHigh);
    EXPECT_EQ(branches_of(market_node), (std::vector<int>{~0, 1}));
    EXPECT_EQ(ExpectedValue(), "0.0");
    // Both branches selected, the marks differ: the box is unticked and greyed.
    ClickBranch(model, market_node);
    ClickBranch(model, endpoint, Qt::ControlModifier);
    ASSERT_EQ(model.CountSelectedBranches(true), 2);
    EXPECT_FALSE(Enabled(kCommandSticky));
    Command(kCommandRemoveControl);
    EXPECT_EQ(branches_of(market_node), (std::vector<int>{0, 1}));
    EXPECT_EQ(branches_of(endpoint), (std::vector<int>{0, ~1, ~2}));
    EXPECT_EQ(ExpectedValue(), "100.0");
    // Another state chosen in the Branch Control box keeps the control sticky: Fair gives 20.
    ClickBranch(model, endpoint);
    App().RefreshRibbonControls(kRibbonBranchControl);
    QApplication::processEvents();
    QComboBox* states = Combo(kRibbonBranchControl);
    ASSERT_NE(states, nullptr);
    const int fair = states->findText(QStringLiteral("Fair"));
    ASSERT_GE(fair, 0);
    states->setCurrentIndex(fair);
    Q_EMIT states->activated(fair);
    Settle();
    EXPECT_EQ(branches_of(endpoint), (std::vector<int>{~0, 1, ~2}));
    EXPECT_TRUE(endpoint->flags & kTreeAutoMark);
    EXPECT_EQ(ExpectedValue(), "20.0");
    // The sticky box ticked: a click loosens the control again.
    ClickBranch(model, endpoint);
    EXPECT_TRUE(App().QueryCommandState(kCommandSticky).checked.value_or(false));
    Command(kCommandSticky);
    EXPECT_FALSE(endpoint->flags & kTreeAutoMark);
}

// Asymmetric on a node whose outcomes share one subtree gives each outcome its own, and back.
// The tree's meaning stays: Market's three branches each get Profit, so the value is still 46.
TEST_F(DecisionTreeTest, AsymmetricGivesEachOutcomeItsOwnSubtreeAndBack) {
    CDrawDoc& model = StartWithDrawnModel();
    ThreeOutcomeMarket(model);
    Command(kCommandDefaultTree);
    TreeNode* market_node = model.tree_first->first_child;
    EXPECT_FALSE(Enabled(kCommandAsymmetric));  // nothing selected
    ClickTree(market_node->ix, market_node->iy);
    ASSERT_EQ(model.last_tree_node, market_node);
    Settle();
    ASSERT_TRUE(App().QueryCommandState(kCommandAsymmetric).enabled);
    EXPECT_FALSE(App().QueryCommandState(kCommandAsymmetric).checked.value_or(true));
    const std::vector<unsigned char> before = record_bytes(model);
    Command(kCommandAsymmetric);
    std::vector<std::vector<int>> children;
    for (const TreeNode* c = market_node->first_child; c; c = c->next_sibling) {
        children.push_back(branches_of(c));
        ASSERT_NE(c->get_pay, nullptr);
        EXPECT_STREQ(c->get_pay, "Profit");
        EXPECT_EQ(c->tree_kind, kTreeEndpoint);
    }
    EXPECT_EQ(children, (std::vector<std::vector<int>>{{0}, {1}, {2}}));
    EXPECT_FALSE(model.doc_flags & kDocDefaultTree);
    EXPECT_TRUE(App().QueryCommandState(kCommandAsymmetric).checked.value_or(false));
    EXPECT_EQ(ExpectedValue(), "46.0");
    // Again: one shared subtree.
    ClickTree(market_node->ix, market_node->iy);
    Command(kCommandAsymmetric);
    ASSERT_NE(market_node->first_child, nullptr);
    EXPECT_EQ(market_node->first_child->next_sibling, nullptr);
    EXPECT_EQ(branches_of(market_node->first_child), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ExpectedValue(), "46.0");
    Command(kCommandUndo);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    // From a selected branch the switch acts on the branch's node; the new branches stay selected.
    market_node = model.tree_first->first_child;
    ClickBranch(model, market_node->first_child);
    ASSERT_EQ(model.last_tree_branch, market_node->first_child);
    Command(kCommandAsymmetric);
    int picked = 0;
    for (const TreeNode* c = market_node->first_child; c; c = c->next_sibling)
        picked += model.FindSelected(kSelTreeBranch, c) != nullptr;
    EXPECT_EQ(picked, 3);
    EXPECT_TRUE(App().QueryCommandState(kCommandAsymmetric).checked.value_or(false));
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    // A node showing two subtrees for three outcomes is neither: the switch is greyed.
    market_node = model.tree_first->first_child;
    const int groups[] = {1, 1, 2};
    model.CopyBranchesToNode(market_node, 2, 1, 2, groups);
    ClickTree(market_node->ix, market_node->iy);
    EXPECT_FALSE(Enabled(kCommandAsymmetric));
}

// Manage Values lists the value nodes: Edit opens the chosen one's definition, Close after
// Delete removes the deleted ones in one undo step.
TEST_F(DecisionTreeTest, ManageValuesEditsOrDeletesValueNodes) {
    CDrawDoc& model = StartWithDrawnModel();
    EXPECT_TRUE(Enabled(kCommandManageValues));
    std::vector<std::string> listed;
    std::string edited;
    desktop_.KeepNodeSheets();
    fixture::when_modal<CNodeInfoPropertySheet>([&edited](CNodeInfoPropertySheet* sheet) {
        edited = sheet->windowTitle().toStdString();
        sheet->reject();
    });
    fixture::when_modal<CSelectFromListDlg>([&listed](CSelectFromListDlg* dialog) {
        QAbstractItemModel* rows = dialog->List()->model();
        for (int r = 0; r < rows->rowCount(); ++r) listed.push_back(rows->index(r, 0).data().toString().toStdString());
        EXPECT_EQ(dialog->OkButton()->text(), QStringLiteral("Edit"));
        dialog->List()->setCurrentIndex(rows->index(0, 0));
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    const std::vector<unsigned char> before = record_bytes(model);
    Command(kCommandManageValues);
    EXPECT_EQ(listed, (std::vector<std::string>{"Profit"}));
    EXPECT_EQ(edited, "Node Definition: Profit");
    EXPECT_EQ(record_bytes(model), before);  // the sheet was cancelled

    fixture::when_modal<CSelectFromListDlg>([](CSelectFromListDlg* dialog) {
        dialog->List()->setCurrentIndex(dialog->List()->model()->index(0, 0));
        QTest::mouseClick(dialog->DeleteButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->CloseButton(), Qt::LeftButton);
    });
    Command(kCommandManageValues);
    EXPECT_EQ(model.node_first[kValueNode], nullptr);
    EXPECT_EQ(invest_->first_out_arc, nullptr);
    EXPECT_FALSE(Enabled(kCommandManageValues));  // no value node left
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
}

// The tree pane's mouse: a tree dragged by its head moves by the pointer's travel and undoes in
// one step; a band drawn with Shift selects the nodes and branches inside it; dragging empty
// paper scrolls the view; a band with Shift and Ctrl zooms to it.
TEST_F(DecisionTreeTest, TreeNodesAreDraggedAndBandsSelectOrZoom) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    TreeNode* root = model.tree_first;
    TreeNode* market_node = root->first_child;
    TreeNode* endpoint = market_node->first_child;
    const std::vector<unsigned char> before = record_bytes(model);
    const double x0 = root->x, y0 = root->y, mx0 = market_node->x, my0 = market_node->y;
    // Ten device pixels are 10 x 254 / (96 x zoom) logical units.
    const QPoint from = TreePixel(root->ix, root->iy);
    const QPoint to = from + QPoint(40, 20);
    QTest::mousePress(&Tree(), Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 8; ++i) QTest::mouseMove(&Tree(), from + QPoint(5 * i, 20 * i / 8));
    QTest::mouseRelease(&Tree(), Qt::LeftButton, Qt::NoModifier, to);
    Settle();
    const double unit = 254.0 / (96.0 * model.tree_zoom);
    EXPECT_NEAR(root->x - x0, 40 * unit, 1e-6);
    EXPECT_NEAR(root->y - y0, -20 * unit, 1e-6);
    EXPECT_NEAR(market_node->x - mx0, 40 * unit, 1e-6);  // the tree goes with its head
    EXPECT_NEAR(market_node->y - my0, -20 * unit, 1e-6);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    // Fewer than four moves put nothing down.
    root = model.tree_first;
    const QPoint again = TreePixel(root->ix, root->iy);
    QTest::mousePress(&Tree(), Qt::LeftButton, Qt::NoModifier, again);
    QTest::mouseMove(&Tree(), again + QPoint(30, 0));
    QTest::mouseRelease(&Tree(), Qt::LeftButton, Qt::NoModifier, again + QPoint(30, 0));
    Settle();
    EXPECT_EQ(record_bytes(model), before);

    // A selection band around Market's node and the endpoint's branch, from empty paper.
    root = model.tree_first;
    market_node = root->first_child;
    endpoint = market_node->first_child;
    lay_out_tree(model);
    const double left = market_node->x - model.tree_y_spacing;
    const double right = (endpoint->branch_rect.left + endpoint->branch_rect.right) / 2.0 + model.tree_y_spacing;
    const double top = std::max(market_node->y, endpoint->y) + 3.0 * model.tree_y_spacing;
    const double bottom = std::min(market_node->y, endpoint->y) - 3.0 * model.tree_y_spacing;
    const QPoint corner = TreePixel(left, top), other = TreePixel(right, bottom);
    QTest::mousePress(&Tree(), Qt::LeftButton, Qt::ShiftModifier, corner);
    QTest::mouseMove(&Tree(), (corner + other) / 2);
    QTest::mouseMove(&Tree(), other);
    QTest::mouseRelease(&Tree(), Qt::LeftButton, Qt::ShiftModifier, other);
    Settle();
    // By hand: Market's centre and the endpoint's branch lie inside; the root and the
    // endpoint's own centre (right of the band) do not.
    EXPECT_NE(model.FindSelected(kSelTreeNode, market_node), nullptr);
    EXPECT_NE(model.FindSelected(kSelTreeBranch, endpoint), nullptr);
    EXPECT_EQ(model.FindSelected(kSelTreeNode, root), nullptr);
    EXPECT_TRUE(Enabled(kCommandDetach));
    EXPECT_TRUE(Enabled(kControlToLow));

    // Empty paper dragged: the drawing follows the pointer, the selection stays.
    const QPoint paper(3, 3);
    const QPointF before_pan = Tree().ToPixel(0, 0);
    QTest::mousePress(&Tree(), Qt::LeftButton, Qt::NoModifier, paper);
    for (int i = 1; i <= 12; ++i) QTest::mouseMove(&Tree(), paper + QPoint(2 * i, i));
    QTest::mouseRelease(&Tree(), Qt::LeftButton, Qt::NoModifier, paper + QPoint(24, 12));
    Settle();
    const QPointF after_pan = Tree().ToPixel(0, 0);
    EXPECT_NEAR(after_pan.x() - before_pan.x(), 24.0, 1e-9);
    EXPECT_NEAR(after_pan.y() - before_pan.y(), 12.0, 1e-9);
    EXPECT_NE(model.FindSelected(kSelTreeNode, market_node), nullptr);

    // A zoom band from empty paper over half of the window's width and height zooms in twice
    // (the zoom stops at 1000 %).
    const double zoom = model.tree_zoom;
    const QPoint a = paper;
    const QPoint b = paper + QPoint(Tree().width() / 2, Tree().height() / 2);
    QTest::mousePress(&Tree(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, a);
    QTest::mouseMove(&Tree(), b);
    QTest::mouseRelease(&Tree(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, b);
    Settle();
    EXPECT_NEAR(model.tree_zoom, std::min(zoom * 2.0, 10.0), 0.02 * zoom);
}

// Sends one wheel turn to the widget at its centre.
void turn_wheel(QWidget& w, int delta, Qt::KeyboardModifiers modifiers) {
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    QWheelEvent event(at, w.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&w, &event);
}

// The tree zooms within the diagram's limits (a hair under 1 % to 1000 %), Zoom Previous with
// Shift undoes the last two steps, and the wheel with Shift does nothing while a plain turn
// scrolls 40 pixels a notch and Ctrl zooms.
TEST_F(DecisionTreeTest, TreeZoomKeepsTheDrawingLimitsAndUndoesTwoStepsWithShift) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    Command(kCommandShowDecisionTree);
    ASSERT_TRUE(model.tree_canvas_active);
    // Limits: 0.011111 x 0.9 = 0.0099999 lies within (above 0.009999); once more it would not.
    model.tree_zoom = 0.011111;
    Command(kCommandZoomOut);
    EXPECT_NEAR(model.tree_zoom, 0.0099999, 1e-12);
    Command(kCommandZoomOut);
    EXPECT_NEAR(model.tree_zoom, 0.0099999, 1e-12);
    model.tree_zoom = 10.0;
    Command(kCommandZoomIn);
    EXPECT_DOUBLE_EQ(model.tree_zoom, 10.0);

    // Zoom Previous undoes the last step; after two Zoom Outs (0.81) Ctrl+Shift+E undoes both.
    model.tree_zoom = 1.0;
    Command(kCommandZoomIn);
    Command(kCommandZoomPrevious);
    EXPECT_NEAR(model.tree_zoom, 1.0, 1e-12);
    Command(kCommandZoomOut);
    Command(kCommandZoomOut);
    EXPECT_NEAR(model.tree_zoom, 0.81, 1e-12);
    // The key goes to the canvas of the active main window.
    Frame().activateWindow();
    Settle();
    Tree().setFocus();
    QTest::keyClick(&Tree(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    Settle();
    EXPECT_NEAR(model.tree_zoom, 1.0, 1e-12);

    // The wheel: Shift ignores it; a plain notch scrolls the drawing 40 pixels down the window
    // (turned away from the user); Ctrl zooms by the steps of the commands.
    const QPointF origin = Tree().ToPixel(0, 0);
    const double zoom = model.tree_zoom;
    turn_wheel(Tree(), 120, Qt::ShiftModifier);
    EXPECT_EQ(Tree().ToPixel(0, 0), origin);
    EXPECT_EQ(model.tree_zoom, zoom);
    turn_wheel(Tree(), 240, Qt::NoModifier);
    EXPECT_NEAR(Tree().ToPixel(0, 0).y() - origin.y(), 80.0, 1e-9);
    EXPECT_NEAR(Tree().ToPixel(0, 0).x(), origin.x(), 1e-9);
    turn_wheel(Tree(), -120, Qt::ControlModifier);
    EXPECT_NEAR(model.tree_zoom, zoom * 0.9, 1e-12);
}

std::vector<TextBlock*> tree_blocks(const CDrawDoc& doc) {
    std::vector<TextBlock*> v;
    for (TextBlock* b = doc.block_first; b; b = b->next)
        if (b->flags & kBlockOnTree) v.push_back(b);
    return v;
}

std::string newest_caption(const CDrawDoc& doc) {
    const std::vector<const char*> captions = drawing_undo_captions(doc);
    return captions.empty() || !captions.front() ? std::string() : std::string(captions.front());
}

// Text on the tree: Add Text puts a free block where the next click falls, and its text is typed
// into the editor that opens on it; a block, and a tree node's name block, are dragged by the
// mouse to where a hand computation of the pointer's way puts them (one undo step each); a band
// selects a free block; Border frames it; Delete removes a free block and hides a name block.
TEST_F(DecisionTreeTest, TextBlocksOnTheTreeAreAddedDraggedBandedBorderedAndDeleted) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    Command(kCommandShowDecisionTree);
    ASSERT_TRUE(tree_blocks(model).empty());
    const auto drag = [this](const QPoint& from, const QPoint& by) {
        QTest::mousePress(&Tree(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 8; ++i) QTest::mouseMove(&Tree(), from + by * i / 8);
        QTest::mouseRelease(&Tree(), Qt::LeftButton, Qt::NoModifier, from + by);
        Settle();
    };
    // A pixel is 254 / (96 x zoom) logical units, and y grows upwards.
    double unit = 254.0 / (96.0 * model.tree_zoom);

    // Market's name block is dragged away from its node, which stays.
    TreeNode* market_node = model.tree_first->first_child;
    TextBlock* label = market_node->text_block;
    ASSERT_NE(label, nullptr);
    lay_out_tree(model);
    std::vector<unsigned char> before = record_bytes(model);
    const double lx = label->cx, ly = label->cy, mx = market_node->x, my = market_node->y;
    ASSERT_EQ(model.HitTestTreeNodes(model.tree_first, label->x, label->y, true, false), nullptr);
    ASSERT_TRUE(Tree().rect().contains(TreePixel(lx, ly)));
    drag(TreePixel(lx, ly), QPoint(20, 10));
    EXPECT_NEAR(label->cx - lx, 20 * unit, 1e-6);
    EXPECT_NEAR(label->cy - ly, -10 * unit, 1e-6);
    EXPECT_EQ(label->x, std::lround(label->cx));
    EXPECT_EQ(label->y, std::lround(label->cy));
    EXPECT_EQ(market_node->x, mx);
    EXPECT_EQ(market_node->y, my);
    EXPECT_EQ(newest_caption(model), "Move Node");
    // Border is for free blocks only.
    ASSERT_EQ(model.last_text_block, label);
    EXPECT_FALSE(Enabled(kCommandBorder));
    // Dragging Market's node takes its name block along by the same offset.
    const double lx2 = label->cx, ly2 = label->cy;
    const std::vector<unsigned char> label_moved = record_bytes(model);
    drag(TreePixel(mx, my), QPoint(0, -20));
    EXPECT_NEAR(market_node->y - my, 20 * unit, 1e-6);
    EXPECT_NEAR(label->cy - ly2, 20 * unit, 1e-6);
    EXPECT_NEAR(label->cx, lx2, 1e-9);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), label_moved);
    Command(kCommandUndo);
    market_node = model.tree_first->first_child;
    label = market_node->text_block;
    EXPECT_NEAR(label->cx, lx, 1e-9);
    EXPECT_NEAR(label->cy, ly, 1e-9);
    EXPECT_EQ(market_node->x, mx);
    EXPECT_EQ(market_node->y, my);
    EXPECT_EQ(record_bytes(model), before);
    before = record_bytes(model);
    // Delete with the name block selected hides it; its node stays.
    Click(Tree(), QPoint(2, Tree().height() - 3));  // empty paper: nothing selected
    market_node = model.tree_first->first_child;
    label = market_node->text_block;
    Click(Tree(), TreePixel(label->cx, label->cy));
    ASSERT_EQ(model.last_text_block, label);
    Command(kEditClear);
    EXPECT_TRUE(market_node->flags & kTreeNoBlock);
    EXPECT_EQ(model.tree_first->first_child, market_node);
    EXPECT_EQ(newest_caption(model), "Delete Text");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    // The tree, made smaller, is scrolled left of the pane's middle, which is left empty.
    for (int i = 0; i < 3; ++i) Command(kCommandZoomOut);
    // Ctrl and an arrow scroll (the arrow alone moves the selection).
    for (int i = 0; i <= Tree().width() * 2 / 5 / 40; ++i)
        QTest::keyClick(&Tree(), Qt::Key_Right, Qt::ControlModifier);
    Settle();
    unit = 254.0 / (96.0 * model.tree_zoom);

    // Add Text arms placing; a click in the pane's middle puts the block there and its editor
    // opens, where the text is typed; the block is drawn on the tree.
    const std::vector<unsigned char> without_note = record_bytes(model);
    const std::size_t levels = drawing_undo_captions(model).size();
    Command(kCommandAddText);
    EXPECT_TRUE(Tree().PlacingText());
    EXPECT_TRUE(tree_blocks(model).empty());
    bool editor_opened = false;
    fixture::when_modal<CEditStringDlg>([&editor_opened](CEditStringDlg* dialog) {
        editor_opened = true;
        auto* edit = qobject_cast<QPlainTextEdit*>(dialog->ActiveEdit());
        if (!edit) {
            dialog->reject();
            return;
        }
        QTest::keyClicks(edit, QStringLiteral("Pilot plant"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, QStringLiteral("phase"));
        QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, QPoint(-10, -10));
    });
    const QPoint middle(Tree().width() / 2, Tree().height() / 2);
    Click(Tree(), middle);
    EXPECT_TRUE(editor_opened);
    EXPECT_FALSE(Tree().PlacingText());
    ASSERT_EQ(tree_blocks(model).size(), 1u);
    TextBlock* note = tree_blocks(model)[0];
    EXPECT_EQ(std::string(note->text, static_cast<std::size_t>(note->text_length)), "Pilot plant\r\nphase");
    EXPECT_FALSE(note->flags & kBlockAttached);
    EXPECT_NE(model.FindSelected(kSelTextBlock, note), nullptr);
    // Placing and the first text are one undo step.
    EXPECT_EQ(drawing_undo_captions(model).size(), levels + 1);
    EXPECT_EQ(newest_caption(model), "Add Text");
    const QPointF centre = Tree().ToPixel(note->cx, note->cy);
    EXPECT_NEAR(centre.x(), middle.x(), 0.5);
    EXPECT_NEAR(centre.y(), middle.y(), 0.5);
    {
        // Undone, the bytes from before come back; placed again at the same pixel with the same
        // text, the same bytes as the first time.
        const std::vector<unsigned char> with_note = record_bytes(model);
        Command(kCommandUndo);
        EXPECT_EQ(record_bytes(model), without_note);
        EXPECT_TRUE(tree_blocks(model).empty());
        Command(kCommandAddText);
        editor_opened = false;
        fixture::when_modal<CEditStringDlg>([&editor_opened](CEditStringDlg* dialog) {
            editor_opened = true;
            auto* edit = qobject_cast<QPlainTextEdit*>(dialog->ActiveEdit());
            if (edit) {
                QTest::keyClicks(edit, QStringLiteral("Pilot plant"));
                QTest::keyClick(edit, Qt::Key_Return);
                QTest::keyClicks(edit, QStringLiteral("phase"));
            }
            dialog->accept();
        });
        Click(Tree(), middle);
        EXPECT_TRUE(editor_opened);
        ASSERT_EQ(tree_blocks(model).size(), 1u);
        note = tree_blocks(model)[0];
        EXPECT_EQ(record_bytes(model), with_note);
    }
    lay_out_tree(model);
    ASSERT_EQ(model.HitTestTreeNodes(model.tree_first, note->x, note->y, true, false), nullptr);
    Settle();
    {
        // Some of the box is ink.
        const QImage shot = Tree().grab().toImage();
        const QPoint a = TreePixel(note->box.left, note->box.top), b = TreePixel(note->box.right, note->box.bottom);
        int ink = 0;
        for (int x = std::min(a.x(), b.x()); x <= std::max(a.x(), b.x()); ++x)
            for (int y = std::min(a.y(), b.y()); y <= std::max(a.y(), b.y()); ++y)
                if (shot.rect().contains(x, y) && qGray(shot.pixel(x, y)) < 128) ++ink;
        EXPECT_GT(ink, 0);
    }

    // Dragged 40 pixels right and 20 down.
    Click(Tree(), QPoint(2, Tree().height() - 3));  // empty paper: nothing selected
    EXPECT_EQ(model.sel_first, nullptr);
    before = record_bytes(model);
    const double nx = note->cx, ny = note->cy;
    drag(TreePixel(nx, ny), QPoint(40, 20));
    EXPECT_NEAR(note->cx - nx, 40 * unit, 1e-6);
    EXPECT_NEAR(note->cy - ny, -20 * unit, 1e-6);
    EXPECT_EQ(note->x, std::lround(note->cx));
    EXPECT_EQ(note->y, std::lround(note->cy));
    EXPECT_EQ(newest_caption(model), "Move Node");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    note = tree_blocks(model)[0];

    // A band from empty paper around the free block's centre selects it alone.
    Click(Tree(), QPoint(2, Tree().height() - 3));
    const double half = 2.0 * model.tree_y_spacing;
    const QPoint corner = TreePixel(note->cx - half, note->cy + half), other = TreePixel(note->cx + half, note->cy - half);
    ASSERT_EQ(model.HitTestTreeNodes(model.tree_first, static_cast<std::int32_t>(note->cx - half),
                                     static_cast<std::int32_t>(note->cy + half), true, false),
              nullptr);
    QTest::mousePress(&Tree(), Qt::LeftButton, Qt::ShiftModifier, corner);
    QTest::mouseMove(&Tree(), (corner + other) / 2);
    QTest::mouseMove(&Tree(), other);
    QTest::mouseRelease(&Tree(), Qt::LeftButton, Qt::ShiftModifier, other);
    Settle();
    EXPECT_NE(model.FindSelected(kSelTextBlock, note), nullptr);
    EXPECT_EQ(model.CountSelectedTreeNodes(true), 0);

    // Border frames the free block and is ticked.
    Click(Tree(), TreePixel(note->cx, note->cy));
    ASSERT_EQ(model.last_text_block, note);
    ASSERT_TRUE(Enabled(kCommandBorder));
    EXPECT_FALSE(App().QueryCommandState(kCommandBorder).checked.value_or(false));
    Command(kCommandBorder);
    EXPECT_TRUE(note->flags & kBlockBorder);
    EXPECT_TRUE(App().QueryCommandState(kCommandBorder).checked.value_or(false));
    EXPECT_EQ(newest_caption(model), "Text Block Border");

    // Delete removes the free block.
    before = record_bytes(model);
    Command(kEditClear);
    EXPECT_TRUE(tree_blocks(model).empty());
    EXPECT_EQ(newest_caption(model), "Delete Text");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
}

// Stretch, from the tree's context menu, carries the selected node until the next click puts
// it down, its branch keeping its length; a plain drag leaves the branch's start behind.
// Escape drops nothing. Control/Block opens the branch definition on its control page.
TEST_F(DecisionTreeTest, StretchAndControlBlockFromTheContextMenu) {
    CDrawDoc& model = StartWithDrawnModel();
    Command(kCommandDefaultTree);
    TreeNode* market_node = model.tree_first->first_child;
    TreeNode* endpoint = market_node->first_child;
    const auto menu_item = [this](const QString& text) -> QAction* {
        QMenu* menu = Tree().ContextMenu();
        menu->deleteLater();
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    };
    // The head of the tree is never stretched.
    ClickTree(model.tree_first->ix, model.tree_first->iy);
    ASSERT_NE(menu_item(QStringLiteral("&Stretch")), nullptr);
    EXPECT_FALSE(menu_item(QStringLiteral("&Stretch"))->isEnabled());

    ClickTree(market_node->ix, market_node->iy);
    ASSERT_EQ(model.last_tree_node, market_node);
    EXPECT_TRUE(menu_item(QStringLiteral("&Stretch"))->isEnabled());
    EXPECT_FALSE(menu_item(QStringLiteral("&Control/Block..."))->isEnabled());
    const std::vector<unsigned char> before = record_bytes(model);
    lay_out_tree(model);
    const double x0 = market_node->x, y0 = market_node->y, bx0 = market_node->branch_x;
    const double ex0 = endpoint->x, ey0 = endpoint->y;
    const QPointF from = Tree().ToPixel(x0, y0);
    const QPoint to = from.toPoint() + QPoint(30, -12);
    const double unit = 254.0 / (96.0 * model.tree_zoom);
    const double dx = (to.x() - from.x()) * unit, dy = -(to.y() - from.y()) * unit;

    // Escape while carrying puts nothing down.
    menu_item(QStringLiteral("&Stretch"))->trigger();
    Settle();
    EXPECT_TRUE(Tree().Carrying());
    QTest::mouseMove(&Tree(), to);
    QTest::keyClick(&Tree(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(Tree().Carrying());
    QTest::mouseClick(&Tree(), Qt::LeftButton, Qt::NoModifier, to);
    Settle();
    EXPECT_EQ(record_bytes(model), before);

    ClickTree(x0, y0);
    ASSERT_EQ(model.last_tree_node, market_node);
    menu_item(QStringLiteral("&Stretch"))->trigger();
    Settle();
    ASSERT_TRUE(Tree().Carrying());
    QTest::mouseMove(&Tree(), to);
    QTest::mouseClick(&Tree(), Qt::LeftButton, Qt::NoModifier, to);
    Settle();
    EXPECT_FALSE(Tree().Carrying());
    EXPECT_NEAR(market_node->x - x0, dx, 1e-6);
    EXPECT_NEAR(market_node->y - y0, dy, 1e-6);
    EXPECT_NEAR(market_node->branch_x - bx0, dx, 1e-6);
    EXPECT_NEAR(endpoint->x - ex0, dx, 1e-6);
    EXPECT_NEAR(endpoint->y - ey0, dy, 1e-6);
    EXPECT_EQ(newest_caption(model), "Move Node");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    // The same way dragged: the node moves, the start of its branch stays.
    market_node = model.tree_first->first_child;
    QTest::mousePress(&Tree(), Qt::LeftButton, Qt::NoModifier, from.toPoint());
    for (int i = 1; i <= 8; ++i) QTest::mouseMove(&Tree(), from.toPoint() + QPoint(30, -12) * i / 8);
    QTest::mouseRelease(&Tree(), Qt::LeftButton, Qt::NoModifier, to);
    Settle();
    const double plain_dx = (to.x() - from.toPoint().x()) * unit;
    EXPECT_NEAR(market_node->x - x0, plain_dx, 1e-6);
    EXPECT_NEAR(market_node->branch_x, bx0, 1e-9);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    // Control/Block on the endpoint's branch: the control page comes up first.
    market_node = model.tree_first->first_child;
    endpoint = market_node->first_child;
    desktop_.KeepNodeSheets();
    ClickBranch(model, endpoint);
    ASSERT_EQ(model.last_tree_branch, endpoint);
    EXPECT_FALSE(menu_item(QStringLiteral("&Stretch"))->isEnabled());
    QAction* control = menu_item(QStringLiteral("&Control/Block..."));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isEnabled());
    bool on_control_page = false;
    std::string caption;
    fixture::when_modal<CNodeInfoPropertySheet>([&](CNodeInfoPropertySheet* sheet) {
        caption = sheet->windowTitle().toStdString();
        on_control_page = dynamic_cast<CBranchSet*>(sheet->ActivePage()) != nullptr;
        sheet->reject();
    });
    control->trigger();
    Settle();
    EXPECT_TRUE(on_control_page);
    EXPECT_EQ(caption, "Branch Definition: Market");
    EXPECT_EQ(record_bytes(model), before);
    // Two branches selected: no Control/Block.
    ClickBranch(model, market_node, Qt::ControlModifier);
    EXPECT_EQ(model.CountSelectedBranches(true), 2);
    EXPECT_FALSE(menu_item(QStringLiteral("&Control/Block..."))->isEnabled());
}

}  // namespace
}  // namespace jov
