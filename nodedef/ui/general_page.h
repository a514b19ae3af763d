// The General page of the node definition sheet: the node's name and its identifier, the
// switches of its kind (hide, constant, string, integer, dummy, separate input trees), its list
// of states with the default state, the dimensions of a value node, and its comments. It checks
// the name and the states when it is left and writes everything into the node.
#pragma once

#include <functional>

#include <string>
#include <vector>

#include "framework/text_print.h"
#include "nodedef/ui/node_sheet.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace jov::fw {
class CellTableModel;
class Shell;
}

namespace jov {

class CNodeGeneral : public CNodePage {
    Q_OBJECT
public:
    // `shell` gives the page margins of the comments' printout.
    CNodeGeneral(CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node, bool focus_states, fw::Shell& shell);

    void OnSetActive() override;
    bool OnKillActive() override;

    // The controls, for the sheet's users and tests.
    QPlainTextEdit* NameEdit() const { return name_; }
    QLabel* IdentifierLabel() const { return identifier_; }
    QTableView* StateList() const { return states_view_; }
    fw::CellTableModel* States() const { return states_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* InsertButton() const { return insert_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* RenameButton() const { return rename_; }
    QPushButton* DefaultButton() const { return default_; }
    QCheckBox* HideBox() const { return hide_; }
    QCheckBox* ConstantBox() const { return constant_; }
    QCheckBox* StringBox() const { return string_; }
    QCheckBox* IntegerBox() const { return integer_; }
    QCheckBox* SeparateBox() const { return separate_; }
    QCheckBox* DummyBox() const { return dummy_; }
    QRadioButton* DimensionButton(int count) const;
    QPlainTextEdit* CommentsEdit() const { return comments_; }
    QPushButton* CopyCommentsButton() const { return copy_comments_; }
    QPushButton* PrintCommentsButton() const { return print_comments_; }
    // "&Print All Comments...": stores the comments, then prints the whole model's annotations.
    void OnPrintComments();
    int DefaultState() const { return default_state_; }

    // Writes the page into the node (after every list change and when the page is left).
    void ApplyToNode();
    void AddState(int index);
    void DeleteState();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Initialize();
    void UpdateNameLabels();
    void WrapName();
    void ApplyStates();
    void StoreComments();
    void UpdateDimensionControls();
    void OnSeparateTrees();
    void OnConstant();
    void OnDimension();
    void OnStateEdited(int row);
    void RewriteDefaultMark();
    int SelectedRow() const;
    void SelectRow(int row);
    std::vector<std::string> RowTexts() const;
    bool HasList() const;

    fw::Shell& shell_;
    bool initialized_ = false;
    bool focus_states_ = false;
    bool states_changed_ = false;
    bool adding_ = false;
    bool filling_ = false;
    bool dimensions_shown_ = false;
    bool list_shown_ = false;
    int default_state_ = -1;
    QString default_mark_;

    QPlainTextEdit* name_;
    QLabel* identifier_;
    QCheckBox* hide_;
    QCheckBox* constant_;
    QCheckBox* string_;
    QCheckBox* integer_;
    QCheckBox* separate_;
    QCheckBox* dummy_;
    QLabel* heading_;
    fw::CellTableModel* states_;
    QTableView* states_view_;
    QPushButton* add_;
    QPushButton* insert_;
    QPushButton* delete_;
    QPushButton* rename_;
    QPushButton* default_;
    QButtonGroup* dimensions_;
    QRadioButton* dims_[3];
    QPlainTextEdit* comments_;
    QPushButton* print_comments_ = nullptr;
    QPushButton* copy_comments_;
};

// The form a state name is listed in: blanks around it dropped, a first character that is not
// a letter read as 'N'.
std::string listed_state_name(const std::string& text);

}  // namespace jov
