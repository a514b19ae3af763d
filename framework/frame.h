// The main frame's framework part: an MDI area for the document windows, docking panes kept by
// id, the active view, and the pane layout as bytes the program stores in its profile.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <map>
#include <vector>

#include "framework/command.h"

class QDockWidget;
class QMdiArea;
#include <QMdiSubWindow>

namespace jov::fw {

class View;

class MainFrameBase : public QMainWindow, public CommandTarget {
    Q_OBJECT
public:
    explicit MainFrameBase(QWidget* parent = nullptr);
    ~MainFrameBase() override;

    QMdiArea* MdiArea() const { return mdi_; }

    // A docking pane `id` titled `title` holding `content`, docked at `area`. Its object name
    // ("Pane<id>") identifies it in the saved layout.
    QDockWidget* AddPane(int id, const QString& title, QWidget* content, Qt::DockWidgetArea area);
    QDockWidget* Pane(int id) const;
    // Shows the pane (also one the user closed) and gives its content the focus.
    void ShowPane(int id);

    // Shows `view` in a new child frame titled `title`; the frame is deleted when closed.
    QMdiSubWindow* AddChildFrame(View* view, const QString& title);
    // The view of the active child frame, or null.
    View* ActiveView() const;
    // Brings the child frame of `view` to the front, restoring it when minimised.
    void ActivateView(View* view);
    // `view` is about to be destroyed: when it is the active view it is told that it is no
    // longer, so that what it showed while active (its ribbon tabs) goes with it.
    void ViewClosing(View* view);
    // Closes the child frame of `view` (or the view alone when it has none) at once; the child
    // frame that Qt makes current afterwards becomes the active view.
    void CloseView(View* view);

    // The arrangement of the panes, and its restoration (false when the bytes do not fit).
    QByteArray SaveLayout() const;
    bool RestoreLayout(const QByteArray& layout);

Q_SIGNALS:
    void ActiveViewChanged(View* view);

protected:
    // Asked before the frame closes; false keeps it open (unsaved work the user kept).
    virtual bool QueryClose() { return true; }
    // The window goes away: runs once, when the frame is closed or, at the latest, destroyed.
    virtual void OnDestroy() {}
    // Derived destructors call this so that OnDestroy runs while the derived part exists.
    void DestroyOnce();
    void closeEvent(QCloseEvent* event) override;

protected:
    // Activates the window whose activation a disabled area ignored; the frame calls it once
    // its parts take input again.
    void ActivatePendingWindow();

private:
    void OnSubWindowActivated(QMdiSubWindow* window);
    void KeepActivation(QMdiSubWindow* child);
    // A child frame about to be deleted after the user closed it: its view is told it is no
    // longer active, and the frame counts as closing until it is destroyed.
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool IsClosing(const QMdiSubWindow* window) const;

    QMdiArea* mdi_;
    std::map<int, QDockWidget*> panes_;
    QPointer<View> active_view_;
    // A window activated while the area was disabled, activated again when it takes input.
    QPointer<QMdiSubWindow> pending_activation_;
    // Child frames being closed. Qt activates a child frame again while destroying it; such an
    // activation is ignored, so that no closing view becomes the active one.
    std::vector<const QMdiSubWindow*> closing_;
    bool destroyed_ = false;
};

}  // namespace jov::fw
