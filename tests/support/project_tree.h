// Opening a document as a user does: a double click on its item in the project tree.
#pragma once

#include <QAbstractItemModel>
#include <QTest>
#include <QTreeView>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "tests/support/desktop_typing.h"

namespace jov::fixture {

// Double-clicks the first project-tree item labelled `label` (depth first, in tree order); a
// test failure naming the items seen when there is none.
inline void open_from_tree(CJovApp& app, const std::string& label) {
    CMainFrame& frame = *app.Frame();
    frame.RebuildProjectTree();
    QTreeView* tree = frame.ProjectTree();
    if (auto* view = dynamic_cast<CProjectTreeView*>(tree)) view->TreeModel()->Refresh();
    tree->expandAll();
    settle(app);
    const QAbstractItemModel& rows = *tree->model();
    std::vector<QModelIndex> todo;
    std::string seen;
    for (int i = rows.rowCount() - 1; i >= 0; --i) todo.push_back(rows.index(i, 0));
    while (!todo.empty()) {
        const QModelIndex item = todo.back();
        todo.pop_back();
        seen += "[" + item.data().toString().toStdString() + "] ";
        if (item.data().toString().toStdString() == label) {
            tree->scrollTo(item);
            tree->expand(item.parent());
            settle(app);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(item).center());
            settle(app);
            return;
        }
        for (int i = rows.rowCount(item) - 1; i >= 0; --i) todo.push_back(rows.index(i, 0, item));
    }
    ADD_FAILURE() << "no tree item " << label << " among " << seen;
}

}  // namespace jov::fixture
