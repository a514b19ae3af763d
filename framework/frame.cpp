#include "framework/frame.h"

#include <QCloseEvent>
#include <QEvent>
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "framework/doc_template.h"
#include "framework/document.h"

#include <algorithm>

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
    child->installEventFilter(this);
    child->setWindowTitle(title);
    // In the tabbed area every window fills the area. Qt maximizes a new window only when it
    // activates it, which it does not while another window (a run's status dialog) is active:
    // the window is maximized here, so it never opens as a small window over the others.
    if (mdi_->viewMode() == QMdiArea::TabbedView)
        child->showMaximized();
    else
        child->show();
    mdi_->setActiveSubWindow(child);
    // Qt tells of the activation only while the frame is the active window; the new view is
    // the active view either way.
    OnSubWindowActivated(child);
    KeepActivation(child);
    return child;
}

void MainFrameBase::KeepActivation(QMdiSubWindow* child) {
    // A disabled area (the frame under a run's status dialog) ignores the activation: it is
    // made again once the frame takes input.
    if (!mdi_->isEnabled()) pending_activation_ = child;
}

void MainFrameBase::ActivatePendingWindow() {
    QMdiSubWindow* child = pending_activation_;
    pending_activation_ = nullptr;
    if (child == nullptr || !mdi_->subWindowList().contains(child)) return;
    mdi_->setActiveSubWindow(child);
    child->raise();
    OnSubWindowActivated(child);
}

View* MainFrameBase::ActiveView() const {
    // The current child counts even while the frame itself is not the active window.
    QMdiSubWindow* child = mdi_->currentSubWindow();
    return child ? qobject_cast<View*>(child->widget()) : nullptr;
}

void MainFrameBase::ActivateView(View* view) {
    for (QMdiSubWindow* child : mdi_->subWindowList()) {
        if (child->widget() != view) continue;
        // In the tabbed area every window fills the area; Qt maximizes a window it activates
        // only while the frame is the active window, so it is done here.
        if (mdi_->viewMode() == QMdiArea::TabbedView) {
            if (!child->isMaximized()) child->showMaximized();
        } else if (child->isMinimized()) {
            child->showNormal();
        }
        mdi_->setActiveSubWindow(child);
        // While the frame is disabled (a run's status dialog) the area marks the window active
        // without stacking it: it is raised here, so that what shows is the active tab's window.
        child->raise();
        OnSubWindowActivated(child);
        KeepActivation(child);
        return;
    }
}

void MainFrameBase::ViewClosing(View* view) {
    if (view == nullptr || view != active_view_) return;
    active_view_ = nullptr;
    view->OnActivateView(false);
}

void MainFrameBase::CloseView(View* view) {
    if (view == nullptr) return;
    ViewClosing(view);
    QWidget* frame = view->parentWidget();
    while (frame && !qobject_cast<QMdiSubWindow*>(frame)) frame = frame->parentWidget();
    if (frame == nullptr) {
        delete view;
        return;
    }
    auto* child = static_cast<QMdiSubWindow*>(frame);
    closing_.push_back(child);
    delete child;
    closing_.erase(std::remove(closing_.begin(), closing_.end(), child), closing_.end());
    OnSubWindowActivated(mdi_->currentSubWindow());
}

bool MainFrameBase::IsClosing(const QMdiSubWindow* window) const {
    return window != nullptr && std::find(closing_.begin(), closing_.end(), window) != closing_.end();
}

bool MainFrameBase::eventFilter(QObject* watched, QEvent* event) {
    // A child frame closed by the user is deleted later, on this event; Qt activates it again
    // while destroying it, which is ignored once it counts as closing.
    auto* child = qobject_cast<QMdiSubWindow*>(watched);
    // A close by the user asks the window's kind first.
    if (child != nullptr && event->type() == QEvent::Close && !IsClosing(child))
        if (auto* view = qobject_cast<View*>(child->widget()); view != nullptr && view->GetDocument() != nullptr)
            if (const DocTemplate* kind = view->GetDocument()->Template(); kind != nullptr && !kind->QueryClose(*view)) {
                event->ignore();
                return true;
            }
    if (child != nullptr && event->type() == QEvent::DeferredDelete && !IsClosing(child)) {
        closing_.push_back(child);
        connect(child, &QObject::destroyed, this, [this, child] {
            closing_.erase(std::remove(closing_.begin(), closing_.end(), child), closing_.end());
            if (!destroyed_) OnSubWindowActivated(mdi_->currentSubWindow());
        });
        ViewClosing(qobject_cast<View*>(child->widget()));
    }
    return QMainWindow::eventFilter(watched, event);
}

QByteArray MainFrameBase::SaveLayout() const { return saveState(kLayoutVersion); }

bool MainFrameBase::RestoreLayout(const QByteArray& layout) {
    return !layout.isEmpty() && restoreState(layout, kLayoutVersion);
}

void MainFrameBase::OnSubWindowActivated(QMdiSubWindow* window) {
    if (IsClosing(window)) return;
    // Qt reports null when the frame loses the focus; the current child stays the active view.
    View* view = window ? qobject_cast<View*>(window->widget()) : ActiveView();
    if (window == nullptr && IsClosing(mdi_->currentSubWindow())) view = nullptr;
    if (view == active_view_) return;
    if (active_view_) active_view_->OnActivateView(false);
    active_view_ = view;
    if (view) view->OnActivateView(true);
    Q_EMIT ActiveViewChanged(view);
}

}  // namespace jov::fw
