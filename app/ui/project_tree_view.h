// The project tree of the "Workspace Manager" pane: the widget over the workspace's project
// tree (workspace/project_tree.h), which holds the items and does what the user asks of them.
// An item's label is edited in place to rename it; a drag moves an item among its siblings
// (the models of the workspace, and of its file, follow the order); Enter and a double click
// open the item; the Delete key deletes it. The context menu offers the commands of the main
// frame's command map (rename, duplicate, delete, properties, export, new documents, charts),
// which the update pass enables. After each change the widget shows the tree again.
#pragma once

#include <QMenu>
#include <QTreeWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/command_ids.h"
#include "core/command_ids.h"
#include "workspace/project_tree.h"

namespace jov {

class CJovDoc;

inline constexpr char kProjectTreeHelpTopic[] = "IDC_PRJ_MGR_TREE";
// The endpoint export's file filter.
inline constexpr int kEndpointExportFilter = 5054;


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
    // Which items the rename, duplicate and delete commands act on.
    bool CanRename(const QTreeWidgetItem* item) const;
    bool CanDuplicate(const QTreeWidgetItem* item) const;
    bool CanDelete(const QTreeWidgetItem* item) const;
    // Opens the item: brings its document's window to the front (a runnable document becomes
    // the main model); a stored risk profile opens in its chart, which the tree then lists.
    void OpenItem(QTreeWidgetItem* item);
    // An endpoint database shown in no grid: its endpoints can be written to a file.
    bool CanExport(const QTreeWidgetItem* item) const;
    // Writes the endpoints of the item's owner to a comma-separated file the user chooses;
    // false when cancelled or not an endpoint database.
    bool Export(QTreeWidgetItem* item);
    // Shows the item's properties (none for a folder); OK stores edited comments of a model or
    // of the workspace. False when nothing was shown or the dialog was cancelled.
    bool ShowProperties(QTreeWidgetItem* item);
    bool CanShowProperties(const QTreeWidgetItem* item) const;
    // Whether a label is being edited.
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
    // The context menu the tree shows on `item` (the actions of the application's commands).
    std::unique_ptr<QMenu> MakeContextMenu(QTreeWidgetItem* item);

protected:
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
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
    // Set once the model has rebuilt its items and until the tree is shown again: the widget
    // items still hold the old items' addresses and stand for nothing meanwhile.
    bool items_stale_ = false;
    // What the selected item stands for, taken when the selection changes (the tree's items
    // are made anew by every change), so that showing the tree again keeps it selected.
    struct Selected {
        int type = -1;
        const void* document = nullptr;
        const void* data_set = nullptr;
        const void* owner = nullptr;
        int folder = 0;
        const void* parent_document = nullptr;
        bool operator==(const Selected&) const = default;
    };
    std::optional<Selected> selected_;
    static Selected IdentityOf(const ProjectTreeItem& item);
    static const ProjectTreeItem* FindIdentity(const ProjectTreeItem* item, const Selected& want);
};

}  // namespace jov
