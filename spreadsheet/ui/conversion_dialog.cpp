/*
 * Two Qt dialogs drive the conversion of a workbook: one picks the file and runs the job, the
 * other edits the flags that steer it. Both work on the shared convert_options: the first show of
 * the conversion dialog fills it, the options dialog changes it on OK, and the job copies it into
 * its model when it starts. The path, typed or browsed, flows through path_edit into path, and
 * accept hands it to run_workbook_conversion, directly or under the status runner. The results
 * stay in the dialog's fields for the caller to read after an accepted run.
 */
#include "spreadsheet/ui/conversion_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/workbook/conversion.h"

namespace jov {

namespace {

// The table's order is the order of the check boxes, so a new option must take the same place
// here, in the texts and in the groups. The pointer leads into the struct passed in, which lets
// one loop serve both the shared options and a local set of defaults. The caller keeps i within 0
// to 9.
int* option_flag(ConvertOptions& o, int i) {
    int* flags[] = {&o.lower_case,       &o.labels_to_strings, &o.display_procedure,
                    &o.embed_constants,  &o.embed_formulas,    &o.ignore_unreferenced,
                    &o.suppress_series,  &o.suppress_warnings, &o.replace_with_na,
                    &o.always_prefix};
    return flags[i];
}

// Taking an error_code keeps is_regular_file from throwing: a missing or unreachable path gives
// false, and so does a directory.
bool names_a_file(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

}  // namespace

CConvertOptsDlg::CConvertOptsDlg(QWidget* parent) : fw::Dialog(parent, "IDD_CONVERT_OPTIONS") {
    setWindowTitle("Conversion Options");
    const char* texts[] = {
        "Convert &range names to lower case", "Convert &labels to Jov strings",
        "Generate &display command procedure", "Embed unnamed &constants",
        "Embed unnamed &formulas",             "Ignore &unreferenced range names",
        "Suppress &series generation",         "Suppress &warnings",
        "R&eplace with \"@na\" rather than \"0\"", "Always &prefix names with sheet name",
    };
    for (int i = 0; i < 10; ++i) boxes[i] = new QCheckBox(texts[i], this);
    auto group = [&](const char* title, std::initializer_list<int> members) {
        auto* box = new QGroupBox(title, this);
        auto* layout = new QVBoxLayout(box);
        // Adding a box to the group's layout also makes the group its parent, so Qt deletes the
        // boxes along with the dialog.
        for (int i : members) layout->addWidget(boxes[i]);
        return box;
    };
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group("Display", {0, 1, 2}));
    layout->addWidget(group("Code generation", {3, 4, 5, 6, 9}));
    layout->addWidget(group("Unsupported spreadsheet functions", {7, 8}));
    auto* buttons = new QHBoxLayout;
    defaults_button = new QPushButton("&Defaults", this);
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    ok->setDefault(true);
    buttons->addWidget(defaults_button);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(defaults_button, &QPushButton::clicked, this, [this] { OnDefaults(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    resize(fw::DialogUnitsX(*this, 175), fw::DialogUnitsY(*this, 230));
    LoadOptions();
}

void CConvertOptsDlg::LoadOptions() {
    for (int i = 0; i < 10; ++i) boxes[i]->setChecked(*option_flag(convert_options, i) != 0);
}

// Works from a fresh local struct, so Cancel after Defaults still leaves convert_options as it
// was.
void CConvertOptsDlg::OnDefaults() {
    ConvertOptions defaults;
    for (int i = 0; i < 10; ++i) boxes[i]->setChecked(*option_flag(defaults, i) != 0);
}

// The flags must be copied before the save, which takes no argument and stores the shared options
// as they then stand.
void CConvertOptsDlg::accept() {
    for (int i = 0; i < 10; ++i) *option_flag(convert_options, i) = boxes[i]->isChecked() ? 1 : 0;
    save_convert_options();
    QDialog::accept();
}

CConversionDlg::CConversionDlg(QWidget* parent, StatusRunner run_with_status)
    : fw::Dialog(parent, "IDD_CONVERSION"), run_with_status_(std::move(run_with_status)) {
    setWindowTitle("Convert Spreadsheet to Program");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Spreadsheet name", this);
    auto* row = new QHBoxLayout(group);
    path_edit = new QLineEdit(group);
    browse_button = new QPushButton("&Browse...", group);
    row->addWidget(path_edit, 1);
    row->addWidget(browse_button);
    layout->addWidget(group);
    auto* buttons = new QHBoxLayout;
    options_button = new QPushButton("&Options...", this);
    ok_button = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    ok_button->setDefault(true);
    ok_button->setEnabled(false);
    buttons->addWidget(options_button);
    buttons->addStretch();
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(browse_button, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(options_button, &QPushButton::clicked, this, [this] { OnOptions(); });
    connect(path_edit, &QLineEdit::textChanged, this, [this] { OnChangeFileName(); });
    connect(ok_button, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // 350 x 65 dialog units: room for a whole path.
    resize(fw::DialogUnitsX(*this, 350), fw::DialogUnitsY(*this, 65));
}

// The set-up that needs path waits for the first show, because callers fill that field after
// construction. The browse is queued with a zero timer, so it starts from the event loop once this
// event is done and not inside it.
void CConversionDlg::showEvent(QShowEvent* event) {
    fw::Dialog::showEvent(event);
    // Qt sends a show event each time the dialog is shown anew; a second pass would reload the
    // options and could reopen the file dialog.
    if (shown_once_) return;
    shown_once_ = true;
    default_convert_options();
    load_convert_options();
    path_edit->setText(QString::fromStdString(path));
    // Set by hand because textChanged is not emitted when an empty path is put into the empty
    // edit.
    ok_button->setEnabled(!path.empty());
    // A path that names no file opens the file dialog at once.
    if (!names_a_file(path)) QTimer::singleShot(0, this, [this] { OnBrowse(); });
}

void CConversionDlg::OnBrowse() {
    const QString chosen = QFileDialog::getOpenFileName(
        this, "Open", QString::fromStdString(path), "Excel Files (*.xl*)");
    // A cancelled file dialog returns an empty string and leaves the earlier path in place.
    if (!chosen.isEmpty()) {
        path = chosen.toStdString();
        path_edit->setText(chosen);
    }
    ok_button->setEnabled(!path_edit->text().isEmpty());
}

void CConversionDlg::OnChangeFileName() {
    path = path_edit->text().toStdString();
    ok_button->setEnabled(!path.empty());
}

void CConversionDlg::OnOptions() {
    // The result of exec is not needed: the options dialog writes convert_options itself on OK and
    // leaves it alone on Cancel.
    CConvertOptsDlg options(this);
    options.exec();
}

void CConversionDlg::accept() {
    path = path_edit->text().toStdString();
    // Returning without QDialog::accept keeps the dialog open, so the user can correct the path.
    if (!names_a_file(path)) {
        show_warning("Spreadsheet " + path + " not found.");
        return;
    }
    session_log_line(nullptr, "Converting: ", path.c_str());
    save_convert_options();
    start_long_work();
    // Both separators count, so "/books/plan.xlsx" and "C:\books\plan.xlsx" both give the title
    // "plan.xlsx"; a bare file name is taken whole.
    const std::size_t cut = path.find_last_of("/\\");
    program_name = cut == std::string::npos ? path : path.substr(cut + 1);
    hide();
    program_text.clear();
    display_text.clear();
    display_wanted = convert_options.display_procedure != 0;
    // The work below borrows header and stages by reference, so they are declared out here, where
    // they outlive the call that runs it.
    const std::string header = convert_header_text(convert_options);
    ConversionStages stages;
    bool failed = false;
    auto work = [&] {
        WorkbookModel m;
        m.options = workbook_options_from_convert_options();
        m.warnings_displayed = true;
        program_text = run_workbook_conversion(m, path, header.c_str(), stages);
        display_text = stages.display_program;
    };
    try {
        if (run_with_status_) {
            run_with_status_(work, "Converting...");
        } else {
            work();
        }
        // A cancelled run may come back without an exception, so the flag is read as well.
        // program_text may already be filled by then, but the dialog still rejects.
        if (pump_state.cancel_requested) failed = true;
    } catch (const JovError&) {
        failed = true;
    } catch (...) {
        // An exception must not pass through Qt's event loop, which does not support it, so the
        // last handler takes everything else.
        failed = true;
        show_warning("Unexpected error converting spreadsheet. Contact support for assistance.");
    }
    session_log_line(nullptr, failed ? "Canceled" : "Finished", nullptr);
    if (failed) {
        QDialog::reject();
        return;
    }
    QDialog::accept();
}

}  // namespace jov
