// The desktop program for a test (DesktopApp): a profile file of its own in a temporary folder
// (TemporaryProfile), the application started, and a test host over the application's host.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/batch.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "framework/ribbon_bar.h"
#include "core/host_interface.h"
#include "nodedef/ui/node_sheet.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov::fixture {

// A profile file of the test's own, "Jov.ini" in a temporary folder named from `prefix`, the
// process and the running test: JOV_PROFILE names it while the object lives, and is put back,
// and the folder removed, afterwards. The user's data folder (XDG_DATA_HOME, where recovery
// copies go) is the folder's "data" for as long.
class TemporaryProfile {
public:
    explicit TemporaryProfile(const std::string& prefix)
        : folder(std::filesystem::temp_directory_path() /
                 (prefix + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::create_directories(folder);
        const char* saved = std::getenv("JOV_PROFILE");
        had_profile_ = saved != nullptr;
        if (saved) saved_profile_ = saved;
        setenv("JOV_PROFILE", (folder / "Jov.ini").c_str(), 1);
        const char* data = std::getenv("XDG_DATA_HOME");
        had_data_home_ = data != nullptr;
        if (data) saved_data_home_ = data;
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    }
    ~TemporaryProfile() {
        if (had_profile_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
        if (had_data_home_)
            setenv("XDG_DATA_HOME", saved_data_home_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TemporaryProfile(const TemporaryProfile&) = delete;
    TemporaryProfile& operator=(const TemporaryProfile&) = delete;

    const std::filesystem::path folder;

private:
    bool had_profile_ = false;
    std::string saved_profile_;
    bool had_data_home_ = false;
    std::string saved_data_home_;
};

// Takes the model or fault tree a new session opens with out again, with its window: most
// tests make their own documents in an empty workspace. A workspace opened from a file keeps
// its documents.
inline void TakeOutFirstDocument(CJovApp& app) {
    if (desktop_workspace() == nullptr || !desktop_workspace()->pathName.empty()) return;
    desktop_workspace()->CloseAllSubDocuments();
    if (CMainFrame* frame = app.Frame()) {
        frame->RebuildProjectTree();
        if (frame->Ribbon()) frame->Ribbon()->SelectTab(kTabHome);
    }
    QApplication::processEvents();
}

// The application shuts down with the test host still installed, so a question asked then
// reaches the test; afterwards the host from before the application is installed again (the
// test host alone would put back the application's, destroyed by then). A fixture that
// captures its own members in the host's behaviours calls Stop() in its destructor.
class DesktopApp {
public:
    explicit DesktopApp(const std::string& prefix) : profile_(prefix) {}
    ~DesktopApp() { Stop(); }
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    // Starts the application with `arguments` and installs the test host over it. The first
    // document of a new session is taken out again unless `keep_first_document`.
    void Start(std::vector<std::string> arguments = {}, bool keep_first_document = false) {
        before_ = &jov::host();
        app = std::make_unique<CJovApp>(parse_command_line(std::move(arguments)), &workspace_place());
        EXPECT_TRUE(app->InitInstance());
        host = std::make_unique<TestHost>();
        if (!keep_first_document) TakeOutFirstDocument(*app);
    }
    // Shuts the application down, then removes the test host. Shut-down would ask to save a
    // workspace changed after it was last stored (a test's changes are, once the clock has
    // passed a second); tests keep nothing, so the workspace is marked as not to be asked about.
    void Stop() {
        if (!app) return;
        sheet_closer_.stop();
        if (desktop_workspace() != nullptr) desktop_workspace()->lastFileTime = -1;
        app.reset();
        host.reset();
        install_host(before_);
    }

    // Placing a node opens its definition sheet; a test that draws without defining its nodes
    // through the sheet has every such sheet closed with OK.
    void AcceptNodeSheets() {
        QObject::connect(&sheet_closer_, &QTimer::timeout, [] {
            if (auto* sheet = qobject_cast<CNodeInfoPropertySheet*>(QApplication::activeModalWidget())) sheet->accept();
        });
        sheet_closer_.start(5);
    }

    // Sheets from here on stay open for the test to drive.
    void KeepNodeSheets() { sheet_closer_.stop(); }

    // The folder of the application's profile file, free for the test's own files.
    const std::filesystem::path& folder() const { return profile_.folder; }

    std::unique_ptr<CJovApp> app;
    std::unique_ptr<TestHost> host;

private:
    TemporaryProfile profile_;
    HostInterface* before_ = nullptr;
    QTimer sheet_closer_;
};

}  // namespace jov::fixture
