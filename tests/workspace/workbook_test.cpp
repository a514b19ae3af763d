// A workspace kept inside a spreadsheet workbook: the embedding question and check, moving the
// workspace's bytes into and out of the sheet through the spreadsheet link (a fake one here),
// and the messages of every way it can fail.
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/workspace/test_model.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/workbook_link.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A spreadsheet program in memory: the bytes of each workbook's sheet and when they were put
// there, and the answers to give.
class FakeWorkbookLink : public WorkbookLink {
public:
    // The defaults describe a link on which everything works, so a test changes just the answer it
    // wants to fail.
    bool running = true;
    int find_answer = kWorkbookFound;
    std::string replacement;  // what a find writes into the replacement path (empty: nothing)
    bool save_ok = true;
    std::int64_t embed_time = 0x90000000LL;  // past 2038 as a signed 32-bit number

    struct Sheet {
        Bytes bytes;
        std::int64_t time = 0;
    };
    std::map<std::string, Sheet> sheets;  // "workbook|sheet"
    // The arguments of one save request, kept so that tests can check what the workspace passed
    // on. The bytes themselves go into sheets.
    struct SaveCall {
        std::string workbook;
        std::uint64_t count = 0;
        std::int32_t last_file_time = 0;
        bool save_workbook_too = false;
    };
    std::vector<SaveCall> saves;
    std::vector<WorkbookLink::Mode> finds;

    bool ensure_running() override { return running; }
    int find_workspace_workbook(const std::string&, Mode mode, std::int32_t,
                                std::string& replacement_path) override {
        // The mode is noted before the answer is given, so a refused search counts as a call too.
        // The workspace's path and time are ignored here.
        finds.push_back(mode);
        // With nothing to put there the caller's string is left untouched.
        if (!replacement.empty()) replacement_path = replacement;
        return find_answer;
    }
    std::int64_t load_embedded_workspace(const std::string& workbook, const std::string& sheet,
                                         int fd) override {
        auto it = sheets.find(workbook + "|" + sheet);
        // A sheet that does not exist gives -1, the sign of failure. One that exists but holds no
        // bytes is a success and returns its time.
        if (it == sheets.end()) return -1;
        const Bytes& b = it->second.bytes;
        // An empty vector is not written at all, and a write that takes fewer bytes than asked
        // counts as a failure.
        if (!b.empty() && ::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
            return -1;
        return it->second.time;
    }
    bool save_embedded_workspace(const std::string& workbook, const std::string& sheet,
                                 std::uint64_t count, int fd, std::int32_t last_file_time,
                                 bool save_workbook_too) override {
        // Noted before save_ok is looked at, so a save that the link refuses is still in the list;
        // an empty list means the link was never asked to save.
        saves.push_back({workbook, count, last_file_time, save_workbook_too});
        if (!save_ok) return false;
        Bytes b(count);
        std::size_t done = 0;
        // A read may return fewer bytes than asked for, so it is repeated until count is reached.
        // If the file ends earlier the save fails, which also checks that the announced count is
        // not larger than what the file holds.
        while (done < count) {
            const ssize_t n = ::read(fd, b.data() + done, count - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        // Stored only after all bytes have been read, so a failed save leaves the sheet's former
        // contents in place.
        sheets[workbook + "|" + sheet] = {std::move(b), embed_time};
        return true;
    }
};

constexpr const char* kBook = "C:\\books\\plan.xlsx";

class WorkbookTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        // The link is a global pointer and now points into this fixture. The one found here is
        // kept, and TearDown puts it back before the fixture goes away.
        previous_link_ = install_workbook_link(&link);
        // Stands in for the embedding question: it notes the texts, ticks the box as tick says and
        // returns embed_answer. The size of asked therefore tells how often the user was asked.
        questions_.check_box_question = [this](const std::string& text, const std::string& check,
                                               const std::string& help, unsigned style,
                                               bool& checked) {
            asked.push_back(text);
            check_texts.push_back(check + "|" + help);
            EXPECT_EQ(style & MB_TYPEMASK, MB_YESNOCANCEL);
            EXPECT_FALSE(checked);  // the box starts clear
            checked = tick;
            return embed_answer;
        };
    }
    void TearDown() override {
        install_workbook_link(previous_link_);
        WorkspaceFixture::TearDown();
    }
    // A model linked to the workbook and a program, saved in an older version.
    void Fill() {
        // The link to kBook is what makes embedding there permitted, and version 4 lets a test see
        // that saving into a workbook raises it. Works on whatever workspace points to, so after
        // opening a new one it has to be called again.
        TestModel& m = add_test_model(*workspace, "Plan");
        m.workbooks = {kBook};
        workspace->AddProgram("Drivers").SetText("value growth = 0.05;\r\n");
        workspace->fileVersion = 4;
    }
    const Bytes& Sheet(const std::string& book = kBook) {
        // Looking up with [] adds an empty sheet when there is none. Asking for a workbook never
        // saved gives no bytes instead of an error, but from then on the link finds a sheet there.
        return link.sheets[book + std::string("|JOV_WS")].bytes;
    }

    TestModelKind model_kind_;
    FakeWorkbookLink link;
    fixture::TestHost questions_;
    std::vector<std::string> asked, check_texts;
    bool tick = false;
    int embed_answer = IDYES;

private:
    WorkbookLink* previous_link_ = nullptr;
};

TEST_F(WorkbookTest, WorkbookPathsAreKnownByTheirExtension) {
    const struct {
        const char* path;
        bool workbook;
    } cases[] = {
        {"plan.xls", true},   {"plan.XLSX", true},     {"C:\\a\\plan.xlsm", true},
        {"plan.XlS", true},   {"plan.xl", false},      {"plan.da", false},
        {"plan", false},      {"C:\\a.xls\\plan", false}, {"/home/a.xlsx/plan.da", false},
        {"plan.xlsb", true},  {".xls", true},          {"plan.x", false},
    };
    // The extension is taken from the last part of the path, so "C:\\a.xls\\plan" is no workbook.
    // Case does not matter, and the cases that count all begin with "xls": "plan.xl" and "plan.x"
    // do not.
    for (const auto& c : cases) EXPECT_EQ(is_workbook_path(c.path), c.workbook) << c.path;
}

TEST_F(WorkbookTest, SavedIntoTheSheetAndOpenedAgain) {
    Fill();
    // The ticked box has to travel two ways: into saveWorkbookOnSave for later saves and into the
    // link's save_workbook_too for this one.
    tick = true;
    ASSERT_TRUE(workspace->OnSaveDocument(kBook));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "Embed this Jov workspace in C:\\books\\plan.xlsx?\n\n(The workspace is written to "
              "the Excel file using the most recent Jov file format. Future saves write the "
              "workspace to the Excel file.)");
    EXPECT_EQ(check_texts[0],
              "Save E&xcel file also upon workspace save (can be changed in File | Options | "
              "Workspace).|IDD_EMBED_WS");
    EXPECT_EQ(workspace->embedded, 1);
    EXPECT_EQ(workspace->embedFileName, "plan.xlsx");
    EXPECT_EQ(workspace->saveWorkbookOnSave, 1);
    EXPECT_EQ(workspace->fileVersion, 5);  // a workbook always holds the newest version

    ASSERT_EQ(link.saves.size(), 1u);
    EXPECT_EQ(link.saves[0].workbook, kBook);
    EXPECT_TRUE(link.saves[0].save_workbook_too);
    // The time handed to the link is the one the workspace keeps afterwards, so the two can be
    // compared at a later load.
    EXPECT_EQ(link.saves[0].last_file_time, workspace->lastFileTime);
    const Bytes sheet = Sheet();
    ASSERT_EQ(sheet.size(), link.saves[0].count);
    // Makes sure that the fixed part of 36 bytes is there before numbers are read out of it.
    ASSERT_GE(sheet.size(), 36u);
    EXPECT_EQ(get_le32(sheet.data() + 8), 5u);
    // The file ends with its last block; the count is that length rounded up to whole words,
    // the padding zeros.
    const std::uint32_t n = get_le32(sheet.data() + 20);
    const std::uint8_t* last = sheet.data() + 36 + 52 * (n - 1);
    const std::size_t end = get_le32(last + 16) + get_le32(last + 20);
    EXPECT_EQ(sheet.size() % 4, 0u);
    // Rounds up to a multiple of 4: an end of 1001 gives (1001 + 3) / 4 * 4 = 1004, with three
    // zero bytes behind the data, while 1000 stays 1000.
    EXPECT_EQ(sheet.size(), (end + 3) / 4 * 4);
    for (std::size_t i = end; i < sheet.size(); ++i) EXPECT_EQ(sheet[i], 0) << i;

    // Later saves go to the workbook without asking again.
    ASSERT_TRUE(workspace->DoSave(kBook, true));
    // The question belongs to the first embedding only; with embedded set, the path alone is
    // enough.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(link.saves.size(), 2u);
    EXPECT_EQ(workspace->pathName, kBook);
    // File Save of the embedded workspace writes the workbook again.
    ASSERT_TRUE(workspace->OnFileSave());
    EXPECT_EQ(link.saves.size(), 3u);

    // Reads into a fresh workspace, so what is checked below can only have come from the sheet.
    // The fixture's pointer is moved along, since its helpers work on it.
    CJovDoc& w = open_new_workspace();
    workspace = &w;
    ASSERT_TRUE(w.OnOpenDocument(kBook));
    EXPECT_EQ(link.finds.back(), WorkbookLink::Mode::Load);
    ASSERT_EQ(w.documents().size(), 2u);
    EXPECT_EQ(w.documents()[0]->title, "Plan");
    EXPECT_EQ(w.documents()[1]->title, "Drivers");
    EXPECT_EQ(static_cast<CEditTextDoc&>(*w.documents()[1]).Text(), "value growth = 0.05;\r\n");
    EXPECT_EQ(w.embedded, 1);
    EXPECT_EQ(w.embedFileName, "plan.xlsx");
    EXPECT_EQ(w.pathName, kBook);
    // The last load is the time the bytes were embedded; it orders as an unsigned number.
    EXPECT_EQ(static_cast<std::uint32_t>(w.lastFileTime), 0x90000000u);
    EXPECT_FALSE(w.IsAnythingModified());
    EXPECT_EQ(w.mainModel, w.documents()[0].get());

    // Saving it to a workspace file ends the embedding.
    const std::string path = temp_directory() + "/jov-wb-" + std::to_string(::getpid()) + ".da";
    ASSERT_TRUE(w.DoSave(path, true));
    EXPECT_EQ(w.embedded, 0);
    EXPECT_EQ(w.embedFileName, "");
    ::unlink(path.c_str());
}

TEST_F(WorkbookTest, AnsweringNoOrCancelLeavesTheWorkspaceAsItWas) {
    Fill();
    for (int answer_given : {IDNO, IDCANCEL}) {
        embed_answer = answer_given;
        EXPECT_FALSE(workspace->OnSaveDocument(kBook));
        EXPECT_EQ(workspace->embedded, 0);
        EXPECT_EQ(workspace->saveWorkbookOnSave, 0);
    }
    // Asked once for each answer: a refusal is not remembered.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(link.saves.empty());
    // The link was not even searched, so the question comes before the spreadsheet program is
    // touched.
    EXPECT_TRUE(link.finds.empty());
}

TEST_F(WorkbookTest, EmbeddingNeedsAModelLinkedToThatWorkbookAndNoPortfolio) {
    bool groups = false;
    // Captured by reference, so the test can switch the portfolio on and off between calls.
    workspace_services.portfolio.has_groups = [&](const CJovDoc&) { return groups; };
    struct Case {
        const char* what;
        // Runs parallel to the list of flags below: entry i of both describes model i, so they
        // must have the same length.
        std::vector<std::vector<std::string>> models;  // each model's workbooks
        std::vector<bool> empty;
        const char* book;
        int expected;
    };
    // 0 permits the embedding; 1 means no model is linked to the workbook, 2 a model with several
    // workbooks, 3 a link to another one. Empty models are passed over, and with none left the
    // answer is 0. One linked model makes up for an unlinked one, but not for one linked
    // elsewhere. Names are compared whole except for case, so "plan" and "plan.xlsx" differ.
    const Case cases[] = {
        {"no model", {}, {}, kBook, 0},
        {"only empty models", {{}, {"other.xlsx"}}, {true, true}, kBook, 0},
        {"a model without links", {{}}, {false}, kBook, 1},
        {"linked to it", {{kBook}}, {false}, kBook, 0},
        {"linked ignoring case", {{"c:\\BOOKS\\Plan.XLSX"}}, {false}, kBook, 0},
        {"one unlinked, one linked", {{}, {kBook}}, {false, false}, kBook, 0},
        {"linked to two workbooks", {{kBook, "b.xlsx"}}, {false}, kBook, 2},
        {"linked to another", {{"C:\\books\\other.xlsx"}}, {false}, kBook, 3},
        {"another after a linked one", {{kBook}, {"other.xlsx"}}, {false, false}, kBook, 3},
        {"bare names without extensions", {{"plan"}}, {false}, "plan", 0},
        {"bare book, link with extension", {{"plan.xlsx"}}, {false}, "plan", 3},
        {"empty model linked elsewhere", {{"other.xlsx"}, {kBook}}, {true, false}, kBook, 0},
    };
    for (const Case& c : cases) {
        // A new workspace for each case, so that models of the case before do not count.
        workspace = &open_new_workspace();
        for (std::size_t i = 0; i < c.models.size(); ++i) {
            TestModel& m = add_test_model(*workspace, "M" + std::to_string(i));
            m.workbooks = c.models[i];
            m.empty = c.empty[i];
        }
        EXPECT_EQ(workspace->CheckEmbedInWorkbook(c.book), c.expected) << c.what;
        groups = true;
        // The portfolio outweighs everything else: 4 comes back even for cases that gave 1, 2 or 3
        // without it.
        EXPECT_EQ(workspace->CheckEmbedInWorkbook(c.book), 4) << c.what;
        groups = false;
    }

    // Each refusal has its message, and nothing is written.
    const char* messages[] = {
        "You cannot embed a workspace to an Excel spreadsheet unless at least one model in it "
        "is linked to that file.",
        "You cannot embed a workspace that has a model with links to multiple spreadsheets.",
        "You cannot embed a workspace to an Excel spreadsheet other than the one to which it is "
        "linked.",
        "You cannot embed a workspace that has a portfolio defined in it.",
    };
    // Entry refusal - 1 causes that refusal. The last is linked correctly, so the portfolio alone
    // is the reason there.
    const std::vector<std::vector<std::string>> links = {{}, {kBook, "b.xlsx"}, {"o.xlsx"}, {kBook}};
    for (int refusal = 1; refusal <= 4; ++refusal) {
        workspace = &open_new_workspace();
        add_test_model(*workspace, "M").workbooks = links[static_cast<std::size_t>(refusal - 1)];
        groups = refusal == 4;
        // Emptied each time, so that the count below covers this refusal alone.
        boxes.clear();
        EXPECT_FALSE(workspace->OnSaveDocument(kBook));
        EXPECT_EQ(CountBoxes(messages[refusal - 1]), 1) << refusal;
        EXPECT_EQ(workspace->embedded, 0);
    }
    EXPECT_TRUE(link.saves.empty());
}

TEST_F(WorkbookTest, EveryFailureOfTheLinkHasItsMessage) {
    Fill();
    const std::string failed_open = "Failed to open document.";
    const std::string failed_save = "Failed to save document.";
    struct Case {
        const char* what;
        bool running;
        int find;
        bool save_ok;
        const char* load_message;  // null: the load succeeds
        const char* save_message;  // null: the save succeeds
    };
    // A search answer of 0 and one of -1 are treated alike. save_ok stays true in all of these
    // because the failure comes before anything is stored, which the check on link.saves confirms.
    const Case cases[] = {
        {"not running", false, kWorkbookFound, true,
         "Could not start Excel to load embedded workspace.",
         "Could not start Excel to save embedded workspace."},
        {"same name elsewhere", true, kWorkbookOtherSameName, true,
         "A workbook of the same name but different path is open in Excel. Close it to load "
         "embedded workspace.",
         "A workbook of the same name but different path is open in Excel. Close it to save "
         "embedded workspace."},
        {"cannot open", true, 0, true, "Could not open Excel workbook to load embedded workspace.",
         "Could not open Excel workbook to save embedded workspace."},
        {"cannot open (-1)", true, -1, true,
         "Could not open Excel workbook to load embedded workspace.",
         "Could not open Excel workbook to save embedded workspace."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.running = c.running;
        link.find_answer = c.find;
        link.save_ok = c.save_ok;
        boxes.clear();
        workspace->embedded = 1;  // no question
        EXPECT_FALSE(workspace->OnSaveDocument(kBook));
        EXPECT_EQ(CountBoxes(c.save_message), 1);
        // Two boxes for one failure: the first names the cause, the second is the general report
        // that the document was not saved.
        EXPECT_EQ(CountBoxes(failed_save), 1);
        EXPECT_TRUE(link.saves.empty());
        EXPECT_EQ(workspace->documents().size(), 2u);  // the workspace is untouched

        boxes.clear();
        EXPECT_FALSE(workspace->OnOpenDocument(kBook));
        EXPECT_EQ(CountBoxes(c.load_message), 1);
        EXPECT_EQ(CountBoxes(failed_open), 1);
        // A failed save leaves both documents alone, but a failed open leaves the workspace empty.
        // That is why the next case needs a new workspace, filled again.
        EXPECT_TRUE(workspace->documents().empty());
        workspace = &open_new_workspace();
        Fill();
    }

    // The link found the workbook but could not store the bytes: the save fails.
    link.running = true;
    link.find_answer = kWorkbookFound;
    // Here the search succeeds and the question is answered with yes, so the failure comes at the
    // very last step. The workspace must not count as embedded afterwards.
    link.save_ok = false;
    boxes.clear();
    EXPECT_FALSE(workspace->OnSaveDocument(kBook));
    EXPECT_EQ(CountBoxes(failed_save), 1);
    EXPECT_EQ(workspace->embedded, 0);

    // Bytes that cannot be read back, or none at all: the sheet gives "Unable to load data"
    // only when the link fails; damaged bytes are an invalid file.
    boxes.clear();
    // No sheet is stored under this name, so the link answers -1 and the bytes never reach the
    // reader.
    EXPECT_FALSE(workspace->OnOpenDocument("C:\\none.xlsx"));
    EXPECT_EQ(CountBoxes("Unable to load data from Excel workbook for embedded workspace."), 1);
    // The link delivers these 64 bytes without complaint, so the failure has to come from reading
    // them as a workspace.
    link.sheets["C:\\bad.xlsx|JOV_WS"] = {Bytes(64, 0x5A), 7};
    boxes.clear();
    EXPECT_FALSE(workspace->OnOpenDocument("C:\\bad.xlsx"));
    EXPECT_EQ(CountBoxes("Invalid file format."), 1);
    EXPECT_EQ(CountBoxes(failed_open), 1);
    EXPECT_TRUE(workspace->documents().empty());

    // In batch mode the step's own message goes to the session log and the framework's
    // report is left out.
    std::string log;
    // Collects the session log in a local string, so this callback is of use only within this
    // test.
    questions_.log_pane = [&](std::string_view text, const LogCharFormat*, int) { log += text; };
    error_state.batch_mode = 1;
    error_state.log_mode = 1;
    link.running = false;
    boxes.clear();
    EXPECT_FALSE(workspace->OnOpenDocument(kBook));
    // Set back right after the call, because error_state is shared with the tests that follow.
    error_state.batch_mode = 0;
    error_state.log_mode = 0;
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(log.find("Could not start Excel to load embedded workspace."), std::string::npos);
    EXPECT_EQ(log.find(failed_open), std::string::npos);
}

TEST_F(WorkbookTest, ASheetWithoutBytesOpensAnEmptyWorkspace) {
    // The sheet exists, so the link returns 1234 and not -1: no bytes are a valid, empty
    // workspace.
    link.sheets[std::string(kBook) + "|JOV_WS"] = {Bytes{}, 1234};
    workspace->AddProgram("There before");
    ASSERT_TRUE(workspace->OnOpenDocument(kBook));
    // The program added before the open is gone: opening replaces the contents and does not add to
    // them.
    EXPECT_TRUE(workspace->documents().empty());
    EXPECT_EQ(workspace->lastFileTime, 1234);
    EXPECT_EQ(workspace->embedded, 1);
}

TEST_F(WorkbookTest, ANewerOpenWorkbookIsEmbeddedIntoOnlyWhenChosen) {
    Fill();
    // Makes the workspace look as if it had been saved into kBook already, so the embedding
    // question is not asked and the search's answer leads straight to the re-embedding question.
    workspace->embedded = 1;
    workspace->pathName = kBook;
    link.find_answer = kWorkbookNewerOpen;
    int answer_given = 1;
    std::string chosen;
    // Returns what the test has set at the moment of the call, as the locals are captured by
    // reference. The replacement is filled in only when a name was chosen.
    questions_.reembed_question = [&](const std::string& book, std::string& replacement) {
        EXPECT_EQ(book, kBook);
        if (!chosen.empty()) replacement = chosen;
        return answer_given;
    };

    // 1: not saved, quietly.
    boxes.clear();
    // The empty path stands for the workspace's own file, here kBook.
    EXPECT_FALSE(workspace->DoSave("", true));
    EXPECT_TRUE(link.saves.empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(workspace->embedReplacementPath, "");

    // 0: the question failed.
    answer_given = 0;
    EXPECT_FALSE(workspace->DoSave("", true));
    EXPECT_EQ(CountBoxes("A workbook of the same name but different path is open in Excel. Close "
                         "it to save embedded workspace."),
              1);
    EXPECT_TRUE(link.saves.empty());

    // 2: saved into the workbook the question named, which becomes the workspace's file.
    answer_given = 2;
    chosen = "C:\\books\\plan (2).xlsx";
    ASSERT_TRUE(workspace->DoSave("", true));
    ASSERT_EQ(link.saves.size(), 1u);
    EXPECT_EQ(link.saves[0].workbook, chosen);
    // The lookup would give an empty sheet for an unknown name, so this shows that bytes were
    // really stored under the chosen one.
    EXPECT_FALSE(Sheet(chosen).empty());
    EXPECT_EQ(workspace->pathName, chosen);
    EXPECT_EQ(workspace->embedFileName, "plan (2).xlsx");
    // The replacement is used up by the save; left in place, it could redirect a later one.
    EXPECT_EQ(workspace->embedReplacementPath, "");
}

TEST_F(WorkbookTest, SavingToANewKindOfPlaceMovesTheLinksAndAFailedSavePutsThemBack) {
    Fill();
    std::vector<int> modes;
    // Notes only the mode of each call. As the steps below show, 1 is the first save to a file, 0
    // the way into a workbook, 2 the way from a workbook to a file, and 3 puts the links back
    // after a failed save.
    workspace_services.relocate_links = [&](CJovDoc&, int mode, const std::string&, std::vector<std::string>&) {
        modes.push_back(mode);
    };
    const std::string path = temp_directory() + "/jov-wb-links-" + std::to_string(::getpid()) +
                             ".da";
    ASSERT_TRUE(workspace->DoSave(path, true));  // the first save
    EXPECT_EQ(modes, (std::vector<int>{1}));
    ASSERT_TRUE(workspace->DoSave(path, true));  // same kind of place: nothing moves
    EXPECT_EQ(modes, (std::vector<int>{1}));
    // The user's refusal comes before the links are moved, so there is nothing to put back and no
    // 3 appears.
    embed_answer = IDNO;  // refused before anything moves
    EXPECT_FALSE(workspace->DoSave(kBook, true));
    EXPECT_EQ(modes, (std::vector<int>{1}));
    embed_answer = IDYES;
    ASSERT_TRUE(workspace->DoSave(kBook, true));  // into a workbook
    EXPECT_EQ(modes, (std::vector<int>{1, 0}));
    // Back to a workspace file that cannot be written: moved, then put back.
    EXPECT_FALSE(workspace->DoSave("/nonexistent/folder/plan.da", true));
    // The move (2) happens before the file is written, so the failure has to be followed by
    // putting back (3). The workspace still belongs to its workbook.
    EXPECT_EQ(modes, (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(workspace->embedded, 1);
    // A workbook that cannot take the bytes: the same.
    workspace->embedded = 0;
    link.save_ok = false;
    EXPECT_FALSE(workspace->DoSave(kBook, true));
    // With embedded cleared by hand, the workbook is a new kind of place again: the links move
    // (0), the link refuses the bytes, and they are put back (3).
    EXPECT_EQ(modes, (std::vector<int>{1, 0, 2, 3, 0, 3}));
    ::unlink(path.c_str());
}

TEST_F(WorkbookTest, WithoutASpreadsheetLinkEmbeddingFailsClearly) {
    // With no link at all the workspace gives the same messages as with a spreadsheet program that
    // does not start.
    install_workbook_link(nullptr);
    Fill();
    // The question is answered with yes first, so it is the absent link that ends the save, and
    // embedded has to stay 0.
    EXPECT_FALSE(workspace->OnSaveDocument(kBook));
    EXPECT_EQ(CountBoxes("Could not start Excel to save embedded workspace."), 1);
    EXPECT_EQ(workspace->embedded, 0);
    EXPECT_FALSE(workspace->OnOpenDocument(kBook));
    EXPECT_EQ(CountBoxes("Could not start Excel to load embedded workspace."), 1);
    EXPECT_TRUE(link.finds.empty());
    install_workbook_link(&link);
}

}  // namespace
}  // namespace jov
