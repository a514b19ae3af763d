/*
 * Computes places for the shown entries of a policy tree and draws them. Relayout fills placed_,
 * placed_of_entry_ and extent_ in unzoomed units; painting, hit tests and the widget's size read
 * these and apply zoom_ on their own. A change to the tree or its options therefore needs
 * Relayout, while a new selection needs only a repaint, since the current entry is read from the
 * document as it is painted. Entries and their texts are read after the document confirms that its
 * data is still valid. Mouse input leaves as signals with entry numbers, -1 standing for no entry.
 */
#include "views/ui/policy_tree_canvas.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <new>
#include <algorithm>
#include <cmath>
#include <string>

#include "core/command_ids.h"
#include "framework/zoom_canvas.h"
#include "runs/policy_tree.h"
#include "views/ui/routed_menu.h"

namespace jov {

namespace {

constexpr double kMargin = 12.0;

QString q(const std::string& text) { return QString::fromStdString(text); }

// The texts drawn for an entry: on its branch (above and below) and at its node.
struct EntryTexts {
    QString above;
    QString below;
    QString name;
    QString value;
};

// Both the layout and the painting take their texts from here, so the measured widths fit what is
// drawn. A hidden text stays empty and then measures zero.
EntryTexts texts_of(const CPolicyTreeDoc& doc, int entry) {
    const PolicyTree& tree = doc.tree;
    const std::uint32_t o = doc.display_options;
    EntryTexts t;
    if (!(o & kPolicyHideStateNames)) t.above = q(tree.StateLabel(entry));
    if (!(o & kPolicyHideGetPays)) t.above += q(tree.GetPayText(entry));
    t.below = q(tree.ProbabilityText(entry, o));
    if (tree.Entry(entry).child_kind != PolicyStepKind::kNone && !(o & kPolicyHideNodeNames))
        t.name = q(tree.NodeLabel(entry));
    // The value goes only when both bits are set. With one of them set, ValuesList is still called
    // and gets the options.
    if (!((o & kPolicyHideObjectiveEvs) && (o & kPolicyHideAttributeEvs)))
        t.value = q(tree.ValuesList(entry, tree.DecisionIndex(entry), false, true, true, o));
    return t;
}

// The children drawn under an entry: those shown that pass the branch filter.
std::vector<int> drawn_children(const CPolicyTreeDoc& doc, int entry) {
    std::vector<int> kids;
    for (int c : doc.tree.VisibleChildren(entry))
        if (doc.PassesFilter(c)) kids.push_back(c);
    return kids;
}

// A collapsed entry counts only if it has children; beyond_data marks children that the expansion
// state alone does not account for.
bool more_below(const PolicyTree& tree, int entry) {
    const PolicyTreeEntry& e = tree.Entry(entry);
    return e.has_children && (tree.Collapsed(entry) || e.beyond_data);
}

}  // namespace

PolicyTreeCanvas::PolicyTreeCanvas(CPolicyTreeDoc& doc, QWidget* parent) : fw::ZoomCanvas(parent), doc_(doc) {
    // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    Relayout();
}

double PolicyTreeCanvas::LineHeight() const { return QFontMetricsF(font()).height(); }
double PolicyTreeCanvas::NodeRadius() const { return 0.6 * LineHeight(); }

// Runs the layout and turns a failed allocation into false with an empty layout. EntryAt and
// NodePoint then find nothing, and the caller has to choose another way to show the tree.
bool PolicyTreeCanvas::Relayout() {
    try {
        PlaceNodes();
        return true;
    } catch (const std::bad_alloc&) {
        // The layout's own containers are gone with the unwinding; the drawing is forgotten.
        placed_ = {};
        placed_of_entry_ = {};
        extent_ = QRectF();
        resize(sizeHint());
        update();
        return false;
    }
}

// Works in passes: list the shown entries, measure the column widths per level, derive the column
// positions, assign the rows from the leaves up, then store the centres. Each pass needs the
// result of the one before.
void PolicyTreeCanvas::PlaceNodes() {
    // The places of a larger drawing before are given back, so that closing part of the tree
    // frees the memory its drawing took.
    placed_ = {};
    placed_of_entry_ = {};
    // There is a slot for each entry of the tree, shown or not, so an entry number indexes it
    // directly; -1 stays where nothing is drawn.
    placed_of_entry_.assign(doc_.tree.Entries().size(), -1);
    extent_ = QRectF();
    const PolicyTree& tree = doc_.tree;
    // Stands before the first read of entries and texts. The old places are already dropped, so a
    // tree that is no longer valid leaves an empty layout.
    if (!doc_.CheckStillValid()) {
        resize(sizeHint());
        update();
        return;
    }
    const QFontMetricsF fm(font());
    const double lh = LineHeight();
    const double r = NodeRadius();
    // The distance between neighbouring rows: with a line height of 20 and a branch_offset of 1 it
    // is 64 units.
    const double row = 3.2 * lh * doc_.branch_offset;

    // The visible entries in pre-order with their levels.
    std::vector<int> order;
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        order.push_back(at);
        const std::vector<int> kids = drawn_children(doc_, at);
        // Pushed in reverse so that the first child is popped first: children 4, 7, 9 go in as 9,
        // 7, 4 and 4 comes out next.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    // Column widths: the branch leading into each level fits its labels; a node its texts.
    int deepest = 1;
    for (int e : order) deepest = std::max(deepest, tree.Entry(e).level);
    std::vector<double> branch(static_cast<std::size_t>(deepest) + 1, 6.0 * lh * doc_.branch_length);
    std::vector<double> node(static_cast<std::size_t>(deepest) + 1, 2.0 * r);
    for (int e : order) {
        const EntryTexts t = texts_of(doc_, e);
        const auto level = static_cast<std::size_t>(tree.Entry(e).level);
        // With a line height of 20, a branch_length of 1 and a label 100 wide, the label needs 100
        // + 50 = 150, which beats the minimum of 120. A branch_length of 2 doubles both.
        branch[level] = std::max(branch[level], (std::max(fm.horizontalAdvance(t.above),
                                                          fm.horizontalAdvance(t.below)) + 2.5 * lh) *
                                                            doc_.branch_length);
        const bool end = tree.Entry(e).child_kind == PolicyStepKind::kNone;
        // An endpoint's value stands right of its triangle, a node's texts centred on it.
        const double w = end ? 2.0 * r + fm.horizontalAdvance(t.value) + 0.5 * lh
                             : std::max(fm.horizontalAdvance(t.name), fm.horizontalAdvance(t.value));
        node[level] = std::max(node[level], w);
    }
    std::vector<double> x(static_cast<std::size_t>(deepest) + 1, 0.0);
    // Half of the widest text in the first column lies left of its node, so that much room is kept
    // inside the margin.
    x[1] = kMargin + std::max(node[1] / 2.0, r);
    for (int level = 2; level <= deepest; ++level) {
        const auto l = static_cast<std::size_t>(level);
        // Leaves the full branch width between the edges of two nodes. With a line height of 20, r
        // = 12, a branch of 150 and texts 200 wide at the level before, x[1] = 112 gives 286 here;
        // the next step raises it to 112 + 100 + 30 + 75 = 317.
        x[l] = x[l - 1] + r + branch[l] + r;
        // The texts centred on the nodes of the level before keep clear of this column's labels.
        x[l] = std::max(x[l], x[l - 1] + node[l - 1] / 2.0 + 1.5 * lh + branch[l] * 0.5);
    }

    // Rows: an endpoint of the display takes the next row; a node sits between its children.
    placed_.reserve(order.size());
    // The first row lies two lines below the margin, which leaves room for a name above the node.
    double next_row = kMargin + 2.0 * lh;
    std::vector<double> y(tree.Entries().size(), 0.0);
    // Post-order through an explicit stack.
    struct Frame {
        int entry;
        bool visited;
    };
    // A node with children is handled twice. The first time it goes back marked as visited,
    // underneath its children; when it comes up again their rows are known.
    std::vector<Frame> frames{{0, false}};
    while (!frames.empty()) {
        Frame f = frames.back();
        frames.pop_back();
        const std::vector<int> kids = drawn_children(doc_, f.entry);
        if (kids.empty()) {
            // Rows are handed out in the order in which the leaves are reached, so the leaves
            // stand from top to bottom in pre-order and no two share a row.
            y[static_cast<std::size_t>(f.entry)] = next_row;
            next_row += row;
            continue;
        }
        if (!f.visited) {
            frames.push_back({f.entry, true});
            for (auto k = kids.rbegin(); k != kids.rend(); ++k) frames.push_back({*k, false});
            continue;
        }
        // The middle between the first and the last child, whatever lies between them: children at
        // 52, 116 and 244 put the node at 148.
        y[static_cast<std::size_t>(f.entry)] =
            (y[static_cast<std::size_t>(kids.front())] + y[static_cast<std::size_t>(kids.back())]) / 2.0;
    }
    double right = 0.0;
    for (int e : order) {
        const auto level = static_cast<std::size_t>(tree.Entry(e).level);
        const QPointF c(x[level], y[static_cast<std::size_t>(e)]);
        // The size before push_back is the index that the new element gets, so this line has to
        // come first.
        placed_of_entry_[static_cast<std::size_t>(e)] = static_cast<int>(placed_.size());
        placed_.push_back({e, c});
        right = std::max(right, c.x() + std::max(node[level], 2.0 * r) + lh);
    }
    // next_row is already one row past the last leaf, so one row is taken off. With a single leaf,
    // a line height of 20 and a row of 64 the height is 116 - 64 + 40 + 12 = 104.
    extent_ = QRectF(0, 0, right + kMargin, next_row - row + 2.0 * lh + kMargin);
    resize(sizeHint());
    update();
}

// Rounds up so that a part of a pixel at the edge is not cut off. An empty drawing still gets 200
// by 100 units, which gives paintEvent a place for its message.
QSize PolicyTreeCanvas::sizeHint() const {
    const QRectF e = extent_.isEmpty() ? QRectF(0, 0, 200, 100) : extent_;
    return QSize(static_cast<int>(std::ceil(e.width() * zoom_)), static_cast<int>(std::ceil(e.height() * zoom_)));
}

// Changes the zoom without a step in the history; ZoomTo is the way in for changes that can be
// undone.
void PolicyTreeCanvas::SetZoom(double zoom) {
    zoom_ = fw::kPolicyTreeZoomLimits.Clamp(zoom);
    resize(sizeHint());
    update();
}

void PolicyTreeCanvas::ZoomTo(double zoom) {
    const double before = zoom_;
    SetZoom(zoom);
    // Compared after the clamping, so a request beyond a limit already reached adds no step. The
    // factor recorded below is likewise the one really applied.
    if (zoom_ == before) return;
    History().Push();
    History().Follow(zoom_ / before, 0, 0);
}

// The smaller ratio wins so that both directions fit: 800 by 600 for an extent of 1600 by 1000
// gives 0.5 and 0.6, hence 0.5. The limits may still raise it above the fitting value.
double PolicyTreeCanvas::FitZoom(const QSize& size) const {
    if (extent_.isEmpty() || size.isEmpty()) return 1.0;
    const double z = std::min(size.width() / extent_.width(), size.height() / extent_.height());
    return fw::kPolicyTreeZoomLimits.Clamp(z);
}

bool PolicyTreeCanvas::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return ZoomCanvas::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    // The validity test comes first because EntryAt reads the tree's entries as well.
    const int entry = doc_.CheckStillValid() ? EntryAt(help->pos()) : -1;
    if (entry >= 0)
        QToolTip::showText(help->globalPos(), q(doc_.tree.TooltipText(entry)), this);
    else
        QToolTip::hideText();
    return true;
}

// Goes over the nodes first and the branch bands second, so a node wins where a band overlaps it.
// The point is brought back to layout units: 300 at zoom 2 is looked up as 150. Nodes get 3 units
// of slack on each side.
int PolicyTreeCanvas::EntryAt(const QPoint& point) const {
    const QPointF p(point.x() / zoom_, point.y() / zoom_);
    const double r = NodeRadius();
    const double lh = LineHeight();
    for (const Placed& placed : placed_) {
        const QRectF node(placed.centre.x() - r - 3, placed.centre.y() - r - 3, 2 * r + 6, 2 * r + 6);
        if (node.contains(p)) return placed.entry;
    }
    // A branch: the band of its labels left of the node.
    for (const Placed& placed : placed_) {
        const PolicyTreeEntry& e = doc_.tree.Entry(placed.entry);
        // The root has no branch leading to it.
        if (e.parent < 0) continue;
        const int parent = placed_of_entry_[static_cast<std::size_t>(e.parent)];
        if (parent < 0) continue;
        // The band starts at the elbow that paintEvent draws, one line height right of the
        // parent's edge, so the slanted part of the branch does not count as a hit.
        const double left = placed_[static_cast<std::size_t>(parent)].centre.x() + r + lh;
        const QRectF band(left, placed.centre.y() - 1.2 * lh, placed.centre.x() - r - left, 2.4 * lh);
        if (band.contains(p)) return placed.entry;
    }
    return -1;
}

// The way back from EntryAt. The range test lets callers pass -1 or a number left from a larger
// tree; on false the point is not touched.
bool PolicyTreeCanvas::NodePoint(int entry, QPoint& point) const {
    if (entry < 0 || entry >= static_cast<int>(placed_of_entry_.size())) return false;
    const int i = placed_of_entry_[static_cast<std::size_t>(entry)];
    if (i < 0) return false;
    const QPointF c = placed_[static_cast<std::size_t>(i)].centre;
    point = QPoint(static_cast<int>(c.x() * zoom_), static_cast<int>(c.y() * zoom_));
    return true;
}

void PolicyTreeCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const PolicyTree& tree = doc_.tree;
    if (!doc_.CheckStillValid() || placed_.empty()) {
        p.setPen(Qt::darkGray);
        p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::AlignTop,
                   tr("The policy data of this tree is no longer available. Run the model "
                      "with Policy Tree on to show it again."));
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    // From here on the painter takes layout units, so the zoom appears in none of the coordinates
    // below.
    p.scale(zoom_, zoom_);
    const QFontMetricsF fm(font());
    const double lh = LineHeight();
    const double r = NodeRadius();
    const bool ce = tree.ShowCertainEquivalents();
    const QColor grey(150, 150, 150);
    const QColor decision_fill(205, 225, 250);
    const QColor chance_fill(210, 240, 210);
    const QColor end_fill(250, 215, 205);

    // Branches with their labels.
    for (const Placed& placed : placed_) {
        const PolicyTreeEntry& e = tree.Entry(placed.entry);
        if (e.parent < 0) continue;
        const int pi = placed_of_entry_[static_cast<std::size_t>(e.parent)];
        if (pi < 0) continue;
        const QPointF from = placed_[static_cast<std::size_t>(pi)].centre + QPointF(r, 0);
        const QPointF elbow(from.x() + lh, placed.centre.y());
        const QPointF to = placed.centre - QPointF(r, 0);
        // Only an alternative that branches off a decision and is marked as owner gets the bold or
        // grey style; other branches stay black and thin, whatever their optimal flags say.
        const bool decision = e.owner && tree.Entry(e.parent).child_kind == PolicyStepKind::kDecision;
        // The flag follows the values on show, so switching to certain equivalents can move the
        // bold branch.
        const bool optimal = ce ? e.optimal_ce : e.optimal_ev;
        QPen pen(decision && !optimal ? grey : QColor(Qt::black));
        pen.setWidthF(decision && optimal ? 2.2 : 1.0);
        p.setPen(pen);
        p.drawLine(from, elbow);
        p.drawLine(elbow, to);
        const EntryTexts t = texts_of(doc_, placed.entry);
        p.setPen(decision && !optimal ? grey : QColor(Qt::black));
        p.drawText(QPointF(elbow.x() + 0.3 * lh, elbow.y() - 0.3 * lh), t.above);
        if (!t.below.isEmpty()) p.drawText(QPointF(elbow.x() + 0.3 * lh, elbow.y() + fm.ascent()), t.below);
    }
    // Nodes with their names and values.
    for (const Placed& placed : placed_) {
        const PolicyTreeEntry& e = tree.Entry(placed.entry);
        const QPointF c = placed.centre;
        const EntryTexts t = texts_of(doc_, placed.entry);
        const bool selected = placed.entry == doc_.current;
        QPen pen(selected ? QColor(200, 0, 0) : QColor(Qt::black));
        pen.setWidthF(selected ? 2.0 : 1.0);
        p.setPen(pen);
        switch (e.child_kind) {
        case PolicyStepKind::kDecision:
            p.setBrush(decision_fill);
            p.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
            break;
        case PolicyStepKind::kChance:
            p.setBrush(chance_fill);
            p.drawEllipse(c, r, r);
            break;
        case PolicyStepKind::kNone: {
            QPainterPath triangle;
            triangle.moveTo(c.x() + r, c.y() - r);
            triangle.lineTo(c.x() + r, c.y() + r);
            triangle.lineTo(c.x() - r, c.y());
            triangle.closeSubpath();
            p.setBrush(end_fill);
            p.drawPath(triangle);
            break;
        }
        }
        // Without this the "+" box would be filled in the node's colour.
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::black);
        if (e.child_kind == PolicyStepKind::kNone) {
            p.drawText(QPointF(c.x() + r + 0.4 * lh, c.y() + fm.ascent() / 2.0 - 1), t.value);
        } else {
            p.drawText(QPointF(c.x() - fm.horizontalAdvance(t.name) / 2.0, c.y() - r - 0.25 * lh), t.name);
            p.drawText(QPointF(c.x() - fm.horizontalAdvance(t.value) / 2.0, c.y() + r + fm.ascent()), t.value);
        }
        if (more_below(tree, placed.entry)) {
            // The "+" box: more lies below than is shown.
            const double s = 0.45 * r;
            const QRectF box(c.x() + r + 2, c.y() - s, 2 * s, 2 * s);
            p.drawRect(box);
            p.drawLine(QPointF(box.left() + 2, box.center().y()), QPointF(box.right() - 2, box.center().y()));
            p.drawLine(QPointF(box.center().x(), box.top() + 2), QPointF(box.center().x(), box.bottom() - 2));
        }
        if (e.halted) p.drawText(QPointF(c.x() + r + 2, c.y() - r), tr("(halted)"));
    }
}

void PolicyTreeCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus();
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    // A press beside the tree sends -1, which clears the pick. The right button picks as well, so
    // the commands of the context menu apply to the node under the pointer.
    Q_EMIT NodePicked(EntryAt(event->position().toPoint()));
}

QMenu* PolicyTreeCanvas::ContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PolicyTreeContextMenu"));
    add_routed_item(menu, kCommandZoomFull, "&Zoom Full\tCtrl+L");
    QAction* redraw = menu->addAction(QStringLiteral("&Redraw\tCtrl+R"));
    connect(redraw, &QAction::triggered, this, [this] {
        Relayout();
        update();
    });
    add_routed_item(menu, kCommandExpand, "&Expand\tDblClk");
    add_routed_item(menu, kCommandExpandAndZoom, "Expand and Zoo&m\tShift+DblClk");
    add_routed_item(menu, kCommandExpandToLevel, "Expand to &Level...");
    add_routed_item(menu, kCommandExpandSubtree, "E&xpand Subtree");
    add_routed_item(menu, kCommandCollapse, "&Collapse\tDblClk");
    add_routed_item(menu, kCommandCollapseAndZoom, "Collapse and Z&oom\tShift+DblClk");
    add_routed_item(menu, kCommandAddSubtreeRiskProfile, "&Subtree Risk Profile...");
    return menu;
}

void PolicyTreeCanvas::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = ContextMenu();
    // popup returns at once and leaves the menu open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void PolicyTreeCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    const int entry = EntryAt(event->position().toPoint());
    // Nothing is sent for a double-click beside the tree. The first press has already sent
    // NodePicked.
    if (entry >= 0) Q_EMIT NodeActivated(entry);
}

}  // namespace jov
