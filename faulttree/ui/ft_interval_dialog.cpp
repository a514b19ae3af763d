#include "faulttree/ui/ft_interval_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "core/errors.h"

namespace jov::ft {

namespace {

enum Column { kIntervalColumn, kFromColumn, kToColumn, kColumnCount };

constexpr char kOnlyIntegers[] = "Only integer input is allowed.";

bool all_digits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void commit_open_edit(QAbstractItemView* view) {
    const QModelIndex current = view->currentIndex();
    if (view->indexWidget(current) == nullptr) return;
    // Leaving the cell closes its editor and stores what it holds.
    view->setCurrentIndex(QModelIndex());
    view->setCurrentIndex(current);
}

IntervalRowModel::IntervalRowModel(std::vector<IntervalRow> rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(std::move(rows)) {}

void IntervalRowModel::AddRow() {
    const int n = static_cast<int>(rows_.size());
    beginInsertRows({}, n, n);
    // The last row's To belongs to the new last row from now on.
    if (!rows_.empty()) rows_.back().to.clear();
    rows_.push_back({});
    endInsertRows();
    if (n > 0) Q_EMIT dataChanged(index(n - 1, kToColumn), index(n - 1, kToColumn));
}

void IntervalRowModel::DeleteLast() {
    if (rows_.empty()) return;
    const int last = static_cast<int>(rows_.size()) - 1;
    beginRemoveRows({}, last, last);
    rows_.pop_back();
    endRemoveRows();
    if (last > 0) Q_EMIT dataChanged(index(last - 1, kToColumn), index(last - 1, kToColumn));
}

int IntervalRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int IntervalRowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant IntervalRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const IntervalRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case kIntervalColumn: return QString::number(index.row());
    case kFromColumn: return QString::fromStdString(row.from);
    default: return QString::fromStdString(row.to);
    }
}

bool IntervalRowModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    IntervalRow& row = rows_[static_cast<std::size_t>(index.row())];
    (index.column() == kFromColumn ? row.from : row.to) = value.toString().trimmed().toStdString();
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags IntervalRowModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const bool last = index.row() == static_cast<int>(rows_.size()) - 1;
    if (index.column() == kFromColumn || (index.column() == kToColumn && last)) f |= Qt::ItemIsEditable;
    return f;
}

QVariant IntervalRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[kColumnCount] = {"Interval", "From", "To"};
    return section >= 0 && section < kColumnCount ? QString::fromLatin1(kTitles[section]) : QVariant();
}

CFtIntervalDlg::CFtIntervalDlg(std::vector<IntervalRow> rows, QWidget* parent)
    : fw::Dialog(parent, "ft_time_ser_def") {
    setWindowTitle(QStringLiteral("Define Intervals"));
    model_ = new IntervalRowModel(std::move(rows), this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("Intervals"));
    table_->setModel(model_);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Relative widths 1, 4, 4.
    auto* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(kIntervalColumn, QHeaderView::Interactive);
    header->resizeSection(kIntervalColumn, 60);
    add_ = new QPushButton(QStringLiteral("&Add"), this);
    delete_last_ = new QPushButton(QStringLiteral("&Delete Last"), this);
    connect(add_, &QPushButton::clicked, this, [this] {
        model_->AddRow();
        table_->setCurrentIndex(model_->index(model_->rowCount() - 1, kFromColumn));
    });
    connect(delete_last_, &QPushButton::clicked, this, [this] { model_->DeleteLast(); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFtIntervalDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFtIntervalDlg::reject);
    auto* row_buttons = new QHBoxLayout;
    row_buttons->addWidget(add_);
    row_buttons->addWidget(delete_last_);
    row_buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(row_buttons);
    layout->addWidget(buttons);
    resize(360, 280);
}

void CFtIntervalDlg::accept() {
    // An edit still open is taken first.
    commit_open_edit(table_);
    for (const IntervalRow& row : model_->Rows())
        if (!all_digits(row.from) || !all_digits(row.to)) {
            show_warning(kOnlyIntegers);
            return;
        }
    fw::Dialog::accept();
}

bool CFtIntervalEditor::Edit(std::vector<IntervalRow>& rows) {
    CFtIntervalDlg dialog(rows, parent_);
    if (dialog.exec() != QDialog::Accepted) return false;
    rows = dialog.Rows();
    return true;
}

bool CFtIntervalEditor::AskYesNo(const std::string& question) { return ask_yes_no(question); }

}  // namespace jov::ft
