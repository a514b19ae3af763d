/*
 * Shows a circuit in a scrolling Qt window, either the one built from a fault tree or the one of a
 * cut-sets document, and handles its mouse, keys, menu, clipboard and printing. Rebuild makes the
 * circuit, Placed centres it on the logical origin and sizes the canvas, and a silent drawing pass
 * sets the hit rectangles before the user can click. Screen, pictures and print then go through
 * the same draw_circuit call with different painters. In a tree's circuit a click toggles an
 * input; in a cut-sets document the keys step through the sets, with the current index kept in the
 * document.
 */
#include "faulttree/ui/circuit_view.h"

#include <QFontMetrics>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QApplication>
#include <QClipboard>
#include <algorithm>

#include "core/command_ids.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "faulttree/geometry/cut_set_circuit.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/cutset_viewer.h"
#include "faulttree/ui/ft_dialogs.h"
#include "faulttree/ui/ft_paint.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/frame.h"
#include "framework/text.h"
#include "framework/text_print.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace.h"

namespace jov::ft {

namespace {

// Blank border, in logical units, that Placed adds on each side of the drawing.
constexpr int kMargin = 24;

// fromRgba keeps the alpha byte, which the plain QRgb constructor of QColor would ignore.
QColor argb(std::uint32_t c) { return QColor::fromRgba(c); }

// QRect takes its bottom-right corner as inside the rectangle, hence the - 1: edges 0 and 10
// become 0 and 9, still 10 wide.
QRect to_qrect(const FtRect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

// Draws through a QPainter whose origin is the circuit's logical origin.
class QtCircuitPainter : public CircuitPainter {
public:
    // The font metrics are taken from the painter here, so a font must be set on it before this
    // object is made. The QPainter is held by reference and must outlive it.
    QtCircuitPainter(QPainter& p, const QRect& clip, bool printing) : p_(p), fm_(p.font()), clip_(clip), printing_(printing) {
        p_.setRenderHint(QPainter::Antialiasing, true);
        p_.setPen(QPen(Qt::black, 1));
    }
    void Line(CircuitPoint a, CircuitPoint b) override { p_.drawLine(a.x, a.y, b.x, b.y); }
    void Polyline(const std::vector<CircuitPoint>& points) override {
        QPolygon poly;
        for (const CircuitPoint& c : points) poly << QPoint(c.x, c.y);
        p_.drawPolyline(poly);
    }
    // The brush goes back to none afterwards, so a fill does not carry over into later drawing.
    void Ellipse(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                 std::uint32_t fill) override {
        p_.setBrush(fill == kCircuitNoFill ? QBrush(Qt::NoBrush) : QBrush(argb(fill)));
        p_.drawEllipse(QRectF(left, top, width, height));
        p_.setBrush(Qt::NoBrush);
    }
    std::int32_t TextWidth(const std::string& text) override {
        return fm_.horizontalAdvance(fw::to_qstring(text));
    }
    void Text(const FtRect& box, const std::string& text, bool trim) override {
        const QRect r(box.left, box.top, box.right - box.left, box.bottom - box.top);
        QString shown = fw::to_qstring(text);
        if (trim) shown = fm_.elidedText(shown, Qt::ElideNone, r.width());
        // TextDontClip lets a label wider than its box run past both edges instead of being cut
        // off.
        p_.drawText(r, Qt::AlignCenter | Qt::TextDontClip, shown);
    }
    // When printing, the clip is not looked at, so the whole circuit is drawn. On screen both
    // rectangles must be in logical coordinates.
    bool Visible(const FtRect& r) override { return printing_ || clip_.intersects(to_qrect(r).normalized()); }

private:
    QPainter& p_;
    QFontMetrics fm_;
    QRect clip_;
    bool printing_;
};

// Draws nothing: a pass that places the hit rectangles before the first paint.
class PlacingPainter : public CircuitPainter {
public:
    // Needs the canvas font, so that the root's label is measured as it will be painted.
    explicit PlacingPainter(const QFont& font) : fm_(font) {}
    void Line(CircuitPoint, CircuitPoint) override {}
    void Polyline(const std::vector<CircuitPoint>&) override {}
    void Ellipse(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override {}
    std::int32_t TextWidth(const std::string& text) override { return fm_.horizontalAdvance(fw::to_qstring(text)); }
    void Text(const FtRect&, const std::string&, bool) override {}
    // Answering false makes draw_circuit skip the wire, circle and label of an input but still
    // store its hit rectangle and move the pen. The truncation flags of inputs are therefore left
    // to a real paint.
    bool Visible(const FtRect&) override { return false; }

private:
    QFontMetrics fm_;
};

// Pointers to the live views, which the list does not own: a view adds itself in its constructor
// and takes itself out in its destructor. The static is created on first use.
std::vector<CCircuitView*>& open_views() {
    static std::vector<CCircuitView*> views;
    return views;
}

// Every fault tree of the workspace looks for its top node afresh and numbers its unnamed
// module instances from 0.
void reset_module_tops(CFaultTreeDoc& shown) {
    // Done directly for the shown tree, because it may have no workspace to be found through.
    shown.m_pTopNode = nullptr;
    shown.m_moduleNameCounter = 0;
    if (!shown.workspace) return;
    for (const auto& d : shown.workspace->documents())
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get())) {
            t->m_pTopNode = nullptr;
            t->m_moduleNameCounter = 0;
        }
}

// Drops the instance names from the nodes of the other fault trees; the shown tree keeps its own.
// Nothing is freed here, the pointers are just cleared.
void clear_instance_names(CFaultTreeDoc& shown) {
    if (!shown.workspace) return;
    for (const auto& d : shown.workspace->documents())
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get()); t && t != &shown)
            for (FaultTreeNode* n = t->m_nodeHead; n; n = n->next) n->moduleInstanceName = nullptr;
}

// The inputs (and the root) of a cut-set circuit take the names of the fault tree the program
// came from: an identifier that names a node of the tree gets its short and long names. Events
// inside modules keep their identifiers.
void label_from_tree(Circuit& circuit, CFaultTreeDoc& tree) {
    auto label = [&tree, &circuit](CircuitElement* e, bool gates) {
        // Leaves alone an element without an identifier, one that already has a long name, and an
        // event inside a module, known by the separator in its identifier.
        if (!e->label || e->longLabel || std::string(e->label).find('\x02') != std::string::npos) return;
        std::string matched;
        FaultTreeNode* n = tree.FindNodeByIdentifier(e->label, matched, gates);
        if (!n) return;
        // A short name longer than the identifier part that matched is not taken over: 8 matched
        // characters do not accept a name of 10.
        if (!n->HasShortName() || std::string(n->shortName).size() > matched.size()) return;
        e->label = circuit.Keep(n->shortName);
        // Without a long name the pointer stays null, and circuit_label_text falls back to the
        // short one.
        e->longLabel = n->longName ? circuit.Keep(n->longName) : nullptr;
    };
    if (!circuit.root) return;
    // The root stands for the top event, so gates are allowed in its search; the inputs below are
    // looked up without them.
    label(circuit.root, true);
    circuit_for_each(circuit.root->child, [&](CircuitElement* e) {
        if (e->kind == kCircuitInput) label(e, false);
    });
}

}  // namespace

// Picks out fault tree documents that carry the cut-set flag; the cast gives null for other kinds
// of document, which do not match.
fw::DocTemplate::Matcher cut_set_matcher() {
    return [](const CJovSubDoc& d) {
        const auto* t = dynamic_cast<const CFaultTreeDoc*>(&d);
        return t != nullptr && (t->m_flags & kDocCutSets) != 0;
    };
}

// The shell is captured by reference and must outlive the factory and the views it makes.
fw::DocTemplate::ViewFactory cut_set_view_factory(fw::Shell& shell) {
    return [&shell](fw::Document& d) -> fw::View* { return new CCircuitView(&d, shell); };
}

// Compares document addresses, not titles, and gives null when no circuit of this document is
// open.
CCircuitView* find_circuit_view(const CFaultTreeDoc& doc) {
    for (CCircuitView* v : open_views())
        if (&v->Doc() == &doc) return v;
    return nullptr;
}

// A single value shared by the circuit views. open_circuit_diagram writes it and Rebuild reads it,
// so it must be set before a view is built or rebuilt.
std::int32_t& ft_selected_period() {
    static std::int32_t period = kNoPeriod;
    return period;
}

// Sets the period first, then either rebuilds and activates the tree's open circuit window or
// makes a new one. Null means that the user cancelled, no template fits or the circuit could not
// be built.
CCircuitView* open_circuit_diagram(fw::MainFrameBase& frame, fw::Shell& shell, CFaultTreeDoc& tree) {
    // A tree with series data is drawn for one period.
    if (tree.HasSeriesNodes() && tree.m_intervalHead && tree.m_intervalTail) {
        CFTSelectPeriod dialog(tree.m_intervalHead->from, tree.m_intervalTail->to, {}, &frame);
        // Cancelling comes before any change, so the earlier period and an open circuit stay as
        // they are.
        if (dialog.exec() != QDialog::Accepted) return nullptr;
        ft_selected_period() = dialog.Period();
    } else {
        ft_selected_period() = kNoPeriod;
    }
    if (CCircuitView* open = find_circuit_view(tree)) {
        open->Rebuild();
        frame.ActivateView(open);
        return open;
    }
    fw::Application* app = fw::Application::Instance();
    fw::DocTemplate* doc_template = app != nullptr ? app->TemplateFor(tree) : nullptr;
    if (doc_template == nullptr) return nullptr;
    fw::Document& document = doc_template->DocumentFor(&tree);
    auto* view = new CCircuitView(&document, shell);
    // The constructor has already tried to build the circuit, so a null root means that failed.
    // The view has no frame yet and is deleted here.
    if (!view->TheCircuit().root) {
        delete view;
        return nullptr;
    }
    frame.AddChildFrame(view, fw::to_qstring(tree.title) + QStringLiteral(" - Circuit Diagram"));
    frame.ActivateView(view);
    return view;
}

// ---- Canvas -----------------------------------------------------------------------------------

CircuitCanvas::CircuitCanvas(CCircuitView& view, QWidget* parent) : QWidget(parent), view_(view) {
    // Lets the canvas take the focus by click or Tab; without it the cut-set keys would not
    // arrive.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

// The logical origin is the centre of the canvas: on one of 800 by 600, the widget point (410,
// 290) is (10, -10). ToWidget is the exact inverse, and paintEvent shifts its painter by the same
// halves.
CircuitPoint CircuitCanvas::ToLogical(QPoint p) const { return {p.x() - width() / 2, p.y() - height() / 2}; }

QPoint CircuitCanvas::ToWidget(CircuitPoint p) const { return QPoint(p.x + width() / 2, p.y + height() / 2); }

void CircuitCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.translate(width() / 2, height() / 2);
    // The exposed area arrives in widget coordinates and is moved to logical ones, because the
    // painter compares it with circuit rectangles.
    const QRect clip = event->rect().translated(-width() / 2, -height() / 2);
    QtCircuitPainter qp(painter, clip, false);
    CircuitPaintOptions options;
    options.long_names = (view_.Doc().m_flags & kDocLongNames) != 0;
    draw_circuit(qp, view_.TheCircuit(), view_.Metrics(), options);
}

// Takes the focus for any button, but just a left click on an input of a tree's circuit changes
// anything; the start terminal can be hit and is ignored.
void CircuitCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus();
    if (event->button() != Qt::LeftButton || view_.IsCutSets()) return;
    CircuitElement* hit = hit_test_circuit(view_.TheCircuit(), ToLogical(event->position().toPoint()));
    if (hit && hit->kind == kCircuitInput) view_.ToggleInput(hit);
}

void CircuitCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!view_.IsCutSets()) {
        // Qt sends a double click in place of the second press, so it is passed on as one;
        // otherwise every other click of a fast series would be lost.
        mousePressEvent(event);
        return;
    }
    // The dialog opens from a double click on empty space, not from one on an input or on the
    // start terminal.
    if (!hit_test_circuit(view_.TheCircuit(), ToLogical(event->position().toPoint()))) view_.OnSelectCutSet();
}

void CircuitCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        fw::ShowHelpTopic(view_.IsCutSets() ? "IDR_CUTSETVIEWERTYPE" : "IDR_CONTEXT_FT_CD");
        return;
    }
    if (!view_.IsCutSets()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Down: view_.NextCutSet(); break;
    case Qt::Key_Up: view_.PreviousCutSet(); break;
    case Qt::Key_Home: view_.FirstCutSet(); break;
    case Qt::Key_End: view_.LastCutSet(); break;
    // The base class ignores keys it does not use, which lets them travel on to the parent
    // widgets.
    default: QWidget::keyPressEvent(event); return;
    }
}

void CircuitCanvas::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("CircuitContextMenu"));
    fw::Application* app = fw::Application::Instance();
    // The action captures just the command id and asks for the application again when triggered,
    // so it does not rely on the pointer read above.
    const auto add = [&](const char* text, int id, bool enabled) {
        QAction* a = menu.addAction(QString::fromLatin1(text));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [id] {
            if (fw::Application* now = fw::Application::Instance()) now->RouteCommand(id);
        });
    };
    // The menu enables an entry by the same command state as the rest of the program, so both
    // agree on what is possible.
    const auto routed = [&](int id) { return app != nullptr && app->QueryCommandState(id).enabled; };
    const bool has_nodes = view_.Doc().m_nodeHead != nullptr;
    add("&Zoom Full\tCtrl+L", kCommandZoomFull, routed(kCommandZoomFull));
    add("&Redraw\tCtrl+R", kCommandRedraw, routed(kCommandRedraw));
    // The tree form needs nodes to show; a cut-sets document has none and picks cut sets.
    add("F&ault Tree\tTab", kCommandCircuitDiagram, has_nodes && routed(kCommandCircuitDiagram));
    add("&Select cut set\tDblClk", kCommandSelectCutSet, !has_nodes && routed(kCommandSelectCutSet));
    menu.exec(event->globalPos());
}

// ---- View -------------------------------------------------------------------------------------

CCircuitView::CCircuitView(fw::Document* document, fw::Shell& shell, QWidget* parent)
    : fw::View(document, parent), doc_(dynamic_cast<CFaultTreeDoc*>(document->SubDoc())), shell_(shell) {
    canvas_ = new CircuitCanvas(*this);
    scroll_ = new QScrollArea(this);
    scroll_->setWidget(canvas_);
    // The canvas fills the window when there is room, but does not go below the minimum size set
    // by Placed; a larger circuit scrolls.
    scroll_->setWidgetResizable(true);
    scroll_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    open_views().push_back(this);
    // Building here lets the caller judge success by the circuit's root. The canvas must exist by
    // now, since Rebuild sets its font and size.
    Rebuild();
}

CCircuitView::~CCircuitView() {
    auto& views = open_views();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
    // Clears the mark that Rebuild set on the tree, however the window came to be closed. A
    // cut-sets document does not get this mark.
    if (doc_ && !IsCutSets()) doc_->m_flags &= ~kDocCircuit;
}

bool CCircuitView::IsCutSets() const { return doc_ && (doc_->m_flags & kDocCutSets) != 0; }

// Needs a document. The sizes are at least 1, so a zero in the document cannot collapse the
// drawing, and the label width follows the names: with u = 8 it is 64 for short ones and 128 for
// long ones.
CircuitMetrics CCircuitView::Metrics() const {
    CircuitMetrics m;
    m.u = std::max(1, doc_->m_gateHalfWidth);
    m.v = std::max(1, doc_->m_nodeHalfHeight);
    m.label_width = ((doc_->m_flags & kDocLongNames) ? 16 : 8) * m.u;
    // Measured in the font that the canvas paints with, so the inset fits the text that is drawn.
    const QFontMetrics fm(canvas_ ? canvas_->font() : font());
    m.inset = circuit_text_inset(m.v, fm.lineSpacing(), fm.leading());
    return m;
}

// Builds the circuit anew from the document and returns whether there is one to show. The font is
// set before Metrics is called because the inset depends on it.
bool CCircuitView::Rebuild() {
    if (!doc_) return false;
    // A tree's circuit is written in the tree's circuit-diagram font.
    if (!IsCutSets() && doc_->m_circuitScreenFont.Height() != 0) canvas_->setFont(ft_font(doc_->m_circuitScreenFont));
    const CircuitMetrics m = Metrics();
    std::string error;
    int built = 0;
    if (IsCutSets()) {
        // An empty top event is not built at all; it leaves the error text empty, which the next
        // lines turn into a message.
        built = doc_->m_cutSetTop.empty()
                    ? 0
                    : build_cut_set_circuit(doc_->m_cutSetFormula, doc_->m_cutSetTop, m.u, m.v, m.label_width, circuit_, error);
        if (!built && error.empty()) error = "Circuit diagram is empty";
        // Names are taken from the workspace's main model when that is a fault tree other than
        // this document.
        if (built && doc_->workspace)
            if (auto* tree = dynamic_cast<CFaultTreeDoc*>(doc_->workspace->mainModel); tree && tree != doc_)
                label_from_tree(circuit_, *tree);
    } else {
        // Top nodes and instance counters left from an earlier build would affect this one, so
        // they are reset first. The instance names in the other trees are cleared once the build
        // is over, whether or not it succeeded.
        reset_module_tops(*doc_);
        built = build_circuit_diagram(*doc_, circuit_, m.label_width, ft_selected_period(), error);
        clear_instance_names(*doc_);
        if (built) doc_->m_flags |= kDocCircuit;
    }
    if (!built) {
        // A failed build drops the circuit instead of leaving a half-made one on show; the
        // commands test the root before they use it.
        circuit_.Free();
        // A node in error has been shown through the tree's own window when it has one.
        if (!error.empty() && (IsCutSets() || !doc_->m_pView)) show_warning(error);
        canvas_->update();
        return false;
    }
    Placed();
    if (IsCutSets()) {
        // A rebuild starts again at the first cut set, also when it comes from switching the
        // names.
        doc_->m_curCutSet = 0;
        ShowCurrentCutSet();
    }
    canvas_->update();
    return true;
}

// Needs a circuit with a root. Moves it so that the middle of its extents is the logical origin,
// which the canvas keeps at its centre.
void CCircuitView::Placed() {
    const CircuitMetrics m = Metrics();
    FtRect e = circuit_extents(circuit_, m);
    const std::int32_t w = e.right - e.left, h = e.bottom - e.top;
    // Extents from -32 to 168 are 200 wide, so dx = -(-32 + 100) = -68 and they become -100 to
    // 100.
    const std::int32_t dx = -(e.left + w / 2), dy = -(e.top + h / 2);
    circuit_translate(circuit_.root, dx, dy);
    // Saved after the move, so that the stored positions are the centred ones.
    circuit_save_positions(circuit_.root);
    extents_ = FtRect{e.left + dx, e.top + dy, e.right + dx, e.bottom + dy};
    // Room for the end terminal and the labels above the start terminal.
    const std::int32_t half_w = std::max(-extents_.left, extents_.right) + m.label_width + kMargin;
    const std::int32_t half_h = std::max(-extents_.top, extents_.bottom) + 4 * m.v + kMargin;
    // The origin sits in the middle, so the larger half counts twice: a half of 100 with a label
    // width of 64 and the margin of 24 gives 188, a canvas 376 wide.
    canvas_->setMinimumSize(2 * half_w, 2 * half_h);
    PlacingPainter placing(canvas_->font());
    CircuitPaintOptions options;
    options.long_names = (doc_->m_flags & kDocLongNames) != 0;
    // Drawing with the silent painter fills in the hit rectangles, so a click that comes before
    // the first paint already finds its input.
    draw_circuit(placing, circuit_, m, options);
}

std::string CCircuitView::StatusText() const {
    if (!IsCutSets() || doc_->m_cutSets.empty()) return {};
    // The index is clamped for the text alone; the document's value is not changed here.
    const std::size_t i = static_cast<std::size_t>(std::clamp<std::int32_t>(
        doc_->m_curCutSet, 0, static_cast<std::int32_t>(doc_->m_cutSets.size()) - 1));
    bool costs = false;
    // One cut set with a cost is enough to show costs for all of them, so the format of the line
    // stays the same while stepping through.
    for (const CutSetText& t : doc_->m_cutSetTexts) costs = costs || t.cost != 0.0;
    return cut_set_status_text(static_cast<std::int32_t>(i), static_cast<std::int32_t>(doc_->m_cutSets.size()),
                               doc_->m_cutSets[i].probability, doc_->m_cutSets[i].cost, costs,
                               number_display.probabilities_as_percents != 0,
                               number_display.probability_decimal_places, number_display.decimal_places);
}

// Marks the current cut set in the circuit and names it in the status bar. The stepping methods
// set the index and then call this; without sets or a circuit it clears the status text.
void CCircuitView::ShowCurrentCutSet() {
    if (!IsCutSets() || !circuit_.root || doc_->m_cutSets.empty()) {
        ShowStatus({});
        return;
    }
    const std::int32_t last = static_cast<std::int32_t>(doc_->m_cutSets.size()) - 1;
    // Here the clamped index is written back, so the vector access below stays in range.
    doc_->m_curCutSet = std::clamp<std::int32_t>(doc_->m_curCutSet, 0, last);
    std::vector<CircuitLiteral> literals;
    for (const CutSetLiteral& l : doc_->m_cutSets[static_cast<std::size_t>(doc_->m_curCutSet)].literals)
        if (l.index >= 0 && static_cast<std::size_t>(l.index) < doc_->m_cutSetEvents.size())
            literals.push_back({doc_->m_cutSetEvents[static_cast<std::size_t>(l.index)], l.negated});
    show_cut_set(circuit_, literals);
    ShowStatus(StatusText());
    canvas_->update();
}

void CCircuitView::NextCutSet() {
    // Stops at the last set without wrapping round. With no sets the comparison 0 + 1 >= 0 holds
    // and nothing happens.
    if (!IsCutSets() || doc_->m_curCutSet + 1 >= static_cast<std::int32_t>(doc_->m_cutSets.size())) return;
    ++doc_->m_curCutSet;
    ShowCurrentCutSet();
}

void CCircuitView::PreviousCutSet() {
    if (!IsCutSets() || doc_->m_curCutSet <= 0) return;
    --doc_->m_curCutSet;
    ShowCurrentCutSet();
}

void CCircuitView::FirstCutSet() {
    if (!IsCutSets() || doc_->m_cutSets.empty() || doc_->m_curCutSet == 0) return;
    doc_->m_curCutSet = 0;
    ShowCurrentCutSet();
}

void CCircuitView::LastCutSet() {
    // An empty list gives -1, which the next line turns away.
    const std::int32_t last = static_cast<std::int32_t>(doc_->m_cutSets.size()) - 1;
    if (!IsCutSets() || last < 0 || doc_->m_curCutSet == last) return;
    doc_->m_curCutSet = last;
    ShowCurrentCutSet();
}

void CCircuitView::OnSelectCutSet() {
    if (!IsCutSets() || doc_->m_cutSets.empty()) return;
    CFTCutsetViewerDlg dialog(*doc_, circuit_, (doc_->m_flags & kDocLongNames) ? 1 : 0, this);
    if (dialog.exec() == QDialog::Accepted) ShowCurrentCutSet();
}

// The toggle goes by identifier, not by element, and the circuit is evaluated again before the
// repaint because the colours show the new states.
void CCircuitView::ToggleInput(CircuitElement* input) {
    if (!input || !circuit_.root) return;
    toggle_circuit_input(circuit_.root, input->identifier);
    evaluate_circuit(circuit_.root);
    canvas_->update();
}

// The caller must already have moved the painter's origin to where the circuit's centre belongs.
// The printing mode makes the rectangle irrelevant and paints the inputs scrolled out of view too.
void CCircuitView::Paint(QPainter& painter, const CircuitPaintOptions& options) {
    const QRect all(-100000, -100000, 200000, 200000);
    QtCircuitPainter qp(painter, all, true);
    draw_circuit(qp, circuit_, Metrics(), options);
}

QByteArray CCircuitView::PicturePng() {
    const QSize size = canvas_->size();
    return painted_png(size, [this, size](QPainter& p) {
        // The same shift to the centre as in paintEvent, so the picture matches the canvas.
        p.translate(size.width() / 2, size.height() / 2);
        CircuitPaintOptions options;
        options.long_names = (doc_->m_flags & kDocLongNames) != 0;
        Paint(p, options);
    });
}

QByteArray CCircuitView::PictureSvg() {
    const QSize size = canvas_->size();
    return painted_svg(size, [this, size](QPainter& p) {
        p.translate(size.width() / 2, size.height() / 2);
        CircuitPaintOptions options;
        options.long_names = (doc_->m_flags & kDocLongNames) != 0;
        Paint(p, options);
    });
}

void CCircuitView::PrintOn(QPrinter& printer) {
    QPainter painter(&printer);
    // The painter is inactive when the printer could not be started, and drawing would then do
    // nothing.
    if (!painter.isActive()) return;
    const QRect page = painter.viewport();
    // The minimum size is the room the circuit needs; the current size may include spare window
    // space, which would shrink the print.
    const QSize size = canvas_->minimumSize();
    // Shrinks to fit but does not enlarge: a page of 1000 by 800 and a circuit of 2000 by 1000
    // give min(0.5, 0.8) = 0.5. The inner max guards against division by zero.
    const double scale = std::min(1.0, std::min(page.width() / double(std::max(1, size.width())),
                                                page.height() / double(std::max(1, size.height()))));
    // The shift comes before the scale, so it counts in page units and the circuit stays centred
    // whatever the scale.
    painter.translate(page.width() / 2.0, page.height() / 2.0);
    painter.scale(scale, scale);
    CircuitPaintOptions options;
    options.long_names = (doc_->m_flags & kDocLongNames) != 0;
    Paint(painter, options);
}

const fw::CommandTable& CCircuitView::Commands() const {
    // Built on the first call and shared by the views after that; it holds member pointers, not a
    // particular view.
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        t.On(kCommandSelectCutSet, &CCircuitView::OnSelectCutSet);
        t.On(kCommandLongNames, &CCircuitView::OnLongNames);
        t.On(kCommandCircuitDiagram, &CCircuitView::OnCircuitDiagram);
        t.On(kEditCopy, &CCircuitView::OnCopy);
        // Registered as a range of one command because OnPrint needs the id to tell printing from
        // preview.
        t.OnRange(kFilePrint, kFilePrint, &CCircuitView::OnPrint);
        t.OnRange(kFilePrintPreview, kFilePrintPreview, &CCircuitView::OnPrint);
        for (int id : {kCommandSelectCutSet, kCommandLongNames, kCommandCircuitDiagram, kEditCopy, kFilePrint,
                       kFilePrintPreview})
            t.OnUpdate(id, &CCircuitView::OnUpdateCommand);
        return t;
    }();
    return table;
}

void CCircuitView::OnUpdateCommand(fw::CommandState& state) {
    // Without a root there is nothing to print, copy or rename, so those commands are greyed.
    const bool shown = doc_ && circuit_.root;
    switch (state.id) {
    case kCommandSelectCutSet: state.Enable(IsCutSets() && shown && !doc_->m_cutSets.empty()); break;
    case kCommandLongNames:
        state.Enable(shown);
        state.SetCheck(doc_ && (doc_->m_flags & kDocLongNames) != 0);
        break;
    case kCommandCircuitDiagram:
        // A cut-sets document has only its circuit form.
        state.Enable(doc_ && !IsCutSets());
        // Checked because this view is the circuit form; choosing the command again leads back to
        // the tree.
        state.SetCheck(true);
        break;
    default: state.Enable(shown); break;
    }
}

void CCircuitView::OnLongNames() {
    if (!doc_ || !circuit_.root) return;
    doc_->m_flags ^= kDocLongNames;
    // A repaint would not do: long names double the label width, so the positions have to be
    // worked out anew.
    Rebuild();
}

void CCircuitView::OnCircuitDiagram() {
    // Back to the tree form: the circuit window closes.
    if (IsCutSets()) return;
    // The mark goes before the window closes, so the tree already counts as shown in its own form.
    doc_->m_flags &= ~kDocCircuit;
    if (QWidget* frame = parentWidget()) frame->close();
}

void CCircuitView::OnCopy() {
    if (!circuit_.root) return;
    // The clipboard takes ownership of the mime data, so it is not deleted here. Offering both
    // formats lets the pasting program choose pixels or vectors.
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), PicturePng());
    mime->setData(QStringLiteral("image/svg+xml"), PictureSvg());
    QApplication::clipboard()->setMimeData(mime);
}

void CCircuitView::OnPrint(int id) {
    if (!circuit_.root) return;
    fw::run_print_dialog(id == kFilePrintPreview, [this](QPrinter& printer) { PrintOn(printer); }, this);
}

// A changed font alters the label metrics and calls for a rebuild, which repaints by itself; other
// updates just repaint.
void CCircuitView::OnUpdate(fw::View* sender, int hint) {
    fw::View::OnUpdate(sender, hint);
    // Another circuit-diagram font (chosen, or given back by an undo) places the circuit again.
    if (!IsCutSets() && doc_ && doc_->m_circuitScreenFont.Height() != 0 &&
        canvas_->font() != ft_font(doc_->m_circuitScreenFont)) {
        Rebuild();
        return;
    }
    canvas_->update();
}

void CCircuitView::ShowStatus(const std::string& text) { shell_.SetStatusText(fw::to_qstring(text)); }

void CCircuitView::OnActivateView(bool active) {
    shell_.ShowContextTab(kTabFaultTree, active, true);
    // Leaving the view empties the status line, so the cut set text does not stay behind under
    // another window.
    ShowStatus(active ? StatusText() : std::string());
}

}  // namespace jov::ft
