// Choosing a name to insert into an expression: the variable chooser over a model's nodes and
// the variables its included programs declare, and the list chooser that offers the
// language's function templates (or any list of texts). `edit_link_text_for_control` runs the
// one the request names and, given an edit field, puts the chosen text in place of its
// selection. The name lists are plain functions, tested without a screen; the choosers show
// them through row models.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

#include "framework/dialogs.h"
#include "framework/row_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace jov {

class CDrawDoc;
class CJovSubDoc;
namespace ft {
class CFaultTreeDoc;
}

// Requests of the picker.
inline constexpr int kPickFaultTreeName = 11102;
inline constexpr int kPickVariable = 11105;
inline constexpr int kPickFunction = 11106;
inline constexpr int kPickProgramVariable = 11107;

inline constexpr char kIncludeEmpty[] = "Include file empty/no valid values found.";
inline constexpr char kIncludeUnreadable[] = "Unable to parse include file.";
inline constexpr char kNoValues[] = "No values defined.";
inline constexpr char kNoOtherValues[] = "No other values defined.";
inline constexpr char kUnableToLoadNames[] = "Unable to load names.";
inline constexpr char kNoIncludedPrograms[] =
    "No included programs from which to select variables.";
inline constexpr char kNoNamedNodes[] = "No named nodes defined.";
inline constexpr char kNoOtherNamedNodes[] = "No other named nodes defined.";

// The names of a compiled program's values that an expression may refer to, in the symbol
// list's order: every symbol but the kinds 77 to 79 and string or alias values and those
// flagged 0x10.
std::vector<std::string> compiled_value_names(const CJovSubDoc& doc);
// The named nodes of a fault tree as identifiers, without `exclude`.
std::vector<std::string> fault_tree_name_list(const ft::CFaultTreeDoc& tree, const std::string& exclude);

// The names a program's text declares, in their order: `value`, `array`, `const`, `series`,
// `string` and `binary` declarations (also after `integer` or `prob`, a bare name counting as
// a value) and the declarations linked with `excel` or `lotus`. Chance, decision and
// controlled declarations and every other statement are skipped; `sequence` ends the scan. A
// declaration with a "(<", "(>" or "(*" qualifier, or whose name is directly followed by ";",
// is not listed. Returns 1 when names were found; 2 with a warning shown when none were, or the
// text could not be read.
int list_program_names(std::string_view text, std::vector<std::string>& names);

// Appends to `list` the identifiers of the model's decision, chance, controlled and value nodes
// (in that order; collections, the node named `exclude` and, with `constants_only`, nodes not
// marked constant left out) unless `without_nodes`, then with `with_programs` the names the
// included programs declare: the data definitions program unless `which_programs` is 2, then
// the calculation program unless it is 0, found among the programs of the model's workspace.
// Returns 1, or 0 when an included program gave no names.
int fill_node_name_list(const CDrawDoc& model, std::vector<std::string>& list,
                        const std::string& exclude, bool with_programs, bool without_nodes,
                        int which_programs, bool constants_only = false);

// The list chooser: one entry chosen from the caller's texts (shown in alphabetical order,
// found by its first letter as typed), or several (in the caller's order, or in byte order of
// the texts), with optional item data per entry. In edit mode entries may be deleted and the
// dialog ends with "Edit" or "Close"; with node markers the item data are model nodes and their
// texts say which are hidden. Inputs are set before the modal run, results read after it.
class CSelectFromListDlg : public fw::Dialog {
    Q_OBJECT
public:
    // The dialog's own end code for "Close" in edit mode.
    static constexpr int kClosed = 8;

    CSelectFromListDlg(std::vector<std::string> items, QWidget* parent = nullptr);
    // With the caller's caption and a prompt above the list; the first line starts chosen, and
    // each line's item datum is its index among the lines.
    CSelectFromListDlg(const std::string& caption, const std::string& prompt, const QStringList& lines,
                       QWidget* parent = nullptr);

    std::string m_strInitial;                  // single choice: the entry to select first
    std::vector<std::uintptr_t> m_pItemData;   // one datum per entry, or none
    std::vector<std::string> m_pPreselect;     // multiple choice: entries selected at the start
    bool m_bMultiple = false;
    bool m_bShowCopy = false;
    bool m_bSortMultiple = false;  // multiple choice: byte order of the texts
    int m_nMarkNodes = 0;          // 1: item data are model nodes, marked " *" or " **"
    bool m_bEditMode = false;
    int m_nSelected = -1;  // after OK, single choice: the chosen position as shown, its text and datum
    std::string m_strSelected;
    std::uintptr_t m_dwSelectedData = ~std::uintptr_t{0};
    std::string m_strCaption;    // replaces "Select Function" when not empty
    std::string m_strHelpTopic;  // empty: "IDD_SELECT_FROM_LIST"
    std::vector<std::uintptr_t> m_arrSelectedData;  // multiple choice: chosen data; edit mode: deleted data
    std::vector<std::string> m_arrSelectedText;     // multiple choice: chosen texts in list order

    QListView* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* SelectAllButton() const { return select_all_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* CopyButton() const { return copy_; }
    QPushButton* CloseButton() const { return close_; }
    // The item datum of the chosen entry as an index (the caller's line with the caption and
    // prompt constructor), or -1.
    int Chosen() const;
    void accept() override;
    void OnSelectAll();
    void OnDelete();
    void OnCopyList();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        std::string shown;
        std::string plain;
        std::uintptr_t data = 0;
    };
    void Start();
    void Fill();
    void UpdateOk();
    bool HasSelection() const;

    std::vector<std::string> items_;
    fw::RowModel<Entry>* entries_;
    QListView* list_;
    QPushButton* ok_;
    QPushButton* select_all_;
    QPushButton* delete_;
    QPushButton* copy_;
    QPushButton* close_;
    QLabel* collapsed_legend_;
    QLabel* hidden_legend_;
    bool started_ = false;
};

// The variable chooser. Mode 1 lists the model's nodes and, with "From &programs" ticked (or
// when the model has no node to offer), the variables of its included programs; mode 2 the
// values of the document's compiled program, or with none those of mode 1 for a model; mode 3
// only the programs' variables; mode 4 a fault tree's named nodes. Mode 1 with
// `m_bFlaggedOnly` offers only the nodes marked constant and hides "From &programs". With
// nothing to offer it warns and ends without showing itself.
class CSelectVarDlg : public fw::Dialog {
    Q_OBJECT
public:
    CSelectVarDlg(CJovSubDoc& doc, int mode, QWidget* parent = nullptr);

    bool m_bFromPrograms = false;
    std::string m_strExclude;  // the name not offered
    int m_nWhichPrograms = 0;  // 0 the data definitions program, 1 both, 2 the calculation program
    bool m_bFlaggedOnly = false;  // mode 1: constant nodes only
    std::string m_strInitial;
    std::string m_strCaption;
    int m_nSelected = -1;  // after OK: the chosen position and name
    std::string m_strSelected;

    // Fills the list as the dialog starts; false (after the warning) when there is nothing to
    // offer. exec() calls it and returns Rejected on false.
    bool Fill();
    int exec() override;
    void OnFromPrograms();
    void accept() override;

    QListView* List() const { return list_; }
    QCheckBox* ProgramsBox() const { return programs_; }
    QPushButton* OkButton() const { return ok_; }

private:
    bool FillList();
    // Shows `names` sorted by their characters, capitals before small letters.
    void ShowNames(const std::vector<std::string>& names);
    void SelectInitial();

    CJovSubDoc& doc_;
    CDrawDoc* model_;          // doc_ when it is a model
    ft::CFaultTreeDoc* fault_tree_;  // doc_ when it is a fault tree
    int mode_;
    fw::RowModel<QString>* names_;
    QListView* list_;
    QCheckBox* programs_;
    QPushButton* ok_;
};

// Lets the user pick a name or a function template for an expression of `doc`: a fault tree's
// named node (kPickFaultTreeName), a model's node or program variable (kPickVariable), a
// variable of its included programs (kPickProgramVariable), a function template
// (kPickFunction), or for any other request a value of the document's compiled program. With
// `control`, the chosen text replaces the control's selection
// (`use_caret`) or the range [start, end), the control gets the focus, and after a function
// its first argument is selected. With `constants_only` a model's node is chosen among those
// marked constant. Returns the chosen text, empty when the user cancelled.
std::string edit_link_text_for_control(CJovSubDoc& doc, QLineEdit* control, int request,
                                       int which_programs, const std::string& exclude,
                                       bool use_caret, int start = 0, int end = 0,
                                       QWidget* parent = nullptr, bool constants_only = false);

}  // namespace jov
