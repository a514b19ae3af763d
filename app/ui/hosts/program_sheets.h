// The program documents' own settings sheet "Program Links": the spreadsheet links page
// ("Links") and the sequence checks page ("Sequence"), read from and written back to the
// document. The read and store steps are plain functions so that they can be checked
// without a screen.
#pragma once

#include <QString>

#include "app/ui/options/options_pages.h"
#include "framework/dialogs.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QRadioButton;

namespace jov {

class CEditTextDoc;
class CJovInputDoc;
class DesktopSession;

// What the two pages show of a program.
struct ProgramLinks {
    LinksPage links;
    TreePage sequence;
};

// The document's settings as the pages show them: the time-out in whole seconds, the three
// link flags and the ignore-unsupported run option, the dependency checking as its two boxes
// (the first on when the value is not 0, the second when it is 1), the allow flag and penalty.
ProgramLinks read_program_links(const CJovInputDoc& document);
// Writes the pages' values back after OK and refreshes the document's status: the time-out
// only when above 0 and different from the stored one, the dependency checking as 1 (both
// boxes), 2 (only the first) or 0. A changed ignore-unsupported flag makes the compiled program
// out of date.
void store_program_links(CJovInputDoc& document, const ProgramLinks& values);

// The sheet's title: "Program Links - " and the document's title.
QString program_links_title(const CEditTextDoc& document);

class CProgramLinksSheet : public fw::PropertySheet {
    Q_OBJECT
public:
    // Command 6313 opens the sheet on the "Sequence" page, 6312 on "Links".
    CProgramLinksSheet(const CEditTextDoc& document, int command, QWidget* parent = nullptr);
    // A model's settings: "Model Settings - " and its title, the "Links" page with the model's
    // "&Append table name to Node ID when extracting data" box, then the "Decision Tree" page,
    // whose check asks for linked events in the tree; 6313 opens on the second page.
    CProgramLinksSheet(const CJovInputDoc& model, bool append_table_name, int command, QWidget* parent = nullptr);

    // The values the pages hold now.
    ProgramLinks Values() const;
    QSpinBox* TimeOut() const { return time_out_; }
    QCheckBox* Check(int id) const;
    // The grouping radios of a model's Decision Tree page (none for a program).
    QRadioButton* Grouping(bool asymmetric) const { return asymmetric ? asymmetric_ : symmetric_; }
    QLineEdit* Penalty() const { return penalty_; }

private:
    QSpinBox* time_out_ = nullptr;
    QCheckBox* reset_ = nullptr;
    QCheckBox* screen_ = nullptr;
    QCheckBox* ignore_ = nullptr;
    QCheckBox* read_only_ = nullptr;
    QCheckBox* links_defaults_ = nullptr;
    QCheckBox* default_states_ = nullptr;
    QCheckBox* check_linked_ = nullptr;
    QCheckBox* allow_ = nullptr;
    QLineEdit* penalty_ = nullptr;
    QCheckBox* sequence_defaults_ = nullptr;
    QCheckBox* append_ = nullptr;
    QRadioButton* symmetric_ = nullptr;
    QRadioButton* asymmetric_ = nullptr;
    QCheckBox* by_branch_ = nullptr;

    void Build(const CJovInputDoc& document, int command, bool model, bool append_table_name);
};

// Control ids of the pages' boxes (for tests and the help).
inline constexpr int kLinksReset = 62593;
inline constexpr int kLinksScreenUpdating = 62594;
inline constexpr int kLinksIgnoreUnsupported = 63182;
inline constexpr int kLinksReadOnly = 62595;
inline constexpr int kLinksSaveDefaults = 62275;
inline constexpr int kSequenceDefaultStates = 62595 + 100000;  // distinct from the Links page
inline constexpr int kSequenceCheckLinked = 62602;
inline constexpr int kSequenceAllow = 62596;
inline constexpr int kSequenceSaveDefaults = 62275 + 100000;
inline constexpr int kLinksAppendTableName = 63249;
inline constexpr int kTreeGroupingSymmetric = 62088;
inline constexpr int kTreeGroupingAsymmetric = 62089;
inline constexpr int kTreeUtilityByBranch = 62080;

// The run settings sheet of a program or a model: "Run Settings - " (6310) or "Sensitivity Run
// Settings - " (6316) and the document's title, with the run page, which stores its values on
// OK. `simulation` as for the run page (a model: 1 when it must be simulated).
class COptionsRun;
class CRunSettingsSheet : public fw::PropertySheet {
    Q_OBJECT
public:
    // The run page shows and sets the session's endpoint display limit.
    CRunSettingsSheet(DesktopSession& session, CJovInputDoc& document, int command, QWidget* parent = nullptr,
                      int simulation = 2);
    COptionsRun* RunPage() const { return run_; }

private:
    COptionsRun* run_ = nullptr;
};

// The settings sheet of a program's command: 6312 and 6313 the program links sheet, stored on
// OK; 6310 and 6316 the run settings sheet, after which the document's status is refreshed
// with both change times whichever button closed it.
void run_program_settings_sheet(DesktopSession& session, CEditTextDoc& document, int command, QWidget* parent);

}  // namespace jov
