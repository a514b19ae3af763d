// The model window draws its nodes with the appearance's diagram colours: each kind of node
// filled with its slot's default colour, a selected node with the selection colour. The
// colours are the defaults' numbers; where a node lies is worked out from its logical box.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <cmath>
#include <string>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "model/draw_doc.h"
#include "model/record_file.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class DiagramColoursTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-diagram-colours-"};

    DiagramColoursTest() { desktop_.Start(); }
    ~DiagramColoursTest() override { desktop_.Stop(); }
    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    CInflView* View() { return dynamic_cast<CInflView*>(Frame().ActiveView()); }
    // The canvas pixel of a logical point (0.1 mm, y upwards, origin at the canvas centre,
    // 96 pixels per inch at zoom 100 %).
    QPoint Pixel(const DiagramCanvas& c, double x, double y) {
        return QPoint(static_cast<int>(std::lround(c.width() / 2 + x * 96.0 / 254.0)),
                      static_cast<int>(std::lround(c.height() / 2 - y * 96.0 / 254.0)));
    }
    // A point inside the node's shape and clear of its centred label: an eighth of the width in
    // from the left, at the middle height.
    QPoint Inside(const DiagramCanvas& c, const ModelNode* n) {
        const double x = n->box.left + (n->box.right - n->box.left) / 8.0;
        const double y = (n->box.top + n->box.bottom) / 2.0;
        return Pixel(c, x, y);
    }
};

TEST_F(DiagramColoursTest, NodesAreFilledWithTheirKindsColoursAndTheSelectionColour) {
    auto made = make_document<CDrawDoc>(test_workspace());
    read_model_file(*made, std::string(JOV_SOURCE_DIR) + "/examples/models/drill.inf");
    made->key = desktop_workspace()->NewSubDocKey();
    made->title = "Drill";
    CDrawDoc* model = made.get();
    desktop_workspace()->AddDocument(std::move(made));
    Frame().ActivateDocument(model);
    Settle();
    ASSERT_NE(View(), nullptr);
    DiagramCanvas& canvas = *View()->Canvas();
    // Slots 3 (decision), 1 (discrete chance), 2 (continuous chance), 6 (controlled), 4 (value).
    const auto expected = [](const ModelNode* n) {
        if (n->kind == kDecisionNode) return QColor(240, 240, 76);
        if (n->kind == kChanceNode) return (n->flags & kNodeContinuous) ? QColor(16, 144, 16) : QColor(48, 224, 48);
        if (n->kind == kControlledNode) return QColor(210, 210, 210);
        return QColor(92, 224, 224);
    };
    int checked = 0;
    const QImage image = canvas.grab().toImage();
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = model->node_first[k]; n; n = n->next) {
            if (n->flags & kNodeCollection) continue;
            const QPoint at = Inside(canvas, n);
            ASSERT_TRUE(image.rect().contains(at));
            EXPECT_EQ(image.pixelColor(at), expected(n)) << "node kind " << n->kind;
            ++checked;
        }
    EXPECT_EQ(checked, 4);

    // A click selects the decision; it is filled magenta.
    ModelNode* decision = model->node_first[kDecisionNode];
    ASSERT_NE(decision, nullptr);
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, Pixel(canvas, decision->cx, decision->cy));
    Settle();
    ASSERT_NE(decision->marks & kMarkSelected, 0);
    EXPECT_EQ(canvas.grab().toImage().pixelColor(Inside(canvas, decision)), QColor(255, 0, 255));
}

}  // namespace
}  // namespace jov
