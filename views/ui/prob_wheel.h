// The probability wheel: one row of a discrete chance node's probabilities as a pie whose
// sectors the analyst resizes by dragging their borders, with a legend of the states and OK,
// Cancel and Help. It fills the screen while it is open.
#pragma once

#include <QColor>
#include <QPointF>
#include <string>
#include <vector>

#include "framework/dialogs.h"

class QPushButton;

namespace jov {

class CProbWheel : public fw::Dialog {
    Q_OBJECT
public:
    // Raises kWheelRefused when the row is no plain discrete distribution.
    CProbWheel(const std::vector<std::string>& cells, std::vector<std::string> state_names, double tolerance,
               QWidget* parent = nullptr);

    // The sector colour of state i.
    static QColor SectorColour(std::size_t i);
    const std::vector<double>& Borders() const { return starts_; }
    // The row's texts from the borders as they stand.
    std::vector<std::string> Texts() const;
    // The pie's centre and radius in the window.
    QPointF Centre() const;
    double Radius() const;
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The pointer's angle from the centre (counter-clockwise from the right) and distance.
    double AngleAt(const QPointF& at, double& distance) const;

    std::vector<double> starts_;
    std::vector<std::string> names_;
    bool dragging_ = false;
    std::size_t dragged_ = 0;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* help_;
};

// Opens the wheel on the row; true after OK with `texts` holding the new row.
bool run_probability_wheel(const std::vector<std::string>& cells, const std::vector<std::string>& state_names,
                           std::vector<std::string>& texts, QWidget* parent = nullptr);

}  // namespace jov
