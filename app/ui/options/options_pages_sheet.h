// The Options sheet: the General, Outputs and Workspace pages in one tabbed dialog without an
// Apply button. The sheet shows the settings now in force (OptionsValues) and, on OK, takes
// them back: the profile values, the documents' defaults, the number display and the
// workspace's settings. Cancel changes nothing.
#pragma once

#include <QDialog>
#include <string>

#include "app/ui/options/options_pages.h"
#include "framework/dialogs.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace jov {

class DesktopSession;

// Everything the three pages show.
struct OptionsValues {
    GeneralPage general;
    OutputsPage outputs;
    int database = 2;         // 0 load on open, 1 don't load, 2 prompt
    bool database_named = false;  // the workspace names a database (the radios are enabled)
    bool save_workbook = false;
    int embed = 1;            // 0 always embed, 1 prompt
    int fault_tree_on_new = 0;
};

// The settings in force (the session's, its workspace's and the documents' defaults), as the
// pages show them.
OptionsValues CurrentOptions(const DesktopSession& session);
// Takes `after` (checked pages) over `before`: stores each setting where it lives and writes
// the profile. Returns the profile values written.
ProfileWrites StoreOptions(DesktopSession& session, const OptionsValues& before, OptionsValues after);

class COptionsSheet : public fw::Dialog {
    Q_OBJECT
public:
    explicit COptionsSheet(const OptionsValues& values, QWidget* parent = nullptr);

    // What the pages hold now (the fields as typed).
    OptionsValues Values() const;
    // After OK: the values as the pages' checks accepted and corrected them.
    const OptionsValues& Accepted() const { return values_; }
    QTabWidget* Pages() const { return pages_; }
    // A page field or button by its control id (for the pages' checks and for tests).
    QWidget* Control(int id) const;

    void accept() override;

protected:
    // F1: the help topic of the page shown.
    void OnCommandHelp() override;

private:
    // A labelled edit, with a note beside it when one is given.
    QLineEdit* AddEdit(QWidget* page, QFormLayout* form, int id, const char* label,
                       const char* note = nullptr);
    QCheckBox* AddCheck(QWidget* page, QFormLayout* form, int id, const char* label);
    QButtonGroup* AddRadios(QWidget* page, QFormLayout* form, const char* label,
                            std::initializer_list<std::pair<int, const char*>> radios);
    void UpdateExamples();

    OptionsValues values_;
    QTabWidget* pages_ = nullptr;
    QButtonGroup* pane_ = nullptr;
    QButtonGroup* rename_ = nullptr;
    QButtonGroup* database_ = nullptr;
    QButtonGroup* embed_ = nullptr;
    QButtonGroup* on_new_ = nullptr;
    QLabel* examples_[4] = {};
};

// The Options command's work: the sheet on the settings in force, taken over on OK.
void run_options_sheet(DesktopSession& session, QWidget* parent);

}  // namespace jov
