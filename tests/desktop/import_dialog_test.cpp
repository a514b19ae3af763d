// The "Import" dialog of the running program over a saved workspace file: the controls each
// mode shows, listing a file, refusing the open workspace's own file, and importing models and
// programs, checked by the titles and keys the imported documents take.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTableView>
#include <QLineEdit>
#include <QAbstractItemModelTester>
#include <QListView>
#include <QPushButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/import_dialog.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/log_edit.h"
#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "framework/application.h"
#include "framework/document.h"
#include "framework/file_dialog.h"
#include "grids/grid_doc.h"
#include "grids/ui/grid_view.h"
#include "model/draw_doc.h"
#include "tests/support/desktop_app.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// Runs the real CJovApp inside the test process, with its profile and files in a temporary folder.
// The constructor brings the application up and fills the open workspace with two models. Tests
// then save a second workspace with Write, drive a dialog over it, and judge the outcome through
// Listed, Titled and the message texts gathered in boxes_.
class ImportDialogTest : public ::testing::Test {
protected:
    ImportDialogTest() {
        // The process id keeps test processes that run side by side out of one another's folder.
        // Tests within one process share the name, which works because the destructor removes the
        // folder before the next fixture is built.
        folder_ = fs::temp_directory_path() / ("jov-import-dlg-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        // The value is copied because a later setenv may invalidate the pointer getenv returned.
        // The comma puts both assignments under the if, so had_ can tell a variable that was set
        // to an empty text from one that was not set.
        if (const char* saved = std::getenv("JOV_PROFILE")) saved_profile_ = saved, had_ = true;
        // Must come before the application is constructed, so that whatever it takes from
        // JOV_PROFILE while starting already points into the test folder.
        setenv("JOV_PROFILE", (folder_ / "Jov.ini").c_str(), 1);
        app_ = std::make_unique<CJovApp>(parse_command_line({}), &workspace_place());
        app_->installation_folder = folder_.string();  // no examples: no browser
        EXPECT_TRUE(app_->InitInstance());
        fixture::TakeOutFirstDocument(*app_);
        host_ = std::make_unique<fixture::TestHost>();
        // Records the text of a message box and answers Yes, so no box waits for a user. The
        // callback holds this, which ties the host's use to the lifetime of boxes_.
        host_->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDYES;
        };
        // The open workspace: models Base (key 50) and Base1 (key 49).
        AddModel(*desktop_workspace(), "Base", 50);
        AddModel(*desktop_workspace(), "Base1", 49);
    }
    ~ImportDialogTest() override {
        // The host goes first because its callback writes into boxes_. Left to member destruction,
        // boxes_ would die before host_, being declared after it.
        host_.reset();
        if (desktop_workspace()) desktop_workspace()->lastFileTime = -1;
        // ExitInstance needs the living application, so the pointer is reset after it. The
        // environment and the folder follow last, once the application can no longer use them.
        app_->ExitInstance();
        app_.reset();
        if (had_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
        std::error_code ignored;
        // The error_code overload reports a failure instead of throwing. An exception leaving this
        // destructor would end the whole test program.
        fs::remove_all(folder_, ignored);
    }
    static CDrawDoc& AddModel(CJovDoc& w, const std::string& title, std::int32_t key) {
        // The cast is unchecked and holds because the document handed in was just made as a
        // CDrawDoc. Title and key are set after the adding, so they replace whatever the document
        // carried by then and a test can set up a clash on purpose.
        auto& m = static_cast<CDrawDoc&>(w.AddDocument(make_document<CDrawDoc>(test_workspace())));
        m.title = title;
        m.key = key;
        return m;
    }
    // Writes `source` as a workspace file.
    std::string Write(CJovDoc& source, const std::string& name) {
        const std::vector<std::uint8_t> bytes = store_workspace(source);
        const std::string path = (folder_ / name).string();
        // Binary mode keeps the stored bytes unchanged. The stream is closed when the function
        // returns, so the file is complete by the time a caller gives its path to a dialog.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The list is a view over a model: the entries' texts are asked of the model.
    static std::vector<std::string> Listed(const CImportDlg& dialog) {
        std::vector<std::string> out;
        const QAbstractItemModel& rows = *dialog.CurrentList()->model();
        for (int i = 0; i < rows.rowCount(); ++i)
            out.push_back(rows.index(i, 0).data().toString().toStdString());
        return out;
    }
    static void Select(QListView& list, int row) {
        // The Select flag adds to the selection without clearing it, so two calls in a row leave
        // two entries chosen. No mouse position is involved, which lets this work on a dialog that
        // was never shown.
        list.selectionModel()->select(list.model()->index(row, 0), QItemSelectionModel::Select);
    }
    // Finds the first document whose title matches exactly, letter case included, or gives
    // nullptr. The workspace keeps ownership, so the pointer is good for as long as the document
    // stays in it.
    static CJovSubDoc* Titled(const std::string& title) {
        for (const auto& d : desktop_workspace()->documents())
            if (d->title == title) return d.get();
        return nullptr;
    }

    fs::path folder_;
    std::unique_ptr<CJovApp> app_;
    std::unique_ptr<fixture::TestHost> host_;
    std::vector<std::string> boxes_;

private:
    std::string saved_profile_;
    bool had_ = false;
};

TEST_F(ImportDialogTest, EachModeShowsItsCaptionListAndBoxes) {
    const struct Case {
        ImportMode mode;
        const char* caption;
        bool endpoints;
    } cases[] = {
        {ImportMode::kModels, "Import Model(s)", false},
        {ImportMode::kPrograms, "Import Program(s)", false},
        {ImportMode::kFaultTrees, "Import Fault Tree(s)", false},
        {ImportMode::kRiskProfileData, "Import Risk Profile Data", false},
        {ImportMode::kEndpoints, "Import Endpoints", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        CImportDlg dialog(*desktop_workspace(), c.mode, nullptr);
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.caption);
        EXPECT_EQ(dialog.CurrentList()->selectionMode(),
                  c.endpoints ? QAbstractItemView::SingleSelection
                              : QAbstractItemView::ExtendedSelection);
        // isHidden rather than isVisible, because the dialog is never shown here: isVisible would
        // be false for every control, while isHidden tells which ones were hidden explicitly.
        EXPECT_EQ(dialog.SelectAllButton()->isHidden(), c.endpoints);
        EXPECT_EQ(dialog.MergeBox()->isHidden(), !c.endpoints);
        EXPECT_EQ(dialog.DisplayReportBox()->isHidden(), !c.endpoints);
        // A target without endpoints has nothing to merge with.
        EXPECT_FALSE(dialog.MergeBox()->isEnabled());
        // Nothing has been listed yet, so there is no chosen entry to import.
        EXPECT_FALSE(dialog.OkButton()->isEnabled());
        EXPECT_EQ(dialog.HelpTopic(), c.endpoints ? "ID_RUN_LOADENDPOINTS" : "IDD_IMPORT");
    }
}

TEST_F(ImportDialogTest, TypedSingleFilesAreListedWhetherOrNotTheyExist) {
    const struct Case {
        ImportMode mode;
        const char* path;
        std::vector<std::string> listed;
    } cases[] = {
        {ImportMode::kPrograms, "/nowhere/Loan.jov", {"Program - Loan"}},
        {ImportMode::kModels, "/nowhere/Plant.INF", {"Model - Plant"}},
        {ImportMode::kEndpoints, "/nowhere/points.xml", {"Endpoint Database - points"}},
        {ImportMode::kModels, "/nowhere/Loan.jov", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CImportDlg dialog(*desktop_workspace(), c.mode, nullptr);
        // Attached before the list is filled, so that the filling and the later emptying are both
        // watched. In Fatal mode a model whose signals do not match its rows aborts the test.
        // Being declared after the dialog, the tester is destroyed before the model it watches.
        QAbstractItemModelTester tester(dialog.CurrentList()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        dialog.FromEdit()->setText(QString::fromLatin1(c.path));
        QTest::mouseClick(dialog.UpdateContentsButton(), Qt::LeftButton);
        EXPECT_EQ(Listed(dialog), c.listed);
        // The one entry is chosen at once.
        EXPECT_EQ(dialog.OkButton()->isEnabled(), !c.listed.empty());
        // A change of the path empties the list.
        dialog.FromEdit()->setText(QStringLiteral("/nowhere/other.da"));
        EXPECT_TRUE(Listed(dialog).empty());
        // The choice went with the entry, so OK must fall back to disabled; otherwise it could be
        // pressed with nothing to import.
        EXPECT_FALSE(dialog.OkButton()->isEnabled());
    }
}

TEST_F(ImportDialogTest, ImportsChosenModelsFromASavedWorkspaceUnderFreeTitlesAndKeys) {
    CJovDoc source;
    AddModel(source, "BASE", 50);   // title (ignoring case) and key both taken
    AddModel(source, "Other", 60);  // neither taken
    AddModel(source, "Third", 70);
    const std::string path = Write(source, "source.da");

    CImportDlg dialog(*desktop_workspace(), ImportMode::kModels, nullptr);
    dialog.FromEdit()->setText(QString::fromStdString(path));
    QTest::mouseClick(dialog.UpdateContentsButton(), Qt::LeftButton);
    ASSERT_EQ(Listed(dialog),
              (std::vector<std::string>{"Model - BASE", "Model - Other", "Model - Third"}));
    // With three entries none is chosen in advance, unlike a list of one, so the user has to pick
    // before OK works.
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // BASE and Other, not Third.
    Select(*dialog.CurrentList(), 0);
    Select(*dialog.CurrentList(), 1);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // BASE clashes with Base and Base1: BASE2; keys 50 and 49 are taken: 48.
    CJovSubDoc* base = Titled("BASE2");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->key, 48);
    CJovSubDoc* other = Titled("Other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->key, 60);
    EXPECT_EQ(Titled("Third"), nullptr);
    // The last model imported becomes the main one. Here that is Other, since Third was listed but
    // not chosen.
    EXPECT_EQ(desktop_workspace()->mainModel, other);
    // Imported gives the new documents in list order, as pointers to the very documents now in the
    // workspace, under their changed titles.
    EXPECT_EQ(dialog.Imported(), (std::vector<CJovSubDoc*>{base, other}));
    // Giving a clashing document a new title and key happens without asking the user.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ImportDialogTest, SelectAllAndDoubleClickImportPrograms) {
    CJovDoc source;
    CEditTextDoc& loan = source.AddProgram("Loan");
    loan.title = "Loan";
    loan.key = 80;
    CEditTextDoc& tax = source.AddProgram("Tax");
    tax.title = "Tax";
    tax.key = 81;
    const std::string path = Write(source, "programs.da");

    {
        // A double click on an entry imports it.
        CImportDlg dialog(*desktop_workspace(), ImportMode::kPrograms, nullptr);
        dialog.FromEdit()->setText(QString::fromStdString(path));
        QTest::mouseClick(dialog.UpdateContentsButton(), Qt::LeftButton);
        ASSERT_EQ(Listed(dialog), (std::vector<std::string>{"Program - Loan", "Program - Tax"}));
        dialog.show();  // the list lays out its entries once shown
        QListView* list = dialog.CurrentList();
        const QModelIndex tax_entry = list->model()->index(1, 0);
        // An entry outside the visible part could not be hit by a click, so it is scrolled into
        // view before its rectangle is taken.
        list->scrollTo(tax_entry);
        const QPoint at = list->visualRect(tax_entry).center();
        // visualRect is in viewport coordinates, so the events go to the viewport and not to the
        // list itself. The single click chooses Tax, and the double click then accepts the dialog
        // without the OK button.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_NE(Titled("Tax"), nullptr);
        EXPECT_EQ(Titled("Tax")->key, 81);
        // Loan was listed too but not chosen, so the double click must have imported Tax alone.
        EXPECT_EQ(Titled("Loan"), nullptr);
    }
    // Select All takes both; Tax comes again under a free title and the nearest free key
    // below 81 once Loan has taken 80.
    CImportDlg dialog(*desktop_workspace(), ImportMode::kPrograms, nullptr);
    dialog.FromEdit()->setText(QString::fromStdString(path));
    QTest::mouseClick(dialog.UpdateContentsButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.SelectAllButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.CurrentList()->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_NE(Titled("Loan"), nullptr);
    ASSERT_NE(Titled("Tax1"), nullptr);
    EXPECT_EQ(Titled("Loan")->key, 80);
    // Loan comes first in the file and takes its own key 80. Tax then finds 81 held by the earlier
    // import and 80 held by Loan, so it gets 79; its title is taken as well, which makes it Tax1.
    EXPECT_EQ(Titled("Tax1")->key, 79);
    EXPECT_EQ(Titled("Tax")->key, 81);
}

TEST_F(ImportDialogTest, BrowseListsTheChosenFileWithTheModesFilters) {
    CJovDoc source;
    AddModel(source, "Chosen", 90);
    const std::string path = Write(source, "browsed.da");
    const struct Case {
        ImportMode mode;
        std::vector<std::string> patterns;
        std::vector<std::string> listed;
    } cases[] = {
        {ImportMode::kModels,
         {"*.da", "*.da", "*.da", "*.da", "*.inf", "*.jov"},
         {"Model - Chosen"}},
        {ImportMode::kEndpoints, {"*.da", "*.csv"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<fw::FileDialogRequest> asked;
        std::optional<std::string> answer = path;
        // Replaces the system's file dialog with a function that notes the request and returns the
        // prepared answer. It refers to locals of this loop pass, so the previous runner has to be
        // back before they go out of scope.
        fw::FileDialogRunner before = fw::set_file_dialog_runner(
            [&](const fw::FileDialogRequest& request) {
                asked.push_back(request);
                return answer;
            });
        CImportDlg dialog(*desktop_workspace(), c.mode, nullptr);
        dialog.FromEdit()->setText(QStringLiteral("/start/here.da"));
        // Choosing a file both sets the path and lists its contents; the Update Contents button is
        // not pressed in this test.
        QTest::mouseClick(dialog.BrowseButton(), Qt::LeftButton);
        // Cancelled: the path stays.
        answer.reset();
        QTest::mouseClick(dialog.BrowseButton(), Qt::LeftButton);
        // Restored ahead of the first ASSERT. A failing ASSERT returns from the test at once and
        // would otherwise leave a runner installed that refers to dead variables.
        fw::set_file_dialog_runner(before);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].type, fw::kOpenFileDialog);
        std::vector<std::string> patterns;
        // Filters are compared by pattern alone, so their order and repeats count: the models mode
        // must offer "*.da" four times before "*.inf" and "*.jov".
        for (const fw::FileFilter& f : asked[0].filters) patterns.push_back(f.pattern);
        EXPECT_EQ(patterns, c.patterns);
        // The dialog starts from the path typed in.
        EXPECT_EQ(asked[0].proposed_name, "here.da");
        EXPECT_EQ(dialog.FromEdit()->text().toStdString(), path);
        // The file holds one model and nothing else, so the endpoints mode finds no entry in it.
        // The cancelled second browse left the list of the first as it was.
        EXPECT_EQ(Listed(dialog), c.listed);
    }
}

TEST_F(ImportDialogTest, TheOpenWorkspacesOwnFileIsRefusedAndThePathEmptied) {
    const std::string path = Write(*desktop_workspace(), "open.da");
    // Makes the file just written count as the open workspace's own.
    desktop_workspace()->pathName = path;
    CImportDlg dialog(*desktop_workspace(), ImportMode::kModels, nullptr);
    // The same file in other letter case.
    std::string upper = path;
    // Turns the ending ".da" into ".DA". On a file system that distinguishes letter case no such
    // file exists, so the refusal has to come from comparing paths and not from opening the file.
    upper.replace(upper.size() - 3, 3, ".DA");
    dialog.FromEdit()->setText(QString::fromStdString(upper));
    QTest::mouseClick(dialog.UpdateContentsButton(), Qt::LeftButton);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Unable to import from the currently open file."});
    EXPECT_TRUE(dialog.FromEdit()->text().isEmpty());
    EXPECT_TRUE(Listed(dialog).empty());
    // Another copy of the same workspace under another path is listed.
    fs::copy_file(path, folder_ / "copy.da");
    dialog.FromEdit()->setText(QString::fromStdString((folder_ / "copy.da").string()));
    QTest::mouseClick(dialog.UpdateContentsButton(), Qt::LeftButton);
    // The copy has the same contents as the open workspace and is still accepted, so the refusal
    // goes by path and not by content.
    EXPECT_EQ(Listed(dialog), (std::vector<std::string>{"Model - Base", "Model - Base1"}));
}

TEST_F(ImportDialogTest, MergingIntoEndpointsAGridShowsForcesTheReport) {
    auto* target = static_cast<CJovInputDoc*>(Titled("Base"));
    // The flag is set by hand although no endpoint is recorded, and it is enough to make the Merge
    // box available.
    target->run_contexts[0].endpoint_database.flags |= kEndpointsComplete;
    CDrawDoc& grid_stand_in = AddModel(*desktop_workspace(), "Grid", 10);
    {
        // Recorded endpoints that no grid shows: merge allowed, the report left to the user.
        CImportDlg dialog(*desktop_workspace(), ImportMode::kEndpoints, target);
        ASSERT_TRUE(dialog.MergeBox()->isEnabled());
        QTest::mouseClick(dialog.MergeBox(), Qt::LeftButton);
        EXPECT_TRUE(dialog.MergeBox()->isChecked());
        EXPECT_TRUE(dialog.DisplayReportBox()->isEnabled());
        EXPECT_FALSE(dialog.DisplayReportBox()->isChecked());
    }
    // With a view document linked to the endpoints, ticking Merge also ticks the report box and
    // locks it. Unticking Merge unlocks the box again.
    target->endpoint_view_doc = &grid_stand_in;
    CImportDlg dialog(*desktop_workspace(), ImportMode::kEndpoints, target);
    QTest::mouseClick(dialog.MergeBox(), Qt::LeftButton);
    EXPECT_TRUE(dialog.DisplayReportBox()->isChecked());
    EXPECT_FALSE(dialog.DisplayReportBox()->isEnabled());
    QTest::mouseClick(dialog.MergeBox(), Qt::LeftButton);
    EXPECT_TRUE(dialog.DisplayReportBox()->isEnabled());
    // The link was made by hand to a document that is not a grid, so the test removes it before
    // the workspace is torn down.
    target->endpoint_view_doc = nullptr;
}

// Runs `command` with the import dialog it opens handed to `act`, which closes it; false when
// no dialog came.
bool with_import_dialog(int command, const std::function<void(CImportDlg&)>& act) {
    // The zero timer is queued before the command runs, so it fires inside the event loop of the
    // modal dialog, the one place where the dialog can be reached while RouteCommand is still
    // blocked.
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CImportDlg*>(QApplication::activeModalWidget());
        // If no dialog opened, the timer may fire after this function has returned. The locals it
        // refers to are gone by then, so this check has to stay ahead of any use of seen or act.
        if (dialog == nullptr) return;
        seen = true;
        act(*dialog);
        // Covers an act that leaves the dialog open, for example through an ASSERT that returned
        // early. Without it the modal loop would go on and RouteCommand would not return.
        if (dialog->isVisible()) dialog->reject();
    });
    fw::Application::Instance()->RouteCommand(command);
    return seen;
}

TEST_F(ImportDialogTest, LoadEndpointsPreparesTheModelToRunBeforeTheDialog) {
    CEditTextDoc& deal = desktop_workspace()->AddProgram("Deal");
    deal.SetText("decision D.{a, b};\nvalue V given D = 1, 2;\nsequence: decide on D then get V\n");
    deal.status |= kProgramDriver;
    desktop_workspace()->SetMainModel(&deal);
    // Endpoints it imported before: kept through the compile of the preparation.
    EndpointDatabase& held = deal.run_contexts[0].endpoint_database;
    held.flags |= kEndpointsComplete;
    // Nothing is compiled yet. The same pointer being set once the dialog is open shows that the
    // command did the compiling.
    ASSERT_EQ(deal.run_contexts[0].compiled_model->main_sequence, nullptr);

    const bool shown = with_import_dialog(kCommandLoadEndpoints, [&](CImportDlg& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Import Endpoints"));
        // The dialog opens on a prepared run: the first run context compiled and current.
        EXPECT_EQ(app_->Session().Run(), &deal.run_contexts[0]);
        EXPECT_NE(deal.run_contexts[0].compiled_model->main_sequence, nullptr);
        // kEndpointsKeepOnClear is up while the dialog is open and must be down again afterwards,
        // even though the dialog is cancelled here. kEndpointsComplete stays set throughout.
        EXPECT_TRUE(held.flags & kEndpointsKeepOnClear);
        EXPECT_TRUE(held.flags & kEndpointsComplete);
        // The endpoints it holds can be merged with.
        EXPECT_TRUE(dialog.MergeBox()->isEnabled());
        dialog.reject();
    });
    EXPECT_TRUE(shown);
    // The run prepared for the dialog is released on leaving, so no run context stays bound once
    // the command is over.
    EXPECT_EQ(bound_run_context(), nullptr);
    EXPECT_FALSE(held.flags & kEndpointsKeepOnClear);
    EXPECT_TRUE(held.flags & kEndpointsComplete);
    EXPECT_EQ(desktop_workspace()->mainModel, &deal);
    EXPECT_TRUE(boxes_.empty());

    // A program that does not compile: the error is shown and no dialog opens.
    CEditTextDoc& broken = desktop_workspace()->AddProgram("Broken");
    broken.SetText("sequence: decide on Nowhere then get 1\n");
    broken.status |= kProgramDriver;
    // Broken also claims to hold endpoints, so the failed compile has something to keep. That
    // makes the last check meaningful: the keep flag must not remain set on the error path either.
    broken.run_contexts[0].endpoint_database.flags |= kEndpointsComplete;
    desktop_workspace()->SetMainModel(&broken);
    EXPECT_FALSE(with_import_dialog(kCommandLoadEndpoints, [](CImportDlg&) {
        ADD_FAILURE() << "the dialog opened on a program that does not compile";
    }));
    // Lets the timer still pending from with_import_dialog fire now, while there is no import
    // dialog for it to find.
    QApplication::processEvents();
    EXPECT_FALSE(boxes_.empty());
    EXPECT_EQ(bound_run_context(), nullptr);
    EXPECT_FALSE(broken.run_contexts[0].endpoint_database.flags & kEndpointsKeepOnClear);
}

TEST_F(ImportDialogTest, ImportedProgramsOpenInTheirOwnWindowsAndTheLastDriverStaysMain) {
    CJovDoc source;
    CEditTextDoc& driver = source.AddProgram("Plan");
    driver.title = "Plan";
    driver.key = 90;
    driver.SetText("decision D.{a, b};\nvalue V given D = 1, 2;\nsequence: decide on D then get V\n");
    CEditTextDoc& helper = source.AddProgram("Helper");
    helper.title = "Helper";
    helper.key = 91;
    // Helper has a value but no sequence, and it comes after Plan in the file. If the last import
    // simply became the main model, as with drawn models, Helper would win and the final check
    // would fail.
    helper.SetText("value W = 3;\n");
    const std::string path = Write(source, "windows.da");

    const bool shown = with_import_dialog(kCommandImportPrograms, [&](CImportDlg& dialog) {
        dialog.FromEdit()->setText(QString::fromStdString(path));
        QTest::mouseClick(dialog.UpdateContentsButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.SelectAllButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(shown);
    CJovSubDoc* plan = Titled("Plan");
    CJovSubDoc* helper_in = Titled("Helper");
    ASSERT_NE(plan, nullptr);
    ASSERT_NE(helper_in, nullptr);
    for (CJovSubDoc* d : {plan, helper_in}) {
        // The framework's document is looked up by the workspace document it belongs to. Having a
        // first view is what shows that a window was opened for it.
        fw::Document* doc = fw::Application::Instance()->FindDocument(d);
        ASSERT_NE(doc, nullptr) << d->title;
        EXPECT_NE(doc->FirstView(), nullptr) << d->title;
    }
    // The driver program (it has a sequence) is the main model, not the helper opened after.
    EXPECT_EQ(desktop_workspace()->mainModel, plan);
}

// Damaged endpoint files loaded through the dialog: a line longer than an import reads, and a
// name far longer than a message quotes. Each ends with one short message, and the endpoints
// the model had stay as they were.
TEST_F(ImportDialogTest, DamagedEndpointFilesKeepTheEndpointsAndSayWhyBriefly) {
    CEditTextDoc& deal = desktop_workspace()->AddProgram("Deal");
    deal.SetText("decision D.{a, b};\nvalue V given D = 1, 2;\nsequence: decide on D then get V\n");
    deal.status |= kProgramDriver;
    desktop_workspace()->SetMainModel(&deal);
    const std::string head = "Number of endpoints,2\r\nNumber of events,1\r\nNumber of attributes,1\r\n";
    const auto load = [&](const std::string& name, const std::string& text) {
        const std::string path = (folder_ / name).string();
        // The stream is a temporary, closed at the end of this statement, so the text is fully
        // written before the dialog reads the file. Clearing boxes_ next lets a load be judged by
        // its own messages.
        std::ofstream(path, std::ios::binary) << text;
        boxes_.clear();
        EXPECT_TRUE(with_import_dialog(kCommandLoadEndpoints, [&](CImportDlg& dialog) {
            dialog.FromEdit()->setText(QString::fromStdString(path));
            QTest::mouseClick(dialog.UpdateContentsButton(), Qt::LeftButton);
            // A failing ASSERT leaves this lambda alone and not the test; with_import_dialog then
            // rejects the dialog that is still open. Damaged files are expected to be listed too,
            // since the damage shows only on import.
            ASSERT_EQ(Listed(dialog).size(), 1u);
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        }));
        QApplication::processEvents();
    };
    // A sound file first, so that there are endpoints to lose. A data row is state, probability,
    // value: "0,1,7.5" is state a of D with value 7.5.
    load("points.csv", head + "D,a,b\r\n// Endpoint Data\r\nD,Probability,Attribute1\r\n0,1,7.5\r\n1,1,-2\r\n");
    // A reference and not a copy, so the checks after the later loads see the database as it is by
    // then.
    const EndpointDatabase& db = deal.run_contexts[0].endpoint_database;
    ASSERT_EQ(db.endpoint_count, 2u) << ::testing::PrintToString(boxes_);
    const auto values = [&db] {
        std::vector<double> out;
        // Follows the chain of records from first_record, so the comparison covers the order of
        // the endpoints as well as their number.
        for (const EndpointRecord* r = db.first_record; r; r = r->next) out.push_back(r->value);
        return out;
    };
    ASSERT_EQ(values(), (std::vector<double>{7.5, -2}));

    load("long_field.csv", head + "D,a,b\r\n// Endpoint Data\r\nD,Probability,Attribute1\r\n0,1," +
                               std::string(std::size_t{20} << 20, '1') + "\r\n1,1,-2\r\n");
    EXPECT_EQ(boxes_, std::vector<std::string>{"Line 7 is longer than 16777216 characters. Import aborted."});
    EXPECT_EQ(values(), (std::vector<double>{7.5, -2}));

    // The name has 1048576 letters, which is within the line limit, so the line is read whole and
    // fails on the lookup of the event instead. The message quotes the first 60 letters and then
    // "...".
    load("long_name.csv", head + std::string(std::size_t{1} << 20, 'N') + ",a,b\r\n");
    EXPECT_EQ(boxes_, std::vector<std::string>{"Event: " + std::string(60, 'N') +
                                               "... not found in model. Import aborted."});
    EXPECT_EQ(values(), (std::vector<double>{7.5, -2}));
}

TEST_F(ImportDialogTest, DisplayReportShowsTheImportedEndpointsUnlessThereAreTooMany) {
    CEditTextDoc& deal = desktop_workspace()->AddProgram("Deal");
    deal.SetText("decision D.{a, b};\nvalue V given D = 1, 2;\nsequence: decide on D then get V\n");
    deal.status |= kProgramDriver;
    desktop_workspace()->SetMainModel(&deal);
    const std::string path = (folder_ / "points.csv").string();
    std::ofstream(path, std::ios::binary)
        << "Number of endpoints,2\r\nNumber of events,1\r\nNumber of attributes,1\r\nD,a,b\r\n"
           "// Endpoint Data\r\nD,Probability,Attribute1\r\n0,1,7.5\r\n1,1,-2\r\n";
    const auto grids = [] {
        std::vector<CGridDoc*> out;
        // Picks the grids out of the workspace by their actual type, in document order, so
        // comparing the result with a list of one also proves that no stray grid was left behind.
        for (const auto& d : desktop_workspace()->documents())
            if (auto* g = dynamic_cast<CGridDoc*>(d.get())) out.push_back(g);
        return out;
    };
    // Loads the file with "Display report" on (and "Merge" when asked).
    const auto load = [&](bool merge) {
        EXPECT_TRUE(with_import_dialog(kCommandLoadEndpoints, [&](CImportDlg& dialog) {
            dialog.FromEdit()->setText(QString::fromStdString(path));
            QTest::mouseClick(dialog.UpdateContentsButton(), Qt::LeftButton);
            ASSERT_EQ(Listed(dialog), (std::vector<std::string>{"Endpoint Database - points"}));
            if (merge) {
                ASSERT_TRUE(dialog.MergeBox()->isEnabled());
                QTest::mouseClick(dialog.MergeBox(), Qt::LeftButton);
                // Merging into endpoints a grid shows always shows them again.
                EXPECT_TRUE(dialog.DisplayReportBox()->isChecked());
                EXPECT_FALSE(dialog.DisplayReportBox()->isEnabled());
            } else {
                // Without Merge the report is the user's choice, so the box has to be ticked here.
                dialog.DisplayReportBox()->setChecked(true);
            }
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }));
        QApplication::processEvents();
    };
    // The active window's grid document, when the active window is a grid.
    const auto shown_grid = [this]() -> CGridDoc* {
        auto* view = dynamic_cast<CGridView*>(app_->Frame()->ActiveView());
        return view ? view->GetGridDoc() : nullptr;
    };

    load(false);
    // The endpoints show in the program's endpoint grid, in its own window.
    auto* grid = dynamic_cast<CGridDoc*>(deal.endpoint_view_doc);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(shown_grid(), grid);
    EXPECT_EQ(grids(), std::vector<CGridDoc*>{grid});
    EXPECT_EQ(grid->title, "Imported Endpoint Database");
    EXPECT_EQ(grid->doc_flags, kGridEndpointDatabase | kGridCurrentEndpoints);
    EXPECT_EQ(grid->main_model_key, deal.key);
    // The grid refers to the program's own database and holds no copy of it.
    EXPECT_EQ(grid->endpoint_database, &deal.run_contexts[0].endpoint_database);
    // One row per endpoint of the file, numbered from 0: its state, no probability (imported:
    // -1, shown empty) and its value as the objective.
    ASSERT_EQ(grid->GetDataRows(0), 2);
    ASSERT_EQ(grid->GetDataCols(0), 3);
    std::vector<std::string> headings;
    // Row 0 holds the headings, and column 0 the endpoint number, which GetDataCols does not
    // count: three data columns give four headings. Endpoint r is therefore found in row 1 + r.
    for (int c = 0; c < 4; ++c) headings.push_back(grid->GetCellText(0, 0, c));
    EXPECT_EQ(headings, (std::vector<std::string>{"Endpoint", "D", "Probability", "Objective_Function"}));
    const struct {
        double number, state, value;
        const char* state_name;
    } rows[] = {{0, 0, 7.5, "a"}, {1, 1, -2, "b"}};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(grid->CellValue(0, 1 + r, 0), rows[r].number);
        EXPECT_EQ(grid->CellValue(0, 1 + r, 1), rows[r].state);
        // The cell stores the state as a number, and the column's labels turn it into a name: 0
        // gives "a" and 1 gives "b".
        EXPECT_EQ(grid->GetColumnLabel(0, 1, static_cast<int>(rows[r].state)), rows[r].state_name);
        EXPECT_EQ(grid->CellValue(0, 1 + r, 2), -1.0);
        EXPECT_TRUE(grid->CellFlags(0, 1 + r, 2) & kCellEmpty);
        EXPECT_EQ(grid->CellValue(0, 1 + r, 3), rows[r].value);
    }
    const QString log = app_->Frame()->Log()->toPlainText();
    EXPECT_LT(log.indexOf("Begin endpoint display"), log.indexOf("End endpoint display"));
    EXPECT_TRUE(boxes_.empty());

    // Merging into the endpoints the grid shows: that grid goes, and a new one shows the four
    // endpoints (the file's two twice over).
    load(true);
    auto* merged = dynamic_cast<CGridDoc*>(deal.endpoint_view_doc);
    ASSERT_NE(merged, nullptr);
    // One grid in the workspace, not two: the one shown before the merge has been replaced.
    EXPECT_EQ(grids(), std::vector<CGridDoc*>{merged});
    EXPECT_EQ(shown_grid(), merged);
    EXPECT_EQ(deal.run_contexts[0].endpoint_database.endpoint_count, 4u);
    EXPECT_EQ(merged->GetDataRows(0), 4);
    EXPECT_TRUE(boxes_.empty());

    // More endpoints than this computer displays: the warning, the grid that showed the
    // endpoints closed, and no new one.
    const int saved = app_->Session().Settings().max_endpt_display;
    // The merge below brings the count to 4 + 2 = 6, above this limit of 3. The setting is put
    // back right after the load, before the checks.
    app_->Session().Settings().max_endpt_display = 3;
    load(true);
    app_->Session().Settings().max_endpt_display = saved;
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Too many endpoints to display in a report."}));
    EXPECT_TRUE(grids().empty());
    // The link has to be cleared together with closing the grid, or the program would keep a
    // pointer to a document that is gone.
    EXPECT_EQ(deal.endpoint_view_doc, nullptr);
    EXPECT_EQ(shown_grid(), nullptr);
    // The endpoints came in all the same.
    EXPECT_EQ(deal.run_contexts[0].endpoint_database.endpoint_count, 6u);
}

}  // namespace
}  // namespace jov
