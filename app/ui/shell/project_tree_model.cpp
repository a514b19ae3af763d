/*
 * Keeps lasting row nodes in step with a plain tree that is rebuilt from the workspace, and serves
 * the nodes to Qt's views. Workspace events and label edits lead to Refresh, at once or through a
 * queued timer; it rebuilds the plain tree, and SyncChildren then matches nodes to items by
 * identity. While the shared stale flag is set, lookups between rows and items give nothing, yet
 * labels and icons can still be drawn because the nodes hold copies. SetWorkspace has to come
 * first, since Refresh does nothing without a workspace.
 */
#include "app/ui/shell/project_tree_model.h"

#include <QFont>
#include <QTimer>

#include "app/ui/shell/command_icons.h"
#include "framework/application.h"
#include "framework/document.h"
#include "framework/text.h"
#include "results/bar_graph_doc.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// How long a refresh waits again while a run goes on, in milliseconds.
constexpr int kRunRetryMs = 100;

}  // namespace

// Searches the parent's children by address, so no stored position has to be corrected when
// siblings are inserted, moved or removed.
int ProjectTreeModel::Node::Row() const {
    if (parent == nullptr) return 0;
    for (std::size_t i = 0; i < parent->children.size(); ++i)
        if (parent->children[i].get() == this) return static_cast<int>(i);
    return 0;
}

ProjectTreeModel::ProjectTreeModel(const DesktopSession& session, QObject* parent)
    : QAbstractItemModel(parent), session_(session), tree_(std::make_unique<ProjectTree>(nullptr)) {}

ProjectTreeModel::~ProjectTreeModel() {
    if (workspace_ != nullptr) workspace_->RemoveObserver(this);
}

QString ProjectTreeModel::WithoutMarkers(QString text) {
    const QString opening = fw::to_qstring(kOpeningMarker);
    const QString closing = fw::to_qstring(kClosingMarker);
    if (text.startsWith(opening)) text.remove(0, opening.size());
    if (text.endsWith(closing)) text.chop(closing.size());
    return text;
}

void ProjectTreeModel::Attach(CJovDoc* workspace) {
    // Has to happen before the pointer is overwritten, or the old workspace would go on notifying
    // this model.
    if (workspace_ != nullptr) workspace_->RemoveObserver(this);
    workspace_ = workspace;
    if (workspace_ != nullptr) workspace_->AddObserver(this);
    tree_ = std::make_unique<ProjectTree>(workspace);
    // The wrapper reads confirm_delete when a deletion is asked for, so a callback set or replaced
    // after this point still counts, and each new tree gets it too.
    tree_->confirm_delete = [this](const std::string& name, const std::string& kind) {
        return !confirm_delete || confirm_delete(name, kind);
    };
}

void ProjectTreeModel::SetWorkspace(CJovDoc* workspace) {
    // Null is kept out of this shortcut: after a workspace closed, workspace_ is already null, and
    // showing none must still clear the rows left behind.
    if (workspace == workspace_ && workspace != nullptr) {
        Refresh();
        return;
    }
    // The reset encloses the swap of both trees, because Attach destroys the items that the old
    // nodes point at.
    beginResetModel();
    Attach(workspace);
    tree_->Rebuild();
    top_.children.clear();
    if (ProjectTreeItem* root = tree_->root()) top_.children.push_back(MakeNode(root, &top_));
    stale_ = false;
    endResetModel();
}

void ProjectTreeModel::Refresh() {
    // After the workspace closed the rows wait for the next one.
    if (workspace_ == nullptr) return;
    tree_->Rebuild();
    Sync();
}

void ProjectTreeModel::Sync() {
    // While the rows change, the views' slots find no item behind a row that has not been
    // matched yet (its node may still point at a freed item).
    stale_ = true;
    std::vector<ProjectTreeItem*> wanted;
    if (ProjectTreeItem* root = tree_->root()) wanted.push_back(root);
    SyncChildren(top_, QModelIndex(), wanted);
    stale_ = false;
}

void ProjectTreeModel::MarkStale() {
    // The flag takes effect at once while the rebuild waits for the event loop, so the caller can
    // finish its own change first.
    stale_ = true;
    RefreshLater();
}

void ProjectTreeModel::RefreshLater(int delay) {
    // Requests made before the timer fires fold into one refresh, and the delay of the first one
    // holds.
    if (refresh_queued_) return;
    refresh_queued_ = true;
    QTimer::singleShot(delay, this, [this] {
        // Cleared before the run is checked; otherwise the RefreshLater call below would return at
        // once and the retry would never be queued.
        refresh_queued_ = false;
        // A run under way is shown once it is over (its documents are still being made; the
        // run's end tells the model itself).
        if (session_.Run() != nullptr) {
            RefreshLater(kRunRetryMs);
            return;
        }
        Refresh();
    });
}

// The document is read before the rename, so the item is not touched afterwards. For an item
// without a document, such as a data set, a successful rename skips the chart and window steps.
bool ProjectTreeModel::RenameByUser(ProjectTree& tree, ProjectTreeItem* item, const std::string& text) {
    CJovSubDoc* document =
        item != nullptr && item->type == ProjectTreeItem::Type::kDocument ? item->document : nullptr;
    if (!tree.RenameItem(item, text)) return false;
    if (auto* chart = dynamic_cast<CBarGraphDoc*>(document)) chart->kind &= ~kBarKindLinkedOutput;
    // The document's windows show the new title, whichever way the label was edited.
    if (fw::Application* app = fw::Application::Instance(); document != nullptr && app != nullptr)
        if (fw::Document* shown = app->FindDocument(document)) shown->UpdateAllViews(nullptr);
    return true;
}

bool ProjectTreeModel::Renamable(const ProjectTreeItem& item) {
    switch (item.type) {
    case ProjectTreeItem::Type::kDocument: return item.document != nullptr;
    case ProjectTreeItem::Type::kDataSet: return true;
    case ProjectTreeItem::Type::kEndpointDatabase: return item.owner != nullptr;
    default: return false;
    }
}

// The item's own address and label are left out: items are replaced by a rebuild and labels
// change, while the row must be recognised through both.
ProjectTreeModel::Identity ProjectTreeModel::IdentityOf(const ProjectTreeItem& item) {
    return {static_cast<int>(item.type), item.document, item.data_set, item.owner, item.folder};
}

bool ProjectTreeModel::TakeValues(Node& node, ProjectTreeItem* item) {
    node.item = item;
    const QString label = fw::to_qstring(item->label);
    const bool editable = Renamable(*item);
    // Compared before the node is overwritten. A new item pointer alone does not count as a
    // change, so a rebuild with equal values repaints nothing.
    const bool changed = label != node.label || item->icon != node.icon ||
                         item->bold != node.bold || editable != node.editable;
    if (item->icon != node.icon || node.image.isNull()) node.image = TreeIcon(item->icon);
    node.label = label;
    node.icon = item->icon;
    node.bold = item->bold;
    node.editable = editable;
    return changed;
}

// Builds the whole subtree without notifying the views; the caller has to enclose it in a row
// insertion or a model reset. Parent pointers stay valid when a children vector shifts, since each
// node has its own heap allocation.
std::unique_ptr<ProjectTreeModel::Node> ProjectTreeModel::MakeNode(ProjectTreeItem* item,
                                                                   Node* parent) const {
    auto node = std::make_unique<Node>();
    node->id = IdentityOf(*item);
    node->parent = parent;
    TakeValues(*node, item);
    for (const auto& child : item->children)
        node->children.push_back(MakeNode(child.get(), node.get()));
    return node;
}

// Before step i of the main loop, the first i rows already match the first i wanted items. With
// rows A B C D and wanted C A E, D and B are removed, leaving A C; C moves from 1 to 0, A stays at
// 1, and E is inserted at 2.
void ProjectTreeModel::SyncChildren(Node& node, const QModelIndex& index,
                                    const std::vector<ProjectTreeItem*>& wanted) {
    auto& rows = node.children;
    const auto is_wanted = [&wanted](const Identity& id) {
        for (const ProjectTreeItem* w : wanted)
            if (IdentityOf(*w) == id) return true;
        return false;
    };
    // The rows that stand for nothing wanted go first, last row first.
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
        if (is_wanted(rows[static_cast<std::size_t>(i)]->id)) continue;
        // Erasing the node destroys its subtree as well. Counting down keeps the places still to
        // be visited unchanged.
        beginRemoveRows(index, i, i);
        rows.erase(rows.begin() + i);
        endRemoveRows();
    }
    // Then, place by place, the row wanted there: kept, moved up from further down, or new.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        ProjectTreeItem* item = wanted[i];
        const Identity id = IdentityOf(*item);
        // Starting at i leaves settled rows alone, so a second wanted item with the same identity
        // gets a row of its own.
        std::size_t found = i;
        while (found < rows.size() && !(rows[found]->id == id)) ++found;
        const int row = static_cast<int>(i);
        if (found == rows.size()) {
            beginInsertRows(index, row, row);
            // The new node arrives with all its descendants, so there is nothing to recurse into.
            rows.insert(rows.begin() + row, MakeNode(item, &node));
            endInsertRows();
            continue;
        }
        if (found != i) {
            // The destination is counted before the move. As found is greater than row here, row
            // itself is right and Qt's ban on moving a row into its own place is not met. The node
            // keeps its address, so the internal pointers of existing indexes stay good.
            beginMoveRows(index, static_cast<int>(found), static_cast<int>(found), index, row);
            std::unique_ptr<Node> moving = std::move(rows[found]);
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(found));
            rows.insert(rows.begin() + row, std::move(moving));
            endMoveRows();
        }
        Node& kept = *rows[i];
        // Made after any move, so the index carries the final row for both dataChanged and the
        // recursion.
        const QModelIndex at = createIndex(row, 0, &kept);
        if (TakeValues(kept, item)) Q_EMIT dataChanged(at, at);
        std::vector<ProjectTreeItem*> children;
        children.reserve(item->children.size());
        for (const auto& child : item->children) children.push_back(child.get());
        SyncChildren(kept, at, children);
    }
    // Rows standing for a wanted item twice: the later ones go.
    if (rows.size() > wanted.size()) {
        // With rows A A and wanted A, both pass the first removal; the loop settles row 0, and row
        // 1 goes here.
        beginRemoveRows(index, static_cast<int>(wanted.size()), static_cast<int>(rows.size()) - 1);
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(wanted.size()), rows.end());
        endRemoveRows();
    }
}

ProjectTreeModel::Node* ProjectTreeModel::NodeOf(const QModelIndex& index) const {
    // An invalid index means the invisible top node, which lets index and rowCount treat the top
    // level like any other.
    if (!index.isValid()) return const_cast<Node*>(&top_);
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex ProjectTreeModel::IndexOfNode(const Node* node) const {
    if (node == nullptr || node == &top_) return {};
    return createIndex(node->Row(), 0, const_cast<Node*>(node));
}

ProjectTreeItem* ProjectTreeModel::ItemAt(const QModelIndex& index) const {
    // The model check matters because the internal pointer of another model's index, a proxy's for
    // instance, is not a Node.
    if (!index.isValid() || stale_ || index.model() != this) return nullptr;
    return NodeOf(index)->item;
}

QModelIndex ProjectTreeModel::IndexOf(const ProjectTreeItem* item) const {
    if (item == nullptr || stale_) return {};
    // Depth-first with an explicit stack; children are pushed in reverse so that rows are visited
    // from top to bottom as displayed.
    std::vector<const Node*> stack{&top_};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (node != &top_ && node->item == item) return IndexOfNode(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(it->get());
    }
    return {};
}

QModelIndex ProjectTreeModel::IndexOfDocument(const CJovSubDoc* document) const {
    return stale_ ? QModelIndex() : IndexOf(tree_->FindItem(document));
}

QModelIndex ProjectTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const Node* node = NodeOf(parent);
    if (static_cast<std::size_t>(row) >= node->children.size()) return {};
    return createIndex(row, 0, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex ProjectTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return IndexOfNode(NodeOf(child)->parent);
}

int ProjectTreeModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only column 0 has children.
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(NodeOf(parent)->children.size());
}

int ProjectTreeModel::columnCount(const QModelIndex& /*parent*/) const { return 1; }

QVariant ProjectTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node& node = *NodeOf(index);
    switch (role) {
    case Qt::DisplayRole: return node.label;
    // A label "{Cost}" is offered as "Cost". While the items are stale ItemAt gives null, and the
    // full label is returned.
    case Qt::EditRole:
        // Recorded endpoints that no grid shows are edited by their bare name.
        if (const ProjectTreeItem* item = ItemAt(index);
            item != nullptr && item->type == ProjectTreeItem::Type::kEndpointDatabase && item->document == nullptr)
            return QString(node.label).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
        return node.label;
    case Qt::DecorationRole: return node.image;
    case Qt::FontRole: {
        if (!node.bold) return {};
        // Only the weight is set, so the view's own font supplies family and size.
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    case kIconRole: return node.icon;
    default: return {};
    }
}

bool ProjectTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole) return false;
    ProjectTreeItem* item = ItemAt(index);
    if (item == nullptr || !NodeOf(index)->editable) return false;
    const QString text = value.toString();
    // Unchanged text counts as success without a rename or a refresh.
    if (text == NodeOf(index)->label) return true;
    RenameByUser(*tree_, item, fw::to_bytes(WithoutMarkers(text)));
    // The node's label is not set here; the queued refresh takes it from the rebuilt tree,
    // whatever the rename returned.
    MarkStale();
    return true;
}

Qt::ItemFlags ProjectTreeModel::flags(const QModelIndex& index) const {
    // The empty area below the rows accepts drops too.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled |
                          Qt::ItemIsDropEnabled;
    if (NodeOf(index)->editable) flags |= Qt::ItemIsEditable;
    return flags;
}

Qt::DropActions ProjectTreeModel::supportedDropActions() const { return Qt::MoveAction; }

void ProjectTreeModel::OnDocumentEvent(DocumentEvent event, const CJovSubDoc* /*document*/) {
    switch (event) {
    case DocumentEvent::kChanged:
        Refresh();
        break;
    case DocumentEvent::kRemoved:
        // The plain items of the document point at it no more safely.
        MarkStale();
        break;
    case DocumentEvent::kAdded:
    case DocumentEvent::kMoved:
    case DocumentEvent::kMainModel:
        // Shown once the change in hand is done (a new document gets its title and key after).
        RefreshLater();
        break;
    }
}

void ProjectTreeModel::OnWorkspaceClosing(CJovDoc& workspace) {
    if (&workspace != workspace_) return;
    // The rows stay as they are until the frame shows the next workspace; none stands for an
    // item any more.
    workspace_ = nullptr;
    stale_ = true;
    // An empty tree rather than null keeps Tree() valid to dereference.
    tree_ = std::make_unique<ProjectTree>(nullptr);
}

}  // namespace jov
