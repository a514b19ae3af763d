/*
 * Runs a modal grid whose columns are described by the caller and whose texts are held column by
 * column as string vectors. Columns are added first; DoModal then turns the vectors into rows of a
 * cell table, and adding or deleting rows works on that table alone. OK checks the cells, copies
 * them back into the vectors and raises the modified flag when something differs, while Cancel
 * copies nothing. Because the view can sort, a row's place on screen and its index in the table
 * are separate numbers, converted by two small helpers.
 */
#include "links/ui/list_dialog.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/errors.h"
#include "framework/cell_table.h"
#include "framework/report_ctrl.h"

namespace jov {

namespace {

constexpr char kOnlyIntegers[] = "Only integer input is allowed.";
constexpr char kNoneChoice[] = "(none)";
constexpr char kDigits[] = "0123456789";
// What is left of the grid's client width for a vertical scroll bar.
constexpr int kScrollBarAllowance = 20;

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

QStringList string_list(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& t : texts) list << q(t);
    return list;
}

// True for an empty text as well, so a blank cell passes the integer check in OnOK. A sign, a
// space or a decimal point fails it: "-5" is refused.
bool all_digits(const std::string& text) { return text.find_first_not_of(kDigits) == std::string::npos; }

// The wait cursor while the grid is filled.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Qt keeps override cursors on a stack, so each push needs exactly one pop; a copy would pop a
    // cursor it never pushed.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// Shares out by weight what remains after the scroll bar allowance: a client width of 320 leaves
// 300, which weights 1 and 2 split into 100 and 200. When the weights sum to zero the columns are
// equally wide.
std::vector<int> list_column_widths(int client_width, const std::vector<int>& weights) {
    const int total = client_width - kScrollBarAllowance;
    const int count = static_cast<int>(weights.size());
    int sum = 0;
    for (int w : weights) sum += w;
    std::vector<int> widths;
    for (int w : weights) {
        int width = sum != 0 ? static_cast<int>(static_cast<double>(total) * w / sum) : total / std::max(count, 1);
        // A column gets at least a tenth of the total, so the widths may add up to more than the
        // total: weights 0 and 1 over 300 give 30 and 300. The clamp to zero on the next line
        // covers a grid narrower than the allowance, where the total is negative.
        width = std::max(width, total / 10);
        widths.push_back(std::max(width, 0));
    }
    return widths;
}

CReportCtrlDlg::CReportCtrlDlg(QWidget* parent) : fw::Dialog(parent) {
    setObjectName(QStringLiteral("CReportCtrlDlg"));
    report = new fw::ReportCtrl(this);
    report->setObjectName(QStringLiteral("ListGrid"));
    records_ = new fw::CellTableModel({}, this);
    // The rows can be sorted by a click on a column heading.
    report->EnableRowSorting();
    // The model read back from the grid may be a proxy over records_, so view rows must go through
    // RecordOf before they index records_, and records through ShownRow before they are focused.
    report->setModel(records_);
    report->SetBlockSelectionEnabled(false);
    // Editing starts with the first click on a cell, or by typing.
    report->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    connect(report, &QAbstractItemView::clicked, report, [this](const QModelIndex& at) { report->edit(at); });
    report->installEventFilter(this);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    add_ = new QPushButton(QStringLiteral("&Add"), this);
    delete_ = new QPushButton(QStringLiteral("&Delete"), this);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &CReportCtrlDlg::OnOK);
    connect(cancel_, &QPushButton::clicked, this, &CReportCtrlDlg::reject);
    connect(add_, &QPushButton::clicked, this, &CReportCtrlDlg::OnAdd);
    connect(delete_, &QPushButton::clicked, this, &CReportCtrlDlg::OnDelete);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {ok_, cancel_, add_, delete_}) buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(report, 1);
    layout->addLayout(buttons);
    resize(fw::DialogUnitsX(*this, 300), fw::DialogUnitsY(*this, 170));
}

// The grid is a child widget, destroyed only by the base class's destructor after this class's own
// part is gone. Taking the filter off here keeps late grid events from reaching a half-destroyed
// dialog.
CReportCtrlDlg::~CReportCtrlDlg() { report->removeEventFilter(this); }

// Fills the parallel column arrays at one shared index. Once kListMaxColumns is reached it returns
// false and changes nothing.
bool CReportCtrlDlg::AddColumn(std::string heading, int weight, ListColumnKind kind, std::vector<std::string> data,
                               std::vector<std::string> choices) {
    if (columnCount >= kListMaxColumns) return false;
    const auto at = static_cast<std::size_t>(columnCount);
    columnCaptions[at] = std::move(heading);
    columnWeights[at] = weight;
    columnKinds[at] = kind;
    columnData[at] = std::move(data);
    columnChoices[at] = std::move(choices);
    ++columnCount;
    return true;
}

// A column out of range gives a reference to a static empty vector, so the caller can hold the
// result either way. After OK the vectors contain the edited texts.
const std::vector<std::string>& CReportCtrlDlg::ColumnData(int column) const {
    static const std::vector<std::string> none;
    return column >= 0 && column < columnCount ? columnData[static_cast<std::size_t>(column)] : none;
}

// Returns IDCANCEL without opening when no column was added. The grid is filled before exec
// starts, so columns, caption and modes must be set by then.
int CReportCtrlDlg::DoModal() {
    if (columnCount < 1) return IDCANCEL;
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool CReportCtrlDlg::OnInitDialog() {
    setWindowTitle(q(caption));
    SetHelpTopic(helpTopic);

    QStringList headings;
    for (int j = 0; j < columnCount; ++j) headings << q(columnCaptions[static_cast<std::size_t>(j)]);
    records_->SetHeaders(headings);
    // The dialog has not been shown yet; activating the layout gives the grid its real size, which
    // the column widths are computed from.
    layout()->activate();
    ApplyColumnWidths();

    AddRows(true);

    add_->setVisible(canAdd != 0);
    add_->setEnabled(canAdd != 0);
    delete_->setVisible(deleteMode != LIST_DELETE_NONE);
    delete_->setEnabled(deleteMode != LIST_DELETE_NONE);
    delete_->setText(deleteMode == LIST_DELETE_LAST ? QStringLiteral("&Delete Last") : QStringLiteral("&Delete"));
    return true;
}

// Uses the viewport size as it would be without scroll bars, so the widths don't jump when a bar
// appears; list_column_widths leaves the room for it.
void CReportCtrlDlg::ApplyColumnWidths() {
    std::vector<int> weights(columnWeights.begin(), columnWeights.begin() + columnCount);
    const std::vector<int> widths = list_column_widths(report->maximumViewportSize().width(), weights);
    for (int j = 0; j < columnCount; ++j) report->setColumnWidth(j, widths[static_cast<std::size_t>(j)]);
}

bool CReportCtrlDlg::eventFilter(QObject* watched, QEvent* event) {
    // The columns keep their share of the grid's width when it is resized.
    if (watched == report && event->type() == QEvent::Resize && columnCount > 0) ApplyColumnWidths();
    return fw::Dialog::eventFilter(watched, event);
}

// With from_data the table is cleared and rebuilt from columnData; otherwise one blank row is
// appended and the existing records stay, apart from the old last row's cells handled below.
void CReportCtrlDlg::AddRows(bool from_data) {
    const WaitCursor wait;
    if (from_data) records_->Clear();
    const int first_record = from_data ? 0 : records_->Count();
    // Column 0 alone decides how many rows there are. A shorter column shows empty cells further
    // down, and the surplus entries of a longer one are not shown.
    const int count = from_data ? static_cast<int>(columnData[0].size()) : 1;
    // A new row takes over the last-row-only cells: the old last row's are cleared and frozen.
    if (!from_data && first_record > 0) {
        fw::TableRow old_last = records_->At(first_record - 1);
        for (int j = 0; j < columnCount; ++j) {
            if (columnKinds[static_cast<std::size_t>(j)] != LIST_COLUMN_LAST_ROW_ONLY) continue;
            fw::TableCell& cell = old_last.cells[static_cast<std::size_t>(j)];
            cell.editable = false;
            cell.shaded = true;
            cell.text.clear();
        }
        records_->Set(first_record - 1, std::move(old_last));
    }
    for (int i = 0; i < count; ++i) {
        const int record = first_record + i;
        const bool last = from_data ? i + 1 == count : true;
        fw::TableRow row;
        for (int j = 0; j < columnCount; ++j) {
            const auto c = static_cast<std::size_t>(j);
            fw::TableCell cell;
            if (rowNumbers != 0 && j == 0) {
                // Numbers start at 0 and are fixed when the row is made: a row added to three
                // existing ones gets 3.
                cell.text = QString::number(record);
            } else if (from_data && static_cast<std::size_t>(i) < columnData[c].size()) {
                cell.text = q(columnData[c][static_cast<std::size_t>(i)]);
            }
            switch (columnKinds[c]) {
            case LIST_COLUMN_LAST_ROW_ONLY:
                cell.editable = last;
                cell.shaded = !last;
                break;
            case LIST_COLUMN_EDITABLE: cell.editable = true; break;
            default:
                cell.editable = false;
                cell.shaded = true;
                break;
            }
            cell.choices = string_list(columnChoices[c]);
            if (rowNumbers != 0 && j == 0) cell.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
            // In an integer table every free-text column is right-aligned, row numbers too.
            if (integersOnly != 0 && columnChoices[c].empty()) cell.alignment = Qt::AlignRight | Qt::AlignVCenter;
            row.cells.push_back(std::move(cell));
        }
        records_->Append(std::move(row));
    }
    // A fresh fill focuses the top row, or none if the table is empty. An added row is last in the
    // table but may be sorted elsewhere on screen, hence the conversion.
    const int focus = from_data ? (records_->Count() > 0 ? 0 : -1) : ShownRow(records_->Count() - 1);
    FocusRow(focus);
    delete_->setEnabled(report->FocusedCell().y() >= 0);
}

// Columns editable only in the last row count as editable here, whichever row is meant. If every
// column is read-only the answer is column 0.
int CReportCtrlDlg::FirstEditableColumn() const {
    for (int j = 0; j < columnCount; ++j)
        if (columnKinds[static_cast<std::size_t>(j)] != LIST_COLUMN_READ_ONLY) return j;
    return 0;
}

// Turns an index in records_ into the row where the view shows it; the two are equal when no proxy
// is in between. RecordOf goes the other way.
int CReportCtrlDlg::ShownRow(int record) const {
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(report->model());
    if (proxy == nullptr) return record;
    return proxy->mapFromSource(records_->index(record, 0)).row();
}

int CReportCtrlDlg::RecordOf(int shown_row) const { return report->SourceRow(shown_row); }

void CReportCtrlDlg::FocusRow(int shown_row) {
    if (shown_row >= 0) report->FocusCell(shown_row, FirstEditableColumn());
    report->setFocus();
}

void CReportCtrlDlg::OnAdd() {
    report->EndEdit(true);
    AddRows(false);
}

void CReportCtrlDlg::OnDelete() {
    report->EndEdit(true);
    const int rows = report->model()->rowCount();
    // LIST_DELETE_LAST takes the bottom row of the view wherever the focus is. An empty grid gives
    // -1 here, which the next line turns away.
    const int shown = deleteMode == LIST_DELETE_LAST ? rows - 1 : report->FocusedCell().y();
    if (shown < 0 || shown >= rows) return;
    records_->Remove(RecordOf(shown));
    const int left = report->model()->rowCount();
    if (left > 0) {
        // The new last row takes the last-row-only cells back, editable and white again.
        const int last = RecordOf(left - 1);
        fw::TableRow row = records_->At(last);
        for (int j = 0; j < columnCount; ++j) {
            if (columnKinds[static_cast<std::size_t>(j)] != LIST_COLUMN_LAST_ROW_ONLY) continue;
            fw::TableCell& cell = row.cells[static_cast<std::size_t>(j)];
            cell.editable = true;
            cell.shaded = false;
        }
        records_->Set(last, std::move(row));
        // The row numbers stay as they were: the row that took the deleted row's place is focused.
        FocusRow(std::min(shown, left - 1));
    } else {
        report->setFocus();
    }
}

// All cells are checked before any is stored, so a refused entry leaves columnData and the
// modified flag untouched and the dialog open. Columns with choices are exempt from the check
// because their texts need not be digits.
void CReportCtrlDlg::OnOK() {
    report->EndEdit(true);
    QAbstractItemModel* shown = report->model();
    const int rows = shown->rowCount();
    auto text = [&](int row, int column) { return s(report->CellText(row, column)); };

    if (integersOnly != 0) {
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columnCount; ++j) {
                if (!columnChoices[static_cast<std::size_t>(j)].empty() || all_digits(text(i, j))) continue;
                show_warning(kOnlyIntegers);
                return;
            }
    }

    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columnCount; ++j) {
            const auto c = static_cast<std::size_t>(j);
            const std::vector<std::string>& choices = columnChoices[c];
            const std::string cell = text(i, j);
            std::string stored = cell;
            // An integer table stores a chosen value as its position in the list less one, so that
            // a list headed by "(none)" gives -1 for it and 0, 1, ... for the real values. A text
            // that is not among the values (only the caller's data can hold one) stays as it is.
            const bool positions = integersOnly != 0 && !choices.empty();
            if (positions) {
                // With the choices "(none)", "A" and "B", the cell "B" is found at position 2 and
                // stored as "1", and "A" as "0". An empty cell counts as "(none)".
                const auto at = std::find(choices.begin(), choices.end(), cell);
                if (cell.empty() || cell == kNoneChoice)
                    stored = "-1";
                else if (at != choices.end())
                    stored = std::to_string(static_cast<int>(at - choices.begin()) - 1);
            }
            std::vector<std::string>& data = columnData[c];
            const auto row = static_cast<std::size_t>(i);
            if (row < data.size()) {
                // Compares the text on screen, not its position form, with the old entry, so
                // rewriting an untouched "A" as "0" does not raise the modified flag.
                const bool changed = cell != data[row];
                // Every cell of a position column is written in position form, changed or not,
                // so that the caller reads one form in every row.
                if (changed || positions) data[row] = stored;
                if (changed) modified = 1;
            } else {
                // Rows are visited in order, so a column that is too short has exactly i entries
                // here and the new one lands at index i. Padding a column the caller passed too
                // short also counts as a modification.
                data.push_back(stored);
                modified = 1;
            }
        }
    }
    // The loop above has brought column 0 up to at least the row count, so a larger size means
    // that rows were deleted: five entries against three rows cuts each longer column to three.
    if (static_cast<std::size_t>(rows) < columnData[0].size()) {
        for (int j = 0; j < columnCount; ++j) {
            std::vector<std::string>& data = columnData[static_cast<std::size_t>(j)];
            if (data.size() > static_cast<std::size_t>(rows)) data.resize(static_cast<std::size_t>(rows));
        }
        modified = 1;
    }
    fw::Dialog::accept();
}

}  // namespace jov
