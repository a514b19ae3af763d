/*
 * Three dialogs that edit settings of a grid: its sort keys, its row filter and its data report
 * options. Each fills its controls from the grid or the settings it is given, and handlers then
 * keep dependent controls enabled or visible in step with the user's choices. The filter dialog
 * holds its state in a form that is copied to and from the controls, because it switches between
 * separate conditions and a free expression. The filter and report dialogs store their result only
 * when OK is accepted, so Cancel leaves the starting settings, while the sort keys are read from
 * the controls on request.
 */
#include "grids/ui/grid_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>
#include <initializer_list>
#include <limits>
#include <utility>

#include "core/errors.h"
#include "framework/text.h"
#include "grids/grid_doc.h"
#include "grids/grid_filter.h"

namespace jov {

namespace {

// accept is virtual, so OK runs the override of a dialog that has one, and that override can
// refuse to close. The dialog is the parent of the button box and deletes it.
QDialogButtonBox* ok_cancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// ---- Sort ----

CSortDlg::CSortDlg(const CGridDoc& doc, int sheet, QWidget* parent) : fw::Dialog(parent, "IDD_SORT") {
    setObjectName("SortDialog");
    setWindowTitle("Sort");
    auto* layout = new QVBoxLayout(this);
    const GridSheet& sh = doc.Sheet(sheet);
    const char* titles[3] = {"Sort by", "Then by", "Then by"};
    const char* up[3] = {"&Ascending", "As&cending", "Ascend&ing"};
    const char* down[3] = {"&Descending", "Desce&nding", "Descendin&g"};
    for (int i = 0; i < 3; ++i) {
        auto* box = new QGroupBox(titles[i], this);
        auto* row = new QHBoxLayout(box);
        auto* list = new QComboBox(box);
        list->addItem("(none)");
        // Item 0 is "(none)", so column c stands at item c + 1. A sheet without fixed rows has no
        // headings, and its columns appear as blank items that still hold their place.
        for (int c = 0; c < sh.Cols(); ++c)
            list->addItem(sh.fixed_rows > 0 ? fw::to_qstring(doc.GetCellText(sheet, 0, c)) : QString());
        auto* a = new QRadioButton(up[i], box);
        auto* d = new QRadioButton(down[i], box);
        auto* group = new QButtonGroup(box);
        group->addButton(a);
        group->addButton(d);
        const int column = sh.sort_cols[static_cast<std::size_t>(i)];
        if (column >= 0) was_sorted_ = true;
        // Column 4 selects item 5. A negative column, or one past the end of the sheet, falls back
        // to "(none)", although the latter still counts as sorted above.
        list->setCurrentIndex(column >= 0 && column < sh.Cols() ? column + 1 : 0);
        const int direction = sh.sort_dirs[static_cast<std::size_t>(i)];
        // Any other direction leaves both buttons off, and OnListChanged then picks ascending if a
        // column is chosen.
        if (direction == 0) a->setChecked(true);
        if (direction == 1) d->setChecked(true);
        row->addWidget(list, 1);
        row->addWidget(a);
        row->addWidget(d);
        layout->addWidget(box);
        lists_[static_cast<std::size_t>(i)] = list;
        ascending_[static_cast<std::size_t>(i)] = a;
        descending_[static_cast<std::size_t>(i)] = d;
        // Connected after the stored column is set, and the handler is called by hand once the
        // three controls are in the arrays it reads. Connecting earlier would let it run on
        // pointers that are not yet filled in.
        connect(list, &QComboBox::currentIndexChanged, this, [this, i] { OnListChanged(i); });
        OnListChanged(i);
    }
    layout->addWidget(ok_cancel(this));
}

// The direction is disabled but not cleared when the list goes back to "(none)", so choosing a
// column again brings back the earlier direction. Ascending is the default only when neither was
// set.
void CSortDlg::OnListChanged(int i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const bool chosen = lists_[k]->currentIndex() >= 1;
    ascending_[k]->setEnabled(chosen);
    descending_[k]->setEnabled(chosen);
    if (chosen && !ascending_[k]->isChecked() && !descending_[k]->isChecked()) ascending_[k]->setChecked(true);
}

// Rows left at "(none)" are skipped and later ones move up: "(none)", then item 3 descending, then
// "(none)" gives the single key (2, 1). The second number is 0 for ascending and 1 for descending,
// as in the sheet's sort_dirs.
std::vector<std::pair<int, int>> CSortDlg::Keys() const {
    std::vector<std::pair<int, int>> keys;
    for (std::size_t i = 0; i < 3; ++i) {
        const int e = lists_[i]->currentIndex();
        if (e >= 1) keys.emplace_back(e - 1, descending_[i]->isChecked() ? 1 : 0);
    }
    return keys;
}

// ---- Filter ----

CFilterDlg::CFilterDlg(const CGridDoc& doc, int sheet, const std::string& filter_text,
                       DesktopSession& session, QWidget* parent)
    : fw::Dialog(parent, "IDD_FILTER"),
      doc_(doc),
      session_(session),
      sheet_(sheet),
      filter_text_(filter_text) {
    setObjectName("FilterDialog");
    setWindowTitle("Filter");
    const GridSheet& sh = doc.Sheet(sheet);
    events_.assign(static_cast<std::size_t>(sh.Cols()), false);
    names_.assign(static_cast<std::size_t>(sh.Cols()), std::string());
    // Column 0 is not offered as a condition. Its unused entries stay in both vectors so that they
    // can be indexed by column number.
    for (int j = 1; j < sh.Cols(); ++j) {
        // The first data row decides for the whole column whether it is filtered by labels or by a
        // numeric range. Without data rows every column counts as numeric.
        events_[static_cast<std::size_t>(j)] =
            sh.data_rows > 0 && (doc.CellFlags(sheet, sh.fixed_rows, j) & kCellColumnLabel) != 0;
        const std::string heading = sh.fixed_rows > 0 ? doc.GetCellText(sheet, 0, j) : std::string();
        names_[static_cast<std::size_t>(j)] = heading + " (Col_" + std::to_string(j) + ")";
    }
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    for (int k = 0; k < kFilterConditions; ++k) {
        ConditionControls& c = conditions_[static_cast<std::size_t>(k)];
        c.group = new QGroupBox(QString("Condition %1").arg(k + 1), this);
        auto* g = new QGridLayout(c.group);
        c.column = new QComboBox(c.group);
        c.column->setObjectName(QString("FilterColumn%1").arg(k + 1));
        c.column->addItem("(none)", 0);
        // The item data carries the column number and, in its sign, the kind: column 3 is stored
        // as 3 when it holds labels and as -3 when it is numeric. ReadControls drops the sign, and
        // LayOut must build the same signed number to find the item again.
        for (int j = 1; j < sh.Cols(); ++j)
            c.column->addItem(fw::to_qstring(names_[static_cast<std::size_t>(j)]),
                              events_[static_cast<std::size_t>(j)] ? j : -j);
        c.states = new QListWidget(c.group);
        c.states->setSelectionMode(QAbstractItemView::MultiSelection);
        c.states->setMaximumHeight(80);
        c.min_label = new QLabel("Min:", c.group);
        c.max_label = new QLabel("Max:", c.group);
        c.minimum = new QLineEdit(c.group);
        c.maximum = new QLineEdit(c.group);
        c.inclusive = new QCheckBox("Inclusive (i.e., <=, >=)", c.group);
        g->addWidget(c.column, 0, 0, 1, 4);
        g->addWidget(c.states, 1, 0, 1, 4);
        g->addWidget(c.min_label, 2, 0);
        g->addWidget(c.minimum, 2, 1);
        g->addWidget(c.max_label, 2, 2);
        g->addWidget(c.maximum, 2, 3);
        g->addWidget(c.inclusive, 3, 0, 1, 4);
        // Three conditions to a row: the fifth, k = 4, goes to row 1, column 1.
        grid->addWidget(c.group, k / 3, k % 3);
        connect(c.column, &QComboBox::currentIndexChanged, this, [this, k] { OnColumnChanged(k); });
    }
    layout->addLayout(grid);
    all_ = new QRadioButton("Row must meet: &all", this);
    any_ = new QRadioButton("a&ny of the above conditions.", this);
    auto* radios = new QHBoxLayout();
    radios->addWidget(all_);
    radios->addWidget(any_);
    layout->addLayout(radios);
    custom_check_ = new QCheckBox("&Custom >>>", this);
    layout->addWidget(custom_check_);
    custom_group_ = new QGroupBox("Custom filter", this);
    auto* custom_layout = new QVBoxLayout(custom_group_);
    custom_edit_ = new QLineEdit(custom_group_);
    custom_edit_->setObjectName("CustomFilter");
    custom_layout->addWidget(custom_edit_);
    layout->addWidget(custom_group_);
    layout->addWidget(ok_cancel(this));
    // clicked is emitted for the user's clicks but not for setChecked, so OnCustomClicked can
    // switch the box itself without being called again.
    connect(custom_check_, &QCheckBox::clicked, this, [this] { OnCustomClicked(); });

    // Comes after the controls are built because LayOutAll writes the parsed form into them. The
    // columns are also remembered apart, since custom mode shows every list at "(none)" and may
    // replace the form.
    read_filter_text(filter_text_, events_, form_);
    for (int k = 0; k < kFilterConditions; ++k) {
        const int column = form_.conditions[static_cast<std::size_t>(k)].column;
        remembered_[static_cast<std::size_t>(k)] = column;
    }
    custom_edit_->setText(fw::to_qstring(form_.custom_text));
    (form_.any ? any_ : all_)->setChecked(true);
    LayOutAll();
}

// Copies the controls into form_, the opposite direction of LayOut. For each condition only the
// fields of the chosen column's kind are overwritten, so a numeric range stays in the form while a
// label column is selected.
void CFilterDlg::ReadControls() {
    form_.custom = custom_check_->isChecked();
    form_.any = any_->isChecked();
    form_.custom_text = custom_edit_->text().toStdString();
    // In custom mode the column lists stand at "(none)" or serve to insert names, so reading them
    // would wipe the stored conditions.
    if (form_.custom) return;
    for (int k = 0; k < kFilterConditions; ++k) {
        ConditionControls& c = conditions_[static_cast<std::size_t>(k)];
        FilterCondition& f = form_.conditions[static_cast<std::size_t>(k)];
        const int data = c.column->currentData().toInt();
        f.column = data < 0 ? -data : data;
        if (f.column > 0 && events_[static_cast<std::size_t>(f.column)]) {
            f.states.clear();
            // States are kept as list positions, which equal the label numbers because LayOut adds
            // the labels in that order.
            for (int i = 0; i < c.states->count(); ++i)
                if (c.states->item(i)->isSelected()) f.states.push_back(i);
        } else if (f.column > 0) {
            f.minimum = c.minimum->text().toStdString();
            f.maximum = c.maximum->text().toStdString();
            f.inclusive = c.inclusive->isChecked() ? 1 : 0;
        }
    }
}

void CFilterDlg::LayOut(int k) {
    ConditionControls& c = conditions_[static_cast<std::size_t>(k)];
    const FilterCondition& f = form_.conditions[static_cast<std::size_t>(k)];
    const bool custom = form_.custom;
    {
        // Without the blocker, setting the list would call OnColumnChanged, which reads the
        // controls back into the form while they are only partly updated.
        const QSignalBlocker block(c.column);
        // With column 3 in the form, this looks for 3 if it holds labels and for -3 if it is
        // numeric. A column that is not in the list gives -1, which the next line turns into
        // "(none)".
        const int index = custom ? 0 : c.column->findData(f.column > 0 && events_[static_cast<std::size_t>(f.column)] ? f.column : -f.column);
        c.column->setCurrentIndex(f.column > 0 && index >= 0 ? index : 0);
    }
    const bool event = !custom && f.column > 0 && events_[static_cast<std::size_t>(f.column)];
    const bool numeric = !custom && f.column > 0 && !event;
    c.states->setVisible(event);
    for (QWidget* w : std::initializer_list<QWidget*>{c.min_label, c.max_label, c.minimum, c.maximum, c.inclusive})
        w->setVisible(numeric);
    if (event) {
        // Labels belong to the column, so the list is rebuilt each time and the selection restored
        // from the form. Stored states beyond the present labels are ignored.
        c.states->clear();
        for (int s = 0; s < doc_.ColumnLabelCount(sheet_, f.column); ++s)
            c.states->addItem(fw::to_qstring(doc_.GetColumnLabel(sheet_, f.column, s)));
        for (int s : f.states)
            if (s >= 0 && s < c.states->count()) c.states->item(s)->setSelected(true);
    }
    if (numeric) {
        c.minimum->setText(fw::to_qstring(f.minimum));
        c.maximum->setText(fw::to_qstring(f.maximum));
        c.inclusive->setChecked(f.inclusive == 1);
    }
    // In custom mode the first group stays usable as a picker of column names, and the others are
    // switched off.
    c.column->setEnabled(!custom || k == 0);
    c.group->setEnabled(!custom || k == 0);
    c.group->setTitle(custom && k == 0 ? QString("Add") : QString("Condition %1").arg(k + 1));
}

void CFilterDlg::LayOutAll() {
    for (int k = 0; k < kFilterConditions; ++k) LayOut(k);
    {
        const QSignalBlocker block(custom_check_);
        custom_check_->setChecked(form_.custom);
    }
    custom_check_->setText(form_.custom ? "&Custom <<<" : "&Custom >>>");
    all_->setEnabled(!form_.custom);
    any_->setEnabled(!form_.custom);
    custom_group_->setVisible(form_.custom);
    // Showing or hiding the custom group changes the space needed, so the dialog is fitted again
    // last.
    adjustSize();
}

void CFilterDlg::OnColumnChanged(int k) {
    if (custom_check_->isChecked()) {
        // In custom mode the first list inserts a column name at the caret.
        const int data = conditions_[0].column->currentData().toInt();
        // The sign only tells the kind of column, so it is dropped: both 3 and -3 insert "Col_3".
        // "(none)" inserts nothing.
        const int j = data < 0 ? -data : data;
        if (k == 0 && j > 0) custom_edit_->insert(QString("Col_%1").arg(j));
        return;
    }
    // All conditions are read first, so form_ also holds what was typed into the other groups, and
    // then only the changed group is laid out again.
    ReadControls();
    remembered_[static_cast<std::size_t>(k)] = form_.conditions[static_cast<std::size_t>(k)].column;
    LayOut(k);
}

// The box already shows its new state when this runs. Leaving custom mode does not translate the
// expression back into conditions: the remembered columns return, with the ranges and states still
// in the form.
void CFilterDlg::OnCustomClicked() {
    const bool now_custom = custom_check_->isChecked();
    if (!now_custom) {
        form_.custom = false;
        for (int k = 0; k < kFilterConditions; ++k)
            form_.conditions[static_cast<std::size_t>(k)].column = remembered_[static_cast<std::size_t>(k)];
    } else {
        // The box is unchecked for a moment because ReadControls would otherwise return before it
        // reads the conditions.
        custom_check_->setChecked(false);
        ReadControls();
        custom_check_->setChecked(true);
        if (check_filter_conditions(form_, events_, names_).empty()) {
            const std::string built = build_filter_expression(form_, events_);
            // The built expression is parsed back so that the conditions in the form agree with
            // the text now shown. The all/any choice is carried over from the controls. If the
            // conditions do not pass the check, the custom text stays as it was in the edit field.
            FilterForm back;
            read_filter_text(built, events_, back);
            back.custom = true;
            back.custom_text = built;
            back.any = form_.any;
            for (int k = 0; k < kFilterConditions; ++k)
                remembered_[static_cast<std::size_t>(k)] = back.conditions[static_cast<std::size_t>(k)].column;
            form_ = back;
        } else {
            form_.custom = true;
        }
        custom_edit_->setText(fw::to_qstring(form_.custom_text));
    }
    LayOutAll();
}

// Tests form_ and not the controls, so ReadControls must run first. An empty custom filter passes.
// On a syntax error the caret is put at the position the checker reports, even when `silent`
// suppresses the message.
bool CFilterDlg::Check(bool silent) {
    if (form_.custom) {
        int at = 0;
        const GridSheet& sh = doc_.Sheet(sheet_);
        if (!form_.custom_text.empty() &&
            !check_custom_filter(form_.custom_text, sh.Cols() - 1, at, session_)) {
            if (!silent) show_warning("There is a syntax error in the custom filter. Please correct it.");
            custom_edit_->setCursorPosition(at);
            custom_edit_->setFocus();
            return false;
        }
        return true;
    }
    const std::string complaint = check_filter_conditions(form_, events_, names_);
    if (complaint.empty()) return true;
    if (!silent) show_warning(complaint);
    return false;
}

void CFilterDlg::accept() {
    // A failed check returns with the dialog still open and filter_text_ unchanged, so the user
    // can correct the entry.
    ReadControls();
    if (!Check(false)) return;
    filter_text_ = filter_text_of(form_, events_);
    fw::Dialog::accept();
}

// ---- Data report options ----

CDataReportOptionsDlg::CDataReportOptionsDlg(const GridDocOptions& options, QWidget* parent)
    : fw::Dialog(parent, "IDD_DATA_REPORT_OPTIONS"), options_(options) {
    setObjectName("DataReportOptionsDialog");
    setWindowTitle("Data Report Options");
    auto* layout = new QVBoxLayout(this);
    static const std::pair<int, const char*> captions[] = {
        {kGridGroupProbabilities, "Group &probabilities for unconditioned chance nodes"},
        {kGridGroupEventValues, "Group values for unconditioned &decision/chance nodes"},
        {kGridGroupScalarValues, "Group values for unconditioned scalar &value nodes"},
        {kGridGroupArrays, "Group s&eries/arrays with scalar value nodes"},
        {kGridDefaultStatesOnly, "Display data for de&fault states only"},
        {kGridProjectCategories, "Display project &categories"},
        {kGridProjectIds, "Display project &IDs"},
        {kGridColumnTotals, "Display column &totals"},
        {kGridCombineGroups, "Co&mbine all Portfolio Groups into a single report"},
        {kGridAggregateTotals, "Display total for a&ggregate project sets"},
        {kGridColumnsAreYears, "Columns are &years"},
    };
    for (const auto& [n, caption] : captions) {
        auto* check = new QCheckBox(caption, this);
        // The checkbox of flag n goes into slot n - 1, and accept writes flags by that same slot.
        // The order of the captions therefore affects only the display.
        check->setChecked(options_.Flag(n) != 0);
        // The series/array grouping goes with the grouping of scalar values.
        if (n == kGridGroupArrays) check->setContentsMargins(20, 0, 0, 0);
        checks_[static_cast<std::size_t>(n - 1)] = check;
        layout->addWidget(check);
        if (n == kGridColumnsAreYears) {
            auto* row = new QHBoxLayout;
            row->setContentsMargins(20, 0, 0, 0);
            first_year_label_ = new QLabel("First year: ", this);
            first_year_ = new QSpinBox(this);
            // The range is set before the value because a spin box starts with 0 to 99 and would
            // clamp a year such as 2000 to 99.
            first_year_->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            first_year_->setValue(options_.first_year);
            first_year_label_->setBuddy(first_year_);
            row->addWidget(first_year_label_);
            row->addWidget(first_year_);
            row->addStretch();
            layout->addLayout(row);
        }
        // Connected after the initial setChecked, since Enable uses checkboxes and radio buttons
        // that do not exist until the constructor is nearly done. The call at its end sets the
        // first state.
        connect(check, &QCheckBox::toggled, this, &CDataReportOptionsDlg::Enable);
    }

    // Zero means one row per project. Any other value combines the layout with the non-zero option
    // as bits.
    const std::int32_t rows = options_.row_layout;
    multiple_rows_ = new QCheckBox("Multiple &rows per project:", this);
    multiple_rows_->setChecked(rows != 0);
    layout->addWidget(multiple_rows_);
    auto* group = new QGridLayout;
    group->setContentsMargins(20, 0, 0, 0);
    in_rows_ = new QRadioButton("Data in rows", this);
    in_columns_ = new QRadioButton("Data in columns", this);
    pairs_ = new QRadioButton("Descripti&on/data pairs", this);
    auto* choice = new QButtonGroup(this);
    for (QRadioButton* radio : {in_rows_, in_columns_, pairs_}) choice->addButton(radio);
    // Data in rows, else data in columns, else pairs; a report of one row per project offers
    // data in rows first.
    if (rows & kGridRowsDataInRows || rows == 0)
        in_rows_->setChecked(true);
    else if (rows & kGridRowsDataInColumns)
        in_columns_->setChecked(true);
    else
        pairs_->setChecked(true);
    non_zero_ = new QCheckBox("Only show non-&zero rows", this);
    non_zero_->setChecked((rows & kGridRowsNonZeroOnly) != 0);
    group->addWidget(in_rows_, 0, 0);
    group->addWidget(in_columns_, 1, 0);
    group->addWidget(pairs_, 2, 0);
    group->addWidget(non_zero_, 3, 0);
    layout->addLayout(group);
    connect(multiple_rows_, &QCheckBox::toggled, this, &CDataReportOptionsDlg::Enable);

    layout->addWidget(ok_cancel(this));
    Enable();
}

// Controls are only disabled, never cleared. A series/array box that was checked stays checked
// while the scalar grouping is off, and accept still stores it as set.
void CDataReportOptionsDlg::Enable() {
    FlagCheck(kGridGroupArrays)->setEnabled(FlagCheck(kGridGroupScalarValues)->isChecked());
    const bool years = FlagCheck(kGridColumnsAreYears)->isChecked();
    first_year_label_->setEnabled(years);
    first_year_->setEnabled(years);
    const bool several = multiple_rows_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{in_rows_, in_columns_, pairs_, non_zero_}) w->setEnabled(several);
}

void CDataReportOptionsDlg::accept() {
    // A slot without a checkbox is skipped, so that flag keeps the value it came in with.
    for (std::size_t i = 0; i < checks_.size(); ++i)
        if (checks_[i] != nullptr) options_.flags[i] = checks_[i]->isChecked() ? 1 : 0;
    options_.first_year = first_year_->value();
    // With multiple rows off, the layout and the non-zero choice are both dropped and 0 is stored.
    // With pairs and the non-zero box chosen, the result is kGridRowsPairs combined with
    // kGridRowsNonZeroOnly.
    std::int32_t rows = 0;
    if (multiple_rows_->isChecked()) {
        rows = in_rows_->isChecked() ? kGridRowsDataInRows : in_columns_->isChecked() ? kGridRowsDataInColumns : kGridRowsPairs;
        if (non_zero_->isChecked()) rows |= kGridRowsNonZeroOnly;
    }
    options_.row_layout = rows;
    fw::Dialog::accept();
}

}  // namespace jov
