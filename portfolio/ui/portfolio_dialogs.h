// The portfolio's four modal dialogs: "Specify Mapping" (one option per label), "Review Index
// Information" (the review periods and tags of the database link, each a label with a positive
// code), "Specify IDs for Extraction" (the project IDs to extract per database group) and
// "Portfolio Roll-up Run Settings" (evaluation method, samples and intervals of the roll-up).
// The caller fills the public members, runs the dialog and reads them back after OK; Cancel
// leaves them as they were. GUI thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "workspace/database_settings.h"

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QStandardItemModel;
class QTableView;
class QTreeView;

namespace jov {

// An OK and a Cancel button under `layout` that accept and reject `dialog`.
QDialogButtonBox* ok_cancel(QDialog& dialog, QBoxLayout& layout);

// ---- Specify Mapping ----------------------------------------------------------------------------

class CMappingDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CMappingDlg(QWidget* parent = nullptr);

    std::vector<std::string> ItemLabels;
    std::vector<std::string> OptionTexts;
    std::vector<int> Mapping;  // per label: the index of its option, -1 for none
    std::string ColumnCaptions[2] = {"Labels", "Options"};
    int AllowNone = 0;

    // Per label a row: the label, then the option's box (the view's widget of column 1).
    QTableView* Table() const { return table_; }
    QStandardItemModel* Rows() const { return rows_; }
    // The option shown for a row ("" for none) and its choice by text.
    std::string OptionOf(int row) const;
    void ChooseOption(int row, const std::string& text);
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QComboBox* OptionBox(int row) const;
    QStandardItemModel* rows_;
    QTableView* table_;
    bool filled_ = false;
};

// ---- Review Index Information -------------------------------------------------------------------

class CRevIndexCatsDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CRevIndexCatsDlg(QWidget* parent = nullptr);

    // The dialog's own settings record; the five review-index fields are read and written.
    DatabaseInfo info;

    // The two lists (label and code per row) and their rows.
    QTreeView* Periods() const { return lists_[0]; }
    QTreeView* Tags() const { return lists_[1]; }
    QStandardItemModel* PeriodRows() const { return rows_[0]; }
    QStandardItemModel* TagRows() const { return rows_[1]; }
    // The actions of the two button rows (list 0 periods, 1 tags).
    void Add(int list);
    void Insert(int list);
    void Delete(int list);
    void EditCode(int list);
    // What the code dialog does with a typed code: the message of a refused code, or "" when
    // the code was taken.
    std::string TakeCode(int list, int row, const std::string& text);
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddRow(int list, bool insert);
    int Selected(int list) const;
    QStandardItemModel* rows_[2];
    QTreeView* lists_[2];
    bool filled_ = false;
    // Set while a label edit is being kept or put back, so that the change it makes is not
    // taken for another edit.
    bool keeping_label_ = false;
};

// ---- Specify IDs for Extraction -----------------------------------------------------------------

// A database group as the extraction dialog shows it.
struct ExtractIdGroup {
    std::string name;
    std::int32_t model_id = 0;
    std::vector<std::string> element_specs;  // the ProjectIDs of its elements
};

// The project-ID text services the dialog uses (those of the portfolio).
struct ProjectIdServices {
    // Parses a project-ID text; mode 0 interactive (messages), append to `ids`. 1 when parsed.
    std::function<int(const std::string& spec, std::vector<std::int32_t>& ids, int mode, bool append)> parse;
    // The normalised list text of a project-ID text.
    std::function<std::string(const std::string& spec)> expand;
};

class CExtractIDsDlg : public fw::Dialog {
    Q_OBJECT
public:
    CExtractIDsDlg(std::vector<ExtractIdGroup> groups, ProjectIdServices services, QWidget* parent = nullptr);

    int AllProjects = 1;
    // After OK: one entry "model ID|project ID" per project to extract.
    std::vector<std::string> Result;

    // One row per group: the IDs to extract (editable), the group's name.
    QTreeView* List() const { return list_; }
    QStandardItemModel* Rows() const { return rows_; }
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<ExtractIdGroup> groups_;
    ProjectIdServices services_;
    QStandardItemModel* rows_;
    QTreeView* list_;
};

// ---- Portfolio Roll-up Run Settings -------------------------------------------------------------

class CPortfolioRollupDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CPortfolioRollupDlg(QWidget* parent = nullptr);

    int samples = 0;
    int intervals = 0;  // 0 to 10000
    int method = 0;     // 0 fast sequence evaluation, 1 discrete tree simulation

    QLineEdit* SamplesEdit() const { return samples_; }
    QLineEdit* IntervalsEdit() const { return intervals_; }
    QButtonGroup* Methods() const { return methods_; }
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* samples_;
    QLineEdit* intervals_;
    QButtonGroup* methods_;
};

}  // namespace jov
