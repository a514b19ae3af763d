/*
 * Adds a menu item whose enabled and checked states are asked of the application once, when it is
 * added.
 */
#include "views/ui/routed_menu.h"

#include <QMenu>

#include "framework/application.h"

namespace jov {

QAction* add_routed_item(QMenu* menu, int id, const char* text) {
    QAction* item = menu->addAction(QString::fromUtf8(text));
    fw::Application* app = fw::Application::Instance();
    const fw::CommandState state = app ? app->QueryCommandState(id) : fw::CommandState{};
    item->setEnabled(app != nullptr && state.enabled);
    if (state.checked) {
        item->setCheckable(true);
        item->setChecked(*state.checked);
    }
    // The application is looked up again at the click, so the item holds no pointer to it.
    QObject::connect(item, &QAction::triggered, item, [id] {
        if (fw::Application* routed = fw::Application::Instance()) routed->RouteCommand(id);
    });
    return item;
}

}  // namespace jov
