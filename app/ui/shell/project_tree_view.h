// The project tree of the "Workspace Manager" pane: the widget over the workspace's project
// tree (workspace/project_tree.h), which holds the items and does what the user asks of them.
// An item's label is edited in place to rename it; a drag moves an item among its siblings
// (the models of the workspace, and of its file, follow the order); Enter and a double click
// open the item; the Delete key deletes it. The context menu offers the commands of the main
// frame's command map (rename, duplicate, delete, properties, export, new documents, charts),
// which the update pass enables. The view shows the rows of ProjectTreeModel, which follows the
// workspace row by row; the selection and the expansion stay with their rows.
#pragma once

#include <QMenu>
#include <QTreeView>
#include <memory>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/project_tree_model.h"
#include "core/command_ids.h"
#include "workspace/project_tree.h"

namespace jov {

class CJovDoc;

inline constexpr char kProjectTreeHelpTopic[] = "IDC_PRJ_MGR_TREE";
// The endpoint export's file filter.
inline constexpr int kEndpointExportFilter = 5054;


class CProjectTreeView : public QTreeView {
    Q_OBJECT
public:
    // The tree shows the session's workspace and keeps to its settings (the endpoint display
    // limit).
    explicit CProjectTreeView(DesktopSession& session, QWidget* parent = nullptr);
    ~CProjectTreeView() override;

    // Shows the workspace (none: the tree is empty); the same workspace again brings the rows
    // in line with it.
    void ShowWorkspace(CJovDoc* workspace);
    ProjectTree* Model() const { return &model_->Tree(); }
    ProjectTreeModel* TreeModel() const { return model_; }

    // The model item a row shows (null while the items are stale), and the row of a model item.
    ProjectTreeItem* ItemOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const ProjectTreeItem* item) const;
    // The row of the document's first item, or an invalid index.
    QModelIndex FindDocumentIndex(const CJovSubDoc* document) const;

    // What the gestures and the context menu do, on the given row. Renaming recorded endpoints
    // that no grid shows makes a grid of them with the new name; renaming a model's current
    // endpoint grid makes a copy of it with the new name. Either new grid is a grid of its own
    // (no longer the model's current one), listed under the model and selected.
    bool Rename(const QModelIndex& index, const QString& text);
    CJovInputDoc* Duplicate(const QModelIndex& index);
    bool Delete(const QModelIndex& index);
    // Moves `dragged` before or after its sibling `target`; false when refused.
    bool MoveByDrop(const QModelIndex& dragged, const QModelIndex& target, bool insert_before);
    // Which rows the rename, duplicate and delete commands act on.
    bool CanRename(const QModelIndex& index) const;
    bool CanDuplicate(const QModelIndex& index) const;
    bool CanDelete(const QModelIndex& index) const;
    // Opens the row: brings its document's window to the front (a runnable document becomes
    // the main model); a stored risk profile opens in its chart, which the tree then lists.
    void OpenItem(const QModelIndex& index);
    // An endpoint database shown in no grid: its endpoints can be written to a file.
    bool CanExport(const QModelIndex& index) const;
    // Writes the endpoints of the row's owner to a comma-separated file the user chooses;
    // false when cancelled or not an endpoint database.
    bool Export(const QModelIndex& index);
    // Shows the row's properties (none for a folder); OK stores edited comments of a model or
    // of the workspace. False when nothing was shown or the dialog was cancelled.
    bool ShowProperties(const QModelIndex& index);
    bool CanShowProperties(const QModelIndex& index) const;
    // Whether a label is being edited.
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
    // The context menu the tree shows on `index` (the actions of the application's commands).
    std::unique_ptr<QMenu> MakeContextMenu(const QModelIndex& index);

protected:
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // An endpoint item's new name makes a new grid (Rename); other rows take their new label
    // through the model.
    void commitData(QWidget* editor) override;

private:
    bool NameEndpointGrid(ProjectTreeItem& item, const std::string& text);
    // Whether the owner's recorded endpoints may be shown in a grid: within the display limit
    // (else a warning) and, for a large set, when the user agrees to wait for it.
    bool MayShowEndpoints(const CJovInputDoc& owner) const;

    DesktopSession& session_;
    ProjectTreeModel* model_;
    // Set while the rows are removed that hold the current row: it is then cleared, as no row
    // stands for what was selected.
    bool current_removed_ = false;
};

}  // namespace jov
