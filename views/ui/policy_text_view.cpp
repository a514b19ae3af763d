/*
 * Shows a policy tree as lines of text and reports what the user picks or opens. The model keeps
 * entry numbers in rows_ and asks the tree for a line's text when Qt wants it, so Refresh must run
 * after the shown entries change. The view turns clicks and keys into signals that carry entry
 * numbers and leaves the tree itself alone. The delegate paints the lines that hold the marker.
 */
#include "views/ui/policy_text_view.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "core/errors.h"
#include "runs/policy_tree.h"

namespace jov {

namespace {

// paint counts on three characters here: it skips 3 and puts three blanks in their place.
constexpr char kOptimalMarker[] = "-->";

// Draws a line with the optimal alternative's marker as blanks and the alternative's name
// (from the marker to the next blank) on the highlight colour.
class OutlineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Cuts a marked line into three pieces. In "a -->Sell 5" marker is 2 and end is 9, so the
    // pieces are "a" with four blanks, "Sell" and " 5".
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString line = index.data(Qt::DisplayRole).toString();
        const int marker = line.indexOf(QLatin1String(kOptimalMarker));
        if (marker < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The row's background (and selection) without its text; the text follows in pieces.
        QStyleOptionViewItem plain = option;
        // Fills in the text from the index, so the text can be cleared only after this call;
        // otherwise the style would draw the line under the pieces.
        initStyleOption(&plain, index);
        plain.text.clear();
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, option.widget);
        const int end = line.indexOf(QLatin1Char(' '), marker + 3);
        const QString before = line.left(marker) + QStringLiteral("   ");
        const QString name = line.mid(marker + 3, end < 0 ? -1 : end - marker - 3);
        const QString after = end < 0 ? QString() : line.mid(end);
        const QFontMetrics metrics(option.font);
        QRect r = option.rect.adjusted(2, 0, 0, 0);
        painter->save();
        painter->setFont(option.font);
        painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, before);
        r.setLeft(r.left() + metrics.horizontalAdvance(before));
        const QRect name_box(r.left(), r.top(), metrics.horizontalAdvance(name), r.height());
        painter->fillRect(name_box, option.palette.highlight());
        painter->setPen(option.palette.highlightedText().color());
        painter->drawText(name_box, Qt::AlignVCenter | Qt::AlignLeft, name);
        painter->setPen(option.palette.text().color());
        // QRect::right() is left + width - 1: a box at 40 that is 30 wide ends at 69, and the rest
        // starts at 70.
        r.setLeft(name_box.right() + 1);
        painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, after);
        painter->restore();
    }
};

}  // namespace

PolicyTextModel::PolicyTextModel(const PolicyTree& tree, QObject* parent) : QAbstractListModel(parent), tree_(tree) {
    rows_ = tree_.VisibleEntries();
}

int PolicyTextModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// An error from the tree becomes an empty value, so no JovError passes through Qt's painting code.
QVariant PolicyTextModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    try {
        return QString::fromStdString(tree_.TextLine(rows_[static_cast<std::size_t>(index.row())]));
    } catch (const JovError&) {
        return {};
    }
}

int PolicyTextModel::EntryAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)] : -1;
}

int PolicyTextModel::RowOf(int entry) const {
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r] == entry) return static_cast<int>(r);
    return -1;
}

// The reset makes the view forget its current line, so a caller that wants to keep the pick calls
// Pick afterwards.
void PolicyTextModel::Refresh() {
    beginResetModel();
    rows_ = tree_.Empty() ? std::vector<int>{} : tree_.VisibleEntries();
    endResetModel();
}

PolicyTextView::PolicyTextView(const PolicyTree& tree, QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("PolicyTextView"));
    lines_ = new PolicyTextModel(tree, this);
    setModel(lines_);
    setItemDelegate(new OutlineDelegate(this));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { Q_EMIT EntryActivated(lines_->EntryAt(index.row())); });
    connect(this, &QListView::clicked, this,
            [this](const QModelIndex& index) { Q_EMIT EntryPicked(lines_->EntryAt(index.row())); });
}

int PolicyTextView::PickedEntry() const { return lines_->EntryAt(currentIndex().row()); }

// An entry without a row leaves the pick as it is. No EntryPicked is sent, so a handler of that
// signal may call this.
void PolicyTextView::Pick(int entry) {
    const int row = lines_->RowOf(entry);
    if (row >= 0) setCurrentIndex(lines_->index(row, 0));
}

void PolicyTextView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (PickedEntry() >= 0) Q_EMIT EntryActivated(PickedEntry());
        return;
    default: QListView::keyPressEvent(event);
    }
    // The list view has handled the key by now, so an arrow key reports the line it moved to.
    if (PickedEntry() >= 0) Q_EMIT EntryPicked(PickedEntry());
}

// The direction is ignored, so Shift+Tab acts like Tab; true tells Qt that the focus key has been
// dealt with.
bool PolicyTextView::focusNextPrevChild(bool) {
    Q_EMIT DrawnViewAsked();
    return true;
}

}  // namespace jov
