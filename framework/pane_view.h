// Pane content windows and a tab bar that repaints its page.
//
// A CPaneView holds one child window made by its class (CreateChild) and, when it has a
// toolbar id, a toolbar above it; the child fills the rest. CJovTabCtrl is a tab bar whose
// first eight tabs may name a page window, repainted whenever the bar has painted itself.
#pragma once

#include <QPointer>
#include <QTabBar>
#include <QWidget>
#include <array>

class QToolBar;

namespace jov::fw {

class CPaneView : public QWidget {
    Q_OBJECT
public:
    // `toolbar_id` 0: no toolbar.
    explicit CPaneView(int toolbar_id = 0, QWidget* parent = nullptr);

    // Makes the child (once) and the toolbar; returns this view.
    CPaneView* Create();
    QWidget* Child() const { return child_; }
    QToolBar* ToolBar() const { return toolbar_; }
    int ToolBarId() const { return toolbar_id_; }

protected:
    // The content window, made as a child of this view; the base makes none.
    virtual QWidget* CreateChild();
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOut();

    QWidget* child_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    int toolbar_id_;
    bool created_ = false;
};

class CJovTabCtrl : public QTabBar {
    Q_OBJECT
public:
    static constexpr int kPageSlots = 8;
    explicit CJovTabCtrl(QWidget* parent = nullptr);

    // The page window of tab `index` (0 ... 7; others have no slot and are ignored).
    void SetPage(int index, QWidget* page);
    QWidget* Page(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<QPointer<QWidget>, kPageSlots> pages_;
};

}  // namespace jov::fw
