// The program view reaches the program around it only through the host it is made with: the
// clipboard commands go to the session log while the host says the log has the focus, the
// command program's tab follows the kind of program the view shows, the tree hears of a driver
// toggle, and the status panes that mean nothing in a text are emptied.
#include <gtest/gtest.h>

#include <QApplication>
#include <string>
#include <utility>
#include <vector>

#include "framework/document.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"
#include "workspace/ui/program_view.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Answers as told and writes down every request, in order.
class RecordingHost : public ProgramViewHost {
public:
    int log_focus = -1;
    std::vector<std::string> calls;

    int LogFocus() override { return log_focus; }
    void LogCommand(int command) override { calls.push_back("log " + std::to_string(command)); }
    void TreeChanged() override { calls.push_back("tree"); }
    void ShowCommandTab(bool show) override { calls.push_back(show ? "tab on" : "tab off"); }
    void SettingsSheet(CEditTextDoc&, int command) override {
        calls.push_back("sheet " + std::to_string(command));
    }
    std::string ChooseEventValue(RunContext&, bool) override { return {}; }
    void FindReplace(CEditTextDoc&, int command, std::function<void()>) override {
        calls.push_back("find " + std::to_string(command));
    }
    void SelectInTree(CEditTextDoc&) override { calls.push_back("select"); }
    void ClearStatusPane(int pane) override { calls.push_back("clear pane " + std::to_string(pane)); }
    void SetZoomPane(int percent) override { calls.push_back("zoom " + std::to_string(percent)); }
    fw::PrintMargins PageMargins() override { return {1, 1, 1, 1}; }
};

class ProgramViewHostTest : public ::testing::Test {
protected:
    ProgramViewHostTest() {
        load_program_text(program_.editor, "abc\n");
        text_ = program_text(program_.editor);
    }
    CEditTextView& Make() {
        view_ = std::make_unique<CEditTextView>(&document_, host_);
        return *view_;
    }
    int Update(int id) {
        fw::CommandState state;
        state.id = id;
        bool has_handler = false;
        EXPECT_TRUE(view_->RunUpdate(state, has_handler));
        return state.enabled ? 1 : 0;
    }

    fixture::TestHost test_host_;
    CEditTextDoc program_;
    fw::Document document_{&program_, nullptr};
    RecordingHost host_;
    std::unique_ptr<CEditTextView> view_;
    std::string text_;
};

TEST_F(ProgramViewHostTest, ClipboardCommandsGoToTheLogWhileItHasTheFocus) {
    struct Case {
        int log_focus;
        int command;
        std::vector<std::string> calls;
        int copy_enabled;
    };
    const Case cases[] = {
        {-1, kEditCopy, {}, 0},
        {0, kEditCopy, {"log " + std::to_string(kEditCopy)}, 0},
        {1, kEditCut, {"log " + std::to_string(kEditCut)}, 1},
        {1, kEditPaste, {"log " + std::to_string(kEditPaste)}, 1},
        {0, kEditClear, {"log " + std::to_string(kEditClear)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Make();
        host_.calls.clear();
        host_.log_focus = c.log_focus;
        EXPECT_TRUE(view_->RunCommand(c.command));
        EXPECT_EQ(host_.calls, c.calls);
        // The program's text stays as it was: the command went elsewhere or had no selection.
        EXPECT_EQ(program_text(program_.editor), text_);
        EXPECT_EQ(Update(kEditCopy), c.copy_enabled);
    }
}

TEST_F(ProgramViewHostTest, ActivationShowsTheCommandTabOfTheProgramsKind) {
    for (const bool command : {false, true}) {
        SCOPED_TRACE(command);
        program_.status = command ? kProgramCommand : 0;
        Make();
        host_.calls.clear();
        view_->OnActivateView(true);
        EXPECT_EQ(host_.calls, (std::vector<std::string>{command ? "tab on" : "tab off"}));
    }
}

TEST_F(ProgramViewHostTest, TheDriverToggleTellsTheTreeAndTheSettingsGoToTheHostsSheet) {
    Make();
    host_.calls.clear();
    EXPECT_TRUE(view_->RunCommand(kProgramDriverToggle));
    EXPECT_TRUE(program_.IsDriverProgram());
    EXPECT_TRUE(view_->RunCommand(kRunSettings));
    EXPECT_TRUE(view_->RunCommand(kTextFind));
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"tree", "sheet " + std::to_string(kRunSettings),
                                                     "find " + std::to_string(kTextFind)}));
}

TEST_F(ProgramViewHostTest, TheZoomAndPointerPanesMeanNothingInAText) {
    Make();
    host_.calls.clear();
    EXPECT_EQ(Update(kCommandZoomSlider), 0);
    EXPECT_EQ(Update(kCommandZoomTo), 0);
    EXPECT_EQ(Update(kStatusPaneCoordinates), 0);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"zoom 100",
                                                     "clear pane " + std::to_string(kCommandZoomTo),
                                                     "clear pane " + std::to_string(kStatusPaneCoordinates)}));
}

}  // namespace
}  // namespace jov
