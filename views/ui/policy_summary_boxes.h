// The drawn form of a policy summary: one box per event the summary reports, its name on top and
// one line per state with the state's probability under the shown policy (and the other policy's
// beside it with certain equivalents), then the probability that the event does not occur. The
// boxes stand in rows, as many per row as make the drawing about as wide as the screen is
// compared with its height.
#pragma once

#include <QWidget>
#include <vector>

class QAbstractItemModel;

namespace jov {

// Where the boxes go, in units of the drawing (y downwards from the first row's top).
struct SummaryBoxLayout {
    double box_width = 0;   // 41 characters
    double gap = 0;         // 3 characters between boxes of a row
    double box_height = 0;  // (states + 3) lines
    double row_pitch = 0;   // (2 x states + 10) lines from one row's top to the next
    int per_row = 1;
    struct Box {
        int row;  // the model's event row
        double left, top;
    };
    std::vector<Box> boxes;
    double width = 0, height = 0;  // the drawing's extent
};

// Lays out boxes for `rows` (the events' model rows) whose largest state count is `states`, with
// the text's average character width `c` and line height `h`, on a screen `aspect` times as wide
// as high: per row the whole part of sqrt(aspect x row pitch / (box width + gap) x boxes), at
// least 1.
SummaryBoxLayout layout_summary_boxes(const std::vector<int>& rows, int states, double c, double h, double aspect);

class PolicySummaryBoxes : public QWidget {
    Q_OBJECT
public:
    // The model of the summary window: events as top rows, their states (and the "does not
    // occur" row) below, columns name, shown policy, other policy.
    explicit PolicySummaryBoxes(QAbstractItemModel& model, QWidget* parent = nullptr);
    const SummaryBoxLayout& Layout() const { return layout_; }
    // The text lines of the box of an event row: name, then "state: probability" lines.
    std::vector<QString> BoxLines(int row) const;
    // Lays the boxes out again (the summary changed).
    void Relayout();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractItemModel& model_;
    SummaryBoxLayout layout_;
};

}  // namespace jov
