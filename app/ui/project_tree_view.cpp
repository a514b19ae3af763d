#include "app/ui/project_tree_view.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include "app/ui/desktop_app.h"
#include "framework/application.h"
#include "framework/doc_template.h"
#include "framework/document.h"
#include "framework/text.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr int kItemRole = Qt::UserRole;
constexpr int kIconRole = Qt::UserRole + 1;

// The label without the markers of a current compiled model, as the user edits it.
QString without_markers(QString text) {
    const QString opening = fw::to_qstring(kOpeningMarker);
    const QString closing = fw::to_qstring(kClosingMarker);
    if (text.startsWith(opening)) text.remove(0, opening.size());
    if (text.endsWith(closing)) text.chop(closing.size());
    return text;
}

}  // namespace

CProjectTreeView::CProjectTreeView(QWidget* parent)
    : QTreeWidget(parent), model_(std::make_unique<ProjectTree>(nullptr)) {
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    connect(this, &QTreeWidget::itemChanged, this, &CProjectTreeView::OnItemChanged);
}

CProjectTreeView::~CProjectTreeView() = default;

void CProjectTreeView::Rebuild(CJovDoc* workspace) {
    workspace_ = workspace;
    model_ = std::make_unique<ProjectTree>(workspace);
    model_->confirm_delete = [](const std::string& name, const std::string& kind) {
        CJovApp* app = CJovApp::Instance();
        return app == nullptr || app->ConfirmDeleteSubDoc(name, kind);
    };
    model_->Rebuild();
    Fill();
}

void CProjectTreeView::Fill() {
    filling_ = true;
    clear();
    if (const ProjectTreeItem* root = model_->root()) {
        auto* item = new QTreeWidgetItem(this, {fw::to_qstring(root->label)});
        item->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(root)));
        item->setData(0, kIconRole, root->icon);
        AddChildren(item, *root);
        expandAll();
    }
    filling_ = false;
}

void CProjectTreeView::AddChildren(QTreeWidgetItem* parent, const ProjectTreeItem& item) {
    for (const auto& child : item.children) {
        auto* w = new QTreeWidgetItem(parent, {fw::to_qstring(child->label)});
        w->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(child.get())));
        w->setData(0, kIconRole, child->icon);
        if (child->bold) {
            QFont bold = w->font(0);
            bold.setBold(true);
            w->setFont(0, bold);
        }
        Qt::ItemFlags flags = w->flags() | Qt::ItemIsDragEnabled;
        if (CanRename(w)) flags |= Qt::ItemIsEditable;
        w->setFlags(flags);
        AddChildren(w, *child);
    }
}

ProjectTreeItem* CProjectTreeView::ItemOf(const QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    return reinterpret_cast<ProjectTreeItem*>(item->data(0, kItemRole).value<quintptr>());
}

QTreeWidgetItem* CProjectTreeView::WidgetItemOf(const ProjectTreeItem* wanted) const {
    for (QTreeWidgetItemIterator it(const_cast<CProjectTreeView*>(this)); *it; ++it)
        if (ItemOf(*it) == wanted) return *it;
    return nullptr;
}

QTreeWidgetItem* CProjectTreeView::FindDocumentItem(const CJovSubDoc* document) const {
    return WidgetItemOf(model_->FindItem(document));
}

bool CProjectTreeView::CanRename(const QTreeWidgetItem* item) const {
    const ProjectTreeItem* i = ItemOf(item);
    return i && ((i->type == ProjectTreeItem::Type::kDocument && i->document) ||
                 i->type == ProjectTreeItem::Type::kDataSet);
}

bool CProjectTreeView::CanDuplicate(const QTreeWidgetItem* item) const {
    const ProjectTreeItem* i = ItemOf(item);
    if (!i || !workspace_ || i->type != ProjectTreeItem::Type::kDocument || !i->document)
        return false;
    const int kind = workspace_->GetSubDocKind(i->document);
    return kind == kKindModel || kind == kKindFaultTree;
}

bool CProjectTreeView::CanDelete(const QTreeWidgetItem* item) const {
    const ProjectTreeItem* i = ItemOf(item);
    return i && i->type != ProjectTreeItem::Type::kRoot &&
           i->type != ProjectTreeItem::Type::kFolder;
}

bool CProjectTreeView::Rename(QTreeWidgetItem* item, const QString& text) {
    ProjectTreeItem* i = ItemOf(item);
    if (!i) return false;
    const bool renamed = model_->RenameItem(i, fw::to_bytes(without_markers(text)));
    Fill();
    return renamed;
}

CJovInputDoc* CProjectTreeView::Duplicate(QTreeWidgetItem* item) {
    if (!CanDuplicate(item)) return nullptr;
    CJovInputDoc* copy = model_->DuplicateItem(ItemOf(item));
    Fill();
    if (copy) setCurrentItem(FindDocumentItem(copy));
    return copy;
}

bool CProjectTreeView::Delete(QTreeWidgetItem* item) {
    ProjectTreeItem* i = ItemOf(item);
    if (!i || !CanDelete(item)) return false;
    CJovSubDoc* document = i->type == ProjectTreeItem::Type::kDocument ? i->document : nullptr;
    fw::Application* app = fw::Application::Instance();
    fw::Document* shown = document && app ? app->FindDocument(document) : nullptr;
    const bool deleted = model_->DeleteItem(i);
    // The document's window goes with it (the framework document points at it).
    if (deleted && shown && shown->Template()) shown->Template()->CloseDocument(document);
    Fill();
    return deleted;
}

bool CProjectTreeView::MoveByDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target,
                                  bool insert_before) {
    ProjectTreeItem* moving = ItemOf(dragged);
    const bool moved = model_->MoveItem(moving, ItemOf(target), insert_before);
    if (moved) {
        // The widget items are made anew; the model's item stays what it was.
        Fill();
        setCurrentItem(WidgetItemOf(moving));
    }
    return moved;
}

void CProjectTreeView::OnItemChanged(QTreeWidgetItem* item, int /*column*/) {
    if (filling_) return;
    ProjectTreeItem* i = ItemOf(item);
    if (!i) return;
    model_->RenameItem(i, fw::to_bytes(without_markers(item->text(0))));
    // The editor may still hold the item: the tree is shown again after this event.
    RefillLater();
}

void CProjectTreeView::RefillLater() {
    QTimer::singleShot(0, this, [this] { Fill(); });
}

void CProjectTreeView::dropEvent(QDropEvent* event) {
    // The tree moves the item itself; the widget's own move would take it out of the model.
    QTreeWidgetItem* dragged = currentItem();
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    const bool before = dropIndicatorPosition() == QAbstractItemView::AboveItem;
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (dragged && target && dragged != target) MoveByDrop(dragged, target, before);
}

void CProjectTreeView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && state() != QAbstractItemView::EditingState) {
        Delete(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CProjectTreeView::contextMenuEvent(QContextMenuEvent* event) {
    QTreeWidgetItem* item = itemAt(event->pos());
    if (!item) return;
    setCurrentItem(item);
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("De&lete"));
    QAction* rename = menu.addAction(QStringLiteral("Re&name"));
    QAction* duplicate = menu.addAction(QStringLiteral("&Duplicate"));
    remove->setData(kCommandTreeDelete);
    rename->setData(kCommandTreeRename);
    duplicate->setData(kCommandTreeDuplicate);
    remove->setEnabled(CanDelete(item));
    rename->setEnabled(CanRename(item));
    duplicate->setEnabled(CanDuplicate(item));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == remove) {
        Delete(item);
    } else if (chosen == rename) {
        editItem(item);
    } else if (chosen == duplicate) {
        Duplicate(item);
    }
}

}  // namespace jov
