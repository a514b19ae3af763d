/*
 * Asks the user for another path to the spreadsheet program and hands it back to the link that
 * could not start it. install_spreadsheet_path_prompt registers the prompt; when it is called,
 * ask_spreadsheet_path builds a one-page sheet from the profile's defaults, runs it, and copies
 * the path out after OK. The page keeps the values it was made with and overlays the boxes it
 * shows, so settings without a box pass through unchanged.
 */
#include "app/ui/options/spreadsheet_start_prompt.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/file_dialog.h"
#include "platform/profile.h"
#include "spreadsheet/link/sheet_link_channels.h"

namespace jov {

namespace {

// The page owns the box through its parent, so callers keep a plain pointer and never delete it.
// The id only forms the object name, for example 62594 gives "Control62594".
QCheckBox* add_check(QWidget* page, QVBoxLayout* layout, int id, const char* label, bool on) {
    auto* box = new QCheckBox(QString::fromLatin1(label), page);
    box->setObjectName(QStringLiteral("Control%1").arg(id));
    box->setChecked(on);
    layout->addWidget(box);
    return box;
}

}  // namespace

// Switches are stored in the profile as integers, and any value other than 0 counts as on. With no
// entries the time-out is 20 seconds, reset after a run is on and the other switches are off.
// database_row is set here so that the page makes its "Append table name" box.
LinksPage links_page_from_profile() {
    LinksPage p;
    p.time_out_seconds = profile_get_int("DDETimeOut", 20);
    p.reset_after_run = profile_get_int("ResetXLValues", 1) != 0;
    p.disable_screen_updating = profile_get_int("DisableXLScreenUpdating", 0) != 0;
    p.read_only = profile_get_int("OpenXLWBReadOnly", 0) != 0;
    p.ignore_unsupported = profile_get_int("IgnoreUnsuppDataTypes", 0) != 0;
    p.append_table_name = profile_get_int("AppendTableName", 0) != 0;
    p.database_row = true;
    return p;
}

COptionsSpreadsheet::COptionsSpreadsheet(const LinksPage& values, const std::string& path, QWidget* parent)
    : PropertyPage(QStringLiteral("Links"), parent), values_(values) {
    setObjectName(QStringLiteral("OptionsSpreadsheet"));
    SetHelpTopic("IDD_OPTIONS_SPREADSHEET");
    auto* layout = new QVBoxLayout(this);
    first_label_ = new QLabel(QString::fromLatin1(kSpreadsheetPathPromptText), this);
    first_label_->setObjectName(QStringLiteral("Control62572"));
    first_label_->setWordWrap(true);
    layout->addWidget(first_label_);
    // The time-out (62202) and reset (62593) boxes are hidden in this form.
    screen_ = add_check(this, layout, 62594, "Disable Excel &screen updating during run", values.disable_screen_updating);
    ignore_ = add_check(this, layout, 63182, "&Ignore unsupported data types when requesting values; treat as zeroes",
                        values.ignore_unsupported);
    read_only_ = add_check(this, layout, 62595, "Open Excel workbooks read only", values.read_only);

    auto* path_label = new QLabel(QString::fromLatin1(kSpreadsheetPathLabel), this);
    path_label->setObjectName(QStringLiteral("Control62573"));
    path_ = new QLineEdit(QString::fromStdString(path), this);
    path_->setObjectName(QStringLiteral("Control62203"));
    path_label->setBuddy(path_);
    browse_ = new QPushButton(QStringLiteral("Browse"), this);
    browse_->setObjectName(QStringLiteral("Control62217"));
    auto* row = new QHBoxLayout;
    row->addWidget(path_, 1);
    row->addWidget(browse_);
    layout->addWidget(path_label);
    layout->addLayout(row);
    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });

    // Without the database row append_ stays null, and Values() must then take the append setting
    // from values_ instead of a box.
    if (values.database_row) {
        auto* separator = new QFrame(this);
        separator->setObjectName(QStringLiteral("Control63462"));
        separator->setFrameShape(QFrame::HLine);
        layout->addWidget(separator);
        auto* database = new QLabel(QStringLiteral("Database"), this);
        database->setObjectName(QStringLiteral("Control62807"));
        layout->addWidget(database);
        append_ = add_check(this, layout, 63249, "&Append table name to Node ID when extracting data",
                            values.append_table_name);
    }
    save_defaults_ = add_check(this, layout, 62275, "Use these settings for new &models/programs", false);
    layout->addStretch(1);
}

// Starts from a copy of the values given to the constructor, so the time-out and reset settings,
// which have no box here, come back as they went in.
LinksPage COptionsSpreadsheet::Values() const {
    LinksPage v = values_;
    v.disable_screen_updating = screen_->isChecked();
    v.ignore_unsupported = ignore_->isChecked();
    v.read_only = read_only_->isChecked();
    v.append_table_name = append_ ? append_->isChecked() : values_.append_table_name;
    v.save_defaults = save_defaults_->isChecked();
    return v;
}

std::string COptionsSpreadsheet::Path() const { return path_->text().trimmed().toStdString(); }

// The mark of "Use these settings" travels along in save_defaults of the values. The path is not
// part of them; ask_spreadsheet_path reads it separately.
void COptionsSpreadsheet::OnOK() { ApplyProfileWrites(LinksDefaults(Values())); }

void COptionsSpreadsheet::OnBrowse() {
    // The program is any executable file; the path entered so far is proposed.
    fw::CJovFileDialog dialog(true, "", Path(), false, "Executable Files (*)|*|");
    // Anything but 1 leaves the path typed so far in the field.
    if (dialog.DoModal() != 1) return;
    path_->setText(QString::fromStdString(dialog.PathName()));
}

bool ask_spreadsheet_path(std::string& path, QWidget* parent) {
    fw::PropertySheet sheet(QStringLiteral("Options"), parent, false);
    sheet.setObjectName(QStringLiteral("SpreadsheetStartSheet"));
    // The page is a child of the sheet and goes with it, so the path has to be read before this
    // function returns. After Cancel the caller's `path` is untouched.
    auto* page = new COptionsSpreadsheet(links_page_from_profile(), path, &sheet);
    sheet.AddPage(page);
    if (sheet.exec() != QDialog::Accepted) return false;
    path = page->Path();
    return true;
}

void install_spreadsheet_path_prompt(QWidget* parent) {
    // The prompt is kept and may be called long after this returns. QPointer turns null when the
    // frame is destroyed, so the sheet then opens without a parent instead of over a dead window.
    QPointer<QWidget> frame(parent);
    set_spreadsheet_path_prompt([frame](std::string& path) { return ask_spreadsheet_path(path, frame.data()); });
}

}  // namespace jov
