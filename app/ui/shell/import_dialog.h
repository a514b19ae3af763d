// The "Import" dialog: the user names another workspace file (or one program text, model record
// or endpoint file), lists what it holds, chooses entries and imports them into the open
// workspace in one of five modes. The work is done by the workspace's import
// (workspace/import.h); the dialog keeps the source open between listing and import. The list of
// entries is a view over a row model of their texts.
#pragma once


#include <memory>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "framework/row_model.h"
#include "workspace/import.h"

class QCheckBox;
class QLineEdit;
class QListView;
class QPushButton;

namespace jov {

class CJovApp;
class CJovDoc;
class CJovInputDoc;
class DesktopSession;

inline constexpr char kImportHelpTopic[] = "IDD_IMPORT";
inline constexpr char kLoadEndpointsHelpTopic[] = "ID_RUN_LOADENDPOINTS";
// The Browse filters: workspace and program files; workspace and endpoint files.
inline constexpr int kImportFilter = 5065;
inline constexpr int kImportEndpointsFilter = 5066;

class CImportDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `target` receives the endpoints in endpoints mode.
    CImportDlg(CJovDoc& workspace, ImportMode mode, CJovInputDoc* target = nullptr,
               QWidget* parent = nullptr);
    ~CImportDlg() override;

    // The controls, for the user's hands and for tests.
    QLineEdit* FromEdit() const { return from_; }
    QListView* CurrentList() const { return current_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* BrowseButton() const { return browse_; }
    QPushButton* UpdateContentsButton() const { return update_; }
    QPushButton* SelectAllButton() const { return select_all_; }
    QCheckBox* MergeBox() const { return merge_; }
    QCheckBox* DisplayReportBox() const { return display_report_; }
    // What the last import moved or made (see WorkspaceImport::imported).
    const std::vector<CJovSubDoc*>& Imported() const { return import_.imported(); }

    void OnUpdateContents();
    void OnBrowse();
    void OnSelectAll();
    void OnMerge();
    void accept() override;
    void reject() override;

protected:
    void OnCommandHelp() override;

private:
    void OnChangeFrom();
    void ListContents();
    void UpdateOk();
    bool Endpoints() const { return mode_ == ImportMode::kEndpoints; }
    // After endpoints were imported: "Display report" closes a grid that showed the target's
    // endpoints and shows them in a new endpoint grid, unless there are more than the display
    // limit.
    void DisplayReport();

    ImportMode mode_;
    CJovDoc& workspace_;
    CJovInputDoc* target_;
    WorkspaceImport import_;
    bool target_had_grid_ = false;
    bool target_had_endpoints_ = false;
    QLineEdit* from_ = nullptr;
    QPushButton* browse_ = nullptr;
    // The texts of the source's entries, which both lists show.
    fw::RowModel<QString>* entries_ = nullptr;
    QListView* multi_ = nullptr;
    QListView* single_ = nullptr;
    QListView* current_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* select_all_ = nullptr;
    QCheckBox* merge_ = nullptr;
    QCheckBox* display_report_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Runs the import dialog of `mode` on the session's workspace, then opens the imported
// documents' windows and shows the workspace again in the project tree. Returns whether the
// dialog ended with OK.
bool run_import_dialog(DesktopSession& session, ImportMode mode, CJovInputDoc* target);

// Load Endpoints: the model a run would use becomes the main model and is prepared as for a
// run; then the import dialog brings endpoints into it. Returns whether the dialog ended with
// OK (false when there is nothing to run or the preparation refused).
bool load_endpoints_command(CJovApp& app);

}  // namespace jov
