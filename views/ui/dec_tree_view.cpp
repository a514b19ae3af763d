#include "views/ui/dec_tree_view.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/command_ids.h"
#include "core/errors.h"
#include "framework/application.h"
#include "framework/shell.h"
#include "framework/zoom_canvas.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "views/branch_commands.h"
#include "views/diagram_edit.h"
#include "views/diagram_geometry.h"
#include "views/node_clipboard.h"
#include "views/tree_drag.h"
#include "views/tree_drop.h"
#include "views/tree_paint.h"
#include "views/tree_text_edit.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/model_view_host.h"
#include "views/ui/tree_canvas.h"
#include "views/ui/tree_paint_qt.h"

namespace jov {

namespace {

// The node definition's requests for a tree instance (opened on its Instance page) and for a
// double-click on a tree instance's name block.
constexpr int kDefineInstance = 61008;
constexpr int kDefineFromNameBlock = 61009;
// TreeNode.ui_flags: a tree node that has been handled in a walk over the selection.
constexpr std::uint32_t kHandledMark = 0x1;

// The commands the tree pane shares with the diagram: the tree's while the tree has the focus.
constexpr int kSharedCommands[] = {kCommandZoomIn,  kCommandZoomOut,    kCommandZoomFull, kCommandZoomPrevious,
                                   kCommandZoomActual, kCommandZoomTo,  kEditClear,       kEditCopy,
                                   kEditCut,        kEditPaste,         kEditSelectAll,   kFilePrint,
                                   kFilePrintPreview, kCommandEditObject, kCommandAddText, kCommandBorder};
// Diagram commands that have nothing to act on in the tree.
constexpr int kDiagramOnlyCommands[] = {
    kCommandAddArc,   kCommandBend,        kCommandStraighten,    kCommandUnconstrained, kCommandTopToBottom,
    kCommandLeftToRight, kCommandAlign,    kCommandAlignHorizontal,
    kTextFind,        kTextFindNext,       kTextReplace,          kCommandChangeToValue, kCommandChangeToDiscreteChance,
    kCommandChangeToContinuousChance, kCommandChangeTo, kCommandChangeToControlled, kCommandSnapToGrid};

// The selected tree node the tree commands act on.
TreeNode* current_tree_node(const CDrawDoc& doc) {
    TreeNode* t = doc.last_tree_node;
    return t && doc.FindSelected(kSelTreeNode, t) ? t : nullptr;
}

// The selected text block of the tree the text commands act on (a free one with free_only).
TextBlock* current_tree_block(const CDrawDoc& doc, bool free_only) {
    TextBlock* b = doc.last_text_block;
    if (!b || !doc.FindSelected(kSelTextBlock, b) || !(b->flags & (kBlockOnTree | kBlockAttached))) return nullptr;
    return free_only && (b->flags & kBlockAttached) ? nullptr : b;
}

int instance_kind(int id) {
    switch (id) {
    case kCommandAddChanceInstance: return kChanceNode;
    case kCommandAddControlledInstance: return kControlledNode;
    default: return kDecisionNode;
    }
}

int diagram_tool(int kind) {
    switch (kind) {
    case kChanceNode: return kToolDiscreteChance;
    case kControlledNode: return kToolControlled;
    default: return kToolDecision;
    }
}

// The system clipboard as the get/pay commands see it: the text written goes into the picture's
// data about to be put on the clipboard, the text read is the clipboard's.
class GetPayClipboard : public TextClipboard {
public:
    explicit GetPayClipboard(QMimeData* out = nullptr) : out_(out) {}
    bool has_text() override {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        return mime && mime->hasText();
    }
    bool open() override { return true; }
    bool empty() override { return true; }
    bool set_text(const std::string& text) override {
        if (!out_) return false;
        out_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        return true;
    }
    bool get_text(std::string& text) override {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        if (!mime || !mime->hasText()) return false;
        const QByteArray bytes = mime->text().toUtf8();
        text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return true;
    }
    void close() override {}

private:
    QMimeData* out_;
};

}  // namespace

void print_model_tree(QPrinter& printer, CDrawDoc& model, const fw::PrintMargins& margins) {
    const BoundingBox box = tree_extent(model);
    if (!(box.max_x > box.min_x)) return;
    QPainter painter;
    if (!painter.begin(&printer)) raise_error_text("The printer could not be reached.");
    const double dpi = printer.resolution();
    const QRectF page = printer.pageLayout().fullRectPixels(static_cast<int>(dpi));
    const QRectF paint = printer.pageLayout().paintRectPixels(static_cast<int>(dpi));
    const QRectF room(page.left() + margins[0] * dpi - paint.left(), page.top() + margins[1] * dpi - paint.top(),
                      page.width() - (margins[0] + margins[2]) * dpi, page.height() - (margins[1] + margins[3]) * dpi);
    const double w = (box.max_x - box.min_x) * dpi / 254.0, h = (box.max_y - box.min_y) * dpi / 254.0;
    const double fit = std::min({1.0, room.width() / w, room.height() / h});
    CanvasMapping m;
    m.pixels_per_inch = dpi * fit;
    m.origin_x = room.center().x() - (box.min_x + box.max_x) / 2 * m.Scale();
    m.origin_y = room.center().y() + (box.min_y + box.max_y) / 2 * m.Scale();
    paint_model_tree(painter, model, m, room, QRectF(), false, printer.colorMode() == QPrinter::GrayScale);
    painter.end();
}

QByteArray tree_png(TreeCanvas& canvas) {
    QImage image(canvas.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint_model_tree(painter, canvas.Doc(), canvas.Mapping(), QRectF(image.rect()), QRectF(), false);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

CDecTreeView::CDecTreeView(CDrawDoc& doc, fw::Shell& shell, ModelViewHost& host, QWidget* diagram_canvas,
                           QWidget* parent)
    : QWidget(parent), doc_(&doc), shell_(shell), host_(host), diagram_canvas_(diagram_canvas) {
    setObjectName(QStringLiteral("DecTreeView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    canvas_ = new TreeCanvas(doc, this);
    layout->addWidget(canvas_);
    setFocusProxy(canvas_);
    canvas_->selection_changed = [this] {
        if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
    };
    canvas_->focused = [this] {
        shell_.ShowZoom(canvas_->ZoomPercent());
        if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
    };
    canvas_->open_node = [this](TreeNode* t) {
        // A double-click on a branch opens the branch's definition.
        if ((t->ui_flags & kMarkBranchSelected) && doc_->last_tree_branch == t) {
            host_.DefineBranch(*doc_, *t);
            return;
        }
        DefineInstance(t);
    };
    canvas_->edit_text = [this](TextBlock* block) { EditTextBlock(block); };
    canvas_->open_instance = [this](TreeNode* t) {
        if (doc_) host_.DefineInstance(*doc_, *t, kDefineFromNameBlock);
        canvas_->update();
    };
    canvas_->control_branch = [this](TreeNode* child) {
        if (!doc_) return;
        host_.ControlBranch(*doc_, *child);
        Changed();
    };
    if (diagram_canvas_) diagram_canvas_->installEventFilter(this);
}

void CDecTreeView::Detach() {
    doc_ = nullptr;
    canvas_->Detach();
}

bool CDecTreeView::Active() const { return doc_ && doc_->tree_canvas_active && isVisible(); }

bool CDecTreeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != diagram_canvas_ || !doc_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::MouseButtonPress:
        // A press or the focus in the diagram makes it the pane the canvas commands act on.
        doc_->tree_canvas_active = false;
        carrying_ = false;
        break;
    case QEvent::MouseMove:
        if (CarryOver(static_cast<QMouseEvent*>(event)->position(), false)) return true;
        break;
    case QEvent::MouseButtonRelease:
        if (carrying_ && CarryOver(static_cast<QMouseEvent*>(event)->position(), true)) return true;
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

std::vector<ModelNode*> CDecTreeView::CarriedNodes() const {
    // The node the drag took first, then every other selected node in selection order.
    std::vector<ModelNode*> nodes;
    ModelNode* first = doc_->last_node;
    if (!first || !doc_->FindSelected(kSelNode, first)) return nodes;
    nodes.push_back(first);
    for (SelectionEntry* e = doc_->sel_first; e; e = e->next)
        if (e->kind == kSelNode && e->item != first) nodes.push_back(static_cast<ModelNode*>(e->item));
    return nodes;
}

bool CDecTreeView::CarryOver(const QPointF& diagram_point, bool release) {
    auto* diagram = qobject_cast<DiagramCanvas*>(diagram_canvas_);
    if (!diagram || !isVisible()) return false;
    const QPoint at = canvas_->mapFromGlobal(diagram->mapToGlobal(diagram_point.toPoint()));
    const bool over_tree = canvas_->rect().contains(at);
    const bool moving = diagram->CurrentMode() == DiagramCanvas::Mode::Moving;
    if (!release) {
        const bool was = carrying_;
        carrying_ = moving && over_tree && !CarriedNodes().empty();
        if (!carrying_) {
            if (was) diagram->unsetCursor();
            return false;
        }
        // A value shows whether a branch under the pointer would take it.
        lay_out_tree(*doc_);
        const QPointF p = canvas_->ToLogical(at);
        const ModelNode* first = CarriedNodes().front();
        const bool value = first->kind == kValueNode;
        const bool target = find_get_pay_target(*doc_, static_cast<std::int32_t>(std::floor(p.x())),
                                                static_cast<std::int32_t>(std::floor(p.y()))) != nullptr;
        diagram->setCursor(value && !target ? Qt::ForbiddenCursor : Qt::DragCopyCursor);
        return true;
    }
    carrying_ = false;
    diagram->unsetCursor();
    if (!over_tree || !moving) return false;
    const std::vector<ModelNode*> nodes = CarriedNodes();
    diagram->CancelGesture();
    if (nodes.empty()) return true;
    lay_out_tree(*doc_);
    const QPointF p = canvas_->ToLogical(at);
    try {
        ModelNode* first = nodes.front();
        if (first->kind == kValueNode) {
            if (!(first->flags & kNodeCollection))
                drop_value_to_get_pay(*doc_, first, static_cast<std::int32_t>(std::floor(p.x())),
                                      static_cast<std::int32_t>(std::floor(p.y())), true);
        } else {
            drop_tree_instances(*doc_, nodes, p.x(), p.y());
            doc_->tree_canvas_active = true;
        }
    } catch (const JovError&) {
        // Shown when raised; the tree is redrawn as the drop left it.
    }
    Changed();
    return true;
}

void CDecTreeView::Refresh() {
    if (!doc_) return;
    if (doc_->IsDefaultTree() && (doc_->redraw_flags & kRedrawArcsChanged)) {
        try {
            doc_->GenerateDefaultTree(false);
        } catch (const JovError&) {
            // Shown when raised; the tree drawn last stays on the canvas.
        }
    }
    canvas_->update();
}

void CDecTreeView::Changed() {
    host_.ModelChanged(*doc_);
    canvas_->update();
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

const fw::CommandTable& CDecTreeView::Commands() const {
    // The tree's own commands always; the canvas commands only while the tree has the focus,
    // so that they reach the diagram's view otherwise.
    static const auto tree_commands = [](fw::CommandTable& t) {
        t.On(kCommandDefaultTree, &CDecTreeView::OnDefaultTree);
        for (int id : {kCommandAddInstance, kCommandAddChanceInstance, kCommandAddControlledInstance})
            t.OnRange(id, id, &CDecTreeView::OnAddInstance);
        t.On(kCommandDetach, &CDecTreeView::OnDetach);
        t.On(kCommandSubtree, &CDecTreeView::OnPerformSubtree);
        t.OnRange(kCommandShowInfluenceDiagram, kCommandShowInfluenceDiagram, &CDecTreeView::OnShowPane);
        t.OnRange(kCommandShowDecisionTree, kCommandShowDecisionTree, &CDecTreeView::OnShowPane);
        for (int id : {kCommandDefaultTree, kCommandAddInstance, kCommandAddChanceInstance,
                       kCommandAddControlledInstance, kCommandDetach, kCommandSubtree})
            t.OnUpdate(id, &CDecTreeView::OnUpdateTree);
        // Grouping and sticky controls take their state from the application's rules.
        t.On(kCommandAsymmetric, &CDecTreeView::OnAsymmetric);
        t.On(kCommandSticky, &CDecTreeView::OnSticky);
        t.On(kCommandManageValues, &CDecTreeView::OnManageValues);
        t.OnUpdate(kCommandManageValues, &CDecTreeView::OnUpdateBranchCommand);
        for (int id : {kCommandRemoveControl, kControlToLow, kControlToNominal, kControlToHigh, kControlToDefault}) {
            t.OnRange(id, id, &CDecTreeView::OnControl);
            t.OnUpdate(id, &CDecTreeView::OnUpdateBranchCommand);
        }
    };
    static const fw::CommandTable idle = [] {
        fw::CommandTable t;
        tree_commands(t);
        return t;
    }();
    static const fw::CommandTable active = [] {
        fw::CommandTable t;
        tree_commands(t);
        for (int id : kSharedCommands) {
            t.OnRange(id, id, &CDecTreeView::OnShared);
            t.OnUpdate(id, &CDecTreeView::OnUpdateShared);
        }
        for (int id : kDiagramOnlyCommands) t.OnUpdate(id, &CDecTreeView::OnUpdateDiagramOnly);
        return t;
    }();
    return Active() ? active : idle;
}

void CDecTreeView::OnUpdateTree(fw::CommandState& state) {
    if (!doc_ || doc_->kind_flags != 0) {
        state.Enable(false);
        return;
    }
    const CDrawDoc& d = *doc_;
    switch (state.id) {
    case kCommandDefaultTree: state.Enable(!d.IsEmpty(false, false)); break;
    case kCommandDetach: state.Enable(d.CountSelectedTreeNodes(false) > 0); break;
    case kCommandSubtree:
        state.Enable(d.CountSelectedTreeNodesOfKind(true, false) > 0 && d.CountSelectedTreeNodesOfKind(false, true) > 0);
        break;
    default: {
        // An instance of a node of that kind: some node of the kind exists, or a new one can
        // be placed in the diagram.
        state.Enable(true);
        break;
    }
    }
}

void CDecTreeView::OnUpdateShared(fw::CommandState& state) {
    if (!doc_) {
        state.Enable(false);
        return;
    }
    const CDrawDoc& d = *doc_;
    switch (state.id) {
    case kCommandZoomTo:
        state.Enable(d.tree_first != nullptr);
        state.SetText(QStringLiteral("%1%").arg(canvas_->ZoomPercent()));
        break;
    case kEditClear:
        state.Enable(d.kind_flags == 0 && (d.CountSelectedTreeNodes(false) > 0 || d.CountSelectedBranches(false) > 0 ||
                                           current_tree_block(d, false)));
        break;
    case kCommandAddText: state.Enable(d.kind_flags == 0); break;
    case kEditCopy:
    case kEditCut: state.Enable(true); break;
    case kEditPaste: {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        state.Enable(d.kind_flags == 0 && mime &&
                     (mime->hasText() || mime->hasFormat(QString::fromLatin1(kNodesMimeType))));
        break;
    }
    case kCommandBorder: {
        const TextBlock* b = current_tree_block(d, true);
        state.Enable(b != nullptr);
        state.SetCheck(b != nullptr && (b->flags & kBlockBorder));
        break;
    }
    case kCommandEditObject: {
        const TreeNode* t = current_tree_node(d);
        state.Enable(canvas_->EditableBlock() || (t && t->model_node));
        break;
    }
    default: state.Enable(d.tree_first != nullptr); break;
    }
}

void CDecTreeView::OnUpdateDiagramOnly(fw::CommandState& state) { state.Enable(false); }

void CDecTreeView::OnShared(int id) {
    if (!Active()) return;
    switch (id) {
    case kCommandZoomIn: canvas_->ZoomBy(fw::kZoomInStep); break;
    case kCommandZoomOut: canvas_->ZoomBy(fw::kZoomOutStep); break;
    case kCommandZoomFull: canvas_->ZoomFull(); break;
    case kCommandZoomPrevious:
        // With Shift the last two steps are undone.
        canvas_->ZoomPrevious((QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0);
        break;
    case kCommandZoomActual: canvas_->ZoomBy(1.0 / doc_->tree_zoom); break;
    case kCommandZoomTo: {
        const int current = canvas_->ZoomPercent();
        const int chosen = shell_.AskZoom(current);
        if (chosen > 0 && chosen != current) canvas_->ZoomBy(chosen / (doc_->tree_zoom * 100.0));
        break;
    }
    case kEditClear: DeleteSelection(); break;
    case kEditCopy:
    case kEditCut: CopyToClipboard(id == kEditCut); break;
    case kEditPaste: Paste(); break;
    case kEditSelectAll:
        doc_->SelectAll(false);
        canvas_->update();
        break;
    case kFilePrint:
    case kFilePrintPreview: {
        const fw::PrintMargins margins = shell_.PageMargins();
        try {
            fw::run_print_dialog(
                id == kFilePrintPreview, [&](QPrinter& printer) { print_model_tree(printer, *doc_, margins); }, this);
        } catch (const JovError&) {
            // Shown when raised; printing ends there and the window stays as it was.
        }
        break;
    }
    case kCommandEditObject:
        // The last selected item: a free text block gets its editor.
        if (TextBlock* b = canvas_->EditableBlock())
            EditTextBlock(b);
        else if (TreeNode* t = current_tree_node(*doc_); t && t->model_node)
            DefineInstance(t);
        break;
    case kCommandAddText:
        // The next click on the tree places the block; its editor opens then.
        canvas_->BeginPlacingText();
        break;
    case kCommandBorder:
        if (TextBlock* b = current_tree_block(*doc_, true)) {
            save_drawing_undo(*doc_, "Text Block Border");
            b->flags ^= kBlockBorder;
            doc_->UpdateStatusFlags(0, 0, 1, 1);
            Changed();
        }
        break;
    default: break;
    }
    shell_.ShowZoom(canvas_->ZoomPercent());
}

void CDecTreeView::CopyToClipboard(bool cut) {
    // The tree's picture, and the get/pay of the branch selected last; a cut marks that get/pay
    // to move at the next paste (nothing is removed now).
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), tree_png(*canvas_));
    TreeNode* branch = doc_->kind_flags == 0 ? doc_->last_tree_branch : nullptr;
    if (branch) {
        GetPayClipboard clipboard(mime);
        doc_->CopyGetPayToClipboard(clipboard);
        if (cut && branch->get_pay) doc_->cut_get_pay_branch = branch;
    }
    QApplication::clipboard()->setMimeData(mime);
}

void CDecTreeView::Paste() {
    if (doc_->kind_flags != 0) return;
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime) return;
    if (doc_->CountSelectedBranches(false) > 0 && mime->hasText()) {
        // The text becomes the get/pay of the selected branches.
        GetPayClipboard clipboard;
        try {
            doc_->PasteGetPay(clipboard);
        } catch (const JovError&) {
            // Shown when raised; the tree is redrawn as the paste left it.
        }
        Changed();
        return;
    }
    if (!mime->hasFormat(QString::fromLatin1(kNodesMimeType))) return;
    // Copied nodes go into the diagram, whose window pastes them.
    doc_->tree_canvas_active = false;
    if (fw::Application* app = fw::Application::Instance()) app->RouteCommand(kEditPaste);
}

void CDecTreeView::DefineInstance(TreeNode* t) {
    if (!doc_ || !t->model_node) return;
    host_.DefineInstance(*doc_, *t, kDefineInstance);
    canvas_->update();
}

void CDecTreeView::EditTextBlock(TextBlock* block) {
    if (!doc_ || doc_->kind_flags != 0 || !is_free_tree_block(block)) return;
    // Over the block: its width to each side of its centre and its height above and below,
    // in the block's own font at the tree's zoom.
    lay_out_tree(*doc_);
    const CanvasMapping m = canvas_->Mapping();
    const QPointF centre = m.ToDevice(block->cx, block->cy);
    const QPointF a = m.ToDevice(block->box.left, block->box.top), b = m.ToDevice(block->box.right, block->box.bottom);
    const int w = std::max(1, static_cast<int>(std::lround(std::abs(b.x() - a.x()))));
    const int h = std::max(1, static_cast<int>(std::lround(std::abs(b.y() - a.y()))));
    const QPoint at = canvas_->mapToGlobal(QPoint(static_cast<int>(std::lround(centre.x())), static_cast<int>(std::lround(centre.y()))));
    const QFont font = diagram_font(block->nominal_font.height != 0 ? block->nominal_font : doc_->tree_base_font, m);
    QString text = QString::fromUtf8(edited_block_text(*block).c_str());
    if (!host_.EditInPlace(canvas_, QRect(at.x() - w, at.y() - h, 2 * w, 2 * h), font, text)) return;
    const QByteArray utf8 = text.toUtf8();
    try {
        // A block placed just now took its undo step when it was put down.
        const bool first_text = canvas_->WaitingText() == block;
        if (!set_tree_text_block_text(*doc_, block,
                                      stored_block_text(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()))),
                                      !first_text))
            return;
    } catch (const JovError&) {
        // Shown when raised; the tree is redrawn as the edit left the block.
    }
    Changed();
}

void CDecTreeView::DeleteSelection() {
    if (doc_->kind_flags != 0) return;
    try {
        if (!delete_selected_tree_items(*doc_)) return;
    } catch (const JovError&) {
        // Shown when raised; the tree is redrawn as the delete left it.
    }
    Changed();
}

void CDecTreeView::OnDefaultTree() {
    if (!doc_) return;
    try {
        doc_->BuildDefaultTree(true, true);
    } catch (const JovError&) {
        // Shown when raised; the tree is redrawn as far as it was built.
    }
    canvas_->ZoomFull();
    shell_.ShowZoom(canvas_->ZoomPercent());
    Changed();
}

void CDecTreeView::OnAddInstance(int id) {
    if (!doc_) return;
    const int kind = instance_kind(id);
    // An existing node of the kind that is not a strategy-table column, or a new one.
    EventChoice choice;
    choice.kind = kind;
    choice.exclude = static_cast<std::uint16_t>(kRoleStrategyColumn);
    choice.create_new = true;
    std::vector<ModelNode*> chosen;
    if (!host_.SelectEvent(*doc_, choice, chosen)) return;
    // Placing a new node clears the selection: the tree node it goes to is taken first.
    TreeNode* target = current_tree_node(*doc_);
    // One undo step: a new node names itself and its instance, an existing one the instance.
    if (!chosen.empty()) save_drawing_undo(*doc_, "Add Instance");
    try {
        ModelNode* node = nullptr;
        if (chosen.empty()) {
            // A new node right of the diagram; refused where collections overlap (no step kept).
            measure_diagram_nodes(*doc_);
            const BoundingBox box = diagram_extent(*doc_);
            const DiagramMetrics m = diagram_metrics(*doc_);
            const double x = box.max_x >= box.min_x ? box.max_x + 6.0 * m.node_half_width : 0.0;
            const int tool = diagram_tool(kind);
            node = place_diagram_node(*doc_, tool, x, 0.0, tree_add_caption(tool).c_str());
            if (!node) return;
        } else {
            node = chosen.front();
        }
        if (!add_tree_instance(*doc_, node, target)) {
            cancel_drawing_undo(*doc_);
            return;
        }
    } catch (const JovError&) {
        undo_drawing(*doc_, -1);
    }
    doc_->tree_canvas_active = true;
    canvas_->setFocus();
    Changed();
}

void CDecTreeView::OnDetach() {
    if (!doc_) return;
    try {
        doc_->DetachTreeNode(true, true, true);
    } catch (const JovError&) {
        // Shown when raised; the tree is redrawn as the detach left it.
    }
    Changed();
}

void CDecTreeView::OnPerformSubtree() {
    if (!doc_) return;
    // The head performed: the selected node with children that heads its tree, else the first
    // selected node with children.
    TreeNode* head = nullptr;
    for (SelectionEntry* e = doc_->sel_first; e; e = e->next) {
        if (e->kind != kSelTreeNode) continue;
        auto* t = static_cast<TreeNode*>(e->item);
        if (t->tree_kind == kTreeEndpoint || !t->first_child) continue;
        if (!head || ((t->flags & kTreeHead) && !(head->flags & kTreeHead))) head = t;
    }
    if (!head) return;
    save_drawing_undo(*doc_, perform_subtree_caption(*doc_));
    int attached = 0;
    try {
        attached = doc_->AttachSubtree(head, false);
    } catch (const JovError&) {
        // Shown when raised; nothing counts as attached, so the undo step is taken back below.
    }
    if (!attached) {
        cancel_drawing_undo(*doc_);
        return;
    }
    for (TreeNode* t = doc_->tree_first; t; t = t->next) t->ui_flags &= ~kHandledMark;
    Changed();
}

void CDecTreeView::OnUpdateBranchCommand(fw::CommandState& state) {
    if (!doc_ || doc_->kind_flags != 0) {
        state.Enable(false);
        return;
    }
    if (state.id == kCommandManageValues)
        state.Enable(!managed_values(*doc_).empty());
    else
        state.Enable(doc_->CountSelectedBranches(true) > 0);
}

void CDecTreeView::OnManageValues() {
    if (!doc_) return;
    const std::vector<ModelNode*> values = managed_values(*doc_);
    if (values.empty()) return;
    std::vector<std::string> lines;
    for (const ModelNode* n : values) lines.push_back(n->GetName(false));
    const ModelViewHost::ValueChoice choice = host_.ManageValues(lines);
    if (!choice.deleted.empty()) {
        std::vector<ModelNode*> gone;
        for (int i : choice.deleted)
            if (i >= 0 && i < static_cast<int>(values.size())) gone.push_back(values[static_cast<std::size_t>(i)]);
        save_drawing_undo(*doc_, "Manage Values");
        delete_value_nodes(*doc_, gone);
        Changed();
        return;
    }
    if (choice.edit < 0 || choice.edit >= static_cast<int>(values.size())) return;
    ModelNode* node = values[static_cast<std::size_t>(choice.edit)];
    doc_->ClearSelection();
    doc_->Select(kSelNode, node, true);
    host_.DefineNode(*doc_, *node, kCommandManageValues);
    Changed();
}

void CDecTreeView::OnAsymmetric() {
    if (!doc_ || doc_->kind_flags != 0) return;
    try {
        if (!toggle_branch_grouping(*doc_)) return;
    } catch (const JovError&) {
        // Shown when raised; the tree is redrawn as the grouping left it.
    }
    Changed();
}

void CDecTreeView::OnSticky() {
    if (!doc_ || doc_->kind_flags != 0) return;
    // The box's state before the click says which way the controls go.
    fw::Application* app = fw::Application::Instance();
    const bool checked = app && app->QueryCommandState(kCommandSticky).checked.value_or(false);
    if (toggle_sticky_controls(*doc_, checked)) Changed();
}

void CDecTreeView::OnControl(int id) {
    if (!doc_ || doc_->kind_flags != 0) return;
    try {
        if (!control_selected_branches(*doc_, id)) return;
    } catch (const JovError&) {
        // Shown when raised; the tree is redrawn as the control step left it.
    }
    Changed();
}

void CDecTreeView::OnShowPane(int id) {
    if (!doc_) return;
    if (id == kCommandShowDecisionTree) {
        doc_->tree_canvas_active = true;
        canvas_->setFocus();
    } else {
        doc_->tree_canvas_active = false;
        if (diagram_canvas_) diagram_canvas_->setFocus();
    }
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

}  // namespace jov
