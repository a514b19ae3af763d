#include "app/ui/shell/project_tree_view.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <utility>

#include "app/ui/shell/command_icons.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/options/properties_dialog.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/util.h"
#include "engine/host.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/doc_template.h"
#include "framework/document.h"
#include "framework/file_dialog.h"
#include "results/bar_graph_doc.h"
#include "results/distribution_document.h"
#include "framework/text.h"
#include "grids/endpoint_grid.h"
#include "grids/grid_doc.h"
#include "model/draw_doc.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The file kind whose last folder and name the endpoint export starts from.
constexpr int kCsvFileKind = 5;
// From this many recorded endpoints on, a grid of them is made only when the user agrees.
constexpr std::uint32_t kLargeEndpointDisplay = 10000;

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

CProjectTreeView::CProjectTreeView(DesktopSession& session, QWidget* parent)
    : QTreeView(parent), session_(session), model_(new ProjectTreeModel(session, this)) {
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    model_->confirm_delete = [](const std::string& name, const std::string& kind) {
        CJovApp* app = CJovApp::Instance();
        return app == nullptr || app->ConfirmDeleteSubDoc(name, kind);
    };
    // Told before the selection model, which would move the current row to a neighbour: a
    // removed current row leaves no row current.
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                for (QModelIndex at = currentIndex(); at.isValid(); at = at.parent())
                    if (at.parent() == parent && at.row() >= first && at.row() <= last)
                        current_removed_ = true;
            });
    setModel(model_);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (!std::exchange(current_removed_, false)) return;
        selectionModel()->clear();
    });
    // New rows show their children; rows already shown keep their expansion.
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                for (int row = first; row <= last; ++row)
                    expandRecursively(model_->index(row, 0, parent));
            });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { expandAll(); });
}

CProjectTreeView::~CProjectTreeView() = default;

void CProjectTreeView::ShowWorkspace(CJovDoc* workspace) { model_->SetWorkspace(workspace); }

ProjectTreeItem* CProjectTreeView::ItemOf(const QModelIndex& index) const {
    return model_->ItemAt(index);
}

QModelIndex CProjectTreeView::IndexOf(const ProjectTreeItem* item) const {
    return model_->IndexOf(item);
}

QModelIndex CProjectTreeView::FindDocumentIndex(const CJovSubDoc* document) const {
    return model_->IndexOfDocument(document);
}

bool CProjectTreeView::CanRename(const QModelIndex& index) const {
    const ProjectTreeItem* i = ItemOf(index);
    return i && ProjectTreeModel::Renamable(*i);
}

bool CProjectTreeView::CanDuplicate(const QModelIndex& index) const {
    const ProjectTreeItem* i = ItemOf(index);
    CJovDoc* workspace = model_->Workspace();
    if (!i || !workspace || i->type != ProjectTreeItem::Type::kDocument || !i->document)
        return false;
    const int kind = workspace->GetSubDocKind(i->document);
    return kind == kKindModel || kind == kKindFaultTree;
}

bool CProjectTreeView::CanDelete(const QModelIndex& index) const {
    const ProjectTreeItem* i = ItemOf(index);
    return i && i->type != ProjectTreeItem::Type::kRoot &&
           i->type != ProjectTreeItem::Type::kFolder;
}

bool CProjectTreeView::Rename(const QModelIndex& index, const QString& text) {
    ProjectTreeItem* i = ItemOf(index);
    if (!i) return false;
    if (i->type == ProjectTreeItem::Type::kEndpointDatabase) {
        if (!i->owner) return false;
        return NameEndpointGrid(*i, fw::to_bytes(text));
    }
    const bool renamed =
        ProjectTreeModel::RenameByUser(*Model(), i, fw::to_bytes(ProjectTreeModel::WithoutMarkers(text)));
    model_->Sync();
    return renamed;
}

bool CProjectTreeView::MayShowEndpoints(const CJovInputDoc& owner) const {
    const std::uint32_t count = owner.run_contexts[0].endpoint_database.endpoint_count;
    if (count > static_cast<std::uint32_t>(session_.Settings().max_endpt_display)) {
        show_warning("Too many endpoints to display in a report.");
        return false;
    }
    return count < kLargeEndpointDisplay ||
           ask_yes_no("Endpoints are not currently displayed in a grid. This will compile the\r\nendpoints' model and then generate a grid. Continue?");
}

bool CProjectTreeView::NameEndpointGrid(ProjectTreeItem& item, const std::string& text) {
    CJovInputDoc& owner = *item.owner;
    CJovDoc* workspace = model_->Workspace();
    CGridDoc* named = nullptr;
    if (item.document != nullptr) {
        // The current grid keeps its title: the new name goes to a copy of it.
        auto* live = dynamic_cast<CGridDoc*>(item.document);
        if (live == nullptr || text.empty() || text == live->title) return false;
        named = copy_endpoint_grid(*live, text);
    } else {
        std::string bare = item.label;
        std::erase_if(bare, [](char c) { return c == '{' || c == '}'; });
        if (text.empty() || text == bare || !MayShowEndpoints(owner)) return false;
        CJovApp* app = CJovApp::Instance();
        if (app == nullptr || !theMainFrame) return false;
        theMainFrame->RunWithStatusDialog([&] { app->ShowEndpointGrid(owner); }, "Endpoints",
                                          "Creating Endpoint Grid", true, false, true);
        // The endpoints stay without a grid: the new one is a grid of its own.
        named = dynamic_cast<CGridDoc*>(owner.endpoint_view_doc);
        if (named != nullptr) keep_endpoint_grid(owner, *named, text);
    }
    if (named == nullptr) return false;
    if (workspace != nullptr) workspace->lastChangeTime = stored_now();
    model_->Refresh();
    if (theMainFrame) theMainFrame->ActivateDocument(named);
    if (fw::Application* app = fw::Application::Instance())
        if (fw::Document* shown = app->FindDocument(named)) shown->UpdateAllViews(nullptr);
    if (const QModelIndex row = FindDocumentIndex(named); row.isValid()) setCurrentIndex(row);
    return true;
}

void CProjectTreeView::commitData(QWidget* editor) {
    ProjectTreeItem* item = ItemOf(currentIndex());
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (item == nullptr || line == nullptr || item->type != ProjectTreeItem::Type::kEndpointDatabase) {
        QTreeView::commitData(editor);
        return;
    }
    // The editor closes before the grid is made (which may ask and shows its window).
    const QPersistentModelIndex at = currentIndex();
    const QString text = line->text();
    QMetaObject::invokeMethod(this, [this, at, text] {
        if (at.isValid()) Rename(at, text);
    }, Qt::QueuedConnection);
}

CJovInputDoc* CProjectTreeView::Duplicate(const QModelIndex& index) {
    if (!CanDuplicate(index)) return nullptr;
    CJovInputDoc* copy = Model()->DuplicateItem(ItemOf(index));
    model_->Sync();
    if (copy) setCurrentIndex(FindDocumentIndex(copy));
    return copy;
}

bool CProjectTreeView::Delete(const QModelIndex& index) {
    ProjectTreeItem* i = ItemOf(index);
    if (!i || !CanDelete(index)) return false;
    CJovSubDoc* document = i->type == ProjectTreeItem::Type::kDocument ? i->document : nullptr;
    fw::Application* app = fw::Application::Instance();
    // The row selected afterwards: the next sibling, else the previous one, else the parent;
    // when that row goes too (an emptied folder), its nearest ancestor that stays.
    QModelIndex chosen;
    if (const QModelIndex parent = index.parent(); parent.isValid()) {
        const int at = index.row();
        const int count = model_->rowCount(parent);
        chosen = at + 1 < count ? model_->index(at + 1, 0, parent)
                 : at > 0       ? model_->index(at - 1, 0, parent)
                                : parent;
    }
    std::vector<QPersistentModelIndex> after;
    for (QModelIndex a = chosen; a.isValid(); a = a.parent()) after.emplace_back(a);
    const bool deleted = Model()->DeleteItem(i);
    // Closing the window below runs the update handlers, which ask about the current row.
    model_->MarkStale();
    // The document's window goes with it (the framework document points at it). The workspace
    // usually closed it already while the document left; only the address is compared here.
    fw::Document* shown = deleted && document && app ? app->FindDocument(document) : nullptr;
    if (shown && shown->Template()) shown->Template()->CloseDocument(document);
    model_->Sync();
    if (!deleted) return false;
    setFocus();
    for (const QPersistentModelIndex& next : after) {
        if (!next.isValid()) continue;
        setCurrentIndex(next);
        const ProjectTreeItem* n = ItemOf(next);
        if (n && n->type == ProjectTreeItem::Type::kDocument) OpenItem(next);
        break;
    }
    return true;
}

bool CProjectTreeView::MoveByDrop(const QModelIndex& dragged, const QModelIndex& target,
                                  bool insert_before) {
    ProjectTreeItem* moving = ItemOf(dragged);
    const bool moved = Model()->MoveItem(moving, ItemOf(target), insert_before);
    if (moved) {
        model_->Sync();
        setCurrentIndex(IndexOf(moving));
    }
    return moved;
}

void CProjectTreeView::dropEvent(QDropEvent* event) {
    // The tree moves the item itself; the view's own move would take it out of the model.
    const QModelIndex dragged = currentIndex();
    const QModelIndex target = indexAt(event->position().toPoint());
    const bool before = dropIndicatorPosition() == QAbstractItemView::AboveItem;
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (dragged.isValid() && target.isValid() && dragged != target)
        MoveByDrop(dragged, target, before);
}

std::unique_ptr<QMenu> CProjectTreeView::MakeContextMenu(const QModelIndex& index) {
    auto menu = std::make_unique<QMenu>(this);
    auto add = [&menu](int id, const char* label) { add_command(*menu, id, label); };
    add(kCommandTreeDock, "Doc&k");
    menu->addSeparator();
    add(kCommandTreeProperties, "&Properties...");
    add(kCommandTreeDelete, "De&lete");
    add(kCommandTreeRename, "Re&name");
    add(kCommandTreeDuplicate, "&Duplicate");
    // Export is offered only for an endpoint database that no grid shows.
    if (CanExport(index)) add(kCommandTreeExport, "&Export...");
    menu->addSeparator();
    QMenu* add_to = menu->addMenu(QStringLiteral("&Add to Workspace"));
    add_rows(*add_to, std::begin(kAddToWorkspace), std::end(kAddToWorkspace));
    menu->addSeparator();
    add(kCommandTreeUpdateReport, "&Update Report");
    // A tornado chart is modified or run again through its set-up.
    const ProjectTreeItem* item = model_->ItemAt(index);
    const auto* chart = item != nullptr ? dynamic_cast<const CBarGraphDoc*>(item->document) : nullptr;
    if (chart != nullptr && (chart->kind & kBarKindTornadoMask) != 0) {
        add(kCommandModify, "&Modify Tornado...");
        add(kCommandRefresh, "Re&fresh Tornado");
    }
    QMenu* charts = menu->addMenu(QStringLiteral("Add &Chart"));
    add_rows(*charts, std::begin(kAddChart), std::end(kAddChart));
    return menu;
}

void CProjectTreeView::contextMenuEvent(QContextMenuEvent* event) {
    // A menu asked for from the keyboard has no point in the tree: none is shown.
    if (event->reason() == QContextMenuEvent::Keyboard) return;
    if (!viewport()->rect().contains(event->pos())) return;
    if (const QModelIndex at = indexAt(event->pos()); at.isValid()) setCurrentIndex(at);
    std::unique_ptr<QMenu> menu = MakeContextMenu(currentIndex());
    menu->exec(event->globalPos());
}

void CProjectTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click opens the item without toggling its expansion.
    if (const QModelIndex at = indexAt(event->position().toPoint()); at.isValid()) {
        setCurrentIndex(at);
        OpenItem(at);
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void CProjectTreeView::OpenItem(const QModelIndex& index) {
    ProjectTreeItem* item = ItemOf(index);
    CJovDoc* workspace = model_->Workspace();
    if (!item || !workspace) return;
    if (item->type == ProjectTreeItem::Type::kDocument && item->document) {
        CJovSubDoc* document = item->document;
        if (theMainFrame) theMainFrame->ActivateDocument(document);
        auto* input = dynamic_cast<CJovInputDoc*>(document);
        if (input && becomes_main_model(document) && workspace->mainModel != input) {
            const CJovSubDoc* former = workspace->mainModel;
            workspace->SetMainModel(input);
            Model()->UpdateItem(former);
            Model()->UpdateItem(input);
            model_->Sync();
            setCurrentIndex(FindDocumentIndex(input));
        }
        return;
    }
    if (item->type == ProjectTreeItem::Type::kEndpointDatabase && item->document) {
        // The grid that shows the endpoints.
        if (theMainFrame) theMainFrame->ActivateDocument(item->document);
        return;
    }
    if (item->type == ProjectTreeItem::Type::kEndpointDatabase && item->owner) {
        // Recorded endpoints without a grid open in a new one, within the display limit and,
        // for a large set, when the user agrees to wait for it.
        CJovInputDoc& owner = *item->owner;
        if (owner.endpoint_view_doc != nullptr) {
            if (theMainFrame) theMainFrame->ActivateDocument(owner.endpoint_view_doc);
            return;
        }
        if (!MayShowEndpoints(owner)) return;
        CJovApp* app = CJovApp::Instance();
        if (app == nullptr || !theMainFrame) return;
        theMainFrame->RunWithStatusDialog([&] { app->ShowEndpointGrid(owner); }, "Endpoints",
                                          "Displaying Endpoint Grid", true, false, true);
        return;
    }
    if (item->type != ProjectTreeItem::Type::kDataSet || !item->data_set) return;
    // A stored risk profile: its chart, made when there is none. A new chart shows a
    // histogram when the profile's model asks for one (or, unset, when it is simulated).
    const std::uint8_t* block = item->data_set;
    const int profile = workspace->distribList.IndexOfData(block);
    if (profile < 0) return;
    CJovOutputDoc* shown = workspace->FindRiskProfileDoc(block, {}, false, false);
    // A chart the user gave more series (Modify Data) shows the profile among them: it opens
    // as it is, rather than a new chart of the profile alone.
    if (!shown)
        for (const auto& d : workspace->documents())
            if (auto* chart = dynamic_cast<CDistribDoc*>(d.get());
                chart && !chart->IsPercentileChart() && (chart->display_flags16 & kDistribCustomised) != 0)
                for (const ProfileSlot& slot : chart->slots)
                    if (slot.data == block && !(slot.flags & kSlotHidden)) {
                        if (theMainFrame) theMainFrame->ActivateDocument(chart);
                        return;
                    }
    bool histogram = false;
    if (!shown) {
        if (CJovInputDoc* model =
                workspace->FindRunnableByKey(workspace->distribList.GetModelKey(profile))) {
            const int format = model->run_options.distribution_graph_format;
            histogram = format == 1 || (format < 0 && model->RequiresSimulation());
        }
    }
    CJovOutputDoc* chart =
        workspace->CreateRiskProfileDoc(block, {}, nullptr, false, -1, {}, histogram);
    if (!chart) return;
    if (chart != shown) {
        // The new chart's item.
        model_->Refresh();
    }
    if (const QModelIndex chart_row = FindDocumentIndex(chart); chart_row.isValid())
        setCurrentIndex(chart_row);
    // The profile opens in its chart's window.
    if (theMainFrame) theMainFrame->ActivateDocument(chart);
}

bool CProjectTreeView::CanExport(const QModelIndex& index) const {
    const ProjectTreeItem* i = ItemOf(index);
    return i && i->type == ProjectTreeItem::Type::kEndpointDatabase && !i->document && i->owner;
}

bool CProjectTreeView::Export(const QModelIndex& index) {
    if (!CanExport(index)) return false;
    CJovInputDoc* owner = ItemOf(index)->owner;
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
            Delete(currentIndex());
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const QModelIndex at = currentIndex(); at.isValid()) {
                OpenItem(at);
                // The item (or the chart it opened) stays selected; it shows its children.
                if (const QModelIndex now = currentIndex(); now.isValid()) expand(now);
            }
            return;
        case Qt::Key_F1:
            fw::ShowHelpTopic(kProjectTreeHelpTopic);
            return;
        default:
            break;
        }
    }
    QTreeView::keyPressEvent(event);
}

bool CProjectTreeView::CanShowProperties(const QModelIndex& index) const {
    const ProjectTreeItem* item = ItemOf(index);
    return item != nullptr && model_->Workspace() != nullptr &&
           item->type != ProjectTreeItem::Type::kFolder;
}

bool CProjectTreeView::ShowProperties(const QModelIndex& index) {
    if (!CanShowProperties(index)) return false;
    ProjectTreeItem* item = ItemOf(index);
    CJovDoc* workspace = model_->Workspace();
    CPropertiesDialog dialog(session_, this);
    CDrawDoc* model = nullptr;
    ft::CFaultTreeDoc* fault_tree = nullptr;
    switch (item->type) {
    case ProjectTreeItem::Type::kEndpointDatabase:
        // With a grid showing the endpoints the item stands for the grid.
        if (item->document != nullptr)
            dialog.endpoint_grid = item->document;
        else
            dialog.endpoint_model = item->owner;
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
        dialog.workspace = workspace;
        dialog.has_text = true;
        dialog.text = workspace->comments;
        break;
    case ProjectTreeItem::Type::kDataSet:
        dialog.data_set = workspace->distribList.IndexOfData(item->data_set);
        // A data set no longer in the list has nothing to show.
        if (dialog.data_set < 0) return false;
        break;
    case ProjectTreeItem::Type::kFolder: return false;
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    // A new owner moves the item under it, or into "Other output" for none.
    if (dialog.OwnerApplied()) model_->Refresh();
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
        workspace->comments = dialog.text;
        workspace->lastChangeTime = static_cast<std::int32_t>(current_time());
    }
    return true;
}

}  // namespace jov
