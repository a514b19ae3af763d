// The find and replace dialog over a program or command text, or over the cells of a report
// grid: Find Next, Replace and Replace All with "Match case", "Whole word only" and "Search from
// beginning"; "^p" in a text stands for a line break. The choices made are remembered for the
// next opening while the program runs.
#pragma once

#include <functional>
#include <string>

#include "framework/dialogs.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace jov {

class CEditTextDoc;
namespace fw {
class ReportCtrl;
}

inline constexpr int kFindCommand = 320;      // Ctrl+F
inline constexpr int kFindNextCommand = 321;  // F3
inline constexpr int kReplaceCommand = 322;   // Ctrl+H
inline constexpr char kReplaceHelp[] = "IDD_REPLACE";
inline constexpr char kTextNotFound[] = "Text not found.";

// The remembered choices of the dialog (program-wide, not stored in the profile). Match case
// 2 means not chosen yet: on in replace form, off in find form.
struct FindSettings {
    std::string search;
    std::string replacement;
    int from_beginning = 0;
    int match_case = 2;
    int whole_word = 0;
};
FindSettings& find_settings();

class CReplaceDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `changed` is called after every search (the editor shows the caret and selection).
    CReplaceDlg(CEditTextDoc& target, bool find_only, bool repeat,
                std::function<void()> changed = {}, QWidget* parent = nullptr);
    // Over the data rows of a grid (heading rows are never searched): the block selected when
    // the dialog opens bounds the search, else it starts at the focused cell.
    CReplaceDlg(fw::ReportCtrl& grid, bool find_only, bool repeat, QWidget* parent = nullptr);

    // Repeat form: runs one Find Next and returns false (the dialog is not shown). Otherwise
    // returns true.
    bool Start();

    QLineEdit* FindEdit() const { return find_; }
    QLineEdit* ReplaceEdit() const { return replace_; }
    QCheckBox* MatchCase() const { return match_case_; }
    QCheckBox* WholeWord() const { return whole_word_; }
    QCheckBox* FromBeginning() const { return from_beginning_; }
    QPushButton* FindNextButton() const { return find_next_; }
    QPushButton* ReplaceButton() const { return replace_one_; }
    QPushButton* ReplaceAllButton() const { return replace_all_; }

    // Close (and Escape): remembers the choices, unless it was a repeat run.
    void reject() override;

private:
    enum class Kind { FindNext, Replace, ReplaceAll };
    void Build();
    void Search(Kind kind);
    // One walk over the grid's cells; whether an occurrence was found. Replacements written
    // into cells are added to `count`.
    bool SearchGrid(Kind kind, const std::string& search, const std::string& replacement, int& count);

    CEditTextDoc* target_ = nullptr;
    fw::ReportCtrl* grid_ = nullptr;
    // The grid's search block (data rows, columns), and the cell of the last hit with the
    // offset just after a hit that Find Next found in it (-1 none).
    int first_row_ = 0, first_col_ = 0, last_row_ = 0, last_col_ = 0;
    int cur_row_ = 0, cur_col_ = 0, cur_offset_ = -1;
    bool find_only_;
    bool repeat_;
    std::function<void()> changed_;
    QLineEdit* find_;
    QLineEdit* replace_;
    QCheckBox* match_case_;
    QCheckBox* whole_word_;
    QCheckBox* from_beginning_;
    QPushButton* find_next_;
    QPushButton* replace_one_;
    QPushButton* replace_all_;
};

// Commands 320 (Find), 321 (Find Next) and 322 (Replace) on a program document: opens the
// dialog modally (Find and Find Next in find form), or for Find Next with a remembered search
// text runs one search without showing it.
void find_replace_in_text(CEditTextDoc& target, int command, std::function<void()> changed,
                          QWidget* parent);
// The same commands on a grid; Replace only where the grid's cells can be edited.
void find_replace_in_grid(fw::ReportCtrl& grid, int command, QWidget* parent);

}  // namespace jov
