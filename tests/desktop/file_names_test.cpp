// File dialogs: the filters, proposed names and folders a dialog starts from, what a confirmed
// or cancelled dialog leaves in the remembered path, batch mode, and the file-name utilities.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/errors.h"
#include "framework/file_dialog.h"
#include "framework/file_names.h"

namespace jov::fw {
namespace {

// The braces zero the whole record, so bytes after each terminator are zero too. strcpy checks no
// length, so a caller must pass pieces that fit the record's arrays.
FileKindPath make_record(const char* folder, const char* name, const char* extension) {
    FileKindPath record{};
    std::strcpy(record.folder, folder);
    std::strcpy(record.name, name);
    std::strcpy(record.extension, extension);
    return record;
}

// The filter text alternates descriptions and patterns between bars, and the pairs keep their
// order in the text. That order matters later, because the selected filter is a position in this
// list.
TEST(FileFilters, ListsAreCutIntoDescriptionAndPatternPairs) {
    EXPECT_EQ(parse_file_filters(file_filter_text(kCsvFilterId)).size(), 1u);
    const std::vector<FileFilter> both = parse_file_filters(file_filter_text(kCsvXmlFilterId));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].description, "Comma Separated Values (*.CSV)");
    EXPECT_EQ(both[0].pattern, "*.csv");
    EXPECT_EQ(both[1].description, "XML (*.XML)");
    EXPECT_EQ(both[1].pattern, "*.xml");
    // A last description without its pattern is dropped; no final bar is needed.
    const std::vector<FileFilter> odd = parse_file_filters("A|*.a|B|*.b|C");
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[1].pattern, "*.b");
    EXPECT_TRUE(parse_file_filters("").empty());
    // An id without a filter text gives an empty string here, and parsing that gives no pairs.
    // Building a dialog request from an unknown id is stricter and ends the program.
    EXPECT_TRUE(file_filter_text(1).empty());
}

TEST(FileFilters, TheRecordsExtensionSelectsItsFilterOrAddsOne) {
    // The selected value counts from 1, and 0 means that no filter is selected. The last member is
    // the length of the list after a filter may have been added for the record's extension.
    struct Case {
        const char* extension;
        int selected;
        std::size_t filters;
    };
    // The id supplies two filters. ".xml" matches the second, so 2 is selected and the list stays
    // at two; ".da" matches neither, so a third is added and selected. ".CSV" also gets a third,
    // because the match is case-sensitive and the pattern is "*.csv". An empty extension selects
    // and adds nothing.
    const std::vector<Case> cases = {
        {".csv", 1, 2}, {".xml", 2, 2}, {".da", 3, 3}, {"", 0, 2}, {".CSV", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        FileKindPath record = make_record("/data/", "out", c.extension);
        // The documents folder passed last is not used with these arguments: the request starts in
        // the record's own folder.
        const FileDialogRequest request = make_file_dialog_request(
            record, kCsvXmlFilterId, kSaveFileDialog, true, "Export", false, "/home/me/Docs");
        EXPECT_EQ(request.selected_filter, c.selected);
        ASSERT_EQ(request.filters.size(), c.filters);
        // The added filter goes last and has no wording of its own, so its description is just the
        // pattern in parentheses, such as "(*.da)".
        if (c.filters == 3) {
            EXPECT_EQ(request.filters[2].description, std::string("(*") + c.extension + ")");
            EXPECT_EQ(request.filters[2].pattern, std::string("*") + c.extension);
        }
        // The default extension loses its dot, ".csv" becoming "csv". The test for an empty string
        // keeps the pointer from stepping past the terminator.
        EXPECT_EQ(request.default_extension,
                  c.extension[0] != '\0' ? std::string(c.extension + 1) : std::string());
        EXPECT_EQ(request.initial_folder, "/data");  // no trailing slash
        EXPECT_EQ(request.proposed_name, std::string("out") + c.extension);
        EXPECT_EQ(request.title, "Export");
    }
    // The root folder keeps its slash; no name is proposed unless asked.
    FileKindPath root = make_record("/", "", ".csv");
    const FileDialogRequest request =
        make_file_dialog_request(root, kCsvFilterId, kOpenFileDialog, false, "", false, "");
    // Dropping the trailing slash here would leave an empty folder instead of the root.
    EXPECT_EQ(request.initial_folder, "/");
    EXPECT_EQ(request.proposed_name, "");
    EXPECT_STREQ(root.name, "");  // "Export1" only when a name is proposed
}

TEST(FileFilters, UnknownFilterIdIsAnInternalError) {
    // The threadsafe style runs the test program afresh in the child process instead of carrying
    // on after a plain fork, so threads already running here cannot upset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FileKindPath record = make_record("/", "a", ".b");
    // The empty pattern matches whatever is written to the error output, so only the exit status
    // decides.
    EXPECT_EXIT(make_file_dialog_request(record, 999, kOpenFileDialog, false, "", false, ""),
                ::testing::ExitedWithCode(kFatalExitStatus), "");
}

// Answers dialogs with the queued paths (nothing: cancel) and keeps the requests.
struct ScriptedDialogs {
    // Requests are copied in the order the dialogs were asked for, so index 1 is the second dialog
    // of the test.
    std::vector<FileDialogRequest> requests;
    std::vector<std::optional<std::string>> answers;
    // The runner that was installed before; the destructor puts it back.
    FileDialogRunner before;
    ScriptedDialogs() {
        // The runner holds a pointer to this object, so the object must stay where it is until the
        // destructor has replaced the runner.
        before = set_file_dialog_runner([this](const FileDialogRequest& request) {
            requests.push_back(request);
            std::optional<std::string> answer;
            // With the queue empty the optional stays unset, so a dialog the test did not prepare
            // for counts as cancelled.
            if (!answers.empty()) {
                answer = answers.front();
                answers.erase(answers.begin());
            }
            return answer;
        });
        // The dialog state is global. Resetting it sets both first-use marks again, so a test does
        // not depend on what ran before it.
        file_dialog_state = FileDialogState{};
    }
    ~ScriptedDialogs() {
        set_file_dialog_runner(before);
        file_dialog_state = FileDialogState{};
    }
};

TEST(AskFileName, FirstExportProposesExport1InDocumentsThenTheLastChoice) {
    ScriptedDialogs dialogs;
    FileKindPath record = make_record("/somewhere/", "", ".csv");
    dialogs.answers = {std::string("/tmp/reports/sales.csv")};
    // No file has been opened or saved yet, so the documents folder takes precedence over
    // "/somewhere/". The empty name is replaced by "Export1" and the record's extension is
    // appended.
    ASSERT_EQ(ask_file_name(record, kCsvXmlFilterId, kSaveFileDialog, true, "Export"), 1);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].proposed_name, "Export1.csv");
    EXPECT_EQ(dialogs.requests[0].initial_folder, documents_folder());
    EXPECT_EQ(dialogs.requests[0].type, kSaveFileDialog);
    // The chosen path is split back into the record. The stored folder keeps its trailing slash,
    // while the request made from it below has none.
    EXPECT_STREQ(record.folder, "/tmp/reports/");
    EXPECT_STREQ(record.name, "sales");
    EXPECT_STREQ(record.extension, ".csv");
    // A confirmed dialog clears only the mark of its own kind.
    EXPECT_FALSE(file_dialog_state.first_save_pending);
    EXPECT_TRUE(file_dialog_state.first_open_pending);

    dialogs.answers = {std::string("/tmp/other/in.xml")};
    ASSERT_EQ(ask_file_name(record, kCsvXmlFilterId, kOpenFileDialog, true, "Import"), 1);
    EXPECT_EQ(dialogs.requests[1].proposed_name, "sales.csv");
    // The open mark is still set at this point, yet the documents folder is not used: one
    // confirmed save is enough to let the record's folder count.
    EXPECT_EQ(dialogs.requests[1].initial_folder, "/tmp/reports");
    EXPECT_EQ(file_kind_path_string(record), "/tmp/other/in.xml");
    EXPECT_FALSE(file_dialog_state.first_open_pending);

    // Cancelled: 0 and the name is emptied; the folder stays.
    dialogs.answers = {std::nullopt};
    EXPECT_EQ(ask_file_name(record, kCsvXmlFilterId, kSaveFileDialog, true, "Export"), 0);
    EXPECT_STREQ(record.name, "");
    EXPECT_STREQ(record.folder, "/tmp/other/");
}

TEST(AskFileName, BatchAndAutomationRunsAnswerWithoutADialog) {
    ScriptedDialogs dialogs;
    // The first pass sets batch mode, the second the automation flag, to show that either one
    // alone suppresses the dialog.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        // The error state is global too. Both flags are put back before the record is compared, so
        // a failed comparison leaves neither of them set.
        ErrorState saved = error_state;
        (which == 0 ? error_state.batch_mode : error_state.started_for_automation) = 1;
        FileKindPath record = make_record("/x/", "", ".csv");
        const FileKindPath before = record;
        // The answer is 1, as for a confirmed dialog, but the record is left as it was: even the
        // empty name does not become "Export1".
        EXPECT_EQ(ask_file_name(record, kCsvFilterId, kSaveFileDialog, true, "Export"), 1);
        error_state.batch_mode = saved.batch_mode;
        error_state.started_for_automation = saved.started_for_automation;
        EXPECT_TRUE(compare_file_kind_paths(record, before));
    }
    EXPECT_TRUE(dialogs.requests.empty());
}

TEST(JovFileDialog, StartsInDocumentsOnlyWhileNothingWasOpenedOrSaved) {
    ScriptedDialogs dialogs;
    CJovFileDialog first(true, ".jov", "/work/models/plan.jov", false,
                         "Workspace Files (*.jov)|*.jov|");
    dialogs.answers = {std::string("/elsewhere/chosen.jov")};
    // DoModal gives 1 when confirmed and 2 when cancelled, unlike ask_file_name, whose cancel
    // result is 0.
    EXPECT_EQ(first.DoModal(), 1);
    EXPECT_EQ(first.PathName(), "/elsewhere/chosen.jov");
    EXPECT_EQ(first.FileTitle(), "chosen.jov");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    const FileDialogRequest& r = dialogs.requests[0];
    EXPECT_EQ(r.type, kOpenFileDialog);
    // Without a documents folder the start is the folder part of the given path, and here its
    // trailing slash is kept.
    EXPECT_EQ(r.initial_folder, documents_folder().empty() ? "/work/models/" : documents_folder());
    EXPECT_EQ(r.proposed_name, "plan.jov");
    EXPECT_EQ(r.default_extension, "jov");
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].description, "Workspace Files (*.jov)");
    EXPECT_EQ(r.filters[0].pattern, "*.jov");
    // The dialog clears no mark itself.
    EXPECT_TRUE(file_dialog_state.first_open_pending);
    EXPECT_TRUE(file_dialog_state.first_save_pending);

    // After one save and no open, the documents folder is no longer forced.
    file_dialog_state.first_save_pending = false;
    CJovFileDialog save(false, "jov", "/work/models/plan.jov", true, "A|*.a|");
    // The only queued answer was used by the first dialog, so the empty queue cancels this one.
    // The path given to the constructor then remains readable.
    EXPECT_EQ(save.DoModal(), 2);  // cancelled
    EXPECT_EQ(save.PathName(), "/work/models/plan.jov");
    EXPECT_EQ(dialogs.requests[1].initial_folder, "/work/models/");
    EXPECT_EQ(dialogs.requests[1].type, kSaveFileDialog);
    CJovFileDialog replace(false, "jov", "x.jov", false, "");
    replace.DoModal();
    // For a save dialog the fourth constructor argument picks the type: true gives the ordinary
    // save dialog, false the one without a prompt.
    EXPECT_EQ(dialogs.requests[2].type, kSaveFileDialogNoPrompt);
    EXPECT_EQ(dialogs.requests[2].initial_folder, "");
    EXPECT_TRUE(dialogs.requests[2].filters.empty());

    // A name longer than 259 characters is cut.
    CJovFileDialog long_name(true, "", std::string(300, 'n'), false, "");
    EXPECT_EQ(long_name.PathName(), std::string(259, 'n'));
}

TEST(JovFileDialog, OpensInAFolderThatExistsPreferringTheLastOneUsed) {
    file_dialog_state = FileDialogState{};
    ScriptedDialogs dialogs;
    const std::filesystem::path home = QDir::homePath().toStdString();
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const std::filesystem::path chosen_folder =
        std::filesystem::temp_directory_path() / ("jov-last-folder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(chosen_folder);
    FileDialogRequest request;
    // Nothing chosen yet: a folder that does not exist gives way to the home folder, so that
    // its name is never taken for the file's.
    request.initial_folder = "/no/such/Documents";
    EXPECT_EQ(dialog_start_folder(request), home.string());
    // A file chosen in a dialog: its folder is where the next dialog without one starts.
    dialogs.answers = {(chosen_folder / "kept.da").string()};
    CJovFileDialog open(true, ".da", {}, false, "Workspace Files (*.da)|*.da|");
    ASSERT_EQ(open.DoModal(), 1);
    EXPECT_EQ(file_dialog_state.last_folder, chosen_folder.string());
    request.initial_folder.clear();
    EXPECT_EQ(dialog_start_folder(request), chosen_folder.string());
    // The same kind of missing folder led to the home folder above. Now that a last folder is
    // known, that one is preferred.
    request.initial_folder = "/no/such/folder/";
    EXPECT_EQ(dialog_start_folder(request), chosen_folder.string());
    // A folder of its own that exists comes first.
    request.initial_folder = home.string();
    EXPECT_EQ(dialog_start_folder(request), home.string());
    std::filesystem::remove_all(chosen_folder);
    file_dialog_state = FileDialogState{};
}

TEST(AskFileName, TheQtDialogShowsTheRequest) {
    file_dialog_state = FileDialogState{};
    file_dialog_state.first_open_pending = false;  // start in the record's folder
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    std::string seen_filter;
    QStringList seen_filters;
    int seen_mode = -1;
    // The timer must be set before the call below, which blocks until the dialog closes. The zero
    // delay lets it fire once the dialog's own event loop runs. If no file dialog is active, the
    // variables keep their initial values and the checks fail.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        seen_filters = dialog->nameFilters();
        seen_filter = dialog->selectedNameFilter().toStdString();
        seen_mode = dialog->acceptMode();
        // Rejecting ends the modal loop, so ask_file_name returns 0.
        dialog->reject();
    });
    FileKindPath record{};
    std::strcpy(record.folder, (folder.string() + "/").c_str());
    std::strcpy(record.extension, ".da");
    EXPECT_EQ(ask_file_name(record, kCsvFilterId, kSaveFileDialog, true, "Save"), 0);
    // Qt gets the description followed by the pattern in parentheses. The added filter's
    // description already is its pattern in parentheses, so it is not repeated.
    EXPECT_EQ(seen_filters, (QStringList{"Comma Separated Values (*.CSV) (*.csv)", "(*.da)"}));
    EXPECT_EQ(seen_filter, "(*.da)");
    EXPECT_EQ(seen_mode, QFileDialog::AcceptSave);
    file_dialog_state = FileDialogState{};
}

TEST(FileNameUtilities, PathsAndNamesCompare) {
    const FileKindPath a = make_record("/a/", "n", ".x");
    FileKindPath b = a;
    EXPECT_TRUE(compare_file_kind_paths(a, b));
    for (char* piece : {b.folder, b.name, b.extension}) {
        const char kept = piece[0];
        // The new character must differ from the old one. A lowercase letter becomes uppercase, so
        // 'n' turns into 'N' and the comparison is shown to respect case; '/' and '.' have no
        // uppercase form and become 'Z'. The cast is needed because toupper is undefined for
        // negative values.
        piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kept)) == kept
                                         ? 'Z'
                                         : std::toupper(static_cast<unsigned char>(kept)));
        EXPECT_FALSE(compare_file_kind_paths(a, b));
        piece[0] = kept;
    }

    struct Case {
        const char* a;
        const char* b;
        bool ignore_case;
        int sign;
    };
    // Only the last part of each path counts: "/one/Model.JOV" and "/two/model.jov" are equal when
    // case is ignored, and "b.jov" sorts after "/x/a.jov" despite having no folder. A name that is
    // the start of another, as "ab" is of "abc", sorts first.
    const std::vector<Case> cases = {
        {"/one/Model.JOV", "/two/model.jov", true, 0},
        {"/one/Model.JOV", "/two/model.jov", false, -1},  // 'M' < 'm'
        {"/one/a.jov", "/one/b.jov", true, -1},
        {"b.jov", "/x/a.jov", false, 1},
        {"/x/ab", "/y/abc", false, -1},
        {"/same/path.txt", "/same/path.txt", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        const int r = compare_file_names(c.a, c.b, c.ignore_case);
        // Only the sign of the result is compared, so its size does not matter.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(FileNameUtilities, StoringAPathSplitsItsPieces) {
    FileKindPath record = make_record("/old/", "old", ".old");
    ASSERT_TRUE(store_chosen_path(record, "/home/u/my.model.jov"));
    EXPECT_STREQ(record.folder, "/home/u/");
    // The extension starts at the last dot, so earlier dots stay in the name.
    EXPECT_STREQ(record.name, "my.model");
    EXPECT_STREQ(record.extension, ".jov");
    ASSERT_TRUE(store_chosen_path(record, "/home/u/.hidden"));
    // A dot that begins the name starts no extension.
    EXPECT_STREQ(record.name, ".hidden");
    EXPECT_STREQ(record.extension, "");
    // A bare name has neither folder nor extension: both pieces are emptied.
    ASSERT_TRUE(store_chosen_path(record, "plain"));
    EXPECT_STREQ(record.folder, "");
    EXPECT_STREQ(record.name, "plain");
    EXPECT_STREQ(record.extension, "");
    const FileKindPath kept = record;
    // A name too long for the record is refused and the record stays whole, whereas the dialog
    // class above cuts a long path.
    EXPECT_FALSE(store_chosen_path(record, "/" + std::string(300, 'n') + ".x"));
    EXPECT_TRUE(compare_file_kind_paths(record, kept));
}

TEST(FileNameUtilities, DeletingFilesTakesPatternsAndFolders) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("jov_delete_" + std::to_string(getpid()));
    // The nested folders must exist first, since opening an output stream creates files but no
    // folders.
    std::filesystem::create_directories(folder / "sub" / "deep");
    for (const char* name : {"a1.tmp", "a2.tmp", "b.tmp", "sub/deep/c.txt"}) {
        // The temporary stream is closed at the end of the statement, so each file is complete
        // before anything is deleted.
        std::ofstream(folder / name) << "x";
    }
    EXPECT_TRUE(delete_files((folder / "a*.tmp").string(), false));
    EXPECT_FALSE(std::filesystem::exists(folder / "a1.tmp"));
    EXPECT_FALSE(std::filesystem::exists(folder / "a2.tmp"));
    EXPECT_TRUE(std::filesystem::exists(folder / "b.tmp"));
    // A pattern that matches nothing counts as failure.
    EXPECT_FALSE(delete_files((folder / "none*.tmp").string(), false));
    // A path naming a folder removes it with everything below, here "deep" and the file in it.
    EXPECT_TRUE(delete_files((folder / "sub").string(), false));
    EXPECT_FALSE(std::filesystem::exists(folder / "sub"));
    EXPECT_TRUE(std::filesystem::exists(folder / "b.tmp"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace jov::fw
