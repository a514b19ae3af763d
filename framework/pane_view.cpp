/*
 * Lays out a pane's toolbar and content window, and keeps a tab bar's page painted over the bar.
 * Construction makes no child windows; Create does, and each resize lays them out again.
 */
#include "framework/pane_view.h"

#include <QResizeEvent>
#include <QToolBar>

namespace jov::fw {

CPaneView::CPaneView(int toolbar_id, QWidget* parent) : QWidget(parent), toolbar_id_(toolbar_id) {}

CPaneView* CPaneView::Create() {
    // Set before CreateChild runs, so a nested or repeated call returns without making a second
    // child. CreateChild is virtual, hence not called from the constructor.
    if (created_) return this;
    created_ = true;
    child_ = CreateChild();
    if (toolbar_id_ != 0) {
        toolbar_ = new QToolBar(this);
        toolbar_->setObjectName(QStringLiteral("pane_toolbar_%1").arg(toolbar_id_));
        toolbar_->setIconSize(QSize(23, 23));
        toolbar_->setOrientation(Qt::Horizontal);
        toolbar_->show();
    }
    LayOut();
    return this;
}

QWidget* CPaneView::CreateChild() { return nullptr; }

void CPaneView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void CPaneView::LayOut() {
    int top = 0;
    if (toolbar_ != nullptr) {
        top = toolbar_->sizeHint().height();
        toolbar_->setGeometry(0, 0, width(), top);
        toolbar_->update();
    }
    // A pane lower than its toolbar gives the child height 0, not a negative one: height 20 under
    // a toolbar of 30 gives max(0, -10).
    if (child_ != nullptr) child_->setGeometry(0, top, width(), std::max(0, height() - top));
}

CJovTabCtrl::CJovTabCtrl(QWidget* parent) : QTabBar(parent) {}

void CJovTabCtrl::SetPage(int index, QWidget* page) {
    if (index >= 0 && index < kPageSlots) pages_[index] = page;
}

QWidget* CJovTabCtrl::Page(int index) const {
    return index >= 0 && index < kPageSlots ? pages_[index].data() : nullptr;
}

void CJovTabCtrl::paintEvent(QPaintEvent* event) {
    QTabBar::paintEvent(event);
    // The page may lie under the bar's area: draw it again once the bar is done.
    if (QWidget* page = Page(currentIndex())) page->update();
}

}  // namespace jov::fw
