#include "framework/frame.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "framework/document.h"

namespace jov::fw {

namespace {
// Version tag of the saved pane layout: a layout of another arrangement is not applied.
constexpr int kLayoutVersion = 1;
}  // namespace

MainFrameBase::MainFrameBase(QWidget* parent) : QMainWindow(parent), mdi_(new QMdiArea(this)) {
    mdi_->setObjectName("MdiArea");
    mdi_->setViewMode(QMdiArea::TabbedView);
    mdi_->setTabsClosable(true);
    mdi_->setTabsMovable(true);
    mdi_->setDocumentMode(true);
    setCentralWidget(mdi_);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                   QMainWindow::AllowTabbedDocks);
    connect(mdi_, &QMdiArea::subWindowActivated, this, &MainFrameBase::OnSubWindowActivated);
}

MainFrameBase::~MainFrameBase() = default;

void MainFrameBase::DestroyOnce() {
    if (destroyed_) return;
    destroyed_ = true;
    OnDestroy();
}

void MainFrameBase::closeEvent(QCloseEvent* event) {
    if (!QueryClose()) {
        event->ignore();
        return;
    }
    DestroyOnce();
    event->accept();
}

QDockWidget* MainFrameBase::AddPane(int id, const QString& title, QWidget* content,
                                    Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(title, this);
    dock->setObjectName(QStringLiteral("Pane%1").arg(id));
    dock->setWidget(content);
    addDockWidget(area, dock);
    panes_[id] = dock;
    return dock;
}

QDockWidget* MainFrameBase::Pane(int id) const {
    auto it = panes_.find(id);
    return it == panes_.end() ? nullptr : it->second;
}

void MainFrameBase::ShowPane(int id) {
    QDockWidget* dock = Pane(id);
    if (dock == nullptr) return;
    dock->show();
    dock->raise();
    if (dock->widget()) dock->widget()->setFocus(Qt::OtherFocusReason);
}

QMdiSubWindow* MainFrameBase::AddChildFrame(View* view, const QString& title) {
    QMdiSubWindow* child = mdi_->addSubWindow(view);
    child->setAttribute(Qt::WA_DeleteOnClose);
    child->setWindowTitle(title);
    child->show();
    mdi_->setActiveSubWindow(child);
    // Qt tells of the activation only while the frame is the active window; the new view is
    // the active view either way.
    OnSubWindowActivated(child);
    return child;
}

View* MainFrameBase::ActiveView() const {
    // The current child counts even while the frame itself is not the active window.
    QMdiSubWindow* child = mdi_->currentSubWindow();
    return child ? qobject_cast<View*>(child->widget()) : nullptr;
}

void MainFrameBase::ActivateView(View* view) {
    for (QMdiSubWindow* child : mdi_->subWindowList()) {
        if (child->widget() != view) continue;
        if (child->isMinimized()) child->showNormal();
        mdi_->setActiveSubWindow(child);
        OnSubWindowActivated(child);
        return;
    }
}

void MainFrameBase::ViewClosing(View* view) {
    if (view == nullptr || view != active_view_) return;
    active_view_ = nullptr;
    view->OnActivateView(false);
}

QByteArray MainFrameBase::SaveLayout() const { return saveState(kLayoutVersion); }

bool MainFrameBase::RestoreLayout(const QByteArray& layout) {
    return !layout.isEmpty() && restoreState(layout, kLayoutVersion);
}

void MainFrameBase::OnSubWindowActivated(QMdiSubWindow* window) {
    // Qt reports null when the frame loses the focus; the current child stays the active view.
    View* view = window ? qobject_cast<View*>(window->widget()) : ActiveView();
    if (view == active_view_) return;
    if (active_view_) active_view_->OnActivateView(false);
    active_view_ = view;
    if (view) view->OnActivateView(true);
    Q_EMIT ActiveViewChanged(view);
}

}  // namespace jov::fw
