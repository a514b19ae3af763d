// The splash window shown while the desktop program starts, and the About box.
#pragma once

#include <QLabel>
#include <QWidget>

#include "framework/dialogs.h"

namespace jov {

inline constexpr char kProductName[] = "Jov Decision Analysis";
inline constexpr int kSplashWidth = 280;
inline constexpr int kSplashHeight = 278;

// A borderless window with the program's picture, centred on the screen, for exactly as long
// as start-up runs.
class CSplashDlg : public QWidget {
    Q_OBJECT
public:
    CSplashDlg();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "About Jov": the program's name, the release line and Close; F1 opens its help topic.
class CAboutDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QLabel* ReleaseLabel() const { return release_; }

private:
    QLabel* release_;
};

}  // namespace jov
