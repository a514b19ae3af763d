// The ribbon's Font group in a model's window, through the running main window: with nothing
// selected it names and changes the diagram's node font (the nodes are measured again at the
// new size), with a text block selected that block's own font; each change is one undo step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "framework/text_window_view.h"
#include "framework/ribbon_model.h"
#include "model/draw_doc.h"
#include "nodedef/ui/node_sheet.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/drawn_model.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

class ModelFontGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::start_drawing_desktop(desktop_, boxes_);
        QObject::connect(&sheet_closer_, &QTimer::timeout, [] {
            if (auto* sheet = qobject_cast<CNodeInfoPropertySheet*>(QApplication::activeModalWidget())) sheet->accept();
        });
        sheet_closer_.start(5);
        App().Frame()->resize(1100, 800);
        Settle();
    }
    void TearDown() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    void Settle() { fixture::settle(App()); }
    void Command(int id) { fixture::command(App(), id); }
    CInflView* View() { return dynamic_cast<CInflView*>(App().Frame()->ActiveView()); }
    DiagramCanvas& Canvas() { return *View()->Canvas(); }
    QPoint At(int dx, int dy) { return QPoint(Canvas().width() / 2 + dx, Canvas().height() / 2 + dy); }
    void Click(const QPoint& at) {
        QTest::mouseClick(&Canvas(), Qt::LeftButton, Qt::NoModifier, at);
        Settle();
    }
    std::string Caption() {
        App().RefreshRibbonControls(kRefillFontGroup);
        Settle();
        const fw::RibbonControl* label = App().Frame()->RibbonState()->FindGroupControlAt(kRibbonGroupFont, 0);
        return label ? label->caption : std::string();
    }
    static int Dpi() {
        return static_cast<int>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchY()));
    }

    fixture::DesktopApp desktop_{"jov-model-font-"};
    std::vector<std::string> boxes_;
    QTimer sheet_closer_;
};

TEST_F(ModelFontGroupTest, TheNodeFontAndATextBlocksFontChangeAsOneUndoStepEach) {
    Command(kCommandNewModel);
    ASSERT_NE(View(), nullptr);
    CDrawDoc& model = View()->Doc();
    Command(kCommandAddValue);
    Click(At(-150, 0));
    ModelNode* node = model.last_node;
    ASSERT_NE(node, nullptr);
    Click(QPoint(5, 5));
    EXPECT_EQ(Caption(), "Nodes");

    // Bold flips the node font's weight; the text font of programs stays as it was.
    const LogFont text_font = fw::text_font;
    const LogFont before_font = model.infl_base_font;
    ASSERT_NE(before_font.height, 0);
    const std::vector<unsigned char> before = fixture::record_bytes(model);
    const int box_height = node->box.bottom - node->box.top;
    EXPECT_TRUE(App().RouteCommand(kCommandFontBold));
    Settle();
    EXPECT_EQ(model.infl_base_font.weight, before_font.weight == 700 ? 400 : 700);
    EXPECT_EQ(model.infl_base_font.height, before_font.height);
    EXPECT_EQ(fw::text_font.weight, text_font.weight);
    EXPECT_NE(fixture::record_bytes(model), before);
    // Undo gives the font and the drawing's bytes back.
    Command(kCommandUndo);
    EXPECT_EQ(model.infl_base_font.weight, before_font.weight);
    EXPECT_EQ(fixture::record_bytes(model), before);

    // A size typed in: points to pixels at the screen's resolution, rounded; the node is
    // measured again, its box twice as high at twice the height.
    const int size_points = std::lround(-before_font.height * 72.0 / Dpi()) * 2;
    App().OnSelectorEdited(kCommandFontSize, std::to_string(size_points));
    Settle();
    const int pixels = -((size_points * Dpi() + 36) / 72);
    EXPECT_EQ(model.infl_base_font.height, pixels);
    EXPECT_NEAR(node->box.bottom - node->box.top, box_height * static_cast<double>(pixels) / before_font.height,
                box_height * 0.25 + 2);
    Command(kCommandUndo);
    EXPECT_EQ(model.infl_base_font.height, before_font.height);
    EXPECT_EQ(node->box.bottom - node->box.top, box_height);
    EXPECT_EQ(fixture::record_bytes(model), before);

    // A text block, placed and selected: the group names it and Italic changes its font only.
    fixture::when_modal<QInputDialog>([](QInputDialog* d) {
        d->setTextValue(QStringLiteral("Note"));
        d->accept();
    });
    Command(kCommandAddText);
    TextBlock* block = model.block_first;
    ASSERT_NE(block, nullptr);
    // The block just placed is the selection.
    ASSERT_NE(model.FindSelected(kSelTextBlock, block), nullptr);
    EXPECT_EQ(Caption(), "Text Block");
    const std::uint8_t italic = block->nominal_font.italic;
    const LogFont node_font = model.infl_base_font;
    const std::vector<unsigned char> with_block = fixture::record_bytes(model);
    EXPECT_TRUE(App().RouteCommand(kCommandFontItalic));
    Settle();
    EXPECT_EQ(block->nominal_font.italic, italic ? 0 : 1);
    EXPECT_EQ(block->font.italic, italic ? 0 : 1);
    EXPECT_EQ(model.infl_base_font.italic, node_font.italic);
    EXPECT_NE(fixture::record_bytes(model), with_block);
    Command(kCommandUndo);
    EXPECT_EQ(fixture::record_bytes(model), with_block);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

}  // namespace
}  // namespace jov
