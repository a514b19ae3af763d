// The dialogs that convert a workbook into a program: "Convert Spreadsheet to Program" picks
// the workbook and runs the conversion; "Conversion Options" sets the ten options, which are
// kept in the profile.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <functional>
#include <string>

#include "framework/dialogs.h"

namespace jov {

class CConvertOptsDlg : public fw::Dialog {
public:
    explicit CConvertOptsDlg(QWidget* parent = nullptr);
    // The current flags into the boxes.
    void LoadOptions();
    // The defaults into the boxes; nothing is stored until OK.
    virtual void OnDefaults();
    // The boxes into the flags, which are stored in the profile.
    void accept() override;

    // The boxes in the order of their option: lower case, labels, display procedure, embed
    // constants, embed formulas, ignore unreferenced, suppress series, suppress warnings,
    // replace with @na, prefix.
    std::array<QCheckBox*, 10> boxes{};
    QPushButton* defaults_button = nullptr;
};

class CConversionDlg : public fw::Dialog {
public:
    // `run_with_status` runs the conversion under the frame's status dialog with its cancel.
    using StatusRunner = std::function<void(const std::function<void()>& work, const char* message)>;
    explicit CConversionDlg(QWidget* parent = nullptr, StatusRunner run_with_status = {});

    int first_document_flag = 0;
    int second_document_flag = 1;
    void* owning_model = nullptr;
    std::string path;          // the workbook (in and out)
    std::string program_name;  // out: the title of the new program
    std::string program_text;  // out: the converted program
    std::string display_text;  // out: the display command program, when asked for
    bool display_wanted = false;

    void OnBrowse();
    void OnOptions();
    void OnChangeFileName();
    void accept() override;

    QLineEdit* path_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* options_button = nullptr;
    QPushButton* ok_button = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    StatusRunner run_with_status_;
    bool shown_once_ = false;
};

}  // namespace jov
