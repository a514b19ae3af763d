// Closing the window of a model, program or fault tree in the running desktop program deletes
// the document from the workspace after the delete question ("Confirm Delete", "&Delete KIND");
// Cancel keeps the window and the document, and the last model of a workspace stays with a
// warning. Deleting a program from the project tree asks the same question. The windows of
// results go the same way: a chart, the endpoint grid, a policy tree after the question naming
// their kind, a risk profile chart a run made again without one.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "engine/endpoint_database.h"
#include "grids/grid_doc.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "runs/policy_tree.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "core/prompt.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/document.h"
#include "model/draw_doc.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/sensitivity_runs.h"
#include "tests/support/survey_program.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

class ClosingWindowsTest : public ::testing::Test {
protected:
    ClosingWindowsTest() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned style) {
            boxes_.push_back(text);
            return (style & 0xFu) == 1u ? IDOK : IDYES;
        };
        desktop_.host->prompt = [this](PromptRequest& request) {
            asked_.push_back(request);
            return answer_;
        };
    }
    ~ClosingWindowsTest() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }

    // Makes a document with command `id`; the document of the window it opens.
    CJovSubDoc* Make(int id) {
        App().RouteCommand(id);
        Settle();
        fw::View* view = Frame().ActiveView();
        return view != nullptr ? view->GetDocument()->SubDoc() : nullptr;
    }
    QMdiSubWindow* WindowOf(const CJovSubDoc* document) {
        for (QMdiSubWindow* child : Frame().MdiArea()->subWindowList())
            if (auto* view = qobject_cast<fw::View*>(child->widget()); view && view->GetDocument()->SubDoc() == document)
                return child;
        return nullptr;
    }
    static bool InWorkspace(const CJovSubDoc* document) {
        for (const auto& d : desktop_workspace()->documents())
            if (d.get() == document) return true;
        return false;
    }
    // The user closes the document's window, as its tab's close button does.
    void CloseWindow(const CJovSubDoc* document) {
        QMdiSubWindow* window = WindowOf(document);
        ASSERT_NE(window, nullptr);
        window->close();
        Settle();
    }

    fixture::DesktopApp desktop_{"jov-closing-"};
    std::vector<std::string> boxes_;
    std::vector<PromptRequest> asked_;
    int answer_ = kPromptDelete;
};

TEST_F(ClosingWindowsTest, ClosingTheWindowDeletesTheDocumentAfterTheQuestion) {
    CJovSubDoc* model = Make(kCommandNewModel);
    CJovSubDoc* program = Make(kCommandNewProgram);
    CJovSubDoc* tree = Make(kCommandNewFaultTree);
    CJovSubDoc* second_model = Make(kCommandNewModel);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(second_model, nullptr);

    const struct Case {
        CJovSubDoc* document;
        const char* kind;
    } cases[] = {{program, "Program"}, {tree, "Fault Tree"}, {model, "Model"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string title = c.document->title;
        // Cancel: the window and the document stay.
        asked_.clear();
        answer_ = kPromptCancel;
        CloseWindow(c.document);
        ASSERT_EQ(asked_.size(), 1u);
        EXPECT_EQ(asked_[0].style, PromptStyle::DeleteSubDoc);
        EXPECT_EQ(asked_[0].document_name, title);
        EXPECT_EQ(asked_[0].kind_text, c.kind);
        EXPECT_NE(WindowOf(c.document), nullptr);
        EXPECT_TRUE(InWorkspace(c.document));
        // Delete: the window goes, and the document with it.
        answer_ = kPromptDelete;
        CloseWindow(c.document);
        EXPECT_EQ(asked_.size(), 2u);
        EXPECT_EQ(WindowOf(c.document), nullptr);
        EXPECT_FALSE(InWorkspace(c.document));
        EXPECT_EQ(App().FindDocument(c.document), nullptr);
    }
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(desktop_workspace()->mainModel, second_model);

    // The last model stays: the warning, no question, and the window stays open.
    asked_.clear();
    CloseWindow(second_model);
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(boxes_, (std::vector<std::string>{"A Workspace must have at least one model in it."}));
    EXPECT_NE(WindowOf(second_model), nullptr);
    EXPECT_TRUE(InWorkspace(second_model));
}

TEST_F(ClosingWindowsTest, TheProjectTreeDeletesAProgramAfterTheSameQuestion) {
    ASSERT_NE(Make(kCommandNewModel), nullptr);
    CJovSubDoc* program = Make(kCommandNewProgram);
    ASSERT_NE(program, nullptr);
    const std::string title = program->title;
    auto* tree = dynamic_cast<CProjectTreeView*>(Frame().ProjectTree());
    ASSERT_NE(tree, nullptr);
    Frame().RebuildProjectTree();
    Settle();
    answer_ = kPromptCancel;
    EXPECT_FALSE(tree->Delete(tree->FindDocumentIndex(program)));
    EXPECT_TRUE(InWorkspace(program));
    answer_ = kPromptDelete;
    EXPECT_TRUE(tree->Delete(tree->FindDocumentIndex(program)));
    Settle();
    EXPECT_FALSE(InWorkspace(program));
    ASSERT_EQ(asked_.size(), 2u);
    for (const PromptRequest& r : asked_) {
        EXPECT_EQ(r.style, PromptStyle::DeleteSubDoc);
        EXPECT_EQ(r.document_name, title);
        EXPECT_EQ(r.kind_text, "Program");
    }
    // No plain box asked it.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ClosingWindowsTest, ClosingAResultWindowDeletesTheResultAfterTheQuestion) {
    // A rainbow diagram, then a run that records its endpoints and makes its policy tree.
    CSensDoc* rainbow = fixture::run_invest_gain_rainbow(App());
    ASSERT_NE(rainbow, nullptr);
    CEditTextDoc& survey = fixture::type_driver_program(App(), fixture::kSurveyProgram);
    survey.run_options.record_endpoints = 1;
    survey.run_options.policy_tree = 1;
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    auto* tree = dynamic_cast<CPolicyTreeDoc*>(survey.policy_tree_doc);
    auto* grid = dynamic_cast<CGridDoc*>(survey.endpoint_view_doc);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(grid, nullptr);
    CDistribDoc* profile = fixture::last_document<CDistribDoc>();
    ASSERT_NE(profile, nullptr);
    for (CJovSubDoc* d : std::vector<CJovSubDoc*>{rainbow, tree, grid, profile}) {
        Frame().ActivateDocument(d);
        Settle();
        ASSERT_NE(WindowOf(d), nullptr) << d->title;
    }

    const struct Case {
        CJovSubDoc* document;
        const char* kind;
    } cases[] = {{rainbow, "Diagram"}, {tree, "Policy Tree"}, {grid, "Endpoint Database"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string title = c.document->title;
        asked_.clear();
        answer_ = kPromptCancel;
        CloseWindow(c.document);
        ASSERT_EQ(asked_.size(), 1u);
        EXPECT_EQ(asked_[0].style, PromptStyle::DeleteSubDoc);
        EXPECT_EQ(asked_[0].document_name, title);
        EXPECT_EQ(asked_[0].kind_text, c.kind);
        EXPECT_NE(WindowOf(c.document), nullptr);
        EXPECT_TRUE(InWorkspace(c.document));
        answer_ = kPromptDelete;
        CloseWindow(c.document);
        EXPECT_EQ(asked_.size(), 2u);
        EXPECT_EQ(WindowOf(c.document), nullptr);
        EXPECT_FALSE(InWorkspace(c.document));
    }
    EXPECT_EQ(survey.policy_tree_doc, nullptr);
    EXPECT_EQ(survey.endpoint_view_doc, nullptr);
    // The model keeps its endpoints: only their grid went.
    EXPECT_NE(survey.run_contexts[0].endpoint_database.flags & kEndpointsComplete, 0u);

    // The risk profile chart of a run goes without a question: the next run makes it again.
    asked_.clear();
    CloseWindow(profile);
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(WindowOf(profile), nullptr);
    EXPECT_FALSE(InWorkspace(profile));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    EXPECT_TRUE(InWorkspace(&survey));
}

}  // namespace
}  // namespace jov
