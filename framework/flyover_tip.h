// The flyover on Qt widgets: the program's one Flyover with a host that times the delay with
// Qt timers and shows the tip as a small child widget of the view.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "framework/flyover.h"

namespace jov::fw {

// The tip box: white, framed in grey, its lines drawn where the layout put them.
class FlyoverTipWidget : public QWidget {
    Q_OBJECT
public:
    FlyoverTipWidget(QWidget* parent, FlyoverTip tip, QFont font);
    const FlyoverTip& Tip() const { return tip_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FlyoverTip tip_;
    QFont font_;
};

class QtFlyoverHost : public FlyoverHost {
public:
    void EraseBox(const void* window, const FlyRect& box) override;
    int StartTimer(const void* window, int delay_ms) override;
    void KillTimer(const void* window, int timer) override;
    FlyRect DrawTip(const void* window, std::string_view text, FlyPoint tip_point) override;

    // The tip showing now, or null.
    FlyoverTipWidget* ShownTip() const { return tip_; }

private:
    QPointer<FlyoverTipWidget> tip_;
    int next_timer_ = 0;
};

// The program's flyover and its host. Windows are the views' QWidget pointers.
Flyover& the_flyover();
QtFlyoverHost& the_flyover_host();
// The clock the flyover's times are read from, in milliseconds.
long long flyover_clock_ms();
// The font of the tips: the application's font at 12 pixels, light.
QFont flyover_font();

}  // namespace jov::fw
