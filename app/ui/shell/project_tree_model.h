// The item model of the project tree: the rows of the workspace's project tree
// (workspace/project_tree.h) for a QTreeView. The model keeps a node of its own for each row
// (what the row stands for, its label, icon and bold state), so that persistent indexes, the
// selection and the expansion stay with a row while the plain tree is built anew. Bringing the
// rows in line with the plain tree compares them row by row: a row that went is removed, a new
// one inserted, a moved one moved, a changed one reported by dataChanged; nothing else is
// touched. The workspace tells the model of its documents' changes (workspace_observer.h).
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "workspace/project_tree.h"
#include "workspace/workspace_observer.h"

namespace jov {

class DesktopSession;

class ProjectTreeModel : public QAbstractItemModel, public WorkspaceObserver {
    Q_OBJECT
public:
    // The item's icon number (workspace/project_tree.h).
    static constexpr int kIconRole = Qt::UserRole + 1;

    // The rows show the session's workspace; a refresh waits while the session's run goes on.
    explicit ProjectTreeModel(const DesktopSession& session, QObject* parent = nullptr);
    ~ProjectTreeModel() override;

    // Shows the workspace (none: no rows). Another workspace than the one shown resets the
    // model; the same one is built again and brought in line row by row. A workspace that
    // closes leaves its rows standing for nothing until the next one is shown.
    void SetWorkspace(CJovDoc* workspace);
    CJovDoc* Workspace() const { return workspace_; }
    // The plain tree the rows show.
    ProjectTree& Tree() { return *tree_; }
    // Builds the plain tree again from the workspace and brings the rows in line.
    void Refresh();
    // Brings the rows in line with the plain tree as it is (after an edit of it).
    void Sync();
    // The plain items were freed (a document went, the tree was built anew): until the next
    // sync, which is queued, no row stands for an item.
    void MarkStale();
    bool Stale() const { return stale_; }

    // The plain item of a row; null for none or while the items are stale.
    ProjectTreeItem* ItemAt(const QModelIndex& index) const;
    // The row of a plain item, and the row of a document's first item.
    QModelIndex IndexOf(const ProjectTreeItem* item) const;
    QModelIndex IndexOfDocument(const CJovSubDoc* document) const;

    // The label without the markers of a current compiled model, as the user edits it.
    static QString WithoutMarkers(QString text);
    // Whether the item's label can be edited: a document, a stored risk profile, or a model's
    // recorded endpoints (shown in a grid or not).
    static bool Renamable(const ProjectTreeItem& item);
    // Gives the item the user's new name (ProjectTree::RenameItem). A chart its model's runs
    // rewrite and close with the model becomes a chart of its own once the user names it.
    static bool RenameByUser(ProjectTree& tree, ProjectTreeItem* item, const std::string& text);

    // Asked before a document or data set not produced by a run is deleted; empty: yes.
    std::function<bool(const std::string& name, const std::string& kind)> confirm_delete;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // An edited label renames the item's document or data set; the rows follow once the edit's
    // event is done (the editor may still hold the row).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;

    void OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) override;
    void OnWorkspaceClosing(CJovDoc& workspace) override;

private:
    const DesktopSession& session_;
    // What a row stands for; a row keeps it for its life.
    struct Identity {
        int type = -1;
        const void* document = nullptr;
        const void* data_set = nullptr;
        const void* owner = nullptr;
        int folder = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Node {
        Identity id;
        ProjectTreeItem* item = nullptr;
        QString label;
        int icon = 0;
        QIcon image;
        bool bold = false;
        bool editable = false;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        int Row() const;
    };

    static Identity IdentityOf(const ProjectTreeItem& item);
    std::unique_ptr<Node> MakeNode(ProjectTreeItem* item, Node* parent) const;
    // Takes the item's values; true when a shown one changed.
    static bool TakeValues(Node& node, ProjectTreeItem* item);
    void SyncChildren(Node& node, const QModelIndex& index,
                      const std::vector<ProjectTreeItem*>& wanted);
    Node* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOfNode(const Node* node) const;
    void RefreshLater(int delay = 0);
    void Attach(CJovDoc* workspace);

    CJovDoc* workspace_ = nullptr;
    std::unique_ptr<ProjectTree> tree_;
    // The invisible parent of the workspace's row.
    Node top_;
    bool stale_ = false;
    bool refresh_queued_ = false;
};

}  // namespace jov
