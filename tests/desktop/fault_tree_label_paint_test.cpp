// The short name of a fault-tree node as the drawing writes it: fitted to the width of the
// node's whole box (the name box of a gate), so a name that fits is drawn whole, and a longer
// one loses characters from its end until it fits.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>
#include <string>

#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_paint.h"
#include "tests/support/recording_paint.h"

namespace jov::ft {
namespace {

// The longest start of `text` no wider than `width` in `fm`, worked out apart from the drawing.
QString longest_fitting(const QFontMetrics& fm, const QString& text, int width) {
    QString best;
    for (int n = 1; n <= text.size(); ++n)
        if (fm.horizontalAdvance(text.left(n)) <= width) best = text.left(n);
    return best;
}

TEST(FaultTreeLabelPaint, AShortNameIsFittedToTheWholeNodeBox) {
    const struct {
        std::int32_t kind;
        const char* name;
    } cases[] = {
        {kOrGate, "SfTOP"},
        {kAndGate, "WWWWWWWWWW"},
        {kBinaryEvent, "SfTOP"},
        {kBinaryEvent, "WWWWWWWWWW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFaultTreeDoc doc;
        FtMetrics m;
        QFont font;
        font.setPixelSize(15);
        ft_compute_metrics(doc, font, m);
        FaultTreeNode* n = doc.NewNode(false, c.kind);
        doc.SetShortName(n, c.name);
        n->x = 0;
        n->y = 0;
        doc.UpdateNodeRect(n, true);
        // Gates carry their name in a box as wide as an event's body: both are 2E wide.
        const int width = 2 * doc.m_eventHalfWidth;
        const QFontMetrics fm(m.font);
        const QString expected = longest_fitting(fm, QString::fromUtf8(c.name), width);
        ASSERT_FALSE(expected.isEmpty());

        fixture::RecordingDevice device;
        {
            QPainter p(&device);
            FtPaintState s;
            s.page = true;
            ft_draw_tree(p, doc, m, s);
        }
        ASSERT_EQ(device.engine.texts.size(), 1u);
        EXPECT_EQ(device.engine.texts[0].text, expected);
    }
    // The case of the fault: five letters fit the box of a gate at this size.
    QFont font;
    font.setPixelSize(15);
    CFaultTreeDoc doc;
    FtMetrics m;
    ft_compute_metrics(doc, font, m);
    EXPECT_LE(QFontMetrics(m.font).horizontalAdvance("SfTOP"), 2 * doc.m_eventHalfWidth);
}

}  // namespace
}  // namespace jov::ft
