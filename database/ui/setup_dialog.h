// The "Database Specification" dialog: the data source of the workspace's database link with
// its login, the driver type and schema, the revision and review-index configuration, the names
// of the role columns and the portfolio export settings. It edits a copy of the workspace's
// settings record; the caller copies the record back after OK.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "workspace/database_settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace jov {

class CJovDoc;

// The names of the ODBC data sources the driver manager knows (user data sources, then system
// ones), as the dialog lists them. Replaceable for a test that needs a name the driver manager
// would not hold.
using DataSourceLister = std::function<std::vector<std::string>()>;
std::vector<std::string> odbc_data_source_names();

class CDBInfoDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `workspace` (may be null) is the one whose models are relinked and whose catalog loader
    // and "load database information" setting OK uses.
    explicit CDBInfoDlg(CJovDoc* workspace, QWidget* parent = nullptr,
                        DataSourceLister lister = odbc_data_source_names);

    // Fills the controls from `settings` (assign the record to edit first). exec() calls it.
    void OnInitDialog();
    int exec() override;

    DatabaseInfo settings;
    std::string dataSourceAtOpen;
    std::int32_t appendRows = 0;
    std::int32_t onlyNewRevisions = 0;
    std::int32_t revisionTrackingAtOpen = 0;
    std::int32_t reviewIndexAtOpen = 0;
    std::int32_t revisionIdsAtProjectLevelAtOpen = 0;
    std::int32_t schemaChanged = 0;

    // Enables and fills the controls for the current data source.
    void UpdateControls(bool refill, bool quiet);

    // Handlers.
    void OnSelchangeSource();
    void OnSelchangeDriverType();
    void OnSelchangeExportTable();
    void OnSelchangeProjectsTable();
    void OnSelchangeReviewIndexTable();
    void OnRevisionTracking();
    void OnReviewIndex();
    void OnRevisionIdsAtProjectLevel();
    void OnAppendRows();
    void OnRecordIdSource();
    void OnChangeSchema();
    void OnGetTables();
    void OnDefaultFieldNames();
    void OnGroupExportTables();
    void OnOK();

    // The controls, for the program's tests.
    QLineEdit* Login() const { return login_; }
    QLineEdit* Password() const { return password_; }
    QComboBox* Source() const { return source_; }
    QComboBox* DriverType() const { return driver_; }
    QLineEdit* Schema() const { return schema_; }
    QCheckBox* RevisionTracking() const { return revision_tracking_; }
    QCheckBox* RevisionIdsAtProjectLevel() const { return project_level_; }
    QCheckBox* ReviewIndex() const { return review_index_; }
    QLineEdit* FieldName(int role) const { return field_edits_[static_cast<std::size_t>(role)]; }
    QLabel* FieldLabel(int role) const { return field_labels_[static_cast<std::size_t>(role)]; }
    QRadioButton* AutoIncrement() const { return auto_increment_; }
    QRadioButton* OracleSequence() const { return oracle_sequence_; }
    QComboBox* ExportTable() const { return export_table_; }
    QCheckBox* AppendRowsBox() const { return append_rows_; }
    QCheckBox* OnlyNewRevisionsBox() const { return only_new_; }
    QLineEdit* RecordIdSequence() const { return sequence_; }
    QPushButton* GroupExportTablesButton() const { return group_tables_; }
    QComboBox* ProjectsTable() const { return projects_table_; }
    QComboBox* ReviewIndexTable() const { return review_table_; }
    QPushButton* DefaultFieldNamesButton() const { return default_names_; }
    QPushButton* GetTablesButton() const { return get_tables_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    // Controls to members (read) and members to controls (write).
    void ReadControls();
    void WriteControls();
    // The selection of the source list: -1 none (also a typed text that is no entry), 0
    // "(none)", 1 or more a data source.
    int SourceSelection() const;
    // The item value of the selected driver type, -1 for none.
    int SelectedDriverType() const;
    // The selected table of a table list, empty for "(none)" or no selection.
    static std::string SelectedTable(const QComboBox& list);
    void SelectTable(QComboBox& list, const std::string& name);
    void SetRevisionControlsEnabled(bool enabled);
    void SetReviewIndexControlsEnabled(bool caption, bool list);
    // Relinks the database-linked models to the new data source; false when the user declined.
    bool RelinkModels();

    CJovDoc* workspace_;
    DataSourceLister lister_;
    bool initialised_ = false;
    bool writing_ = false;

    QLineEdit* login_ = nullptr;
    QLineEdit* password_ = nullptr;
    QComboBox* source_ = nullptr;
    QComboBox* driver_ = nullptr;
    QLineEdit* schema_ = nullptr;
    QCheckBox* revision_tracking_ = nullptr;
    QCheckBox* project_level_ = nullptr;
    QCheckBox* review_index_ = nullptr;
    QGroupBox* field_group_ = nullptr;
    std::array<QLineEdit*, kDatabaseFieldRoleCount> field_edits_{};
    std::array<QLabel*, kDatabaseFieldRoleCount> field_labels_{};
    QGroupBox* export_group_ = nullptr;
    QLabel* record_id_label_ = nullptr;
    QRadioButton* auto_increment_ = nullptr;
    QRadioButton* oracle_sequence_ = nullptr;
    QLabel* export_table_label_ = nullptr;
    QComboBox* export_table_ = nullptr;
    QCheckBox* append_rows_ = nullptr;
    QCheckBox* only_new_ = nullptr;
    QLabel* sequence_label_ = nullptr;
    QLineEdit* sequence_ = nullptr;
    QPushButton* group_tables_ = nullptr;
    QGroupBox* projects_group_ = nullptr;
    QLabel* projects_label_ = nullptr;
    QLabel* projects_text_ = nullptr;
    QComboBox* projects_table_ = nullptr;
    QGroupBox* review_group_ = nullptr;
    QLabel* review_label_ = nullptr;
    QLabel* review_note_ = nullptr;
    QComboBox* review_table_ = nullptr;
    QPushButton* default_names_ = nullptr;
    QPushButton* get_tables_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace jov
