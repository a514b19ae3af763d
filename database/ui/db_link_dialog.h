// The database link dialog. In select mode the user picks the node ID (or field) of one table
// for one node's database link; in create mode ("Create Database Linked Values") the user picks
// any number of rows, and "&Create" makes one linked value node per row in the model's diagram.
// The tables and rows come from the workspace's catalog and the data source itself (see
// database/linked_values.h); the query settings filter the rows by revision or review index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/linked_values.h"
#include "framework/dialogs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace jov {

class CDrawDoc;
class CJovDoc;
struct DatabaseInfo;

inline constexpr char kNoDataSource[] =
    "You must specify a data source (Data | Database | Setup...) before you can define database links.";
inline constexpr char kCatalogNeeded[] = "Database information must be loaded in order to edit database links.";
inline constexpr char kCreateBeforeClosing[] =
    "You have items selected. Would you like to create nodes for them before closing?";
inline constexpr char kCreateLinkedValuesHelp[] = "ID_CREATELINKEDVALUES_FROMDB";
inline constexpr char kSelectLinkHelp[] = "IDD_DB_NAMES ";

class CDBLinkDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `settings` is the workspace's database settings record (its catalog may be loaded here,
    // through `workspace`); the texts as the caller has them.
    CDBLinkDlg(DatabaseInfo& settings, CJovDoc* workspace, const std::string& dataSource, int valuesRequired,
               int createMode, const std::string& table, const std::string& linkText, const std::string& modelIdText,
               const std::string& projectIdText, QWidget* parent = nullptr);

    std::string dataSource;
    std::string modelIdText, projectIdText;
    std::int32_t valuesRequired = -1;
    std::int32_t createMode = 0;
    CDrawDoc* model = nullptr;
    std::int32_t nodeDimensions = -1;
    std::vector<std::string> usedIds;
    std::int32_t selectedIndex = -1;
    std::int32_t createDriverNodes = 0, createStringNodes = 0, prefixTableName = 0, sortByLocation = 0, showLinked = 0;
    std::int32_t useRevisionDate = 0, useReviewIndex = 0, reviewPeriodCode = -1, reviewTagCode = -1;
    odbc::Timestamp revisionDate;
    std::string linkId, tableName, rowsText, colsText;
    std::int32_t tableHasNodeIds = 1;

    // Sets up the controls, the tables and the list; false when the dialog must close at once
    // (no data source, no catalog; the message was shown). Done when the dialog is shown.
    bool OnInitDialog();
    void accept() override;
    void FillList();
    void SelectRow(const std::string& text);
    void FindSelection();
    void UpdateButtons();
    int CreateNodes();
    void AcceptSelection();
    void OnSelchangeTable();
    void OnSelectAll();
    void OnRefresh();
    void OnQuerySettings();
    // The query settings dialog the last OnQuerySettings opened, while it is open (tests).
    class CQueryDlg* QuerySettingsDialog() const { return query_; }

    // The list of rows: a view over Rows().
    QTreeView* List() const { return list_; }
    QStandardItemModel& Rows() const { return *rows_; }
    QComboBox* TableBox() const { return table_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* SelectAllButton() const { return select_all_; }
    QPushButton* CreateButton() const { return create_; }
    QPushButton* QuerySettingsButton() const { return query_settings_; }
    QPushButton* GoToTableButton() const { return go_to_table_; }
    QCheckBox* SortByLocationBox() const { return sort_box_; }
    QCheckBox* ShowLinkedBox() const { return show_linked_box_; }
    QCheckBox* PrefixBox() const { return prefix_box_; }
    QCheckBox* DriverBox() const { return driver_box_; }
    QCheckBox* StringBox() const { return string_box_; }
    QLineEdit* ModelIdEdit() const { return model_edit_; }
    QLineEdit* ProjectIdEdit() const { return project_edit_; }
    // The row shown at a position of the list.
    LinkRow RowAt(int index) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ReadControls();
    void WriteControls();
    void AddRow(const LinkRow& row);
    // The positions of the selected rows, in list order.
    std::vector<int> SelectedRows() const;

    DatabaseInfo& settings_;
    CJovDoc* workspace_;
    bool initialised_ = false;
    class CQueryDlg* query_ = nullptr;
    QStandardItemModel* rows_;
    QTreeView* list_;
    QLabel* table_label_;
    QComboBox* table_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* select_all_;
    QPushButton* create_;
    QPushButton* query_settings_;
    QPushButton* go_to_table_;
    QCheckBox* sort_box_;
    QCheckBox* show_linked_box_;
    QCheckBox* prefix_box_;
    QCheckBox* driver_box_;
    QCheckBox* string_box_;
    QLabel* model_label_;
    QLineEdit* model_edit_;
    QLabel* project_label_;
    QLineEdit* project_edit_;
};

}  // namespace jov
