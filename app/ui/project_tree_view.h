// The project tree of the "Workspace Manager" pane: the widget over the workspace's project
// tree (workspace/project_tree.h), which holds the items and does what the user asks of them.
// An item's label is edited in place to rename it; a drag moves an item among its siblings
// (the models of the workspace, and of its file, follow the order); the context menu and the
// Delete key rename, duplicate and delete. After each change the widget shows the tree again.
#pragma once

#include <QTreeWidget>
#include <memory>

#include "workspace/project_tree.h"

namespace jov {

class CJovDoc;

// Commands of the tree's context menu.
inline constexpr int kCommandTreeDelete = 6273;
inline constexpr int kCommandTreeRename = 6274;
inline constexpr int kCommandTreeDuplicate = 10010;

class CProjectTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit CProjectTreeView(QWidget* parent = nullptr);
    ~CProjectTreeView() override;

    // Builds the tree again from the workspace (none: the tree is empty).
    void Rebuild(CJovDoc* workspace);
    ProjectTree* Model() const { return model_.get(); }

    // The model item a widget item shows, and the widget item of a model item.
    ProjectTreeItem* ItemOf(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* WidgetItemOf(const ProjectTreeItem* item) const;
    // The widget item of the document's first item, or null.
    QTreeWidgetItem* FindDocumentItem(const CJovSubDoc* document) const;

    // What the gestures and the context menu do, on the given item.
    bool Rename(QTreeWidgetItem* item, const QString& text);
    CJovInputDoc* Duplicate(QTreeWidgetItem* item);
    bool Delete(QTreeWidgetItem* item);
    // Moves `dragged` before or after its sibling `target`; false when refused.
    bool MoveByDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target, bool insert_before);
    // The context menu's commands for the item: which it offers enabled.
    bool CanRename(const QTreeWidgetItem* item) const;
    bool CanDuplicate(const QTreeWidgetItem* item) const;
    bool CanDelete(const QTreeWidgetItem* item) const;

protected:
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Fill();
    void AddChildren(QTreeWidgetItem* parent, const ProjectTreeItem& item);
    void OnItemChanged(QTreeWidgetItem* item, int column);
    // Shows the tree again once the event in hand is done (an edit may still hold the item).
    void RefillLater();

    std::unique_ptr<ProjectTree> model_;
    CJovDoc* workspace_ = nullptr;
    bool filling_ = false;
};

}  // namespace jov
