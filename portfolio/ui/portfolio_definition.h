// The portfolio definition editor: the group dialog (its model, name and where its projects'
// data comes from), the element dialog (a project's sources or the project IDs of a database
// group), the attributes dialog (the measures of the roll-up and their flags), the category
// types dialog and the definition window that lists groups and elements. Every change goes
// through the portfolio's editing operations, which free the old results and stamp the change.
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "portfolio/ui/portfolio_selection.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QStandardItemModel;
class QTableView;
class QTreeView;

namespace jov {

class CJovDoc;
class Portfolio;
struct PortfolioGroup;
struct PortfolioElement;

// The first-source kinds a group offers, in the order of its list.
inline constexpr const char* kGroupSourceNames[4] = {"The model alone", "Programs of the workspace",
                                                     "Files", "Project IDs from the database"};

// "Portfolio Group": adds a group (before `before`, or at the end) or changes `group`.
class CPortfolioGroupDlg : public fw::Dialog {
    Q_OBJECT
public:
    CPortfolioGroupDlg(CJovDoc& workspace, Portfolio& portfolio, PortfolioGroup* group, QWidget* parent = nullptr);

    QLineEdit* NameEdit() const { return name_; }
    QComboBox* ModelBox() const { return model_; }
    QComboBox* SourceBox() const { return source_; }
    QSpinBox* ModelIdBox() const { return model_id_; }
    // The group made or changed after OK.
    PortfolioGroup* Group() const { return group_; }
    PortfolioGroup* before = nullptr;
    void accept() override;

private:
    CJovDoc& workspace_;
    Portfolio& portfolio_;
    PortfolioGroup* group_;
    QLineEdit* name_;
    QComboBox* model_;
    QComboBox* source_;
    QSpinBox* model_id_;
};

// "Portfolio Element": adds an element to `group` (before `before`, or at the end) or changes
// `element`.
class CPortfolioElementDlg : public fw::Dialog {
    Q_OBJECT
public:
    CPortfolioElementDlg(CJovDoc& workspace, Portfolio& portfolio, PortfolioGroup& group,
                         PortfolioElement* element, QWidget* parent = nullptr);

    QLineEdit* NameEdit() const { return name_; }
    // The first source: a program's title (programs), a path (files) or the project IDs.
    QComboBox* SourceBox() const { return source_; }
    PortfolioElement* Element() const { return element_; }
    PortfolioElement* before = nullptr;
    void accept() override;

private:
    CJovDoc& workspace_;
    Portfolio& portfolio_;
    PortfolioGroup& group_;
    PortfolioElement* element_;
    QLineEdit* name_;
    QComboBox* source_;
};

// "Portfolio Attributes": the roll-up's measures, one row each: name, success probability (4),
// reported given success (8), reported per status row (16).
// Why the "Per status" mark of an attribute cannot be set.
inline constexpr char kPerStatusNotRolledUp[] =
    "Measures per project status are not rolled up: the analysis knows no status of a project to group them by.";

class CPortfolioAttributesDlg : public fw::Dialog {
    Q_OBJECT
public:
    CPortfolioAttributesDlg(Portfolio& portfolio, QWidget* parent = nullptr);
    // One row per attribute: its name, then the three marks as check boxes.
    QTableView* Table() const { return table_; }
    QStandardItemModel* Rows() const { return rows_; }
    void AddRow(const std::string& name, unsigned flags);
    void accept() override;

private:
    Portfolio& portfolio_;
    QStandardItemModel* rows_;
    QTableView* table_;
};

// "Project Categories": the twelve category types, each a name and its labels separated by
// commas. Labels keep their codes; a new label takes the next free code of its type.
class CPortfolioCategoriesDlg : public fw::Dialog {
    Q_OBJECT
public:
    CPortfolioCategoriesDlg(Portfolio& portfolio, QWidget* parent = nullptr);
    // One row per category type: its name and its labels.
    QTableView* Table() const { return table_; }
    QStandardItemModel* Rows() const { return rows_; }
    void accept() override;

private:
    Portfolio& portfolio_;
    QStandardItemModel* rows_;
    QTableView* table_;
};

// "Portfolio Definition": the portfolio's name, its groups with their elements, and the buttons
// that add, insert, edit and remove them.
class CPortfolioDefinitionDlg : public fw::Dialog {
    Q_OBJECT
public:
    CPortfolioDefinitionDlg(CJovDoc& workspace, Portfolio& portfolio, PortfolioSelection& selection,
                            QWidget* parent = nullptr);
    // The groups, each with its elements as child rows: name, model or source, projects.
    QTreeView* Tree() const { return tree_; }
    QStandardItemModel* Rows() const { return rows_; }
    QLineEdit* NameEdit() const { return name_; }
    void Refill();
    PortfolioGroup* SelectedGroup() const;
    PortfolioElement* SelectedElement() const;
    void AddGroup(bool insert);
    void AddElement(bool insert);
    void EditSelected();
    void RemoveSelected();
    void accept() override;

private:
    CJovDoc& workspace_;
    Portfolio& portfolio_;
    PortfolioSelection& selection_;
    QLineEdit* name_;
    QStandardItemModel* rows_;
    QTreeView* tree_;
};

}  // namespace jov
