// The "Options" sheet shown when the spreadsheet program cannot be started: the Links page in
// its could-not-start form, which says so and takes another path to the program. The link
// (spreadsheet/link) asks through the prompt installed here and starts the program again with
// the path given.
#pragma once

#include <string>

#include "app/ui/options/options_pages.h"
#include "framework/dialogs.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace jov {

// The Links page in its could-not-start form: the time-out and reset boxes are hidden, the first
// label says that the program could not be started, and the path row is shown.
class COptionsSpreadsheet : public fw::PropertyPage {
    Q_OBJECT
public:
    COptionsSpreadsheet(const LinksPage& values, const std::string& path, QWidget* parent = nullptr);

    LinksPage Values() const;
    std::string Path() const;
    QLabel* FirstLabel() const { return first_label_; }
    QLineEdit* PathEdit() const { return path_; }
    QPushButton* BrowseButton() const { return browse_; }
    QCheckBox* SaveDefaults() const { return save_defaults_; }

    // With "Use these settings for new models/programs" checked, writes the page's defaults.
    void OnOK() override;
    void OnBrowse();

private:
    LinksPage values_;
    QLabel* first_label_ = nullptr;
    QCheckBox* screen_ = nullptr;
    QCheckBox* ignore_ = nullptr;
    QCheckBox* read_only_ = nullptr;
    QCheckBox* append_ = nullptr;
    QCheckBox* save_defaults_ = nullptr;
    QLineEdit* path_ = nullptr;
    QPushButton* browse_ = nullptr;
};

// The page's values the sheet starts with: the profile's defaults of new documents, so that
// saving them as defaults leaves the hidden time-out and reset values as they were.
LinksPage links_page_from_profile();

// Shows the sheet "Options" with only that page (no Apply button), the path field filled with
// `path`. True with `path` set to the entered path after OK; false after Cancel.
bool ask_spreadsheet_path(std::string& path, QWidget* parent);

// Installs ask_spreadsheet_path as the link's prompt, over `parent` (the main frame).
void install_spreadsheet_path_prompt(QWidget* parent);

}  // namespace jov
