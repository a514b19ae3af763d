/*
 * Lets the user choose entries of another file and bring them into the open workspace, leaving the
 * reading and importing to import_. A typed or browsed path goes through ListContents, which fills
 * the one row model that both list views share, and accept hands the chosen row numbers back to
 * import_. A change of the path closes the source and empties the rows, so that the rows shown
 * match the source that is open. run_import_dialog runs the dialog and then opens the windows of
 * what was imported; load_endpoints_command first prepares a run and passes its model as the
 * target.
 */
#include "app/ui/shell/import_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <cstring>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "framework/file_dialog.h"
#include "framework/file_names.h"
#include "framework/text.h"
#include "grids/endpoint_grid.h"
#include "grids/grid_doc.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Pairs of a label and a pattern, each part ended by '|'. The first four labels share the pattern
// *.da, so they differ in wording but not in the files they match.
constexpr char kWorkspaceFilters[] =
    "Jov Workspace Files (*.da)|*.da|Jov 6.0 Project Files (*.da)|*.da|Jov 5.0 Project Files (*.da)|*.da|Jov 4.0 Project Files (*.da)|*.da|Jov 3.2 Drawing Files (*.INF)|*.inf|Program Files (*.JOV)|*.jov|";
constexpr char kEndpointFilters[] =
    "Jov Workspace Files (*.da)|*.da|Comma Separated Value Files (*.CSV)|*.csv|";

// The default branch serves the risk profile mode, so a mode added without a case of its own would
// get that caption too.
QString caption_of(ImportMode mode) {
    switch (mode) {
    case ImportMode::kEndpoints: return QStringLiteral("Import Endpoints");
    case ImportMode::kModels: return QStringLiteral("Import Model(s)");
    case ImportMode::kPrograms: return QStringLiteral("Import Program(s)");
    case ImportMode::kFaultTrees: return QStringLiteral("Import Fault Tree(s)");
    default: return QStringLiteral("Import Risk Profile Data");
    }
}

// Each call uses the same rectangle, so the lists made here lie exactly on top of each other and
// the caller has to hide one.
QListView* make_list(QWidget* parent, QAbstractItemView::SelectionMode selection,
                     QAbstractItemModel* model) {
    auto* list = new QListView(parent);
    list->setModel(model);
    list->setSelectionMode(selection);
    list->setGeometry(fw::DialogRect(*parent, 13, 39, 322, 145));
    return list;
}

}  // namespace

// `target` may be null: the merge box then stays disabled in endpoints mode, and DisplayReport
// returns at once.
CImportDlg::CImportDlg(CJovDoc& workspace, ImportMode mode, CJovInputDoc* target,
                       QWidget* parent)
    : fw::Dialog(parent, mode == ImportMode::kEndpoints ? kLoadEndpointsHelpTopic
                                                        : kImportHelpTopic),
      mode_(mode),
      workspace_(workspace),
      target_(target),
      import_(workspace, mode, target) {
    setObjectName("ImportDialog");
    setWindowTitle(QStringLiteral("Import"));
    resize(fw::DialogUnitsX(*this, 350), fw::DialogUnitsY(*this, 250));

    auto* from_label = new QLabel(QStringLiteral("&From:"), this);
    from_label->setGeometry(fw::DialogRect(*this, 9, 9, 26, 9));
    from_ = new QLineEdit(this);
    from_->setGeometry(fw::DialogRect(*this, 37, 7, 239, 13));
    from_label->setBuddy(from_);
    browse_ = new QPushButton(QStringLiteral("&Browse..."), this);
    browse_->setGeometry(fw::DialogRect(*this, 283, 7, 60, 14));
    auto* contents = new QGroupBox(QStringLiteral("File Contents"), this);
    contents->setGeometry(fw::DialogRect(*this, 7, 26, 336, 197));
    // The group box goes to the bottom of the stacking order so that it cannot cover the lists,
    // buttons and check boxes placed inside its frame, which are its siblings and not its
    // children.
    contents->lower();
    // Two lists on top of each other; the mode shows one.
    entries_ = new fw::RowModel<QString>(
        {}, {[](const QString& text, int role) {
            // Roles other than the text get an invalid QVariant, which leaves font, colour and
            // alignment to the view's defaults.
            return role == Qt::DisplayRole ? QVariant(text) : QVariant();
        }},
        this);
    multi_ = make_list(this, QAbstractItemView::ExtendedSelection, entries_);
    single_ = make_list(this, QAbstractItemView::SingleSelection, entries_);
    update_ = new QPushButton(QStringLiteral("Update &Contents"), this);
    update_->setGeometry(fw::DialogRect(*this, 13, 188, 60, 14));
    select_all_ = new QPushButton(QStringLiteral("&Select All"), this);
    select_all_->setGeometry(fw::DialogRect(*this, 13, 205, 60, 14));
    merge_ = new QCheckBox(QStringLiteral("&Merge with existing endpoints"), this);
    merge_->setGeometry(fw::DialogRect(*this, 88, 190, 109, 10));
    display_report_ = new QCheckBox(QStringLiteral("&Display report"), this);
    display_report_->setGeometry(fw::DialogRect(*this, 88, 207, 66, 10));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setGeometry(fw::DialogRect(*this, 117, 229, 50, 14));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setGeometry(fw::DialogRect(*this, 183, 229, 50, 14));

    connect(ok_, &QPushButton::clicked, this, &CImportDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CImportDlg::reject);
    connect(update_, &QPushButton::clicked, this, &CImportDlg::OnUpdateContents);
    connect(browse_, &QPushButton::clicked, this, &CImportDlg::OnBrowse);
    connect(select_all_, &QPushButton::clicked, this, &CImportDlg::OnSelectAll);
    // clicked is sent for the user's clicks only; a setChecked call on the merge box from code
    // does not run OnMerge.
    connect(merge_, &QCheckBox::clicked, this, &CImportDlg::OnMerge);
    // textChanged is also sent when code sets the text. ListContents and OnBrowse rely on this to
    // have OnChangeFrom close the old source.
    connect(from_, &QLineEdit::textChanged, this, &CImportDlg::OnChangeFrom);
    // setModel gives a view a new selection model, so these connections have to come after
    // make_list has set it, and would have to be made again if the model were replaced.
    for (QListView* list : {multi_, single_}) {
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &CImportDlg::UpdateOk);
        connect(list, &QListView::doubleClicked, this, &CImportDlg::accept);
    }

    if (Endpoints()) {
        current_ = single_;
        multi_->hide();
        multi_->setEnabled(false);
        select_all_->hide();
        select_all_->setEnabled(false);
        // The target's endpoints, shown in a grid or not, can be merged with.
        if (target && (target->run_contexts[0].endpoint_database.flags & kEndpointsComplete)) {
            // At most one of the two flags gets set. Both allow merging, but only target_had_grid_
            // makes OnMerge force the report and DisplayReport close the old grid.
            if (target->endpoint_view_doc)
                target_had_grid_ = true;
            else
                target_had_endpoints_ = true;
        }
        merge_->setEnabled(target_had_grid_ || target_had_endpoints_);
    } else {
        current_ = multi_;
        single_->hide();
        single_->setEnabled(false);
        merge_->hide();
        merge_->setEnabled(false);
        display_report_->hide();
        display_report_->setEnabled(false);
    }
    setWindowTitle(caption_of(mode));
    UpdateOk();
}

CImportDlg::~CImportDlg() = default;

// The single list needs a current row as well as a selection, because accept reads the current row
// and a row can stay current after it was deselected.
void CImportDlg::UpdateOk() {
    // Several entries may be chosen from the multiple list, one from the single list.
    ok_->setEnabled(Endpoints() ? single_->currentIndex().isValid() &&
                                      single_->selectionModel()->hasSelection()
                                : multi_->selectionModel()->hasSelection());
}

// Runs on each keystroke in the path as well, so after typing the user has to press Update
// Contents before there are rows to choose; OK stays disabled until then.
void CImportDlg::OnChangeFrom() {
    import_.CloseSource();
    entries_->Assign({});
    UpdateOk();
}

void CImportDlg::OnSelectAll() {
    current_->selectAll();
    current_->setFocus();
    UpdateOk();
}

void CImportDlg::OnMerge() {
    // Merging into endpoints that a grid shows always rebuilds the report.
    if (merge_->isChecked() && target_had_grid_) {
        display_report_->setChecked(true);
        display_report_->setEnabled(false);
    } else {
        // Unchecking the merge box frees the report box again but leaves it checked if it was
        // forced on.
        display_report_->setEnabled(true);
    }
}

void CImportDlg::OnCommandHelp() {
    fw::ShowHelpTopic(Endpoints() ? kLoadEndpointsHelpTopic : kImportHelpTopic);
}

void CImportDlg::OnUpdateContents() { ListContents(); }

// Reads the named file through import_ and shows its entries. A listing that fails but keeps its
// path does not return early: the rows are still replaced by whatever entries import_ holds.
void CImportDlg::ListContents() {
    const std::string path = fw::to_bytes(from_->text());
    const bool listed = import_.ListContents(path);
    // Refused (the open workspace's own file, old endpoints): the path is emptied, which
    // empties the list as every change of the path does.
    if (!listed && import_.path().empty()) {
        from_->clear();
        return;
    }
    // Row n of the list is entry n of import_.entries(). accept passes row numbers straight to the
    // import, so sorting or filtering the rows here would import the wrong entries.
    std::vector<QString> texts;
    for (const ImportEntry& entry : import_.entries()) texts.push_back(fw::to_qstring(entry.text));
    entries_->Assign(std::move(texts));
    // A negative number means that no entry is preselected. Otherwise the row becomes both current
    // and selected, which are the two conditions UpdateOk checks for the single list.
    if (import_.preselected() >= 0)
        current_->selectionModel()->setCurrentIndex(entries_->index(import_.preselected(), 0),
                                                    QItemSelectionModel::ClearAndSelect);
    UpdateOk();
}

// Offers the typed path as the starting choice. Cancelling the file dialog returns 0 and leaves
// the path and the rows as they were.
void CImportDlg::OnBrowse() {
    FileKindPath record{};
    fw::store_chosen_path(record, fw::to_bytes(from_->text()));
    const int filter = Endpoints() ? kImportEndpointsFilter : kImportFilter;
    // The filter text is set only while it is empty, so a text already stored for this filter is
    // kept.
    if (fw::file_filter_text(filter).empty())
        fw::set_file_filter_text(filter, Endpoints() ? kEndpointFilters : kWorkspaceFilters);
    if (fw::ask_file_name(record, filter, fw::kOpenFileDialog, true, {}) == 0) return;
    // Setting a different path empties the rows through OnChangeFrom, so the listing has to come
    // after it. Choosing the same path again sends no textChanged, but the file is still listed
    // anew.
    from_->setText(fw::to_qstring(fw::file_kind_path_string(record)));
    ListContents();
}

// Reached from OK and from a double click in a list. The endpoints mode closes with Accepted
// whatever ImportEndpoints returns, while the other modes end as a cancel when ImportDocuments
// returns false.
void CImportDlg::accept() {
    if (Endpoints()) {
        // Without a current index row() is -1, which skips the import. The report needs both a
        // successful import and its box checked.
        const int row = single_->currentIndex().row();
        if (row >= 0 && single_->selectionModel()->isRowSelected(row) &&
            import_.ImportEndpoints(row, merge_->isChecked()) && display_report_->isChecked())
            DisplayReport();
        fw::Dialog::accept();
        return;
    }
    // Going through the rows in order gives ascending numbers however the user clicked: choosing
    // row 4 and then row 1 yields {1, 4}.
    std::vector<int> chosen;
    for (int row = 0; row < entries_->Count(); ++row)
        if (multi_->selectionModel()->isRowSelected(row)) chosen.push_back(row);
    if (import_.ImportDocuments(chosen)) {
        fw::Dialog::accept();
    } else {
        reject();
    }
}

// The old grid is closed before the count is checked, so when there are too many endpoints the
// user is left with the warning and no grid.
void CImportDlg::DisplayReport() {
    if (target_ == nullptr) return;
    // The grid showed the endpoints as they were: it goes, and a new grid shows them now.
    if (target_had_grid_)
        if (auto* grid = dynamic_cast<CGridDoc*>(target_->endpoint_view_doc)) close_endpoint_grid(*grid);
    CJovApp* app = CJovApp::Instance();
    if (app == nullptr) return;
    const EndpointDatabase& endpoints = target_->run_contexts[0].endpoint_database;
    // A count equal to the limit is still shown: with a limit of 500, 500 endpoints open a grid
    // and 501 give the warning.
    if (endpoints.endpoint_count > static_cast<std::uint32_t>(app->Session().Settings().max_endpt_display)) {
        show_warning("Too many endpoints to display in a report.");
        return;
    }
    // The lambda captures the local `app` by reference, so it must have run by the time this
    // function returns.
    const auto display = [&] { app->ShowEndpointGrid(*target_); };
    if (theMainFrame)
        theMainFrame->RunWithStatusDialog(display, "Endpoints", "Displaying Endpoint Database",
                                          true, false, false);
    else
        display();
}

// Cancel and a document import that returned false both end here, so the source file is closed in
// either case.
void CImportDlg::reject() {
    import_.CloseSource();
    fw::Dialog::reject();
}

// The result tells only how the dialog ended. The windows and the project tree are brought up to
// date after a cancel too, and are left alone when there is no main frame.
bool run_import_dialog(DesktopSession& session, ImportMode mode, CJovInputDoc* target) {
    CJovDoc* workspace = session.Workspace();
    if (workspace == nullptr) return false;
    CImportDlg dialog(*workspace, mode, target, theMainFrame.data());
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (theMainFrame) {
        // Every imported document that has a window opens in it, in the order of the import;
        // the main model stays the one the import made last.
        CJovInputDoc* main = workspace->mainModel;
        // mainModel was read before this loop because activating a window may change it; the line
        // after the loop puts it back only if it did.
        for (CJovSubDoc* document : dialog.Imported()) theMainFrame->ActivateDocument(document);
        if (workspace->mainModel != main) workspace->SetMainModel(main);
        theMainFrame->RebuildProjectTree();
    }
    return ok;
}

// The prepared run lasts only as long as the dialog: the session's run is cleared before the
// preparation and again at the end.
bool load_endpoints_command(CJovApp& app) {
    DesktopSession& session = app.Session();
    CJovDoc* workspace = session.Workspace();
    if (workspace == nullptr) return false;
    CJovInputDoc* run = app.GetModelToRun();
    if (run == nullptr) return false;
    workspace->SetMainModel(run);
    bool ok = false;
    session.SetRun(nullptr);
    // Catching the error here lets the clean-up below run after a refusal as well; ok is then
    // still false, as it is set only once the dialog has returned.
    try {
        // Prepared as a run is (its first run context, no recompile, no replay), keeping the
        // endpoints it holds from an earlier import through the compile.
        session.SetRun(prepare_analysis_run(*workspace, kFirstRunContext, false, false, kReplayNone, true));
        if (session.Run() != nullptr) {
            if (theMainFrame) {
                theMainFrame->raise();
                theMainFrame->activateWindow();
            }
            ok = run_import_dialog(session, ImportMode::kEndpoints, workspace->mainModel);
        }
    } catch (const JovError&) {
        // The error path has shown and logged it.
    }
    // The endpoints are kept only for the preparation, also when it was refused.
    run->run_contexts[0].endpoint_database.flags &= ~kEndpointsKeepOnClear;
    session.SetRun(nullptr);
    return ok;
}

// The document modes pass no target, since only endpoints go into a particular model. An id not
// named in the switch falls to loading endpoints.
void CMainFrame::OnImport(int id) {
    CJovApp* app = CJovApp::Instance();
    if (app == nullptr) return;
    DesktopSession& session = app->Session();
    switch (id) {
    case kCommandImportModels: run_import_dialog(session, ImportMode::kModels, nullptr); break;
    case kCommandImportPrograms: run_import_dialog(session, ImportMode::kPrograms, nullptr); break;
    case kCommandImportFaultTrees: run_import_dialog(session, ImportMode::kFaultTrees, nullptr); break;
    case kCommandImportRiskProfiles:
        run_import_dialog(session, ImportMode::kRiskProfileData, nullptr);
        break;
    default: load_endpoints_command(*app); break;
    }
}

}  // namespace jov
