// The linked workbook in the running program, against the real relay and a real headless Calc:
// File > Embed asks with its check box, and with the box ticked a later File > Save writes the
// workbook (its hidden sheet "Jov_WS" holds the workspace); Go to Range on a node's Links page
// shows the workbook in a visible Calc on the program's X display at the range, and says so
// when the program has no display.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/command_ids.h"
#include "links/link_sources.h"
#include "links/ui/linked_nodes_dialog.h"
#include "links/ui/range_names_dialog.h"
#include "nodedef/ui/node_links_page.h"
#include "nodedef/ui/node_sheet.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/relay_message.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "tests/support/drawing_desktop.h"
#include "app/ui/hosts/model_view_host.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

const std::string kRelay = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay";
const std::string kProbe = std::string(JOV_BINARY_DIR) + "/tests/desktop/jov-sheetview-probe";
// The probe as the tests run it. The office's UNO runtime keeps its bootstrap objects until the
// process ends, so under the sanitizer build the leak report at exit would land in the answer
// the tests read: leak checking is off for the probe alone.
const std::string kProbeCommand = "ASAN_OPTIONS=detect_leaks=0 " + kProbe;

std::string calc_skip_reason() {
    if (access("/usr/lib/libreoffice/program/soffice", X_OK) != 0) return "LibreOffice Calc is not installed";
    if (access(kRelay.c_str(), X_OK) != 0) return "jov-sheetrelay was not built (no office SDK)";
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) return "openpyxl is missing";
    return {};
}

// Whether the installed office has a plug-in that opens windows (a "-nogui" office has none).
bool office_opens_windows() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/libreoffice/program", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("libvclplug_", 0) == 0 && name.find("svp") == std::string::npos) return true;
    }
    return false;
}

// What a shell command prints.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// Inputs!B1 Price 2, B3 = B1 * 2, a second sheet Other with a name Rate for its C3.
void make_workbook(const std::string& path) {
    const std::string script = "import openpyxl\n"
                               "wb = openpyxl.Workbook()\n"
                               "ws = wb.active\n"
                               "ws.title = 'Inputs'\n"
                               "ws['B1'] = 2\n"
                               "ws['B3'] = '=B1*2'\n"
                               "wb.create_sheet('Other')['A1'] = 'note'\n"
                               "from openpyxl.workbook.defined_name import DefinedName\n"
                               "wb.defined_names.append(DefinedName('Rate', attr_text='Other!$C$3'))\n"
                               "wb.save('" + path + "')\n";
    ASSERT_EQ(write_file_atomic(path + ".py", script), 0);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + path + ".py").c_str()), 0);
}

// "title state" per sheet of the workbook on disk, as openpyxl reads it.
std::string sheets_on_disk(const std::string& path) {
    return output_of("/usr/bin/python3 -c \"import openpyxl\nwb = openpyxl.load_workbook('" + path +
                     "')\nfor ws in wb.worksheets: print(ws.title, ws.sheet_state)\"");
}

class WorkbookShowTest : public fixture::DrawingDesktopTest {
protected:
    WorkbookShowTest() : fixture::DrawingDesktopTest("jov-workbook-show-") {}
    ~WorkbookShowTest() override {
        desktop_.Stop();
        // The program ends the relay it started; one left behind is asked to end here.
        RelayEndpoint endpoint = default_relay_endpoint();
        endpoint.relay_program.clear();
        // However short the test made the link's time-out, the relay's answer is waited for.
        endpoint.timeout_ms = 60000;
        RelayClient left(endpoint);
        if (!runtime_.empty() && left.connect()) left.close_server();
        restore("XDG_RUNTIME_DIR", saved_runtime_);
        restore("JOV_SHEETRELAY", saved_relay_);
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    static std::optional<std::string> saved(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }

    // The program with a model in its window and the workbook in the workspace's folder. The
    // program reaches Calc as a user's does: through the relay it starts itself, here in a
    // private runtime folder of the test's own; `display` is the display it shows workbooks on.
    void StartLinked(const std::string& display = {}) {
        runtime_ = (desktop_.folder() / "run").string();
        ::mkdir(runtime_.c_str(), 0700);
        saved_runtime_ = saved("XDG_RUNTIME_DIR");
        saved_relay_ = saved("JOV_SHEETRELAY");
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("JOV_SHEETRELAY", kRelay.c_str(), 1);
        StartDrawing();
        // The embed question is the program's own box, with its check box.
        desktop_.host->check_box_questions_to_box = false;
        desktop_.KeepNodeSheets();
        ASSERT_NE(relay_sheet_link(), nullptr);
        relay_sheet_link()->options().display = display;
        model = NewModel();
        ASSERT_NE(model, nullptr);
        book = (desktop_.folder() / "Book.xlsx").string();
        make_workbook(book);
        ASSERT_FALSE(HasFatalFailure());
        // Price is a driver written into Inputs!B1.
        price = model->AddNode(kValueNode, "Price");
        int answer = 0;
        set_node_link(*model, price, "Inputs!B1", book, -1, -1, LINK_KIND_SPREADSHEET, &answer, false, true);
        ASSERT_NE(model->link_sources, nullptr);
    }

    // The Links page of the node's definition; `act` drives it, then the sheet closes with OK.
    void OnLinksPage(ModelNode& node, const std::function<void(CNodeLinks&)>& act) {
        bool shown = false;
        fixture::when_modal<CNodeInfoPropertySheet>([&](CNodeInfoPropertySheet* sheet) {
            shown = true;
            if (auto* page = dynamic_cast<CNodeLinks*>(sheet->ActivePage())) act(*page);
            else ADD_FAILURE() << "the sheet did not open on its Links page";
            sheet->accept();
        });
        App().ModelViews().DefineNode(*model, node, kNodeRequestLinks);
        Settle();
        EXPECT_TRUE(shown);
    }

    // An X server of the test's own on the first free display of :90 to :99 (one whose socket
    // and lock file are absent, and that Xvfb then takes); -1 when none starts.
    int StartXvfb() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return -1;
        for (int n = 90; n <= 99; ++n) {
            const std::string number = std::to_string(n);
            if (access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0 ||
                access(("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0)
                continue;
            int fds[2];
            if (::pipe(fds) != 0) return -1;
            xvfb_ = ::fork();
            if (xvfb_ == 0) {
                ::close(fds[0]);
                const std::string fd = std::to_string(fds[1]);
                const std::string name = ":" + number;
                ::execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                        "1280x800x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(fds[1]);
            // Xvfb writes the number once it serves the display, and ends at once when it cannot.
            std::string ready;
            char c;
            while (::read(fds[0], &c, 1) == 1 && c != '\n') ready += c;
            ::close(fds[0]);
            // The display answers a client before the test goes on.
            for (int i = 0; ready == number && i < 50; ++i) {
                if (std::system(("xwininfo -display :" + number + " -root >/dev/null 2>&1").c_str()) == 0) return n;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
            xvfb_ = -1;
        }
        return -1;
    }

    // The command lines of the running processes that belong to this session: the relay and
    // the offices it started all name the session's runtime folder.
    std::vector<std::string> SessionProcesses() const {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid()))
                continue;
            std::string line;
            if (read_whole_file(entry.path().string() + "/cmdline", line) != 0) continue;
            std::replace(line.begin(), line.end(), '\0', ' ');
            // A process that has ended but is not yet reaped has no command line.
            if (line.find(runtime_ + "/") != std::string::npos) found.push_back(pid + ": " + line);
        }
        return found;
    }

    // The UNO pipe of the visible office the relay started for this session.
    std::string ViewerPipe() const {
        for (const std::string& line : SessionProcesses()) {
            if (line.find("office-profile-view") == std::string::npos) continue;
            const std::size_t at = line.find("--accept=pipe,name=");
            if (at == std::string::npos) continue;
            const std::size_t from = at + std::string("--accept=pipe,name=").size();
            return line.substr(from, line.find(';', from) - from);
        }
        return {};
    }

    // What the relay and the offices it started wrote to their log.
    std::string RelayLog() const {
        std::string text;
        read_whole_file(runtime_ + "/jov/relay.log", text);
        return text;
    }

    // What the visible office shows, one line per workbook: name, sheet!selection, visible.
    static std::string Shown(const std::string& pipe) { return output_of(kProbeCommand + " " + pipe + " 2>&1"); }

    CDrawDoc* model = nullptr;
    ModelNode* price = nullptr;
    std::string book;
    std::string runtime_;
    std::optional<std::string> saved_runtime_, saved_relay_;
    pid_t xvfb_ = -1;
};

// Embed asks with its check box; ticked, the workbook is written with the workspace in the
// hidden sheet "Jov_WS", and every later File > Save writes it again.
TEST_F(WorkbookShowTest, EmbedWithTheBoxTickedThenSaveWritesTheWorkbook) {
    if (const std::string why = calc_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    StartLinked();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(desktop_workspace()->mainModel, model);
    std::string before;
    ASSERT_EQ(read_whole_file(book, before), 0);
    EXPECT_EQ(sheets_on_disk(book), "Inputs visible\nOther visible\n");

    std::string question, check_text;
    fixture::when_modal<QMessageBox>([&](QMessageBox* box) {
        question = box->text().toStdString();
        if (QCheckBox* check = box->checkBox()) {
            check_text = check->text().toStdString();
            check->click();
        }
        box->button(QMessageBox::Yes)->click();
    });
    Command(kCommandEmbed);
    EXPECT_EQ(question.rfind("Embed this Jov workspace in " + book + "?", 0), 0u) << question;
    EXPECT_EQ(check_text,
              "Save E&xcel file also upon workspace save (can be changed in File | Options | Workspace).");
    ASSERT_EQ(desktop_workspace()->embedded, 1) << (boxes_.empty() ? std::string() : boxes_.front());
    EXPECT_EQ(desktop_workspace()->saveWorkbookOnSave, 1);
    EXPECT_EQ(desktop_workspace()->pathName, book);
    // The workbook is the source now: the stored path went, the full name is the workbook.
    EXPECT_STREQ(model->link_sources->name, "");
    EXPECT_EQ(link_source_name(*model, model->link_sources, false), book);
    std::string embedded;
    ASSERT_EQ(read_whole_file(book, embedded), 0);
    EXPECT_NE(embedded, before);
    EXPECT_EQ(sheets_on_disk(book), "Inputs visible\nOther visible\nJov_WS hidden\n");

    // A change, then File > Save: the file on disk changes again.
    model->AddNode(kValueNode, "Volume");
    model->UpdateStatusFlags(0, 0, 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Command(kCommandFileSave);
    std::string saved;
    ASSERT_EQ(read_whole_file(book, saved), 0);
    EXPECT_NE(saved, embedded);
    EXPECT_EQ(sheets_on_disk(book), "Inputs visible\nOther visible\nJov_WS hidden\n");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A program drawing offscreen has no display: Go to Range says so instead of doing nothing.
TEST_F(WorkbookShowTest, GoToRangeWithoutADisplaySaysSo) {
    if (const std::string why = calc_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    StartLinked();
    ASSERT_FALSE(HasFatalFailure());
    OnLinksPage(*price, [&](CNodeLinks& page) {
        ASSERT_TRUE(page.GoToRangeButton()->isEnabled());
        page.GoToRangeButton()->click();
    });
    EXPECT_EQ(boxes_, std::vector<std::string>{kNoDisplayToShowWorkbook});
}

// On a display, Go to Range on a node's Links page and in the range-name list, and Go to Cell in
// the linked-nodes list, each show the workbook in a visible Calc window there with the range
// selected on its sheet, as the office itself reports through UNO; File > Exit leaves no relay
// or office of the session behind.
TEST_F(WorkbookShowTest, GoToRangeAndGoToCellShowTheRangeInAVisibleCalc) {
    if (const std::string why = calc_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    if (access(kProbe.c_str(), X_OK) != 0) GTEST_SKIP() << "jov-sheetview-probe was not built";
    const int display = StartXvfb();
    if (display < 0) GTEST_SKIP() << "no X server could be started on :90 to :99";
    StartLinked(":" + std::to_string(display));
    ASSERT_FALSE(HasFatalFailure());
    OnLinksPage(*price, [&](CNodeLinks& page) { page.GoToRangeButton()->click(); });
    if (!office_opens_windows()) {
        // An office installed without its user interface cannot show the workbook: said so.
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_.front(), "The workbook cannot be shown: the office in /usr/lib/libreoffice/program is "
                                  "installed without windows (its desktop packages are missing).");
        return;
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front() << "\n" << RelayLog();
    // The visible office is the one started with the session's profile beside the relay's.
    const std::string pipe = ViewerPipe();
    ASSERT_FALSE(pipe.empty()) << "no visible office was started";
    EXPECT_EQ(Shown(pipe), "Book.xlsx\tInputs!B1\tvisible\n");
    const std::string windows = "xwininfo -display :" + std::to_string(display) + " -root -tree";
    EXPECT_NE(output_of(windows).find("Book.xlsx"), std::string::npos);

    // The range-name list's Go to Range: the name's cells on their own sheet.
    OnLinksPage(*price, [&](CNodeLinks& page) {
        bool listed = false;
        fixture::when_modal<CCellNamesDlg>([&](CCellNamesDlg* names) {
            names->SelectByName("Rate");
            names->FindSelected();
            listed = names->selectedIndex >= 0;
            names->GoToRangeButton()->click();
            names->CancelButton()->click();
        });
        page.RangeNamesButton()->click();
        EXPECT_TRUE(listed);
    });
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    EXPECT_EQ(Shown(pipe), "Book.xlsx\tOther!C3\tvisible\n");

    // Go to Cell in the linked-nodes list of the workbook: the node's cell again.
    {
        CShowLinkedNodesDlg list(*model, model->link_sources, 0, App().ModelViews().Links(), App().Frame());
        list.show();
        Settle();
        ASSERT_EQ(list.RowCount(), 1);
        ASSERT_TRUE(list.GoToCellButton()->isEnabled());
        list.GoToCellButton()->click();
        list.close();
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    EXPECT_EQ(Shown(pipe), "Book.xlsx\tInputs!B1\tvisible\n");

    // File > Exit: the window goes, and no process of the session stays, also when the user
    // has typed into a new sheet of that office (it asks whether to save it before it ends).
    EXPECT_EQ(output_of(kProbeCommand + " --change " + pipe + " 2>&1"), "");
    EXPECT_FALSE(SessionProcesses().empty());
    desktop_.Stop();
    std::vector<std::string> left;
    for (int i = 0; i < 100; ++i) {
        left = SessionProcesses();
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(output_of(windows).find("Book.xlsx"), std::string::npos);
}

// The visible office's first start takes longer than the link waits for an answer as a rule
// (here a second, the profile's "RelayTimeOut"): Go to Range waits for it all the same, and
// does not report a failure while the window comes up.
TEST_F(WorkbookShowTest, GoToRangeWaitsForTheVisibleOfficeToStart) {
    if (const std::string why = calc_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    if (access(kProbe.c_str(), X_OK) != 0) GTEST_SKIP() << "jov-sheetview-probe was not built";
    if (!office_opens_windows()) GTEST_SKIP() << "the office is installed without windows";
    const int display = StartXvfb();
    if (display < 0) GTEST_SKIP() << "no X server could be started on :90 to :99";
    StartLinked(":" + std::to_string(display));
    ASSERT_FALSE(HasFatalFailure());
    // The link is installed again with the short time-out; then the relay and its Calc are
    // started, waited for as long as they take.
    ASSERT_EQ(profile_put_int("RelayTimeOut", 1), 0);
    install_sheet_link(SheetLinkOptions(relay_sheet_link()->options()), test_workspaces());
    {
        RelayEndpoint endpoint = default_relay_endpoint();
        endpoint.timeout_ms = 60000;
        RelayClient starter(endpoint);
        ASSERT_TRUE(starter.connect()) << starter.last_error();
        starter.close();
    }
    OnLinksPage(*price, [&](CNodeLinks& page) { page.GoToRangeButton()->click(); });
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    const std::string pipe = ViewerPipe();
    ASSERT_FALSE(pipe.empty()) << "no visible office was started";
    EXPECT_EQ(Shown(pipe), "Book.xlsx\tInputs!B1\tvisible\n");
}

}  // namespace
}  // namespace jov
