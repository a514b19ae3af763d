/*
 * Hides the status bar panes listed in the profile, then lets a context menu toggle them one at a
 * time. Each choice changes the widgets and rewrites the profile list.
 */
#include "app/ui/shell/status_panes.h"

#include <QAction>
#include <QMenu>
#include <QStatusBar>
#include <QStringList>
#include <memory>

#include "platform/profile.h"

namespace jov {

namespace {

QStringList hidden_ids() {
    // Skipping empty parts makes an empty text give no ids.
    const QString text = QString::fromStdString(profile_get_string(kStatusBarPanesKey, ""));
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

void show_pane(const StatusPane& pane, bool shown) {
    for (QWidget* w : pane.widgets) w->setVisible(shown);
}

}  // namespace

void InstallStatusPaneMenu(QStatusBar* bar, std::vector<StatusPane> panes) {
    // The menu handler outlives this call, so it shares ownership of the list. The widgets are
    // held as plain pointers and must live as long as the menu can open.
    auto shared = std::make_shared<std::vector<StatusPane>>(std::move(panes));
    const QStringList hidden = hidden_ids();
    for (const StatusPane& pane : *shared)
        if (hidden.contains(QString::number(pane.id))) show_pane(pane, false);
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(bar, &QWidget::customContextMenuRequested, bar, [bar, shared](const QPoint& at) {
        QMenu menu(bar);
        menu.setObjectName(QStringLiteral("StatusPaneMenu"));
        for (const StatusPane& pane : *shared) {
            QAction* action = menu.addAction(pane.caption);
            action->setCheckable(true);
            // isHidden reports the pane's own setting, even while the whole window is not visible.
            action->setChecked(!pane.widgets.empty() && !pane.widgets.front()->isHidden());
            action->setData(pane.id);
        }
        QAction* chosen = menu.exec(bar->mapToGlobal(at));
        if (chosen == nullptr) return;
        QStringList now = hidden_ids();
        const QString id = QString::number(chosen->data().toInt());
        for (const StatusPane& pane : *shared) {
            if (pane.id != chosen->data().toInt()) continue;
            // Qt has already toggled the chosen action, so isChecked is the new state.
            show_pane(pane, chosen->isChecked());
            // Removing first keeps an id from being listed twice.
            now.removeAll(id);
            if (!chosen->isChecked()) now.append(id);
        }
        profile_put_string(kStatusBarPanesKey, now.join(QLatin1Char(',')).toStdString());
    });
}

}  // namespace jov
