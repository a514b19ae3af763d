// Text on the decision tree through the running main window: Add Text places a free text block
// where the next click falls and its first text is typed into the editor that opens on it, all
// in one undo step; a free text block's text is edited in place (F2, a double-click, the Edit command), kept in one undo step and with the
// workspace; a double-click on a tree node's name block opens the node's definition with its
// Instance page, and the tree node itself opens that page first (double-click, Edit, Enter);
// dragging a name block and its node and undoing both gives back the stored bytes from before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/record_file.h"
#include "model/string_table.h"
#include "nodedef/ui/branch_pages.h"
#include "framework/edit_string_dlg.h"
#include "nodedef/ui/instance_page.h"
#include "nodedef/ui/node_sheet.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/drawn_model.h"
#include "tests/support/drawn_model_window.h"
#include "tests/support/help_topics.h"
#include "views/diagram_geometry.h"
#include "views/tree_paint.h"
#include "views/ui/dec_tree_view.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "views/ui/tree_canvas.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

using fixture::define;
using fixture::record_bytes;

std::string block_text(const TextBlock* b) { return std::string(b->text, static_cast<std::size_t>(b->text_length)); }

std::vector<TextBlock*> free_tree_blocks(const CDrawDoc& doc) {
    std::vector<TextBlock*> v;
    for (TextBlock* b = doc.block_first; b; b = b->next)
        if ((b->flags & kBlockOnTree) && !(b->flags & kBlockAttached)) v.push_back(b);
    return v;
}

std::string newest_caption(const CDrawDoc& doc) {
    const std::vector<const char*> captions = drawing_undo_captions(doc);
    return captions.empty() || !captions.front() ? std::string() : std::string(captions.front());
}

class TreeTextTest : public fixture::DrawnModelWindowTest {
protected:
    TreeTextTest() : DrawnModelWindowTest("jov-tree-text-") {}
    ~TreeTextTest() override { desktop_.Stop(); }

    // Invest (Yes, No) and Market (Good, Bad) feed Profit, drawn with the diagram's commands;
    // its default tree is made and the tree pane has the focus.
    CDrawDoc& StartWithTree() {
        fixture::write_drawn_influence_profile(desktop_);
        desktop_.Start();
        // The sheets that placing nodes opens are closed with OK until the tree is made.
        desktop_.AcceptNodeSheets();
        CDrawDoc& model = DrawInvestMarketProfit();
        Command(kCommandDefaultTree);
        Command(kCommandShowDecisionTree);
        desktop_.KeepNodeSheets();
        return model;
    }

    void Drag(const QPoint& from, const QPoint& by) {
        QTest::mousePress(&Tree(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 8; ++i) QTest::mouseMove(&Tree(), from + by * i / 8);
        QTest::mouseRelease(&Tree(), Qt::LeftButton, Qt::NoModifier, from + by);
        Settle();
    }

    // What the in-place editor that opens next shows, and what is done in it: `lines` typed
    // over its selected text (a Return between them), then a click outside it (OK), or
    // Escape when `escape`.
    struct EditorSeen {
        bool opened = false;
        QString text;
        QRect geometry;
        bool stop = false;  // the watcher gives up
    };
    static void WhenEditor(EditorSeen& seen, const QStringList& lines, bool escape = false) {
        fixture::when_modal<CEditStringDlg>([&seen, lines, escape](CEditStringDlg* dialog) {
            seen.opened = true;
            auto* edit = qobject_cast<QPlainTextEdit*>(dialog->ActiveEdit());
            if (!edit) {
                dialog->reject();
                return;
            }
            seen.text = edit->toPlainText();
            seen.geometry = dialog->geometry();
            if (lines.isEmpty()) QTest::keyClick(edit, Qt::Key_Delete);
            for (int i = 0; i < lines.size(); ++i) {
                if (i > 0) QTest::keyClick(edit, Qt::Key_Return);
                QTest::keyClicks(edit, lines[i]);
            }
            if (escape)
                QTest::keyClick(edit, Qt::Key_Escape);
            else
                QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, QPoint(-10, -10));
        }, 500, &seen.stop);
    }

    // Add Text, a click in the pane's middle and the lines of `text` typed into the editor that
    // opens on the new block; the new free block.
    TextBlock* AddNote(const QString& text) {
        Command(kCommandAddText);
        EditorSeen seen;
        WhenEditor(seen, text.split(QLatin1Char('\n')));
        Click(Tree(), QPoint(Tree().width() / 2, Tree().height() / 2));
        EXPECT_TRUE(seen.opened);
        const std::vector<TextBlock*> blocks = free_tree_blocks(View()->Doc());
        return blocks.empty() ? nullptr : blocks.back();
    }

    // What the node definition sheet that opens next shows; it is closed with OK or Cancel.
    struct SheetSeen {
        bool opened = false;
        QString title;
        int active = -1;
        int instance_page = -1;
        const TreeNode* instance = nullptr;
        bool branch_getpay_first = false;
        int count = 0;
        int undo_levels = 0;
        bool ask_help = false;           // press F1 on every page
        std::vector<std::string> help;   // the topics opened
    };
    void WhenSheet(SheetSeen& seen, bool ok) {
        CDrawDoc* model = &View()->Doc();
        fixture::when_modal<CNodeInfoPropertySheet>([&seen, model, ok](CNodeInfoPropertySheet* sheet) {
            seen.opened = true;
            seen.title = sheet->windowTitle();
            seen.count = sheet->m_nInstanceCount;
            seen.undo_levels = static_cast<int>(drawing_undo_captions(*model).size());
            for (int i = 0; i < sheet->PageCount(); ++i)
                if (auto* page = dynamic_cast<CNodeInstance*>(sheet->Page(i))) {
                    seen.instance_page = i;
                    seen.instance = page->m_pTreeNode;
                }
            seen.branch_getpay_first = sheet->PageCount() > 0 && dynamic_cast<CBranchGetpay*>(sheet->Page(0));
            for (int i = 0; i < sheet->PageCount(); ++i)
                if (sheet->Page(i) == sheet->ActivePage()) seen.active = i;
            if (seen.ask_help) seen.help = fixture::page_help_topics(*sheet);
            if (ok)
                sheet->accept();
            else
                sheet->reject();
        });
    }
};

// A tree node's name block dragged away, then its node dragged: two undo steps give back the
// stored bytes of each state in turn, the name block's y included.
TEST_F(TreeTextTest, UndoingNameBlockAndNodeDragsGivesBackTheBytes) {
    CDrawDoc& model = StartWithTree();
    TreeNode* market_node = model.tree_first->first_child;
    TextBlock* label = market_node->text_block;
    ASSERT_NE(label, nullptr);
    lay_out_tree(model);
    const std::vector<unsigned char> before = record_bytes(model);
    const double lx = label->cx, ly = label->cy;
    const std::int32_t label_y = label->y;
    const double unit = 254.0 / (96.0 * model.tree_zoom);
    Drag(TreePixel(lx, ly), QPoint(20, 10));
    EXPECT_NEAR(label->cy - ly, -10 * unit, 1e-6);
    const std::vector<unsigned char> label_moved = record_bytes(model);
    const double mx = market_node->x, my = market_node->y;
    Drag(TreePixel(mx, my), QPoint(0, -20));
    EXPECT_NEAR(market_node->y - my, 20 * unit, 1e-6);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), label_moved);
    Command(kCommandUndo);
    label = model.tree_first->first_child->text_block;
    EXPECT_NEAR(label->cx, lx, 1e-9);
    EXPECT_NEAR(label->cy, ly, 1e-9);
    EXPECT_EQ(label->y, label_y);
    EXPECT_EQ(record_bytes(model), before);
}


// Watches for the in-place editor while a step that must not open it runs: an editor that opens
// is counted and closed with Escape's answer.
class NoEditorWatch {
public:
    NoEditorWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* editor = qobject_cast<CEditStringDlg*>(QApplication::activeModalWidget())) {
                ++opened_;
                editor->reject();
            }
        });
        timer_.start(5);
    }
    int Opened() const { return opened_; }

private:
    QTimer timer_;
    int opened_ = 0;
};

// Add Text arms placing: nothing changes until a left press, Escape and the right button give it
// up; the press puts an empty block centred where it fell (a hand conversion of the pixels: 96
// x zoom pixels per 254 logical units, y upwards), the editor opens on it empty, and the typed
// text is the block's within the one undo step "Add Text", which gives back the bytes from
// before. Escape in the editor, or an emptied text, leaves the placed block empty in its own
// "Add Text" step. The text and place are kept through File Save and reopening the workspace.
TEST_F(TreeTextTest, AddTextPlacesABlockWhereTheClickFallsAndOpensItsEditor) {
    CDrawDoc& model = StartWithTree();
    // Empty paper below the tree: two points 60 pixels apart across and 40 down.
    lay_out_tree(model);
    Settle();
    const QPoint p1(Tree().width() / 4, Tree().height() - 80), p2 = p1 + QPoint(60, 40);
    for (const QPoint& p : {p1, p2}) {
        const QPointF at = Tree().ToLogical(QPointF(p));
        ASSERT_EQ(model.HitTestTreeNodes(model.tree_first, static_cast<std::int32_t>(at.x()),
                                         static_cast<std::int32_t>(at.y()), true, false),
                  nullptr);
    }
    const std::vector<unsigned char> start = record_bytes(model);
    const std::size_t levels = drawing_undo_captions(model).size();

    {
        // Armed, then given up by Escape and by the right button: nothing placed, no editor.
        NoEditorWatch watch;
        Command(kCommandAddText);
        EXPECT_TRUE(Tree().PlacingText());
        EXPECT_EQ(Tree().cursor().shape(), Qt::CrossCursor);
        QTest::mouseMove(&Tree(), p1);
        Settle();
        EXPECT_EQ(record_bytes(model), start);
        // The outline follows the pointer: its left edge, a diagram node's half width left of
        // the pointer and a quarter of a node's height above and below it, is inked while
        // placing and is empty paper after Escape.
        const DiagramMetrics m = diagram_metrics(model);
        const double k = 96.0 * model.tree_zoom / 254.0;
        const int edge = p1.x() - static_cast<int>(std::lround(m.node_half_width * k));
        const int reach = static_cast<int>((m.node_half_height / 2) * k) - 1;
        const auto inked = [&] {
            const QImage shot = Tree().grab().toImage();
            int ink = 0;
            for (int y = p1.y() - reach; y <= p1.y() + reach; ++y)
                for (int x = edge - 1; x <= edge + 1; ++x)
                    if (shot.rect().contains(x, y) && qGray(shot.pixel(x, y)) < 128) ++ink;
            return ink;
        };
        EXPECT_GT(inked(), reach / 2);
        QTest::keyClick(&Tree(), Qt::Key_Escape);
        Settle();
        EXPECT_FALSE(Tree().PlacingText());
        EXPECT_EQ(inked(), 0);
        Command(kCommandAddText);
        QTest::mouseClick(&Tree(), Qt::RightButton, Qt::NoModifier, p1);
        Settle();
        if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
        Settle();
        EXPECT_FALSE(Tree().PlacingText());
        EXPECT_EQ(watch.Opened(), 0);
        EXPECT_TRUE(free_tree_blocks(model).empty());
        EXPECT_EQ(record_bytes(model), start);
        EXPECT_EQ(drawing_undo_captions(model).size(), levels);
    }

    // Placed at p1 with the text typed into the editor.
    Command(kCommandAddText);
    QTest::mouseMove(&Tree(), p1);
    EditorSeen seen;
    WhenEditor(seen, {QStringLiteral("Budget")});
    Click(Tree(), p1);
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.text, QString());
    EXPECT_FALSE(Tree().PlacingText());
    ASSERT_EQ(free_tree_blocks(model).size(), 1u);
    TextBlock* budget = free_tree_blocks(model)[0];
    EXPECT_EQ(block_text(budget), "Budget");
    EXPECT_NE(model.FindSelected(kSelTextBlock, budget), nullptr);
    EXPECT_TRUE(model.doc_flags & kDocTreeEdited);
    EXPECT_FALSE(model.doc_flags & kDocDefaultTree);  // no longer the generated default tree
    const QPointF c1 = Tree().ToPixel(budget->cx, budget->cy);
    EXPECT_NEAR(c1.x(), p1.x(), 1e-6);
    EXPECT_NEAR(c1.y(), p1.y(), 1e-6);
    EXPECT_EQ(budget->x, std::lround(budget->cx));
    EXPECT_EQ(budget->y, std::lround(budget->cy));
    EXPECT_EQ(drawing_undo_captions(model).size(), levels + 1);
    EXPECT_EQ(newest_caption(model), "Add Text");
    const std::vector<unsigned char> with_budget = record_bytes(model);
    const double bx = budget->cx, by = budget->cy;

    // Escape in the editor, and an emptied text, leave an empty block at p2 in one step.
    const double unit = 254.0 / (96.0 * model.tree_zoom);
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "empty text");
        Command(kCommandAddText);
        EditorSeen left;
        WhenEditor(left, escape ? QStringList{QStringLiteral("Dropped")} : QStringList{}, escape);
        Click(Tree(), p2);
        EXPECT_TRUE(left.opened);
        const std::vector<TextBlock*> blocks = free_tree_blocks(model);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[1]->text_length, 0);
        EXPECT_NEAR(blocks[1]->cx - bx, 60 * unit, 1e-6);
        EXPECT_NEAR(blocks[1]->cy - by, -40 * unit, 1e-6);
        EXPECT_EQ(drawing_undo_captions(model).size(), levels + 2);
        EXPECT_EQ(newest_caption(model), "Add Text");
        Command(kCommandUndo);
        EXPECT_EQ(record_bytes(model), with_budget);
    }

    // Undone, the bytes from the start.
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), start);
    EXPECT_TRUE(free_tree_blocks(model).empty());

    // Two lines at p2, kept through File Save and reopening.
    Command(kCommandAddText);
    EditorSeen two;
    WhenEditor(two, {QStringLiteral("Budget"), QStringLiteral("2027")});
    Click(Tree(), p2);
    ASSERT_TRUE(two.opened);
    ASSERT_EQ(free_tree_blocks(model).size(), 1u);
    TextBlock* kept = free_tree_blocks(model)[0];
    EXPECT_EQ(block_text(kept), "Budget\r\n2027");
    EXPECT_NEAR(kept->cx - bx, 60 * unit, 1e-6);
    EXPECT_NEAR(kept->cy - by, -40 * unit, 1e-6);
    const std::int32_t kx = kept->x, ky = kept->y;
    const std::filesystem::path path = desktop_.folder() / "text-on-tree.da";
    ASSERT_TRUE(fixture::save_workspace(App(), path));
    CDrawDoc* reopened = fixture::reopen_workspace<CDrawDoc>(App(), path);
    ASSERT_NE(reopened, nullptr);
    const std::vector<TextBlock*> after = free_tree_blocks(*reopened);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(block_text(after[0]), "Budget\r\n2027");
    EXPECT_EQ(after[0]->x, kx);
    EXPECT_EQ(after[0]->y, ky);
}

// A free text block's text is edited in place: F2 opens the editor over the block with its
// lines, the typed lines replace them around the same centre in one undo step, and the workspace
// records keep them; Escape and an empty text change nothing; a double-click and the Edit command
// open the same editor; a name block has no text editor.
TEST_F(TreeTextTest, FreeBlockTextIsEditedInPlace) {
    CDrawDoc& model = StartWithTree();
    TextBlock* note = AddNote(QStringLiteral("Pilot plant\nphase"));
    ASSERT_NE(note, nullptr);
    ASSERT_EQ(block_text(note), "Pilot plant\r\nphase");
    lay_out_tree(model);
    Settle();
    const std::vector<unsigned char> added = record_bytes(model);
    const double cx = note->cx, cy = note->cy;
    const Rect box = note->box;
    const int old_width = std::abs(box.right - box.left);

    // F2 with the block selected.
    Click(Tree(), TreePixel(cx, cy));
    ASSERT_EQ(model.last_text_block, note);
    EditorSeen seen;
    WhenEditor(seen, {QStringLiteral("Pilot plant"), QStringLiteral("phase two of the study")});
    QTest::keyClick(&Tree(), Qt::Key_F2);
    Settle();
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.text, QStringLiteral("Pilot plant\nphase"));
    {
        // Laid over the block: its device width left of the centre, its device height above
        // and below (a logical unit is 96 x zoom / 254 pixels).
        const double k = 96.0 * model.tree_zoom / 254.0;
        const double w = std::abs(box.right - box.left) * k, h = std::abs(box.top - box.bottom) * k;
        const QPoint centre = Tree().mapToGlobal(TreePixel(cx, cy));
        EXPECT_NEAR(seen.geometry.left(), centre.x() - w, 1.5);
        EXPECT_NEAR(seen.geometry.top(), centre.y() - h, 1.5);
        EXPECT_NEAR(seen.geometry.height(), 2 * h, 1.5);
    }
    EXPECT_EQ(block_text(note), "Pilot plant\r\nphase two of the study");
    EXPECT_EQ(newest_caption(model), "Edit Text Block");
    EXPECT_EQ(note->cx, cx);
    EXPECT_EQ(note->cy, cy);
    // Measured again: the longer line widens the box, which stays centred on the block.
    EXPECT_GT(std::abs(note->box.right - note->box.left), old_width);
    EXPECT_NEAR((note->box.left + note->box.right) / 2.0, cx, 1.0);
    {
        // The workspace's records keep the text.
        const std::vector<unsigned char> bytes = record_bytes(model);
        CDrawDoc copy;
        ASSERT_EQ(read_model_records(copy, bytes.data(), bytes.size(), kWorkspaceVersion), bytes.size());
        const std::vector<TextBlock*> kept = free_tree_blocks(copy);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(block_text(kept[0]), "Pilot plant\r\nphase two of the study");
    }
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), added);
    note = free_tree_blocks(model)[0];

    // Escape, and an emptied text, keep the text and take no undo step.
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "empty text");
        Click(Tree(), TreePixel(cx, cy));
        EditorSeen cancelled;
        WhenEditor(cancelled, escape ? QStringList{QStringLiteral("Other")} : QStringList{}, escape);
        QTest::keyClick(&Tree(), Qt::Key_F2);
        Settle();
        EXPECT_TRUE(cancelled.opened);
        EXPECT_EQ(record_bytes(model), added);
        EXPECT_EQ(newest_caption(model), "Add Text");
    }

    // A double-click on the block, then the Edit command with it selected.
    EditorSeen by_click;
    WhenEditor(by_click, {QStringLiteral("Note")});
    QTest::mouseDClick(&Tree(), Qt::LeftButton, Qt::NoModifier, TreePixel(cx, cy));
    Settle();
    EXPECT_TRUE(by_click.opened);
    EXPECT_EQ(block_text(note), "Note");
    Click(Tree(), TreePixel(cx, cy));
    EditorSeen by_command;
    WhenEditor(by_command, {QStringLiteral("Memo"), QStringLiteral("two")});
    Command(kCommandEditObject);
    EXPECT_TRUE(by_command.opened);
    EXPECT_EQ(by_command.text, QStringLiteral("Note"));
    EXPECT_EQ(block_text(note), "Memo\r\ntwo");
    const std::vector<const char*> captions = drawing_undo_captions(model);
    ASSERT_GE(captions.size(), 3u);
    EXPECT_STREQ(captions[0], "Edit Text Block");
    EXPECT_STREQ(captions[1], "Edit Text Block");
    EXPECT_STREQ(captions[2], "Add Text");
    Command(kCommandUndo);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), added);

    // A name block: F2 opens nothing, Edit is off.
    TextBlock* label = model.tree_first->first_child->text_block;
    ASSERT_NE(label, nullptr);
    Click(Tree(), QPoint(2, Tree().height() - 3));  // empty paper: nothing selected
    Click(Tree(), TreePixel(label->cx, label->cy));
    ASSERT_EQ(model.last_text_block, label);
    ASSERT_EQ(model.sel_last->item, label);
    EXPECT_FALSE(Enabled(kCommandEditObject));
    EditorSeen none;
    WhenEditor(none, {QStringLiteral("Renamed")});
    QTest::keyClick(&Tree(), Qt::Key_F2);
    QTest::qWait(700);
    Settle();
    // Still watching, the watcher would take the editor the next step opens.
    none.stop = true;
    EXPECT_FALSE(none.opened);
    EXPECT_EQ(record_bytes(model), added);

    // F1 in the editor opens its help; Escape then keeps the text as it was.
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&topics](const std::string& t) { topics.push_back(t); });
    bool edited = false;
    fixture::when_modal<CEditStringDlg>([&edited](CEditStringDlg* dialog) {
        edited = true;
        QTest::keyClick(dialog->ActiveEdit(), Qt::Key_F1);
        QTest::keyClick(dialog->ActiveEdit(), Qt::Key_Escape);
    });
    Click(Tree(), QPoint(2, Tree().height() - 3));
    Click(Tree(), TreePixel(cx, cy));  // the note, back as it was added
    ASSERT_NE(model.last_text_block, nullptr);
    QTest::keyClick(&Tree(), Qt::Key_F2);
    Settle();
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
    EXPECT_TRUE(edited);
    EXPECT_EQ(topics, (std::vector<std::string>{"IDD_EDIT_STRING"}));
    EXPECT_EQ(record_bytes(model), added);
}

// A double-click on a tree node's name block opens the node's definition with the Instance
// page of that tree node (the sheet starting on its General page) in an undo step of its own:
// Cancel gives back the bytes from before, OK leaves the step "Node Definition".
TEST_F(TreeTextTest, NameBlockDoubleClickOpensTheInstanceDefinition) {
    CDrawDoc& model = StartWithTree();
    TreeNode* owner = model.tree_first->first_child;
    ASSERT_EQ(owner->model_node, market_);
    TextBlock* label = owner->text_block;
    ASSERT_NE(label, nullptr);
    // The Market instances, counted over the whole tree.
    int instances = 0;
    for (const TreeNode* t = model.tree_first; t; t = t->next)
        if (t->model_node == market_) ++instances;
    lay_out_tree(model);
    Settle();
    const std::vector<unsigned char> before = record_bytes(model);
    const std::size_t levels = drawing_undo_captions(model).size();

    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        SheetSeen seen;
        const TreeNode* label_owner = static_cast<const TreeNode*>(label->prev);
        ASSERT_EQ(label_owner, owner);
        WhenSheet(seen, ok);
        QTest::mouseDClick(&Tree(), Qt::LeftButton, Qt::NoModifier, TreePixel(label->cx, label->cy));
        Settle();
        ASSERT_TRUE(seen.opened);
        EXPECT_TRUE(seen.title.startsWith(QStringLiteral("Node Definition: Market"))) << seen.title.toStdString();
        EXPECT_GE(seen.instance_page, 1);
        EXPECT_EQ(seen.instance, owner);
        EXPECT_EQ(seen.count, instances);
        EXPECT_EQ(seen.active, 0);
        EXPECT_EQ(seen.undo_levels, static_cast<int>(levels) + 1);
        if (!ok) {
            EXPECT_EQ(record_bytes(model), before);
            EXPECT_EQ(drawing_undo_captions(model).size(), levels);
        } else {
            EXPECT_EQ(newest_caption(model), "Node Definition");
        }
        // The tree stays: the same Invest root with Market below it.
        ASSERT_NE(model.tree_first, nullptr);
        EXPECT_EQ(model.tree_first->model_node, invest_);
        owner = model.tree_first->first_child;
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(owner->model_node, market_);
        label = owner->text_block;
        ASSERT_NE(label, nullptr);
    }
}

// A tree node's definition opens on the Instance page of that tree node from a double-click
// on the node, the Edit command and Enter; Enter on a branch opens the branch's get/pay. Cancel
// gives back the bytes from before each time.
TEST_F(TreeTextTest, TreeNodeDefinitionOpensOnItsInstancePage) {
    CDrawDoc& model = StartWithTree();
    TreeNode* market_node = model.tree_first->first_child;
    ASSERT_EQ(market_node->model_node, market_);
    lay_out_tree(model);
    Settle();
    const std::vector<unsigned char> before = record_bytes(model);
    const QPoint at = TreePixel(market_node->x, market_node->y);
    enum Way { kDoubleClick, kEdit, kEnter };
    for (const Way way : {kDoubleClick, kEdit, kEnter}) {
        SCOPED_TRACE(static_cast<int>(way));
        Click(Tree(), QPoint(2, Tree().height() - 3));  // empty paper: nothing selected
        SheetSeen seen;
        seen.ask_help = way == kDoubleClick;
        if (way == kDoubleClick) {
            WhenSheet(seen, false);
            QTest::mouseDClick(&Tree(), Qt::LeftButton, Qt::NoModifier, at);
        } else {
            Click(Tree(), at);
            ASSERT_EQ(model.last_tree_node, market_node);
            WhenSheet(seen, false);
            if (way == kEdit)
                Command(kCommandEditObject);
            else
                QTest::keyClick(&Tree(), Qt::Key_Return);
        }
        Settle();
        ASSERT_TRUE(seen.opened);
        EXPECT_GE(seen.instance_page, 1);
        EXPECT_EQ(seen.active, seen.instance_page);
        EXPECT_EQ(seen.instance, market_node);
        if (seen.ask_help) {
            // F1 opens each page's help: General first, the tree instance, and the data page.
            ASSERT_GT(seen.help.size(), static_cast<std::size_t>(seen.instance_page));
            EXPECT_EQ(seen.help.front(), "IDD_NODE_GENERAL");
            EXPECT_EQ(seen.help[static_cast<std::size_t>(seen.instance_page)], "IDD_NODE_INSTANCE");
            EXPECT_NE(std::find(seen.help.begin(), seen.help.end(), "IDD_NODE_DATA"), seen.help.end());
        }
        EXPECT_EQ(record_bytes(model), before);
        market_node = model.tree_first->first_child;
    }

    // Enter on the branch into Market's first endpoint: the branch's get/pay.
    TreeNode* endpoint = market_node->first_child;
    ASSERT_NE(endpoint, nullptr);
    Click(Tree(), QPoint(2, Tree().height() - 3));
    const Rect area = endpoint->branch_rect;
    Click(Tree(), TreePixel((area.left + area.right) / 2.0, endpoint->iy + model.tree_y_spacing));
    ASSERT_EQ(model.last_tree_branch, endpoint);
    SheetSeen branch;
    branch.ask_help = true;
    WhenSheet(branch, false);
    QTest::keyClick(&Tree(), Qt::Key_Return);
    Settle();
    ASSERT_TRUE(branch.opened);
    EXPECT_TRUE(branch.branch_getpay_first);
    EXPECT_EQ(branch.instance_page, -1);
    EXPECT_EQ(branch.help, (std::vector<std::string>{"IDD_BRANCH_GETPAY", "IDD_BRANCH_SET"}));
    EXPECT_EQ(record_bytes(model), before);
}

// Settings made on the Instance page of a generated default tree survive OK: the tree counts as
// edited by hand from then on and is not regenerated, neither at once nor at its next paint,
// nor after a later definition of the node from the diagram.
TEST_F(TreeTextTest, InstancePageSettingsSurviveOk) {
    constexpr std::uint32_t kNameHidden = 0x200;
    CDrawDoc& model = StartWithTree();
    ASSERT_TRUE(model.doc_flags & kDocDefaultTree);
    TreeNode* market_node = model.tree_first->first_child;
    ASSERT_EQ(market_node->model_node, market_);
    ASSERT_EQ(market_node->tree_kind, 1);
    lay_out_tree(model);
    Settle();
    Click(Tree(), TreePixel(market_node->x, market_node->y));
    ASSERT_EQ(model.last_tree_node, market_node);
    bool opened = false;
    fixture::when_modal<CNodeInfoPropertySheet>([&opened](CNodeInfoPropertySheet* sheet) {
        for (int i = 0; i < sheet->PageCount(); ++i)
            if (auto* page = dynamic_cast<CNodeInstance*>(sheet->Page(i))) {
                opened = sheet->ActivePage() == page;
                page->ShowNameBox()->click();
                page->DontGambleBox()->click();
            }
        sheet->accept();
    });
    Command(kCommandEditObject);
    Settle();
    ASSERT_TRUE(opened);
    Tree().repaint();
    Settle();
    EXPECT_TRUE(model.doc_flags & kDocTreeEdited);
    EXPECT_FALSE(model.doc_flags & kDocDefaultTree);
    ASSERT_EQ(model.tree_first->first_child, market_node);
    EXPECT_EQ(market_node->flags & (kNameHidden | kTreeDont), kNameHidden | kTreeDont);

    // The node defined again from its diagram box keeps its tree instance as it was.
    bool defined = false;
    fixture::when_modal<CNodeInfoPropertySheet>([&defined](CNodeInfoPropertySheet* sheet) {
        defined = true;
        sheet->accept();
    });
    DesktopModelViewHost(App()).DefineNode(model, *market_, kCommandEditValues);
    Settle();
    Tree().repaint();
    Settle();
    ASSERT_TRUE(defined);
    ASSERT_EQ(model.tree_first->first_child, market_node);
    EXPECT_EQ(market_node->flags & (kNameHidden | kTreeDont), kNameHidden | kTreeDont);
}

// The grouping dialog of the Instance page labels the states it groups: a decision's are its
// alternatives, a chance node's its outcomes.
TEST_F(TreeTextTest, GroupingDialogNamesTheStatesItGroups) {
    CDrawDoc& model = StartWithTree();
    TreeNode* invest_node = model.tree_first;
    TreeNode* market_node = model.tree_first->first_child;
    ASSERT_NE(invest_node, nullptr);
    ASSERT_EQ(invest_node->model_node->kind, kDecisionNode);
    ASSERT_EQ(market_node->model_node, market_);
    lay_out_tree(model);
    Settle();
    for (const auto& [node, label] : {std::pair<TreeNode*, QString>{invest_node, "Alternatives:"},
                                      std::pair<TreeNode*, QString>{market_node, "Outcomes:"}}) {
        SCOPED_TRACE(label.toStdString());
        Click(Tree(), TreePixel(node->x, node->y));
        ASSERT_EQ(model.last_tree_node, node);
        QString shown;
        std::vector<std::string> states;
        fixture::when_modal<CNodeInfoPropertySheet>([&shown, &states](CNodeInfoPropertySheet* sheet) {
            for (int i = 0; i < sheet->PageCount(); ++i)
                if (auto* page = dynamic_cast<CNodeInstance*>(sheet->Page(i))) {
                    fixture::when_modal<CNodeGroupingDlg>([&shown, &states](CNodeGroupingDlg* dialog) {
                        shown = dialog->StatesLabel()->text();
                        QAbstractItemModel* rows = dialog->StatesList()->model();
                        for (int r = 0; r < rows->rowCount(); ++r)
                            states.push_back(rows->index(r, 0).data().toString().toStdString());
                        dialog->reject();
                    });
                    EXPECT_FALSE(page->EditGrouping());
                }
            sheet->reject();
        });
        Command(kCommandEditObject);
        Settle();
        EXPECT_EQ(shown, label);
        std::vector<std::string> names;
        node->model_node->GetStateNames(names, true);
        EXPECT_EQ(states, names);
    }
}

// Delete with tree branches selected empties their get/pay expressions in one undo step,
// "Delete Get/Pay" for one branch and "Delete Get/Pays" for two; Undo gives them back.
TEST_F(TreeTextTest, DeleteOnSelectedBranchesEmptiesTheirGetPays) {
    CDrawDoc& model = StartWithTree();
    TreeNode* market_node = model.tree_first->first_child;
    ASSERT_EQ(market_node->model_node, market_);
    // The branch into Market and the one out of it.
    TreeNode* bad = market_node;
    TreeNode* good = market_node->first_child;
    ASSERT_NE(good, nullptr);
    for (TreeNode* b : {good, bad}) b->get_pay = pool_strdup_checked(model.pool, "Profit*2", 8);
    lay_out_tree(model);
    Settle();
    auto branch_point = [&](const TreeNode* b) {
        const Rect area = b->branch_rect;
        return TreePixel((area.left + area.right) / 2.0, b->iy + model.tree_y_spacing);
    };
    auto get_pay = [](const TreeNode* b) { return std::string(b->get_pay ? b->get_pay : ""); };

    Click(Tree(), QPoint(2, Tree().height() - 3));
    Click(Tree(), branch_point(good));
    ASSERT_EQ(model.last_tree_branch, good);
    QTest::keyClick(&Tree(), Qt::Key_Delete);
    Settle();
    EXPECT_EQ(get_pay(good), "");
    EXPECT_EQ(get_pay(bad), "Profit*2");
    EXPECT_EQ(newest_caption(model), "Delete Get/Pay");
    EXPECT_TRUE(model.doc_flags & kDocTreeEdited);
    Command(kCommandUndo);
    bad = model.tree_first->first_child;
    good = bad->first_child;
    EXPECT_EQ(get_pay(good), "Profit*2");

    lay_out_tree(model);
    Settle();
    Click(Tree(), QPoint(2, Tree().height() - 3));
    Click(Tree(), branch_point(good));
    Click(Tree(), branch_point(bad), Qt::ControlModifier);
    ASSERT_EQ(model.CountSelectedBranches(true), 2);
    QTest::keyClick(&Tree(), Qt::Key_Delete);
    Settle();
    EXPECT_EQ(get_pay(good), "");
    EXPECT_EQ(get_pay(bad), "");
    EXPECT_EQ(newest_caption(model), "Delete Get/Pays");
}

}  // namespace
}  // namespace jov
