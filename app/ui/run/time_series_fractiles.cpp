/*
 * Lets the user choose a range of periods, a set of percentiles and run options for a time series,
 * and writes the choices into the dialog's fields. Free functions do the work on percentile rows
 * and period labels; the dialog copies the rows out of its table model, passes them through these
 * functions and puts the result back with ShowRows. The fields have to be filled before the first
 * show, because showEvent reads them once to build the controls. Percentiles are whole-number
 * texts in the rows and fractions in the fields, closed by an end marker when accept succeeds.
 */
#include "app/ui/run/time_series_fractiles.h"

#include "app/ui/run/run_settings_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>

#include "app/ui/run/run_settings_sheet.h"
#include "core/errors.h"
#include "engine/run_context.h"
#include "faulttree/model/fault_tree_doc.h"
#include "model/draw_doc.h"
#include "runs/prepare.h"
#include "workspace/subdoc.h"

namespace jov {

namespace {

constexpr char kEnterPercent[] = "Please enter an integer between 1 and 99.";
constexpr char kNeedPercentile[] = "You must specify at least one percentile.";
constexpr char kNeedBothRange[] = "You must specify both a range minimum and a range maximum.";
constexpr char kPeriodRange[] = "Please enter an integer between 0 and 3000.";

// Zero stands for no percentile here, whether the row holds the none text or text that atoi cannot
// read.
int row_value(const PercentileRow& row) {
    if (row.text == kNoPercentile) return 0;
    return std::atoi(row.text.c_str());
}

bool has_digit(const std::string& s) {
    for (char c : s)
        if (std::isdigit(static_cast<unsigned char>(c))) return true;
    return false;
}

// A text shorter than the prefix compares unequal, and an empty prefix matches every text, as
// happens for labels that are bare numbers.
bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

const char* method_name(int method) {
    switch (method) {
    case 0: return "Fast sequence evaluation";
    case 1: return "Full tree enumeration";
    case 2: return "Discrete tree simulation";
    case 3: return "Monte Carlo simulation";
    default: return "";
    }
}

// The percentile rows: the value, edited in place, and the kind. A finished edit that changes
// the value is handed to `edited` with the row and the typed text; the rows change only through
// the dialog.
class PercentileRowModel : public fw::RowModel<PercentileRow> {
public:
    using Edited = std::function<void(int row, const std::string& text)>;

    PercentileRowModel(Edited edited, QObject* parent)
        : fw::RowModel<PercentileRow>(
              {QStringLiteral("Value"), QStringLiteral("Type")},
              {[](const PercentileRow& row, int role) {
                   return role == Qt::DisplayRole || role == Qt::EditRole
                              ? QVariant(QString::fromStdString(row.text))
                              : QVariant();
               },
               [](const PercentileRow& row, int role) {
                   return role == Qt::DisplayRole || role == Qt::EditRole
                              ? QVariant(QString::fromLatin1(PercentileKindText(row.kind)))
                              : QVariant();
               }},
              parent),
          edited_(std::move(edited)) {}

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        const Qt::ItemFlags flags = fw::RowModel<PercentileRow>::flags(index);
        return index.isValid() && index.column() == 0 ? flags | Qt::ItemIsEditable : flags;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid) || index.column() != 0 ||
            role != Qt::EditRole)
            return false;
        // An edit that leaves the text as it was changes nothing.
        const std::string text = value.toString().toStdString();
        // The typed text is not stored here: the callback cleans it and writes the rows itself, so
        // the view gets true even when the text is refused.
        if (text != At(index.row()).text) edited_(index.row(), text);
        return true;
    }

private:
    Edited edited_;
};

}  // namespace

const char* PercentileKindText(int kind) {
    return kind == kPercentileRangeMin ? "Range Min" : kind == kPercentileRangeMax ? "Range Max" : "Point";
}

// The 32 places are shared among the alternatives and one per alternative is kept back: 31 rows
// unsplit, 32 / 3 - 1 = 9 rows for three. With more than 32 alternatives the result is -1, which
// PercentileRowsFrom treats as no rows.
int PercentileRowCount(bool split, int alternative_count) {
    const int n = split && alternative_count > 0 ? alternative_count : 1;
    return 32 / n - 1;
}

std::vector<PercentileRow> PercentileRowsFrom(const std::vector<double>& fractions,
                                              const std::vector<int>& kinds, int row_count) {
    std::vector<PercentileRow> rows(static_cast<std::size_t>(std::max(row_count, 0)));
    for (std::size_t i = 0; i < rows.size() && i < fractions.size(); ++i) {
        // The end marker closes the list early, leaving the remaining rows at their defaults.
        if (fractions[i] >= kPercentileEnd) break;
        // Rounding is needed because 100 * 0.29 is 28.999999999999996 as a double, and plain
        // truncation would show 28.
        rows[i].text = std::to_string(static_cast<long>(std::lround(100.0 * fractions[i])));
        rows[i].kind = i < kinds.size() ? kinds[i] : kPercentilePoint;
    }
    return rows;
}

// A row reading 0 is treated like an empty one, so the reading, sorting and menu code all pass it
// over.
bool RowCounts(const PercentileRow& row) { return row.text != kNoPercentile && row_value(row) != 0; }

void ReadPercentileRows(const std::vector<PercentileRow>& rows, std::vector<double>& fractions,
                        std::vector<int>& kinds) {
    // Both outputs are rebuilt together and stay the same length; index i in one belongs to index
    // i in the other. No end marker is added here.
    fractions.clear();
    kinds.clear();
    for (const PercentileRow& row : rows) {
        if (!RowCounts(row)) continue;
        fractions.push_back(row_value(row) / 100.0);
        kinds.push_back(row.kind == kPercentilePoint      ? kPercentilePoint
                        : row.kind == kPercentileRangeMin ? kPercentileRangeMin
                                                          : kPercentileRangeMax);
    }
}

std::vector<PercentileRow> SortPercentileRows(const std::vector<PercentileRow>& rows) {
    // Rows that do not count are dropped first, which moves the gaps to the end. Whole rows are
    // swapped, so a kind travels with its value: 30, 10, 20 becomes 10, 30, 20 and then 10, 20,
    // 30.
    std::vector<PercentileRow> counting;
    for (const PercentileRow& row : rows)
        if (RowCounts(row)) counting.push_back(row);
    // For each position, every later row with a smaller value is swapped into it.
    for (std::size_t i = 0; i < counting.size(); ++i)
        for (std::size_t j = i + 1; j < counting.size(); ++j)
            if (row_value(counting[j]) < row_value(counting[i])) std::swap(counting[i], counting[j]);
    // The list is padded with default rows up to kPercentileRows, but never shortened below the
    // rows that count.
    counting.resize(std::max<std::size_t>(counting.size(), kPercentileRows));
    return counting;
}

std::string CleanPercentileEntry(const std::string& text, bool& warn) {
    warn = false;
    std::string digits;
    // Everything but digits is thrown away, so -5 reads as 5, while 12.5 reads as 125 and is
    // refused.
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    // An entry without digits clears the row silently; only a number out of range sets warn.
    if (digits.empty()) return kNoPercentile;
    // Leading zeros aside, more than two digits is 100 or more.
    std::size_t first = digits.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    // Capping long entries at 100 keeps atoi from overflowing. 007 leaves the significant digit 7
    // and is accepted; 000 leaves 0 and is refused.
    const int value = significant.size() > 2 ? 100 : std::atoi(significant.c_str());
    if (value <= 0 || value >= 100) {
        warn = true;
        return kNoPercentile;
    }
    return std::to_string(value);
}

// Maintains the rule of at most one minimum and one maximum, the minimum above the maximum. A new
// minimum turns every row above it into a point and removes an older minimum below, but leaves a
// maximum below alone; a new maximum is the mirror image. Choosing point changes only row s.
void SetPercentileKind(std::vector<PercentileRow>& rows, int s, int kind) {
    if (s < 0 || s >= static_cast<int>(rows.size())) return;
    const int n = static_cast<int>(rows.size());
    if (kind == kPercentileRangeMin) {
        for (int i = 0; i < s; ++i) rows[i].kind = kPercentilePoint;
        for (int i = s + 1; i < n; ++i)
            if (rows[i].kind == kPercentileRangeMin) rows[i].kind = kPercentilePoint;
    } else if (kind == kPercentileRangeMax) {
        for (int i = 0; i < s; ++i)
            if (rows[i].kind == kPercentileRangeMax) rows[i].kind = kPercentilePoint;
        for (int i = s + 1; i < n; ++i) rows[i].kind = kPercentilePoint;
    }
    rows[s].kind = kind;
}

void CyclePercentileType(std::vector<PercentileRow>& rows, int s) {
    if (s < 0 || s >= static_cast<int>(rows.size())) return;
    // m and M are the first minimum and the first maximum row, -1 when there is none; the branches
    // below compare s with them to decide which end it becomes.
    int m = -1;
    int M = -1;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        if (rows[i].kind == kPercentileRangeMin && m < 0) m = i;
        if (rows[i].kind == kPercentileRangeMax && M < 0) M = i;
    }
    auto make = [&](int row, int kind) {
        if (row >= 0) rows[row].kind = kind;
    };
    // With no range yet, or with s above the minimum, s becomes the minimum and the old one, if
    // there is one, a point.
    if ((m < 0 && M < 0) || (m >= 0 && s < m)) {
        make(m, kPercentilePoint);
        make(s, kPercentileRangeMin);
    } else if (s == m) {
        // Pressing again on an end removes just that end; the other one stays.
        make(s, kPercentilePoint);
    } else if (m >= 0 && s > m && M < 0) {
        // A row below a lone minimum completes the range.
        make(s, kPercentileRangeMax);
    } else if (M >= 0 && s > M) {
        make(M, kPercentilePoint);
        make(s, kPercentileRangeMax);
    } else if (s == M) {
        make(s, kPercentilePoint);
    } else if (M >= 0 && s < M && m < 0) {
        make(s, kPercentileRangeMin);
    } else if (s - m <= M - s) {
        // Here s lies between both ends, and the nearer end moves to it, a tie going to the
        // minimum. With ends at 2 and 8, row 5 moves the minimum (3 <= 3) and row 6 the maximum (4
        // > 2).
        make(m, kPercentilePoint);
        make(s, kPercentileRangeMin);
    } else {
        make(M, kPercentilePoint);
        make(s, kPercentileRangeMax);
    }
}

std::vector<std::string> PeriodLabels(const CJovInputDoc& document, int first_period, int count) {
    std::vector<std::string> labels;
    char buffer[48];
    if (const auto* model = dynamic_cast<const CDrawDoc*>(&document)) {
        std::vector<std::string> names;
        std::string line;
        // The added line break makes the loop store the last name too, which may have none of its
        // own.
        for (char c : model->attribute_names + "\n") {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                names.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        for (int i = 0; i < count; ++i) {
            // Empty attribute names still give one empty entry in names, so the first test is what
            // selects the numbered label in that case.
            if (!model->attribute_names.empty() && i < static_cast<int>(names.size())) {
                labels.push_back(ft::make_identifier(names[static_cast<std::size_t>(i)].c_str()));
            } else {
                std::snprintf(buffer, sizeof buffer, "Attribute%d", i + 1);
                labels.push_back(buffer);
            }
        }
    } else if (document.IsFaultTree()) {
        for (int i = 0; i < count; ++i) {
            // Only a fault tree uses first_period: starting at 2020, its labels run Period 2020,
            // Period 2021 and so on.
            std::snprintf(buffer, sizeof buffer, "Period %d", first_period + i);
            labels.push_back(buffer);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            std::snprintf(buffer, sizeof buffer, "Attribute%d", i + 1);
            labels.push_back(buffer);
        }
    }
    return labels;
}

// Finds a run of labels that share a prefix and carry numbers. Cost, Y2020, Y2021, Total gives
// first period 2020, from 1 and to 2, with indices counted from 0. When no later label matches the
// prefix, to keeps the index of the last label.
PeriodDetection DetectFirstPeriod(const std::vector<std::string>& labels) {
    PeriodDetection d;
    d.to = static_cast<int>(labels.size()) - 1;
    std::string prefix;
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
        const std::string& label = labels[static_cast<std::size_t>(i)];
        // Only the label right after the start can break the pattern; a later stray label is
        // passed over. For A1, B5, B6 the prefix A fails at B5, so the search restarts there and
        // yields period 5 from index 1.
        if (d.first_period != 0 && i == d.from + 1 && !starts_with(label, prefix)) {
            d.first_period = 0;  // the next label breaks the pattern: look again from here
        }
        if (d.first_period == 0) {
            // The last run of digits is the number and all before it the prefix, so Q1 2020 splits
            // into Q1 with its blank and 2020.
            const std::size_t last = label.find_last_of("0123456789");
            if (last == std::string::npos) continue;
            std::size_t start = last;
            while (start > 0 && std::isdigit(static_cast<unsigned char>(label[start - 1]))) --start;
            prefix = label.substr(0, start);
            d.first_period = std::atoi(label.substr(start, last - start + 1).c_str());
            d.from = i;
        } else if (starts_with(label, prefix) && has_digit(label)) {
            d.to = i;
        }
    }
    return d;
}

std::string PercentileRunSettingsText(const RunOptions& options, bool monte_carlo,
                                      bool from_endpoints, bool after_change) {
    std::string text = "Evaluation method: ";
    const int method = monte_carlo ? 3 : options.evaluation_method;
    text += method_name(method);
    // For a Monte Carlo model the endpoints are named only after a change of settings; for the
    // others at opening too.
    if ((!monte_carlo || after_change) && from_endpoints) text += " from endpoints";
    if (monte_carlo || method == 2)
        text += "\r\nInitial samples " + std::to_string(options.samples_initial) + "   Restart samples " +
                std::to_string(options.samples_restart) + "\r\n";
    if (monte_carlo && options.all_samples != 0) {
        text += "All samples";
    } else {
        // The Monte Carlo text already ends in a line break after the sample counts, so only the
        // other methods add one here.
        text += (monte_carlo ? "" : "\n");
        text += "Number of intervals: " + std::to_string(options.distribution_intervals);
    }
    return text;
}

// ---- The dialog -----------------------------------------------------------------------------

CTimeSeriesFractilesDlg::CTimeSeriesFractilesDlg(DesktopSession& session, RunContext* run_context,
                                                 QWidget* parent)
    : fw::Dialog(parent, "IDD_TIME_SERIES_FRACTILES"), session_(session), run_(run_context) {
    setWindowTitle(QStringLiteral("Time Series Percentiles"));
    auto* layout = new QVBoxLayout(this);
    auto* periods = new QGroupBox(QStringLiteral("Time periods (attributes)"), this);
    auto* period_form = new QFormLayout(periods);
    from_box_ = new QComboBox(periods);
    to_box_ = new QComboBox(periods);
    first_edit_ = new QLineEdit(periods);
    period_form->addRow(QStringLiteral("&From:"), from_box_);
    period_form->addRow(QStringLiteral("&To:"), to_box_);
    period_form->addRow(QStringLiteral("First time &period (for x-axis label):"), first_edit_);
    layout->addWidget(periods);

    auto* run = new QGroupBox(QStringLiteral("Run settings"), this);
    auto* run_layout = new QVBoxLayout(run);
    settings_ = new QLabel(run);
    change_ = new QPushButton(QStringLiteral("&Change"), run);
    auto* settings_row = new QHBoxLayout;
    settings_row->addWidget(settings_, 1);
    settings_row->addWidget(change_, 0, Qt::AlignTop);
    run_layout->addLayout(settings_row);
    split_box_ = new QCheckBox(QStringLiteral("Initial &decision alternatives"), run);
    ev_ce_box_ = new QCheckBox(QStringLiteral("Show E&V/CE only"), run);
    run_layout->addWidget(split_box_);
    run_layout->addWidget(ev_ce_box_);
    layout->addWidget(run);

    auto* group = new QGroupBox(QStringLiteral("Percentiles"), this);
    auto* list_layout = new QHBoxLayout(group);
    rows_ = new PercentileRowModel(
        [this](int row, const std::string& text) { EndEdit(row, text); }, this);
    list_ = new QTableView(group);
    list_->setModel(rows_);
    list_->verticalHeader()->hide();
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Typing a digit is not among the triggers, because eventFilter opens the editor for it with
    // its own starting text.
    list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->installEventFilter(this);
    list_layout->addWidget(list_);
    auto* buttons_column = new QVBoxLayout;
    auto* clear = new QPushButton(QStringLiteral("C&lear"), group);
    auto* type = new QPushButton(QStringLiteral("T&ype"), group);
    buttons_column->addWidget(clear);
    buttons_column->addWidget(type);
    buttons_column->addStretch();
    list_layout->addLayout(buttons_column);
    layout->addWidget(group);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &CTimeSeriesFractilesDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTimeSeriesFractilesDlg::reject);
    connect(clear, &QPushButton::clicked, this, &CTimeSeriesFractilesDlg::OnClear);
    connect(type, &QPushButton::clicked, this, &CTimeSeriesFractilesDlg::OnType);
    connect(change_, &QPushButton::clicked, this, &CTimeSeriesFractilesDlg::OnChange);
    // clicked is sent for user actions only, so the setChecked calls in showEvent do not run
    // OnToggleSplit.
    connect(split_box_, &QCheckBox::clicked, this, &CTimeSeriesFractilesDlg::OnToggleSplit);
    // currentIndexChanged also fires while showEvent fills the boxes; filling_ makes the handler
    // ignore that.
    connect(from_box_, &QComboBox::currentIndexChanged, this, &CTimeSeriesFractilesDlg::OnRangeChanged);
    connect(to_box_, &QComboBox::currentIndexChanged, this, &CTimeSeriesFractilesDlg::OnRangeChanged);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = list_->rowAt(at.y());
        if (row < 0 || !RowCounts(Rows()[static_cast<std::size_t>(row)])) return;
        // The command handler works on the selected row, so the row under the pointer has to be
        // selected before the menu runs.
        list_->selectRow(row);
        QMenu menu(this);
        const int kind = Rows()[static_cast<std::size_t>(row)].kind;
        const std::pair<int, const char*> entries[] = {{kMenuPercentilePoint, "&Point"},
                                                        {kMenuPercentileRangeMin, "Range Mi&n"},
                                                        {kMenuPercentileRangeMax, "Range Ma&x"}};
        for (int k = 0; k < 3; ++k) {
            QAction* a = menu.addAction(QString::fromLatin1(entries[k].second));
            a->setCheckable(true);
            // The entry index is compared with the kind directly, so the entries must stay in the
            // numeric order of the kinds.
            a->setChecked(kind == k);
            const int command = entries[k].first;
            connect(a, &QAction::triggered, this, [this, command] { OnKindCommand(command); });
        }
        menu.exec(list_->viewport()->mapToGlobal(at));
    });
}

std::vector<PercentileRow> CTimeSeriesFractilesDlg::Rows() const { return rows_->Rows(); }

void CTimeSeriesFractilesDlg::ShowRows(const std::vector<PercentileRow>& rows, int select) {
    // Row by row: the rows past the new count go, changed rows are replaced, new ones added.
    const int count = static_cast<int>(rows.size());
    if (rows_->Count() > count) rows_->Remove(count, rows_->Count() - count);
    for (int r = 0; r < rows_->Count(); ++r)
        if (!(rows_->At(r) == rows[static_cast<std::size_t>(r)]))
            rows_->Set(r, rows[static_cast<std::size_t>(r)]);
    for (int r = rows_->Count(); r < count; ++r) rows_->Append(rows[static_cast<std::size_t>(r)]);
    if (select >= 0 && select < count) {
        list_->selectRow(select);
        list_->scrollTo(rows_->index(select, 0));
    }
}

int CTimeSeriesFractilesDlg::SelectedRow() const {
    // Whole rows are selected, so each column contributes an index; they share the row and the
    // first is enough.
    const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
    return chosen.isEmpty() ? -1 : chosen.front().row();
}

void CTimeSeriesFractilesDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog shown again keeps what the user entered; without this test the boxes would be
    // filled a second time.
    if (opened_) return;
    opened_ = true;
    if (document != nullptr)
        setWindowTitle(QStringLiteral("Time Series Percentiles - ") + QString::fromStdString(document->title));
    const int count = std::max(period_count, 0);
    PeriodDetection detected;
    detected.to = count - 1;
    if (document != nullptr && document->IsModel() && first_time_period == 0) {
        detected = DetectFirstPeriod(PeriodLabels(*document, 0, count));
        first_time_period = detected.first_period;
    }
    const std::vector<std::string> labels =
        document != nullptr ? PeriodLabels(*document, first_time_period, count) : std::vector<std::string>(count);
    // Adding the first item already changes the current index, and OnRangeChanged would then
    // overwrite from and to before they are used below.
    filling_ = true;
    for (int i = 0; i < count; ++i) {
        const QString label = QString::fromStdString(labels[static_cast<std::size_t>(i)]);
        from_box_->addItem(label, i + 1);
        to_box_->addItem(label, i + 1);
    }
    // The fields count periods from 1 and the boxes from 0. A negative or too large number, such
    // as 13 with 12 periods, falls back on the detected range, which is already an index.
    from_box_->setCurrentIndex(from < 0 || from > count ? detected.from : from - 1);
    to_box_->setCurrentIndex(to < 0 || to > count ? detected.to : to - 1);
    filling_ = false;
    from = from_box_->currentData().toInt();
    to = to_box_->currentData().toInt();
    first_edit_->setText(QString::number(first_time_period));

    if (document != nullptr)
        settings_->setText(QString::fromStdString(
            PercentileRunSettingsText(document->run_options, monte_carlo, from_endpoints != 0)));
    split_box_->setEnabled(alternative_count > 0);
    split_box_->setChecked(initial_alternatives != 0 && alternative_count > 0);
    ev_ce_box_->setChecked(show_ev_ce_only != 0 && split_box_->isChecked());
    ev_ce_box_->setEnabled(split_box_->isChecked());
    // The row count follows the split box, which therefore has to be set first.
    ShowRows(PercentileRowsFrom(percentiles, percentile_kinds,
                                PercentileRowCount(split_box_->isChecked(), alternative_count)),
             0);
    ok_->setEnabled(to - from > 0);
}

bool CTimeSeriesFractilesDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = SelectedRow();
        const bool digit = key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9 &&
                           !(key->modifiers() & Qt::KeypadModifier);
        if (row >= 0 && (digit || key->key() == Qt::Key_Delete)) {
            // The edit starts empty (Delete) or with the digit typed, the caret after it.
            const QString start = digit ? QString(QChar('0' + (key->key() - Qt::Key_0))) : QString();
            list_->edit(rows_->index(row, 0));
            // The editor exists only after the edit call, so its text is replaced afterwards.
            if (auto* editor = list_->findChild<QLineEdit*>()) {
                editor->setText(start);
                editor->setCursorPosition(static_cast<int>(start.size()));
            }
            return true;
        }
        if (row >= 0 && key->key() == Qt::Key_F2) {
            // The edit shows the value as a whole number: "(none)" as 0.
            list_->edit(rows_->index(row, 0));
            if (auto* editor = list_->findChild<QLineEdit*>())
                editor->setText(QString::number(row_value(Rows()[static_cast<std::size_t>(row)])));
            // Consuming the key keeps the view from starting its own edit on F2.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CTimeSeriesFractilesDlg::EndEdit(int row, const std::string& text) {
    std::vector<PercentileRow> rows = Rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    bool warn = false;
    const std::string cleaned = CleanPercentileEntry(text, warn);
    if (warn) show_warning(kEnterPercent);
    rows[static_cast<std::size_t>(row)].text = cleaned;
    rows = SortPercentileRows(rows);
    int select = 0;
    // The value may have moved in the sort, so it is looked up by its text; a refused or emptied
    // entry selects the first blank row, or row 0 if there is none.
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        if (rows[static_cast<std::size_t>(r)].text == cleaned) {
            select = r;
            break;
        }
    // The edited row is still in use while its change is told: rebuild once it returns.
    QTimer::singleShot(0, this, [this, rows, select] { ShowRows(rows, select); });
    PercentileRow edited = rows_->At(row);
    edited.text = cleaned;
    rows_->Set(row, edited);
}

void CTimeSeriesFractilesDlg::OnKindCommand(int command) {
    const int s = SelectedRow();
    if (s < 0) return;
    std::vector<PercentileRow> rows = Rows();
    SetPercentileKind(rows, s,
                      command == kMenuPercentileRangeMin   ? kPercentileRangeMin
                      : command == kMenuPercentileRangeMax ? kPercentileRangeMax
                                                              : kPercentilePoint);
    ShowRows(rows, s);
}

void CTimeSeriesFractilesDlg::OnClear() {
    const int s = SelectedRow();
    if (s < 0) return;
    std::vector<PercentileRow> rows = Rows();
    rows[static_cast<std::size_t>(s)] = PercentileRow{};
    // The sort closes the gap, so position s then holds the row that followed.
    ShowRows(SortPercentileRows(rows), s);
}

void CTimeSeriesFractilesDlg::OnType() {
    const int s = SelectedRow();
    if (s < 0) return;
    std::vector<PercentileRow> rows = Rows();
    CyclePercentileType(rows, s);
    ShowRows(rows, s);
}

void CTimeSeriesFractilesDlg::OnToggleSplit() {
    if (!split_box_->isChecked()) ev_ce_box_->setChecked(false);
    ev_ce_box_->setEnabled(split_box_->isChecked());
    // The rows are saved to the fields first, then rebuilt at the new length. With three
    // alternatives, turning the split on cuts 31 rows to 9, and values past the ninth are no
    // longer shown.
    ReadPercentileRows(Rows(), percentiles, percentile_kinds);
    ShowRows(PercentileRowsFrom(percentiles, percentile_kinds,
                                PercentileRowCount(split_box_->isChecked(), alternative_count)),
             0);
}

void CTimeSeriesFractilesDlg::OnRangeChanged() {
    if (filling_) return;
    from = from_box_->currentData().toInt();
    to = to_box_->currentData().toInt();
    ok_->setEnabled(to - from > 0);
}

void CTimeSeriesFractilesDlg::OnChange() {
    if (document != nullptr) ShowRunSettings(session_, *document, run_, monte_carlo ? 1 : 2, from_endpoints != 0, this);
    // The text is shown again also after Cancel: the sheet may have stored a page before.
    if (document != nullptr)
        settings_->setText(QString::fromStdString(PercentileRunSettingsText(
            document->run_options, monte_carlo, from_endpoints != 0, true)));
}

void CTimeSeriesFractilesDlg::accept() {
    bool number = false;
    const int first = first_edit_->text().trimmed().toInt(&number);
    if (!number || first < 0 || first > 3000) {
        show_warning(kPeriodRange);
        return;
    }
    const std::vector<PercentileRow> rows = Rows();
    bool any = false;
    int range_rows = 0;
    for (const PercentileRow& row : rows) {
        any = any || row.text != kNoPercentile;
        if (row.kind != kPercentilePoint) ++range_rows;
    }
    if (!any) {
        show_warning(kNeedPercentile);
        return;
    }
    // Two range rows make a pair because the kind functions allow one minimum and one maximum at
    // most; a single one is an unfinished range.
    if (range_rows == 1) {
        show_warning(kNeedBothRange);
        return;
    }
    // Nothing above this point writes to the fields, so an OK refused by one of the checks changes
    // none of them.
    first_time_period = first;
    from = from_box_->currentData().toInt();
    to = to_box_->currentData().toInt();
    initial_alternatives = split_box_->isChecked() ? 1 : 0;
    show_ev_ce_only = ev_ce_box_->isChecked() ? 1 : 0;
    // A second OK gets past this test once the method is no longer 0.
    if (!monte_carlo && document != nullptr && document->run_options.evaluation_method == 0 &&
        run_ != nullptr && !validate_evaluation_method(*run_)) {
        // The model does not allow fast sequence evaluation: the method became full tree
        // enumeration; the user sees it and confirms again.
        settings_->setText(QString::fromStdString(
            PercentileRunSettingsText(document->run_options, monte_carlo, from_endpoints != 0)));
        return;
    }
    ReadPercentileRows(rows, percentiles, percentile_kinds);
    // PercentileRowsFrom stops at this marker when the list is next read. A point is added to the
    // kinds with it, so both lists stay equally long: three percentiles give four entries.
    percentiles.push_back(kPercentileEnd);
    percentile_kinds.push_back(kPercentilePoint);
    QDialog::accept();
}

}  // namespace jov
