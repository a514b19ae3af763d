// The fault-tree window as a user draws in it: the node bodies at 100 % have the sizes the text
// metrics give (half height U from the font's line height, gates 4U/5 half wide, other nodes
// four times that), a basic event is drawn as its green body under its name, a second event
// placed beside the first stays a top node on the first one's level, and renaming the tree in
// the project tree retitles its window's tab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <deque>
#include <string>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_canvas.h"
#include "faulttree/ui/ft_dialogs.h"
#include "faulttree/ui/ft_node_sheet.h"
#include "faulttree/ui/ft_paint.h"
#include "faulttree/ui/ft_view.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using ft::CFaultTreeDoc;
using ft::FaultTreeNode;

class FaultTreeDrawingTest : public ::testing::Test {
protected:
    FaultTreeDrawingTest() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned style) {
            boxes_.push_back(text);
            return (style & 0xFu) == 1u ? IDOK : IDYES;
        };
        // The names dialog and the definition sheet of a node just placed take the next name of
        // the queue.
        QObject::connect(&namer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = qobject_cast<ft::CFTNodeNameDlg*>(modal);
            auto* sheet = qobject_cast<ft::CFTNodeSheet*>(modal);
            if (!dialog && !sheet) return;
            QLineEdit* name = dialog ? dialog->ShortName() : sheet->General()->ShortName();
            if (sheet && !names_.empty()) sheet->General()->LongName()->clear();
            if (dialog || !names_.empty())
                name->setText(names_.empty() ? QString() : QString::fromStdString(names_.front()));
            if (!names_.empty()) names_.pop_front();
            if (dialog)
                dialog->accept();
            else
                sheet->accept();
        });
        namer_.start(5);
        App().RouteCommand(kCommandNewFaultTree);
        Settle();
    }
    ~FaultTreeDrawingTest() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    void Command(int id) { fixture::command(App(), id); }
    ft::CFaultTreeView* View() { return dynamic_cast<ft::CFaultTreeView*>(Frame().ActiveView()); }
    ft::FaultTreeCanvas& Canvas() { return *View()->Canvas(); }
    CFaultTreeDoc& Tree() { return View()->Doc(); }
    // The window pixel of a logical point: logical (0, 0) is the centre of the canvas.
    QPoint Pixel(int x, int y) { return QPoint(Canvas().width() / 2 + x, Canvas().height() / 2 + y); }
    void Click(const QPoint& at) {
        QTest::mouseClick(&Canvas(), Qt::LeftButton, Qt::NoModifier, at);
        Settle();
    }
    FaultTreeNode* Place(int command, const QPoint& at, const char* name) {
        names_.push_back(name);
        Command(command);
        Click(at);
        return Tree().m_pCurNode;
    }

    fixture::DesktopApp desktop_{"jov-ft-drawing-"};
    std::vector<std::string> boxes_;
    std::deque<std::string> names_;
    QTimer namer_;
};

TEST_F(FaultTreeDrawingTest, NodeBodiesTakeTheSizesOfTheTextMetrics) {
    ASSERT_NE(View(), nullptr);
    FaultTreeNode* gate = Place(kCommandOrGate, Pixel(0, -150), "G");
    FaultTreeNode* event = Place(kCommandBinaryEvent, Pixel(200, 150), "E");
    ASSERT_NE(gate, nullptr);
    ASSERT_NE(event, nullptr);
    // By hand from the window's font: U = round((line height + leading + 1) / 2).
    const QFontMetrics fm(ft::ft_screen_font(Tree()));
    const int leading = std::max(0, fm.leading());
    const int line = fm.height() + leading;
    const int U = static_cast<int>(std::floor((line + leading + 1) * 0.5 + 0.5));
    const int u = std::max(1, U * 4 / 5);
    EXPECT_EQ(Tree().m_nodeHalfHeight, U);
    EXPECT_EQ(gate->bodyRight - gate->bodyLeft, 2 * u);
    EXPECT_EQ(gate->bodyBottom - gate->bodyTop, 2 * U);
    EXPECT_EQ(event->bodyRight - event->bodyLeft, 8 * u);
    EXPECT_EQ(event->bodyBottom - event->bodyTop, 2 * U);
}

TEST_F(FaultTreeDrawingTest, ABasicEventIsDrawnAsItsGreenBody) {
    ASSERT_NE(View(), nullptr);
    FaultTreeNode* event = Place(kCommandBinaryEvent, Pixel(0, 0), "E");
    ASSERT_NE(event, nullptr);
    // Clicking empty space leaves the event unselected, in its own colour.
    Click(Pixel(-300, -200));
    ASSERT_FALSE(event->flags & ft::kNodeSelected);
    const QImage shot = Canvas().grab().toImage();
    // Green fill (4C F0 4C) inside the body beside the name, near both ends of the body.
    const int y = Canvas().height() / 2 + event->y - (event->bodyBottom - event->bodyTop) / 4;
    for (int x : {event->bodyLeft + (event->bodyBottom - event->bodyTop) / 2 + 2, event->bodyRight - (event->bodyBottom - event->bodyTop) / 2 - 2}) {
        const QColor c = shot.pixelColor(Canvas().width() / 2 + x, y);
        EXPECT_EQ(c, QColor(0x4C, 0xF0, 0x4C)) << x << " " << c.name().toStdString();
    }
}

TEST_F(FaultTreeDrawingTest, ASecondEventBesideTheFirstStaysOnItsLevel) {
    ASSERT_NE(View(), nullptr);
    FaultTreeNode* first = Place(kCommandBinaryEvent, Pixel(-150, 0), "A");
    ASSERT_NE(first, nullptr);
    FaultTreeNode* second = Place(kCommandBinaryEvent, Pixel(150, 0), "B");
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    EXPECT_EQ(first->inHead, nullptr);
    EXPECT_EQ(second->inHead, nullptr);
    EXPECT_EQ(first->outHead, nullptr);
    EXPECT_EQ(second->outHead, nullptr);
    EXPECT_EQ(first->y, second->y);
    EXPECT_LT(first->x, second->x);
}

// Renaming a fault tree in the project tree by editing its label in place retitles its window's
// tab, as renaming it through the tree's Rename does.
TEST_F(FaultTreeDrawingTest, RenamingTheTreeInThePlaceOfItsLabelRetitlesItsTab) {
    ASSERT_NE(View(), nullptr);
    CFaultTreeDoc& tree = Tree();
    QWidget* frame = View()->parentWidget();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle().toStdString(), tree.title);
    auto* project = dynamic_cast<CProjectTreeView*>(Frame().ProjectTree());
    ASSERT_NE(project, nullptr);
    Frame().RebuildProjectTree();
    Settle();
    const QModelIndex item = project->FindDocumentIndex(&tree);
    ASSERT_TRUE(item.isValid());
    ASSERT_TRUE(project->model()->setData(item, QStringLiteral("Pump"), Qt::EditRole));
    Settle();
    EXPECT_EQ(tree.title, "Pump");
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Pump"));
}

}  // namespace
}  // namespace jov
