#include "app/ui/project_tree_view.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <optional>

#include "app/ui/command_icons.h"
#include "app/ui/desktop_app.h"
#include "app/ui/main_frame.h"
#include "app/ui/properties_dialog.h"
#include "core/command_ids.h"
#include "core/util.h"
#include "engine/host.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/doc_template.h"
#include "framework/document.h"
#include "framework/file_dialog.h"
#include "framework/text.h"
#include "model/draw_doc.h"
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

// The file kind whose last folder and name the endpoint export starts from.
constexpr int kCsvFileKind = 5;

// Whether opening the document makes it the main model: a model that is neither a policy
// tree nor a policy summary, a driver program that is not a command, a fault tree unless it
// is a read-only library module (one showing its circuit diagram counts all the same).
bool becomes_main_model(CJovSubDoc* document) {
    if (auto* program = dynamic_cast<CEditTextDoc*>(document))
        return program->IsDriverProgram() && !program->IsCommandProgram();
    if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(document))
        return (tree->m_flags & ft::kDocLibraryModule) == 0 || tree->IsCircuitDiagram();
    if (auto* model = dynamic_cast<CDrawDoc*>(document))
        return (model->kind_flags & (kPolicyTree | kPolicySummary)) == 0;
    return false;
}

struct MenuRow {
    int id;
    const char* label;
};
constexpr MenuRow kAddToWorkspace[] = {
    {kCommandTreeNewModel, "&Model"},
    {kCommandTreeNewProgram, "&Program"},
    {kCommandTreeNewCommand, "&Command"},
    {kCommandTreeNewFaultTree, "&Fault Tree"},
};
constexpr MenuRow kAddChart[] = {
    {kCommandTreeFirstChart, "Add &Bubble Chart..."},       {kCommandXYChart, "Add &X-Y Chart..."},
    {kCommandBarChart, "Add Ba&r Chart..."},          {kCommandAddChart, "Add &Column Chart..."},
    {kCommandStackedBarChart, "Add &Stacked Bar Chart..."},  {kCommandStackedColumnChart, "Add Stac&ked Column Chart..."},
    {kCommandTreeLastChart, "Add &Waterfall Chart..."},
};

// A menu entry of a command with the menu's own text: enabled and checked as the command's
// update handler says, run through the command routing.
void add_command(QMenu& menu, int id, const char* label) {
    QAction* action = menu.addAction(QString::fromLatin1(label));
    action->setData(id);
    fw::Application* app = fw::Application::Instance();
    if (!app) {
        action->setEnabled(false);
        return;
    }
    const fw::CommandState state = app->QueryCommandState(id);
    action->setEnabled(state.enabled);
    if (state.checked) {
        action->setCheckable(true);
        action->setChecked(*state.checked);
    }
    QObject::connect(action, &QAction::triggered, app, [id] {
        if (fw::Application* a = fw::Application::Instance()) a->RouteCommand(id);
    });
}

void add_rows(QMenu& menu, const MenuRow* first, const MenuRow* last) {
    for (const MenuRow* r = first; r != last; ++r) add_command(menu, r->id, r->label);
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
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now) {
        // While the items are stale the selection keeps what it stood for.
        if (filling_ || items_stale_) return;
        const ProjectTreeItem* item = ItemOf(now);
        selected_ = item ? std::optional<Selected>(IdentityOf(*item)) : std::nullopt;
    });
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

CProjectTreeView::Selected CProjectTreeView::IdentityOf(const ProjectTreeItem& item) {
    return {static_cast<int>(item.type), item.document, item.data_set, item.owner, item.folder,
            item.parent ? item.parent->document : nullptr};
}

const ProjectTreeItem* CProjectTreeView::FindIdentity(const ProjectTreeItem* item,
                                                      const Selected& want) {
    if (item == nullptr) return nullptr;
    if (IdentityOf(*item) == want) return item;
    for (const auto& child : item->children)
        if (const ProjectTreeItem* found = FindIdentity(child.get(), want)) return found;
    return nullptr;
}

void CProjectTreeView::Fill() {
    filling_ = true;
    // The selected item stays selected when it is still there.
    const std::optional<Selected> keep = selected_;
    clear();
    items_stale_ = false;
    if (const ProjectTreeItem* root = model_->root()) {
        auto* item = new QTreeWidgetItem(this, {fw::to_qstring(root->label)});
        item->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(root)));
        item->setData(0, kIconRole, root->icon);
        item->setIcon(0, TreeIcon(root->icon));
        AddChildren(item, *root);
        expandAll();
        QTreeWidgetItem* again = keep ? WidgetItemOf(FindIdentity(root, *keep)) : nullptr;
        if (again != nullptr) setCurrentItem(again);
        selected_ = again != nullptr ? keep : std::nullopt;
    }
    filling_ = false;
}

void CProjectTreeView::AddChildren(QTreeWidgetItem* parent, const ProjectTreeItem& item) {
    for (const auto& child : item.children) {
        auto* w = new QTreeWidgetItem(parent, {fw::to_qstring(child->label)});
        w->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(child.get())));
        w->setData(0, kIconRole, child->icon);
        w->setIcon(0, TreeIcon(child->icon));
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
    if (!item || items_stale_) return nullptr;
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
    CJovSubDoc* document = i->type == ProjectTreeItem::Type::kDocument ? i->document : nullptr;
    const bool renamed = model_->RenameItem(i, fw::to_bytes(without_markers(text)));
    Fill();
    // The document's windows show the new title.
    if (fw::Application* app = fw::Application::Instance(); renamed && document != nullptr)
        if (fw::Document* shown = app ? app->FindDocument(document) : nullptr)
            shown->UpdateAllViews(nullptr);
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
    // The item selected afterwards: the next sibling, else the previous one, else the parent.
    // The tree is built anew, so it is found again by what it stands for.
    const ProjectTreeItem* chosen = nullptr;
    if (const ProjectTreeItem* parent = i->parent) {
        const int at = i->IndexInParent();
        const int count = static_cast<int>(parent->children.size());
        chosen = at + 1 < count ? parent->children[at + 1].get()
                 : at > 0       ? parent->children[at - 1].get()
                                : parent;
    }
    // The chosen item and its ancestors, nearest first: an emptied folder is shown no more.
    std::vector<Selected> after;
    for (const ProjectTreeItem* a = chosen; a != nullptr; a = a->parent)
        after.push_back(IdentityOf(*a));
    const bool deleted = model_->DeleteItem(i);
    // Closing the window below runs the update handlers, which ask about the current item.
    items_stale_ = true;
    // The document's window goes with it (the framework document points at it).
    if (deleted && shown && shown->Template()) shown->Template()->CloseDocument(document);
    Fill();
    if (!deleted) return false;
    setFocus();
    QTreeWidgetItem* next = nullptr;
    for (const Selected& want : after) {
        if (next != nullptr) break;
        next = WidgetItemOf(FindIdentity(model_->root(), want));
    }
    if (next != nullptr) {
        setCurrentItem(next);
        const ProjectTreeItem* n = ItemOf(next);
        if (n && n->type == ProjectTreeItem::Type::kDocument) OpenItem(next);
    }
    return true;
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
    items_stale_ = true;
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

std::unique_ptr<QMenu> CProjectTreeView::MakeContextMenu(QTreeWidgetItem* item) {
    auto menu = std::make_unique<QMenu>(this);
    auto add = [&menu](int id, const char* label) { add_command(*menu, id, label); };
    add(kCommandTreeDock, "Doc&k");
    menu->addSeparator();
    add(kCommandTreeProperties, "&Properties...");
    add(kCommandTreeDelete, "De&lete");
    add(kCommandTreeRename, "Re&name");
    add(kCommandTreeDuplicate, "&Duplicate");
    // Export is offered only for an endpoint database that no grid shows.
    if (CanExport(item)) add(kCommandTreeExport, "&Export...");
    menu->addSeparator();
    QMenu* add_to = menu->addMenu(QStringLiteral("&Add to Workspace"));
    add_rows(*add_to, std::begin(kAddToWorkspace), std::end(kAddToWorkspace));
    menu->addSeparator();
    add(kCommandTreeUpdateReport, "&Update Report");
    QMenu* charts = menu->addMenu(QStringLiteral("Add &Chart"));
    add_rows(*charts, std::begin(kAddChart), std::end(kAddChart));
    return menu;
}

void CProjectTreeView::contextMenuEvent(QContextMenuEvent* event) {
    // A menu asked for from the keyboard has no point in the tree: none is shown.
    if (event->reason() == QContextMenuEvent::Keyboard) return;
    if (!viewport()->rect().contains(event->pos())) return;
    if (QTreeWidgetItem* item = itemAt(event->pos())) setCurrentItem(item);
    std::unique_ptr<QMenu> menu = MakeContextMenu(currentItem());
    menu->exec(event->globalPos());
}

void CProjectTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click opens the item without toggling its expansion.
    if (QTreeWidgetItem* item = itemAt(event->position().toPoint())) {
        setCurrentItem(item);
        OpenItem(item);
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void CProjectTreeView::OpenItem(QTreeWidgetItem* widget_item) {
    ProjectTreeItem* item = ItemOf(widget_item);
    if (!item || !workspace_) return;
    if (item->type == ProjectTreeItem::Type::kDocument && item->document) {
        CJovSubDoc* document = item->document;
        if (theMainFrame) theMainFrame->ActivateDocument(document);
        auto* input = dynamic_cast<CJovInputDoc*>(document);
        if (input && becomes_main_model(document) && workspace_->mainModel != input) {
            const CJovSubDoc* former = workspace_->mainModel;
            workspace_->SetMainModel(input);
            model_->UpdateItem(former);
            model_->UpdateItem(input);
            Fill();
            setCurrentItem(FindDocumentItem(input));
        }
        return;
    }
    if (item->type == ProjectTreeItem::Type::kEndpointDatabase && item->document) {
        // The grid that shows the endpoints.
        if (theMainFrame) theMainFrame->ActivateDocument(item->document);
        return;
    }
    if (item->type != ProjectTreeItem::Type::kDataSet || !item->data_set) return;
    // A stored risk profile: its chart, made when there is none. A new chart shows a
    // histogram when the profile's model asks for one (or, unset, when it is simulated).
    const std::uint8_t* block = item->data_set;
    const int index = workspace_->distribList.IndexOfData(block);
    if (index < 0) return;
    CJovOutputDoc* shown = workspace_->FindRiskProfileDoc(block, {}, false, false);
    bool histogram = false;
    if (!shown) {
        if (CJovInputDoc* model =
                workspace_->FindRunnableByKey(workspace_->distribList.GetModelKey(index))) {
            const int format = model->run_options.distribution_graph_format;
            histogram = format == 1 || (format < 0 && model->RequiresSimulation());
        }
    }
    CJovOutputDoc* chart =
        workspace_->CreateRiskProfileDoc(block, {}, nullptr, false, -1, {}, histogram);
    if (!chart) return;
    if (chart != shown) {
        // The new chart's item.
        model_->Rebuild();
        Fill();
    }
    if (QTreeWidgetItem* chart_item = FindDocumentItem(chart)) setCurrentItem(chart_item);
}

bool CProjectTreeView::CanExport(const QTreeWidgetItem* item) const {
    const ProjectTreeItem* i = ItemOf(item);
    return i && i->type == ProjectTreeItem::Type::kEndpointDatabase && !i->document && i->owner;
}

bool CProjectTreeView::Export(QTreeWidgetItem* item) {
    if (!CanExport(item)) return false;
    CJovInputDoc* owner = ItemOf(item)->owner;
    FileKindPath& record = engine_host.file_kind_paths[kCsvFileKind];
    record.name[0] = '\0';
    if (fw::ask_file_name(record, kEndpointExportFilter, fw::kSaveFileDialog, true, {}) == 0)
        return false;
    const std::string path = fw::file_kind_path_string(record);
    return owner->run_contexts[0].endpoint_database.ExportText(path, true) != 0;
}

void CProjectTreeView::keyPressEvent(QKeyEvent* event) {
    if (state() != QAbstractItemView::EditingState) {
        switch (event->key()) {
        case Qt::Key_Delete:
            Delete(currentItem());
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (QTreeWidgetItem* item = currentItem()) {
                OpenItem(item);
                // The item (or the chart it opened) stays selected; it shows its children.
                if (QTreeWidgetItem* now = currentItem()) now->setExpanded(true);
            }
            return;
        case Qt::Key_F1:
            fw::ShowHelpTopic(kProjectTreeHelpTopic);
            return;
        default:
            break;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

bool CProjectTreeView::CanShowProperties(const QTreeWidgetItem* widget_item) const {
    const ProjectTreeItem* item = ItemOf(widget_item);
    return item != nullptr && workspace_ != nullptr && item->type != ProjectTreeItem::Type::kFolder;
}

bool CProjectTreeView::ShowProperties(QTreeWidgetItem* widget_item) {
    if (!CanShowProperties(widget_item)) return false;
    ProjectTreeItem* item = ItemOf(widget_item);
    CPropertiesDialog dialog(this);
    CDrawDoc* model = nullptr;
    ft::CFaultTreeDoc* fault_tree = nullptr;
    switch (item->type) {
    case ProjectTreeItem::Type::kEndpointDatabase:
        // With a grid showing the endpoints the item stands for the grid.
        if (item->document != nullptr)
            dialog.grid = item->document;
        else
            dialog.endpoint_owner = item->owner;
        break;
    case ProjectTreeItem::Type::kDocument:
        dialog.document = item->document;
        model = dynamic_cast<CDrawDoc*>(item->document);
        if (model != nullptr) {
            dialog.has_text = true;
            dialog.text = model->comments_text;
        }
        // A fault tree has comments of its own unless it is a read-only library module.
        fault_tree = dynamic_cast<ft::CFaultTreeDoc*>(item->document);
        if (fault_tree != nullptr && (fault_tree->m_flags & ft::kDocLibraryModule) != 0)
            fault_tree = nullptr;
        if (fault_tree != nullptr) {
            dialog.has_text = true;
            dialog.text = fault_tree->m_text ? fault_tree->m_text : "";
        }
        break;
    case ProjectTreeItem::Type::kRoot:
        dialog.workspace = workspace_;
        dialog.has_text = true;
        dialog.text = workspace_->comments;
        break;
    case ProjectTreeItem::Type::kDataSet:
        dialog.data_set = workspace_->distribList.IndexOfData(item->data_set);
        break;
    case ProjectTreeItem::Type::kFolder: return false;
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    if (!dialog.has_text) return true;
    if (model != nullptr) {
        model->comments_text = dialog.text;
        model->UpdateStatusFlags(0, 0, 1, 1);
    } else if (fault_tree != nullptr) {
        // Kept in the tree's pool, where its file record takes them from; none when empty.
        char* copy = dialog.text.empty() ? nullptr : fault_tree->CopyText(dialog.text.c_str());
        if (fault_tree->m_text) pool_free(fault_tree->m_pool, fault_tree->m_text);
        fault_tree->m_text = copy;
        fault_tree->UpdateStatusFlags(0, 0, 1, 1);
    } else {
        workspace_->comments = dialog.text;
        workspace_->lastChangeTime = static_cast<std::int32_t>(current_time());
    }
    return true;
}

}  // namespace jov
