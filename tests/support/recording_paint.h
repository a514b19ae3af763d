// A paint device that keeps the texts drawn on it with their font, place and pen; shapes are
// not recorded. 400 x 100 pixels at 96 dots per inch.
#pragma once

#include <QColor>
#include <QFont>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QString>
#include <QTextItem>
#include <vector>

namespace jov::fixture {

// Stands in for a screen so that a test can check which text was painted. A QPainter opened on the
// device is handed its engine, pen changes arrive through updateState, and each text item drawn is
// stored with the pen colour current at that moment. The calls for shapes and pixmaps have empty
// bodies, so only text leaves a trace.
class RecordingEngine : public QPaintEngine {
public:
    struct Text {
        QPointF at;
        QString text;
        QFont font;
        QColor pen;
    };
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // The flags tell which parts of the state changed, so the pen is read only under DirtyPen; its
    // colour is kept for the text items that follow.
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & QPaintEngine::DirtyPen) pen_ = state.pen().color();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // Shapes are not recorded.
    void drawPath(const QPainterPath&) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
        texts.push_back({at, item.text(), item.font(), pen_});
    }
    Type type() const override { return QPaintEngine::User; }

    // In drawing order; begin does not clear it, so a second painter's texts are appended.
    std::vector<Text> texts;

private:
    QColor pen_;
};

class RecordingDevice : public QPaintDevice {
public:
    // Const in the base class, although painting changes the engine; hence the mutable member.
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return 400;
        case PdmHeight:
            return 100;
        // 400 / 96 x 25.4 is 105.8 millimetres, given as 106; the height's 26.5 is given as 26.
        case PdmWidthMM:
            return 106;
        case PdmHeightMM:
            return 26;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0x7FFFFFFF;
        case PdmDevicePixelRatio:
            return 1;
        // Qt expects the ratio multiplied by this scale, so the bare scale means 1.0.
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 0;
        }
    }
};

}  // namespace jov::fixture
