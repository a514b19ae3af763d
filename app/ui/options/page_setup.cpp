/*
 * Asks for the four print margins and previews them on a small letter page. do_page_setup turns
 * the margins from inches into whole thousandths, runs the dialog and writes the result back in
 * inches. A change in a margin box repaints the sample, which reads the margins from the boxes
 * again, so the boxes hold the current values. The text area is painted by the caller's drawer
 * when there is one, and filled with grey lines otherwise.
 */
#include "app/ui/options/page_setup.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QSpinBox>
#include <QVBoxLayout>

namespace jov {

namespace {

// A letter page, 8.5 by 11 inches, with its margins and text area.
class SamplePageWidget : public QWidget {
public:
    explicit SamplePageWidget(const CJovPageSetupDlg& dialog, QWidget* parent)
        : QWidget(parent), dialog_(dialog) {
        setMinimumSize(170, 220);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // One scale serves both directions, so the page keeps its shape. At 170 by 220 pixels the
        // width decides: 160 / 8500 is about 0.0188 pixels per thousandth, less than 210 / 11000,
        // and a margin of 1000 takes 18 pixels.
        const double scale = std::min((width() - 10) / 8500.0, (height() - 10) / 11000.0);
        const QRect page(5, 5, static_cast<int>(8500 * scale), static_cast<int>(11000 * scale));
        painter.fillRect(page, Qt::white);
        painter.setPen(Qt::black);
        painter.drawRect(page);
        const std::array<int, 4> m = dialog_.Margins();
        const QRect area(page.left() + static_cast<int>(m[0] * scale),
                         page.top() + static_cast<int>(m[1] * scale),
                         page.width() - static_cast<int>((m[0] + m[2]) * scale),
                         page.height() - static_cast<int>((m[1] + m[3]) * scale));
        // The margins can use up the page, such as 5000 left and 5000 right on a width of 8500;
        // then there is no text area to draw.
        if (area.width() <= 0 || area.height() <= 0) return;
        painter.save();
        // The clip keeps a drawer out of the margins; restore() lifts it and undoes the drawer's
        // pen and transform changes.
        painter.setClipRect(area);
        const bool drawn = dialog_.OnDrawPage(painter, area);
        painter.restore();
        if (drawn) return;
        // The dialog's own sample: grey lines of text.
        painter.setPen(QColor(0xA0, 0xA0, 0xA0));
        for (int y = area.top() + 3; y < area.bottom(); y += 4) {
            painter.drawLine(area.left(), y, area.right(), y);
        }
    }

private:
    const CJovPageSetupDlg& dialog_;
};

}  // namespace

CJovPageSetupDlg::CJovPageSetupDlg(std::array<int, 4> margins, PageDrawer drawer,
                                   QWidget* parent)
    : fw::Dialog(parent), initial_(margins), drawer_(std::move(drawer)) {
    setWindowTitle(QStringLiteral("Page Setup"));
    auto* form = new QFormLayout;
    const char* const labels[4] = {"&Left:", "&Top:", "&Right:", "&Bottom:"};
    for (int side = 0; side < 4; ++side) {
        auto* box = new QSpinBox(this);
        box->setRange(0, 100000);
        box->setSuffix(QStringLiteral(" /1000 in"));
        box->setValue(margins[side]);
        // Connected after setValue, since sample_ is still null while the boxes are made and the
        // lambda would use it.
        connect(box, &QSpinBox::valueChanged, this, [this] { sample_->update(); });
        boxes_[side] = box;
        form->addRow(QString::fromLatin1(labels[side]), box);
    }
    sample_ = new SamplePageWidget(*this, this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(sample_);
    row->addLayout(form);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}

std::array<int, 4> CJovPageSetupDlg::Margins() const {
    std::array<int, 4> margins{};
    for (int side = 0; side < 4; ++side) margins[side] = boxes_[side]->value();
    return margins;
}

bool CJovPageSetupDlg::OnDrawPage(QPainter& painter, const QRect& text_area) const {
    if (!drawer_) return false;
    drawer_(painter, text_area);
    return true;
}

void do_page_setup(PageSettings& page, PageDrawer drawer, QWidget* parent) {
    // 0.75 inches becomes 750 here and 0.75 again when stored below.
    const auto thousandths = [](double inches) { return static_cast<int>(inches * 1000.0); };
    CJovPageSetupDlg dialog({thousandths(page.left), thousandths(page.top),
                             thousandths(page.right), thousandths(page.bottom)},
                            std::move(drawer), parent);
    // Cancel keeps the margins the dialog started with.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const std::array<int, 4> m = accepted ? dialog.Margins() : dialog.InitialMargins();
    page.left = m[0] / 1000.0;
    page.top = m[1] / 1000.0;
    page.right = m[2] / 1000.0;
    page.bottom = m[3] / 1000.0;
}

}  // namespace jov
