// The Find and Replace dialog of a model window: finds a text in the model's node names, node
// data, dimensions, comments and get/pay expressions ("^p" standing for a line break), reveals
// each hit by selecting its node, and replaces the next hit or every occurrence under one undo
// step. The search continues where the last one stopped until the options change or "Search
// from beginning" is ticked. The selection the dialog opened on decides where it searches, and
// comes back when a search starts over and when the dialog closes.
#pragma once

#include <functional>
#include <string>

#include "framework/dialogs.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace jov {

class CDrawDoc;

inline constexpr char kModelFindHelp[] = "IDD_FIND_REPLACE";
inline constexpr char kModelTextNotFound[] = "Text not found.";

class CModelFindDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `replace_form` shows the replacement and its buttons; `changed` runs after every search.
    CModelFindDlg(CDrawDoc& model, bool replace_form, std::function<void()> changed, QWidget* parent = nullptr);

    QLineEdit* FindEdit() const { return find_; }
    QLineEdit* ReplaceEdit() const { return replace_; }
    QCheckBox* Names() const { return names_; }
    QCheckBox* Data() const { return data_; }
    QCheckBox* Comments() const { return comments_; }
    QCheckBox* Dimensions() const { return dimensions_; }
    QCheckBox* Linked() const { return linked_; }
    QCheckBox* GetPays() const { return get_pays_; }
    QCheckBox* MatchCase() const { return match_case_; }
    QCheckBox* WholeWord() const { return whole_word_; }
    QCheckBox* FromBeginning() const { return from_beginning_; }
    QPushButton* FindNextButton() const { return find_next_; }
    QPushButton* ReplaceButton() const { return replace_one_; }
    QPushButton* ReplaceAllButton() const { return replace_all_; }
    // "Found in: ...", "Text not found." or "n occurrence(s) replaced."
    QLabel* Result() const { return result_; }

    // Closing puts back the selection the dialog opened on.
    void done(int result) override;

private:
    enum class Kind { FindNext, Replace, ReplaceAll };
    void Search(Kind kind);
    // A change of the search-in boxes: the buttons follow, and the search starts over.
    void OnSearchInChanged();
    // A change of the search text: a ';' cannot be in node data.
    void OnFindTextChanged();

    CDrawDoc& model_;
    std::function<void()> changed_;
    bool restart_ = true;
    bool whole_model_ = true;      // nothing was selected when the dialog opened
    bool selection_only_ = false;  // several nodes were
    bool replace_form_ = false;
    QLineEdit* find_;
    QLineEdit* replace_;
    QCheckBox* names_;
    QCheckBox* data_;
    QCheckBox* comments_;
    QCheckBox* dimensions_;
    QCheckBox* linked_;
    QCheckBox* get_pays_;
    QCheckBox* match_case_;
    QCheckBox* whole_word_;
    QCheckBox* from_beginning_;
    QPushButton* find_next_;
    QPushButton* replace_one_;
    QPushButton* replace_all_;
    QLabel* result_;
};

}  // namespace jov
