// The page setup dialog: the four print margins, in thousandths of an inch, and a sample page
// whose text area the document being printed may draw itself.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "workspace/desktop_settings.h"
#include "framework/dialogs.h"

class QSpinBox;

namespace jov {

// Draws a whole page into the rectangle (the fault-tree view, the strategy table).
using PageDrawer = std::function<void(QPainter& painter, const QRect& area)>;

class CJovPageSetupDlg : public fw::Dialog {
    Q_OBJECT
public:
    // Left, top, right and bottom margins in thousandths of an inch.
    CJovPageSetupDlg(std::array<int, 4> margins, PageDrawer drawer, QWidget* parent = nullptr);

    // The margins shown now, and those the dialog started with.
    std::array<int, 4> Margins() const;
    const std::array<int, 4>& InitialMargins() const { return initial_; }
    QSpinBox* MarginBox(int side) const { return boxes_[side]; }
    QWidget* SamplePage() const { return sample_; }

    // Draws the sample page's text area: the drawer given, when there is one (true); false
    // when the dialog should draw its own sample.
    bool OnDrawPage(QPainter& painter, const QRect& text_area) const;

private:
    std::array<int, 4> initial_;
    std::array<QSpinBox*, 4> boxes_{};
    QWidget* sample_ = nullptr;
    PageDrawer drawer_;
};

// The page setup command: runs the dialog on the margins of `page` (each in thousandths of an
// inch, truncated) and stores what OK closes it with (after Cancel, what it started with),
// divided by 1000.
void do_page_setup(PageSettings& page, PageDrawer drawer, QWidget* parent = nullptr);

}  // namespace jov
