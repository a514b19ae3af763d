/*
 * Asks which workbook to use and, unless only the selection is wanted, passes it on to the
 * range-names dialog. On first show OnInitDialog offers a text field with Browse, or a combo box
 * when the model already links to two or more workbooks; a single known workbook is accepted
 * without asking. fileName is the shared state, refreshed from the controls by ReadControls and
 * shown by WriteControls. The caller sets model, linkKind and the option flags before showing.
 * accept hides this dialog, runs the second one and ends with the same outcome.
 */
#include "links/ui/spreadsheet_chooser.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "core/errors.h"
#include "core/text_utilities.h"
#include "links/link_sources.h"
#include "links/ui/link_dialogs.h"
#include "links/ui/range_names_dialog.h"
#include "model/draw_doc.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

bool less_no_case(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// The size test comes first because std::equal reads as many characters from b as a has.
bool same_no_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Splits the model's workbooks into two sorted lists and picks the name to offer first. With no
// workbook, the count is 0 and the preset empty.
SpreadsheetSourceChoice spreadsheet_source_choice(CDrawDoc& model, int link_kind) {
    SpreadsheetSourceChoice c;
    for (const LinkSource* s = model.link_sources; s; s = s->next) {
        if (s->flags & LINK_SOURCE_DATABASE) continue;
        ++c.count;
        const std::string name = link_source_name(model, s, true);
        // A source with any calculation link counts as calculation, even beside initialization
        // links, and so does one with no links. Counts of 0 and 3 go to init; 2 and 5, or 0 and 0,
        // go to calc.
        if (s->calc_count != 0 || s->init_count == 0)
            c.calc.push_back(name);
        else
            c.init.push_back(name);
    }
    std::stable_sort(c.calc.begin(), c.calc.end(), less_no_case);
    std::stable_sort(c.init.begin(), c.init.end(), less_no_case);
    // Any nonzero kind, "choose" included, prefers the initialization list. The other list is the
    // fallback, so an existing workbook is still offered when the preferred list is empty.
    const std::vector<std::string>& first = link_kind != 0 ? c.init : c.calc;
    const std::vector<std::string>& second = link_kind != 0 ? c.calc : c.init;
    if (!first.empty())
        c.preset = first.front();
    else if (!second.empty())
        c.preset = second.front();
    return c;
}

CSpreadsheetNameDlg::CSpreadsheetNameDlg(QWidget* parent) : fw::Dialog(parent, kSpreadsheetNameHelp) {
    setWindowTitle(QStringLiteral("Create Values from Excel"));
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Spreadsheet:"), this);
    auto* row = new QHBoxLayout(group);
    edit_ = new QLineEdit(group);
    sources_ = new QComboBox(group);
    sources_->hide();
    browse_ = new QPushButton(QStringLiteral("&Browse..."), group);
    row->addWidget(edit_, 1);
    row->addWidget(sources_, 1);
    row->addWidget(browse_);
    top->addWidget(group);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    ok_->setEnabled(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    top->addLayout(buttons);
    connect(edit_, &QLineEdit::textChanged, this, &CSpreadsheetNameDlg::UpdateOK);
    connect(browse_, &QPushButton::clicked, this, &CSpreadsheetNameDlg::OnBrowse);
    // activated fires for user choices only, so filling the combo in OnInitDialog does not call
    // OnSourceChosen.
    connect(sources_, qOverload<int>(&QComboBox::activated), this, &CSpreadsheetNameDlg::OnSourceChosen);
    connect(ok_, &QPushButton::clicked, this, &CSpreadsheetNameDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CSpreadsheetNameDlg::reject);
}

// A false result means there is nothing to ask. The accept waits for the event loop, so that the
// second dialog does not open inside this show event.
void CSpreadsheetNameDlg::showEvent(QShowEvent* event) {
    fw::Dialog::showEvent(event);
    if (initialised_) return;
    initialised_ = true;
    if (!OnInitDialog()) QTimer::singleShot(0, this, &CSpreadsheetNameDlg::accept);
}

// The combo counts only while it is visible in place of the text field. Once the dialog is hidden
// the text field is read, and it holds the same name because OnSourceChosen copies it there.
void CSpreadsheetNameDlg::ReadControls() {
    fileName = sources_->isVisible() && sources_->currentIndex() >= 0 && !edit_->isVisible()
                   ? sources_->currentText().toStdString()
                   : edit_->text().toStdString();
}

void CSpreadsheetNameDlg::WriteControls() { edit_->setText(q(fileName)); }

// Returns true to stay open: sources are hidden, no name is known, or there are several workbooks.
// One workbook with preset "Plan.xlsx" gives false, and the chooser moves on.
bool CSpreadsheetNameDlg::OnInitDialog() {
    if (selectOnly)
        setWindowTitle(QStringLiteral("Select Spreadsheet"));
    else if (createModel)
        setWindowTitle(QStringLiteral("Create Model from Excel"));
    else if (linkKind == kCellNamesInitLinks)
        setWindowTitle(QStringLiteral("Create Initialization-Linked Values from Excel"));
    else if (linkKind == kCellNamesChooseLink)
        setWindowTitle(QStringLiteral("Select New Excel Spreadsheet"));
    else
        setWindowTitle(QStringLiteral("Create Calculation-Linked Values from Excel"));

    int sources = 0;
    if (model != nullptr) {
        // Fills in the model's current source when it has none; the second search runs only if the
        // first finds nothing, and the result may still be null.
        if (model->link_sources && !model->current_spreadsheet_source) {
            LinkSource* found = nullptr;
            find_link_source(*model, true, 1, &found, nullptr, 1);
            if (!found) find_link_source(*model, true, 0, &found, nullptr, 1);
            model->current_spreadsheet_source = found;
        }
        if (model->current_spreadsheet_source && !hideSources) {
            const SpreadsheetSourceChoice choice = spreadsheet_source_choice(*model, linkKind);
            sources = choice.count;
            fileName = choice.preset;
            if (choice.count >= 2) {
                sources_->clear();
                for (const auto* list : {&choice.calc, &choice.init})
                    for (const std::string& name : *list) sources_->addItem(q(name));
                // The combo lists calculation names first, so the preset need not be at the top.
                // For an initialization link with one workbook in each list, it is row 1.
                for (int i = 0; i < sources_->count(); ++i)
                    if (same_no_case(sources_->itemText(i).toStdString(), fileName)) sources_->setCurrentIndex(i);
                sources_->show();
                browse_->hide();
                edit_->hide();
            }
        } else if (model->link_sources) {
            sources = count_link_sources(*model, LINK_KIND_SPREADSHEET);
        }
    }
    edit_->setFocus();
    // Must precede UpdateOK, which reads the controls back into fileName and would lose the
    // preset.
    WriteControls();
    UpdateOK();
    // A single workbook needs no choice: the chooser goes on at once.
    return hideSources || fileName.empty() || sources > 1;
}

// Also refreshes fileName, so the field follows each change of the text.
void CSpreadsheetNameDlg::UpdateOK() {
    ReadControls();
    ok_->setEnabled(!fileName.empty());
}

// The file dialog starts from the resolved path, while the choice is stored relative to the
// workspace. Cancelling keeps the typed name.
void CSpreadsheetNameDlg::OnBrowse() {
    ReadControls();
    const CJovDoc* workspace = model ? model->workspace : nullptr;
    std::string path = workspace ? workspace->ResolveLinkedPath(fileName) : fileName;
    if (!choose_spreadsheet_file(path, this)) return;
    fileName = make_relative_path(path, workspace ? workspace->pathName : std::string());
    WriteControls();
    UpdateOK();
}

void CSpreadsheetNameDlg::OnSourceChosen() {
    if (sources_->currentIndex() >= 0) fileName = sources_->currentText().toStdString();
    WriteControls();
}

// Reads the controls while they are still visible, and does nothing for an empty name.
void CSpreadsheetNameDlg::accept() {
    ReadControls();
    if (fileName.empty()) return;
    if (selectOnly) {
        fw::Dialog::accept();
        return;
    }
    hide();
    // The second dialog hangs on this one's parent, since this one is now hidden. -1 sets no cell
    // count, and creating a model always uses calculation links.
    CCellNamesDlg names(fileName, -1, kNodeRoleOther, createModel ? RANGE_NAMES_CREATE_MODEL : RANGE_NAMES_CREATE_VALUES,
                        createModel ? kCellNamesCalcLinks : linkKind, parentWidget());
    names.model = model;
    range_names_result_ = names.exec();
    // Cancelling the range list cancels the whole operation; the user does not come back to the
    // workbook choice.
    if (range_names_result_ == QDialog::Accepted)
        fw::Dialog::accept();
    else
        fw::Dialog::reject();
}

}  // namespace jov
