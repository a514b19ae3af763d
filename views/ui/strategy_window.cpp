/*
 * Edits a strategy table, a grid of strategies against decisions and their alternatives, directly
 * in the drawing document. LayoutIn computes the geometry that both painting and hit testing use,
 * so a click lands on what is drawn. The mouse sets a selection of strategy, decision and
 * alternative, which the menu commands, renaming and dragging then act on through the model's
 * functions. Edits report through Changed, and the dialog around the window uses that to decide
 * whether its saved undo step is kept, undone or dropped.
 */
#include "views/ui/strategy_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/command_ids.h"
#include "core/errors.h"
#include "framework/application.h"
#include "framework/fonts.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "views/strategy_table.h"
#include "views/ui/format_table.h"

namespace jov {

namespace {

constexpr QRgb kBackground = 0xFFFFFF;
constexpr QRgb kHighlight = 0xFF00FF;
// Marker colours, one per strategy.
constexpr QRgb kMarkerColours[12] = {0xD62728, 0x1F77B4, 0x2CA02C, 0xFF7F0E, 0x9467BD, 0x8C564B,
                                     0xE377C2, 0x7F7F7F, 0xBCBD22, 0x17BECF, 0x393B79, 0xAD494A};

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString grid_label(const std::string& name) { return qs(strategy_label(name)); }

// Gives at least one line, so an unnamed decision still takes up a line in the header.
std::vector<std::string> name_lines(const ModelNode* node) {
    std::vector<std::string> lines;
    node->GetNameParts(lines, true);
    if (lines.empty()) lines.emplace_back();
    return lines;
}

// Takes the length from name_length rather than from a terminator; a null name or a negative
// length gives an empty string.
std::string node_name(const ModelNode* node) {
    return node->name ? std::string(node->name, static_cast<std::size_t>(std::max<int>(node->name_length, 0)))
                      : std::string();
}

}  // namespace

CStrategyNameEditor::CStrategyNameEditor(const QString& text, const QFont& font, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Name"));
    edit_ = new QLineEdit(text, this);
    edit_->setFont(font);
    // With the whole text selected, typing replaces the old name at once.
    edit_->selectAll();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
    layout->addWidget(buttons);
}

std::string CStrategyNameEditor::Text() const { return edit_->text().toStdString(); }

CStrategyWindow::CStrategyWindow(CDrawDoc& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
    setObjectName(QStringLiteral("StrategyWindow"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setMinimumSize(480, 320);
    menu_ = new QMenu(this);
    full_screen_item_ = menu_->addAction(QStringLiteral("Full &Screen"));
    full_screen_item_->setCheckable(true);
    connect(full_screen_item_, &QAction::triggered, this, [this] {
        if (toggle_full_screen) toggle_full_screen();
    });
    menu_->addSeparator();
    const std::pair<Command, const char*> items[] = {
        {kAddStrategy, "Add S&trategy"},       {kAddNewDecision, "Add New &Decision"},
        {kAddAlternative, "Add &Alternative"}, {kAddExistingDecision, "Add &Existing Decision..."},
        {kBreakOutDecision, "&Break Out Decision"}, {kRename, "Re&name"},
        {kDelete, "De&lete"}};
    for (const auto& [command, text] : items) {
        if (command == kAddExistingDecision || command == kRename) menu_->addSeparator();
        QAction* action = menu_->addAction(QString::fromLatin1(text));
        action->setData(static_cast<int>(command));
        // Before C++20 a lambda cannot capture a structured binding, so it captures this plain
        // copy.
        const Command c = command;
        connect(action, &QAction::triggered, this, [this, c] { Run(c); });
    }
    // The states are worked out each time the menu opens, because they depend on the selection and
    // the document at that moment. The full-screen item carries no command in its data, so it is
    // left out of the loop and gets its check mark separately.
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        for (QAction* a : menu_->actions())
            if (!a->isSeparator() && a != full_screen_item_) a->setEnabled(CanRun(static_cast<Command>(a->data().toInt())));
        full_screen_item_->setChecked(full_screen_);
    });
    Refresh();
}

// Rebuilds the five fonts from the document: 0 title, 1 subtitle, 2 strategies, 3 decisions, 4
// alternatives. A slot without a height or a face name takes the canvas default, doubled for the
// title. Outside full screen heights shrink to three quarters, so a default of 16 gives 12 and a
// title of 24. It works on copies, so the document's fonts stay as they are.
void CStrategyWindow::Refresh() {
    const LogFont fallback = ModelCanvas().default_text_font();
    for (int i = 0; i < 5; ++i) {
        LogFont f = doc_.strategy.fonts[i];
        if (f.height == 0 || f.face_name[0] == '\0') {
            f = fallback;
            if (i == 0) f.height *= 2;
        }
        if (!full_screen_) f.height = static_cast<std::int32_t>(f.height * 0.75);
        fonts_[i] = fw::make_font(f);
    }
    update();
}

// The fonts must be rebuilt before the marker size is chosen, since that choice measures the
// layout with them.
void CStrategyWindow::SetFullScreen(bool full) {
    if (full == full_screen_) return;
    full_screen_ = full;
    Refresh();
    SelectImageList(-1);
}

StrategyLayout CStrategyWindow::Layout() const { return LayoutIn(rect(), marker_); }

// Lays the table out for markers of `m` pixels without changing the window, so SelectImageList can
// try a size first. Lengths come from the alternatives' font: `lh` is its line height, and `sw`,
// the width of a space, is the general gap and is at least 1.
StrategyLayout CStrategyWindow::LayoutIn(const QRect& rect, int m) const {
    StrategyLayout out;
    const auto& t = doc_.strategy;
    const int n = t.column_count;
    const int s = strategy_count(doc_);
    const QFontMetrics alt(fonts_[4]);
    const int sw = std::max(alt.horizontalAdvance(QLatin1Char(' ')), 1);
    const int lh = alt.height();
    const int W = rect.width();
    // The strategy names take the width of two columns, which is why decision i starts at (i + 2)
    // * c. With a width of 800 and 3 decisions, c is 160: strategies fill 0 to 320 and the
    // decisions start at 320, 480 and 640.
    const int c = W / (n + 2);
    out.column_width = c;
    // Markers per line in a column, never below 2, which also keeps the divisions by k further
    // down away from zero. A column of 160 with markers of 16 and a gap of 4 takes 8.
    const int k = c / (m + sw) > 1 ? c / (m + sw) : 2;
    // The longest decision name sets one header height for all columns, with one line to spare.
    int lines = 0;
    for (int i = 0; i < n; ++i) lines = std::max<int>(lines, static_cast<int>(name_lines(t.columns[i]).size()));
    const int hh = (lines + 1) * lh;
    out.header_height = hh;
    int y = rect.top();
    if (!t.title.empty()) {
        const QFontMetrics fm(fonts_[0]);
        y += lh / 4;
        out.title_at = QPoint(W / 2 - fm.horizontalAdvance(qs(t.title)) / 2, y);
        y += lh / 4 + fm.height();
    }
    if (!t.subtitle.empty()) {
        const QFontMetrics fm(fonts_[1]);
        // The gap above the subtitle is added only when there is no title, because the title
        // already leaves one below itself.
        if (t.title.empty()) y += lh / 4;
        out.subtitle_at = QPoint(W / 2 - fm.horizontalAdvance(qs(t.subtitle)) / 2, y);
        y += lh / 4 + fm.height();
    }
    out.top = y;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 to get the full height
    // that remains.
    const int rem = rect.bottom() + 1 - y - hh;
    int r = rem / kStrategyLimit;
    // Thin rows are raised to two text lines if all the strategies then still fit. With `lh` 16
    // and 400 pixels left, 12 strategies need 384 and get rows of 32; 13 would need 416, so they
    // keep the thinner row.
    if (r < 2 * lh && s * 2 * lh <= rem) r = 2 * lh;
    out.row_height = r;
    // The least height of an alternative's area. It does not follow the raised strategy row.
    const int a = rem / kStrategyLimit;
    const QFontMetrics dec(fonts_[3]);
    const int ch = dec.height();
    out.bottom = y + hh;
    for (int i = 0; i < n; ++i) {
        const ModelNode* node = t.columns[i];
        StrategyLayout::Column col;
        const int p = static_cast<int>(name_lines(node).size());
        const int name_top = y + hh / 2 - p * ch / 2;
        col.name_cell = QRect(QPoint((i + 2) * c + 1, name_top), QPoint((i + 3) * c, name_top + (p + 1) * ch));
        // A QRect made from two corner points includes both, so neighbouring cells share an edge.
        // SelectAt takes the first match, which gives that edge to the left or upper cell.
        col.header_cell = QRect(QPoint((i + 2) * c, y), QPoint((i + 3) * c, y + hh));
        const std::vector<std::string> names = state_list(node);
        int ya = y + hh + sw;
        int top = ya;
        for (std::size_t j = 0; j < names.size(); ++j) {
            const QString label = grid_label(names[j]);
            const int lw = alt.horizontalAdvance(label);
            const int x = static_cast<int>((i + 2.5) * c) - lw / 2;
            // How tall an alternative's area is depends on its markers, so the area of alternative
            // j - 1 is closed when j begins. The last one is closed after the loop.
            if (j > 0) col.areas.push_back(QRect(QPoint((i + 2) * c, top), QPoint((i + 3) * c, ya)));
            top = ya;
            col.labels.push_back(QRect(QPoint(x - 2 * sw, ya), QPoint((i + 3) * c, ya + lh)));
            col.label_at.push_back(QPoint(x, ya));
            ya += lh;
            std::vector<int> chosen;
            for (int st = 0; st < s; ++st)
                if (t.cells[st][i] == static_cast<int>(j)) chosen.push_back(st);
            // `g` is the number of markers on the first line. Later lines use it too, so a shorter
            // last line starts below the first marker instead of being centred by itself.
            const int g = std::min<int>(k, static_cast<int>(chosen.size()));
            for (std::size_t q = 0; q < chosen.size(); ++q) {
                if (q > 0 && q % static_cast<std::size_t>(k) == 0) ya += m + sw;
                const int u = static_cast<int>(q % static_cast<std::size_t>(k));
                // Centres a line of g markers on the middle of the column. With the middle at 400,
                // markers of 16, a gap of 4 and g = 3, they start at 372, 392 and 412 and the last
                // ends at 428, 28 pixels either side.
                const int mx = static_cast<int>((i + 2.5) * c - 0.5 * (g - 2 * u) * (m + sw) + 0.5 * sw);
                col.markers.push_back({chosen[q], QRect(mx, ya, m, m)});
            }
            // Room for a marker line is kept even when no strategy chose the alternative. The area
            // is then stretched to the least height, which leaves a larger target for a drop.
            ya += m + sw;
            if (ya - top < a) ya = top + a;
        }
        col.areas.push_back(QRect(QPoint((i + 2) * c, top), QPoint((i + 3) * c, ya)));
        // The lowest point reached by any column; SelectImageList compares it with the window to
        // see whether the markers fit.
        out.bottom = std::max(out.bottom, ya);
        out.columns.push_back(std::move(col));
    }
    const QFontMetrics sfm(fonts_[2]);
    const std::vector<std::string> strategies = state_list(t.node);
    for (int st = 0; st < s; ++st) {
        const int ty = hh + static_cast<int>((st + 0.5) * r) - sfm.height() / 2;
        out.strategy_names.push_back(QRect(QPoint(m + sw, y + ty), QPoint(2 * c, y + ty + lh)));
        out.strategy_name_at.push_back(QPoint(m + 2 * sw, y + ty));
        // The whole row, marker and name included, is the area for clicking a strategy and for
        // starting its drag.
        out.strategy_rows.push_back(QRect(QPoint(sw, y + hh + st * r), QPoint(2 * c, y + hh + (st + 1) * r)));
        out.strategy_markers.push_back(QRect(sw, y + hh + static_cast<int>((st + 0.5) * r) - m / 2, m, m));
    }
    return out;
}

// 0 picks the small markers and 1 the large ones. Any other value tries the layout with large
// markers and falls back to small if a column would run past the bottom of the window. The size
// stays in marker_ for later layouts and is returned.
int CStrategyWindow::SelectImageList(int choice) {
    if (choice == 0) marker_ = kSmallMarker;
    else if (choice == 1) marker_ = kLargeMarker;
    else marker_ = LayoutIn(rect(), kLargeMarker).bottom > rect().bottom() ? kSmallMarker : kLargeMarker;
    update();
    return marker_;
}

// Colours repeat after 12 strategies, so strategy 12 looks like strategy 0 apart from its number,
// 13. Boxes under 12 pixels get no number.
void CStrategyWindow::DrawMarker(QPainter& painter, int strategy, const QRect& box) const {
    const QColor colour(kMarkerColours[strategy % 12]);
    painter.setPen(colour.darker());
    painter.setBrush(colour);
    // The outline pen adds a pixel to the right and below, so the ellipse is made one smaller to
    // stay inside its box.
    painter.drawEllipse(box.adjusted(0, 0, -1, -1));
    if (box.height() >= 12) {
        QFont f = painter.font();
        f.setPixelSize(box.height() * 5 / 8);
        f.setBold(true);
        painter.setFont(f);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, QString::number(strategy + 1));
    }
    painter.setBrush(Qt::NoBrush);
}

// Draws for the screen, the clipboard and the printer alike. The caller passes the rectangle to
// lay out in and sets any transform on the painter beforehand.
void CStrategyWindow::DrawTable(QPainter& painter, const QRect& rect) {
    const StrategyLayout l = LayoutIn(rect, marker_);
    const auto& t = doc_.strategy;
    const int W = rect.width();
    painter.fillRect(rect, QColor(kBackground));
    auto text = [&painter](const QFont& font, const QPoint& at, const QString& s, bool highlighted) {
        painter.setFont(font);
        const QFontMetrics fm(font);
        const QRect box(at, QSize(fm.horizontalAdvance(s), fm.height()));
        if (highlighted) painter.fillRect(box, QColor(kHighlight));
        painter.setPen(Qt::black);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, s);
    };
    if (!t.title.empty()) text(fonts_[0], l.title_at, qs(t.title), false);
    if (!t.subtitle.empty()) text(fonts_[1], l.subtitle_at, qs(t.subtitle), false);
    painter.setPen(Qt::black);
    const int y = l.top, hh = l.header_height, c = l.column_width;
    if (!t.title.empty() || !t.subtitle.empty()) painter.drawLine(0, y, W, y);
    painter.drawLine(0, y + hh, W, y + hh);
    for (int j = 1; j <= strategy_count(doc_); ++j)
        painter.drawLine(0, y + hh + j * l.row_height, 2 * c, y + hh + j * l.row_height);
    // One line at the left edge of each decision column: with 3 decisions, at 2c, 3c and 4c.
    for (int k = 2; k <= t.column_count + 1; ++k) painter.drawLine(k * c, y, k * c, rect.bottom());
    const QFontMetrics dec(fonts_[3]);
    for (int i = 0; i < t.column_count; ++i) {
        const auto& col = l.columns[static_cast<std::size_t>(i)];
        const std::vector<std::string> lines = name_lines(t.columns[i]);
        // A column header is highlighted only when the decision itself is selected; with an
        // alternative selected, that label is highlighted instead.
        const bool header = decision_ == i && alternative_ < 0;
        for (std::size_t q = 0; q < lines.size(); ++q) {
            const QString s = qs(lines[q]);
            text(fonts_[3], QPoint(static_cast<int>((i + 2.5) * c) - dec.horizontalAdvance(s) / 2,
                                   col.name_cell.top() + static_cast<int>(q) * dec.height()),
                 s, header);
        }
        const std::vector<std::string> names = state_list(t.columns[i]);
        for (std::size_t j = 0; j < names.size(); ++j) {
            // The clip stops a long label at the right edge of its column. Save and restore take
            // the clip off again before the markers are drawn.
            painter.save();
            painter.setClipRect(col.labels[j]);
            text(fonts_[4], col.label_at[j], grid_label(names[j]), decision_ == i && alternative_ == static_cast<int>(j));
            painter.restore();
        }
        for (const auto& mk : col.markers) DrawMarker(painter, mk.strategy, mk.box);
    }
    const std::vector<std::string> strategies = state_list(t.node);
    for (std::size_t st = 0; st < l.strategy_names.size(); ++st) {
        painter.save();
        painter.setClipRect(l.strategy_names[st]);
        text(fonts_[2], l.strategy_name_at[st], grid_label(strategies[st]), strategy_ == static_cast<int>(st));
        painter.restore();
        DrawMarker(painter, static_cast<int>(st), l.strategy_markers[st]);
    }
}

void CStrategyWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawTable(painter, rect());
}

// Replaces the selection. Afterwards either a strategy is set, or a decision alone (its header),
// or a decision with an alternative, or nothing on a miss. The other methods tell these cases
// apart by which indexes are -1.
void CStrategyWindow::SelectAt(const QPoint& at) {
    const StrategyLayout l = Layout();
    strategy_ = decision_ = alternative_ = -1;
    for (std::size_t st = 0; st < l.strategy_rows.size(); ++st)
        if (l.strategy_rows[st].contains(at)) {
            strategy_ = static_cast<int>(st);
            update();
            return;
        }
    for (std::size_t i = 0; i < l.columns.size(); ++i) {
        const auto& col = l.columns[i];
        if (col.header_cell.contains(at)) {
            decision_ = static_cast<int>(i);
            break;
        }
        for (std::size_t j = 0; j < col.areas.size(); ++j)
            if (col.areas[j].contains(at)) {
                decision_ = static_cast<int>(i);
                alternative_ = static_cast<int>(j);
                break;
            }
        if (decision_ >= 0) break;
    }
    update();
}

void CStrategyWindow::mousePressEvent(QMouseEvent* event) {
    setFocus();
    if (event->button() == Qt::LeftButton) button_down_ = true;
    // The right button selects too, so the context menu acts on the item under the pointer.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) SelectAt(event->position().toPoint());
}

// Starts a drag on a move with the left button held, from what the press selected: a strategy row
// drags the strategy, a marker in an alternative's area drags the strategy it stands for, and a
// header drags the decision. Once a drag runs, only the position is noted.
void CStrategyWindow::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton) || drag_ != Drag::None) {
        drag_at_ = at;
        return;
    }
    const StrategyLayout l = Layout();
    if (strategy_ >= 0 && l.strategy_rows[static_cast<std::size_t>(strategy_)].contains(at)) {
        drag_ = Drag::Strategy;
    } else if (decision_ >= 0 && alternative_ >= 0) {
        for (const auto& mk : l.columns[static_cast<std::size_t>(decision_)].markers)
            if (mk.box.contains(at)) {
                // decision_ and alternative_ stay set beside the strategy here; the release uses
                // decision_ to keep the drop within this column.
                strategy_ = mk.strategy;
                drag_ = Drag::Strategy;
                update();
                break;
            }
    } else if (decision_ >= 0 && l.columns[static_cast<std::size_t>(decision_)].header_cell.contains(at)) {
        drag_ = Drag::Decision;
    }
    if (drag_ != Drag::None) setCursor(drag_ == Drag::Strategy ? Qt::DragMoveCursor : Qt::SizeHorCursor);
    drag_at_ = at;
}

// Ends a drag. The drag state and the cursor are reset before the document is touched, while the
// kind of drag is kept in a local.
void CStrategyWindow::mouseReleaseEvent(QMouseEvent* event) {
    button_down_ = false;
    if (event->button() != Qt::LeftButton || drag_ == Drag::None) return;
    const QPoint at = event->position().toPoint();
    const Drag drag = drag_;
    drag_ = Drag::None;
    unsetCursor();
    const StrategyLayout l = Layout();
    if (drag == Drag::Strategy) {
        int found_d = -1, found_a = -1;
        for (std::size_t i = 0; i < l.columns.size() && found_d < 0; ++i) {
            // A drag begun on a marker counts only in its own column. One begun on a strategy's
            // row has no decision set and may be dropped in any column.
            if (decision_ >= 0 && static_cast<int>(i) != decision_) continue;
            for (std::size_t j = 0; j < l.columns[i].areas.size(); ++j)
                if (l.columns[i].areas[j].contains(at)) {
                    found_d = static_cast<int>(i);
                    found_a = static_cast<int>(j);
                    break;
                }
        }
        if (found_d >= 0) {
            set_choice(doc_, strategy_, found_d, found_a);
            Changed();
        }
        // The selection moves to the alternative dropped on; after a miss all three are -1.
        decision_ = found_d;
        alternative_ = found_a;
        strategy_ = -1;
    } else {
        // The column's own header and the next one are no targets, since putting a column before
        // its right neighbour leaves the order as it was.
        int target = -1;
        for (std::size_t i = 0; i < l.columns.size(); ++i)
            if (static_cast<int>(i) != decision_ && static_cast<int>(i) != decision_ + 1 &&
                l.columns[i].header_cell.contains(at))
                target = static_cast<int>(i);
        if (target >= 0) {
            move_decision(doc_, decision_, target);
            // The moved column ends up in front of the target. Going right, taking it out first
            // shifts the target down by one: from 0 onto 2 it lands at 1, while from 3 onto 1 it
            // lands at 1 directly.
            decision_ = target > decision_ ? target - 1 : target;
            alternative_ = -1;
            Changed();
        } else {
            decision_ = -1;
        }
    }
    update();
}

void CStrategyWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    SelectAt(event->position().toPoint());
    EditSelectedName(false);
}

// F2 renames the selection; with nothing selected the key goes on to the base class.
void CStrategyWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F2 && (strategy_ >= 0 || decision_ >= 0)) {
        EditSelectedName(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CStrategyWindow::contextMenuEvent(QContextMenuEvent* event) { menu_->exec(event->globalPos()); }

// Decides both what the menu enables and what Run carries out. The two decision commands need a
// decision and no strategy, and an alternative may be selected as well.
bool CStrategyWindow::CanRun(Command command) const {
    const bool any = strategy_ >= 0 || decision_ >= 0;
    switch (command) {
    case kRename:
    case kDelete: return any;
    case kAddAlternative:
    case kBreakOutDecision: return strategy_ < 0 && decision_ >= 0;
    case kAddExistingDecision: return !strategy_candidates(doc_).empty();
    default: return true;
    }
}

void CStrategyWindow::Changed() {
    update();
    if (changed) changed();
}

// Runs a command on the selection. The add commands select the new item, which stands last, report
// the change and open the name editor with new_item set, so that cancelling the name takes the
// item away again. When the model adds nothing, the selection stays as it was.
void CStrategyWindow::Run(Command command) {
    if (!CanRun(command)) return;
    try {
        switch (command) {
        case kAddStrategy:
            if (!add_strategy(doc_)) return;
            strategy_ = strategy_count(doc_) - 1;
            decision_ = alternative_ = -1;
            Changed();
            EditSelectedName(true);
            break;
        case kAddNewDecision:
            if (!add_new_decision(doc_, drop_point.x(), drop_point.y())) return;
            strategy_ = alternative_ = -1;
            decision_ = doc_.strategy.column_count - 1;
            Changed();
            EditSelectedName(true);
            break;
        case kAddAlternative: {
            const int d = decision_;
            if (!add_alternative(doc_, d)) return;
            alternative_ = doc_.strategy.columns[d]->state_count - 1;
            Changed();
            EditSelectedName(true);
            break;
        }
        case kAddExistingDecision: {
            if (doc_.strategy.column_count >= kStrategyLimit) {
                show_message(kTooManyTableDecisions, MB_ICONINFORMATION);
                return;
            }
            const std::vector<ModelNode*> candidates = strategy_candidates(doc_);
            std::vector<std::string> names;
            for (const ModelNode* n : candidates) names.push_back(node_name(n));
            const int room = kStrategyLimit - doc_.strategy.column_count;
            std::vector<int> picked;
            if (choose_decisions) picked = choose_decisions("Select up to " + std::to_string(room) + " Decisions", names);
            std::vector<ModelNode*> nodes;
            // Picks outside the list are skipped, and those beyond the free columns are dropped:
            // with room for 2, picks 0, 3 and 5 add 0 and 3.
            for (int p : picked)
                if (p >= 0 && p < static_cast<int>(candidates.size()) && static_cast<int>(nodes.size()) < room)
                    nodes.push_back(candidates[static_cast<std::size_t>(p)]);
            if (nodes.empty()) return;
            add_existing_decisions(doc_, nodes);
            Changed();
            break;
        }
        case kBreakOutDecision:
            if (break_out_decision(doc_, decision_)) {
                decision_ = alternative_ = -1;
                Changed();
            }
            break;
        case kRename: EditSelectedName(false); break;
        case kDelete: {
            bool done = false;
            // The alternative is tested before the decision because a selected alternative also
            // has its decision set; the other way round, the whole column would be deleted.
            if (strategy_ >= 0) done = delete_strategy(doc_, strategy_);
            else if (alternative_ >= 0) done = delete_alternative(doc_, decision_, alternative_);
            else if (decision_ >= 0) done = delete_decision(doc_, decision_);
            if (done) {
                // The selection never names a missing item.
                if (strategy_ >= strategy_count(doc_)) strategy_ = -1;
                // Clears the alternative along with the decision and comes before the next check,
                // which indexes the columns with decision_.
                if (decision_ >= doc_.strategy.column_count) decision_ = alternative_ = -1;
                if (decision_ >= 0 && alternative_ >= doc_.strategy.columns[decision_]->state_count) alternative_ = -1;
                Changed();
            }
            break;
        }
        }
    } catch (const JovError&) {
        // An error may come after part of an edit, so the table is repainted and the owner told;
        // the dialog's Cancel then undoes it.
        Changed();
    }
}

// Asks for a new name for the selected strategy, decision or alternative and returns whether the
// rename succeeded, or false with nothing selected. With new_item set, cancelling removes the item
// and clears its index; after an alternative is removed, its decision stays selected.
bool CStrategyWindow::EditSelectedName(bool new_item) {
    const auto& t = doc_.strategy;
    QString text;
    QFont font;
    if (strategy_ >= 0) {
        text = qs(state_list(t.node)[static_cast<std::size_t>(strategy_)]);
        font = fonts_[2];
    } else if (decision_ >= 0 && alternative_ < 0) {
        text = qs(node_name(t.columns[decision_]));
        font = fonts_[3];
    } else if (decision_ >= 0) {
        text = qs(state_list(t.columns[decision_])[static_cast<std::size_t>(alternative_)]);
        font = fonts_[3];
    } else {
        return false;
    }
    CStrategyNameEditor editor(text, font, this);
    bool done = false;
    try {
        if (editor.exec() == QDialog::Accepted) {
            const std::string name = editor.Text();
            if (strategy_ >= 0) done = rename_strategy(doc_, strategy_, name);
            else if (alternative_ < 0) done = rename_decision(doc_, decision_, name);
            else done = rename_alternative(doc_, decision_, alternative_, name);
        } else if (new_item) {
            if (strategy_ >= 0) {
                delete_strategy(doc_, strategy_);
                strategy_ = -1;
            } else if (alternative_ >= 0) {
                delete_alternative(doc_, decision_, alternative_);
                alternative_ = -1;
            } else {
                remove_decision(doc_, decision_, true);
                decision_ = -1;
            }
        }
    } catch (const JovError&) {
        // Shown when raised; the table is redrawn as the delete left it.
    }
    Changed();
    return done;
}

void CStrategyWindow::OnCopy() {
    QImage image(size(), QImage::Format_RGB32);
    // The image starts with undefined pixels; DrawTable covers them by filling the whole rectangle
    // first. The painter must end before the image is handed to the clipboard.
    QPainter painter(&image);
    DrawTable(painter, rect());
    painter.end();
    QApplication::clipboard()->setImage(image);
}

// Turns margins in inches (left, top, right, bottom) into device pixels and finds the largest
// scale at which the whole window fits without distortion. A 4800 by 6400 page at 600 dpi with
// margins of 1 leaves 3600 by 5200; a 720 by 520 window could scale by 5 or 10, so 5 is used. An
// empty window counts as 1 pixel, which avoids dividing by zero.
TablePrintPlace table_print_place(const QSize& page, double dpi_x, double dpi_y, const fw::PrintMargins& margins,
                                  const QSize& window) {
    const int left = static_cast<int>(margins[0] * dpi_x);
    const int top = static_cast<int>(margins[1] * dpi_y);
    const int right = static_cast<int>(margins[2] * dpi_x);
    const int bottom = static_cast<int>(margins[3] * dpi_y);
    const double w = std::max(window.width(), 1);
    const double h = std::max(window.height(), 1);
    const double scale = std::min((page.width() - left - right) / w, (page.height() - top - bottom) / h);
    return {QPointF(left, top), scale};
}

// Returns an empty string on success and otherwise the message to show; exceptions from `draw` are
// turned into messages too.
std::string print_node_data(QPrinter& printer, const std::function<void(QPainter&)>& draw) {
    QPainter painter;
    try {
        if (!painter.begin(&printer)) return kPrintFailed;
        draw(painter);
        // Output problems may show only when the painter finishes, so both its result and the
        // printer's state are checked.
        if (!painter.end() || printer.printerState() == QPrinter::Error) return kPrintFailed;
        return {};
    } catch (const std::bad_alloc&) {
        if (painter.isActive()) painter.end();
        return kPrintOutOfMemory;
    } catch (...) {
        if (painter.isActive()) painter.end();
        // A mouse grab still held after the failure would keep the other widgets from getting
        // mouse events.
        if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
        return kPrintUnexpected;
    }
}

// The message is collected in `failure` and shown after the print dialog has returned. It stays
// empty if nothing was printed.
void CStrategyWindow::OnPrint() {
    std::string failure;
    fw::run_print_dialog(
        false,
        [this, &failure](QPrinter& printer) {
            printer.setDocName(qs(node_name(doc_.strategy.node)));
            failure = print_node_data(printer, [this, &printer](QPainter& painter) {
                const fw::PrintMargins margins = page_margins ? page_margins() : fw::PrintMargins{};
                const TablePrintPlace place = table_print_place(painter.viewport().size(), printer.logicalDpiX(),
                                                                printer.logicalDpiY(), margins, size());
                // The origin is in device pixels, so it is applied before the scale; in the other
                // order the margins would be scaled as well.
                painter.translate(place.origin);
                painter.scale(place.scale, place.scale);
                DrawTable(painter, rect());
            });
        },
        this);
    if (!failure.empty()) show_warning(failure);
}

void CStrategyWindow::OnFormat() {
    if (run_format_table(doc_, *this)) Changed();
}

CStrategyTableDialog::CStrategyTableDialog(CDrawDoc& doc, QWidget* parent, bool new_table)
    : fw::Dialog(parent, "IDD_STRATEGY_BAR"), doc_(doc), new_table_(new_table) {
    setWindowTitle(QStringLiteral("Strategy Table"));
    setObjectName(QStringLiteral("StrategyTableDialog"));
    // Saved before any edit can happen, so everything done in the dialog becomes one undo step.
    // accept and reject must settle it.
    save_drawing_undo(doc_, "Edit Strategy Table");
    window_ = new CStrategyWindow(doc, this);
    window_->changed = [this] { changed_ = true; };
    auto* bar = new QHBoxLayout;
    auto add = [this, bar](const char* text, const char* name, auto slot) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        // An auto-default button can be pressed by Enter in a dialog, so the tool buttons opt out
        // of that.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, window_, slot);
        bar->addWidget(b);
    };
    add("&Copy", "Copy", &CStrategyWindow::OnCopy);
    add("&Print...", "Print", &CStrategyWindow::OnPrint);
    auto* page_setup = new QPushButton(QStringLiteral("Page Set&up..."), this);
    page_setup->setObjectName(QStringLiteral("PageSetup"));
    page_setup->setAutoDefault(false);
    connect(page_setup, &QPushButton::clicked, this, [] {
        if (fw::Application* app = fw::Application::Instance()) app->RouteCommand(kCommandFilePageSetup);
    });
    bar->addWidget(page_setup);
    add("&Format...", "Format", &CStrategyWindow::OnFormat);
    auto* commands = new QPushButton(QStringLiteral("Co&mmands"), this);
    commands->setObjectName(QStringLiteral("Commands"));
    commands->setAutoDefault(false);
    // Opens the window's own context menu at its top left corner. The click does not go through
    // the table, so the commands act on the current selection.
    connect(commands, &QPushButton::clicked, window_,
            [this] { window_->ContextMenu()->exec(window_->mapToGlobal(QPoint(0, 0))); });
    bar->addWidget(commands);
    full_screen_ = new QCheckBox(QStringLiteral("Full &Screen"), this);
    full_screen_->setObjectName(QStringLiteral("FullScreen"));
    connect(full_screen_, &QCheckBox::toggled, this, [this](bool on) { SetFullScreen(on); });
    // The menu item flips the check box and leaves the rest to its signal, which keeps the box,
    // the dialog and the table in step.
    window_->toggle_full_screen = [this] { full_screen_->setChecked(!full_screen_->isChecked()); };
    bar->addWidget(full_screen_);
    bar->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(window_, 1);
    layout->addWidget(buttons);
    resize(760, 520);
}

QPushButton* CStrategyTableDialog::Button(const QString& name) const { return findChild<QPushButton*>(name); }

// May be called from code or by the check box. If the box disagrees, it is set first and its
// signal makes the second call, so the window state changes once.
void CStrategyTableDialog::SetFullScreen(bool full) {
    if (full_screen_->isChecked() != full) {
        full_screen_->setChecked(full);  // comes back here through the box
        return;
    }
    if (full)
        showFullScreen();
    else
        showNormal();
    window_->SetFullScreen(full);
}

// With no edits the saved step is dropped, so the undo list gets no empty entry. After edits it
// stays, and one undo takes back the whole session.
void CStrategyTableDialog::accept() {
    if (!changed_) cancel_drawing_undo(doc_);
    QDialog::accept();
}

// Undoes the dialog's step, or drops it when nothing was edited. For a new table one more step is
// undone, so the caller must have saved the making of the table as the step just before; otherwise
// an unrelated edit would be taken back.
void CStrategyTableDialog::reject() {
    if (changed_) undo_drawing(doc_, 1);
    else cancel_drawing_undo(doc_);
    if (new_table_) undo_drawing(doc_, 1);
    QDialog::reject();
}

}  // namespace jov
