// The model window reaches the program around it only through the frame's shell and the model
// host it is made with: the zoom, tips and list choosers go to the shell, the definitions, the
// event chooser and the settings sheets to the host; a model outside any workspace takes the
// host's workspace when its window is activated.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QRect>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "core/command_ids.h"
#include "framework/document.h"
#include "framework/shell.h"
#include "model/draw_doc.h"
#include "nodedef/ui/node_sheet.h"
#include "tests/support/drawn_model.h"
#include "tests/support/test_host.h"
#include "views/diagram_edit.h"
#include "views/node_choice.h"
#include "views/ui/dec_tree_view.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// Answers as told and writes down every request of the frame, in order.
class RecordingShell : public fw::Shell {
public:
    std::vector<std::string> calls;
    bool tips = false;
    int zoom_answer = -1;
    int choice = -1;
    std::vector<int> several;

    QWidget* Window() override { return nullptr; }
    void SetStatusText(const QString&) override {}
    void ShowZoom(int percent, bool) override { calls.push_back("zoom " + std::to_string(percent)); }
    int AskZoom(int percent) override {
        calls.push_back("ask zoom " + std::to_string(percent));
        return zoom_answer;
    }
    void ShowContextTab(int, bool, bool) override {}
    std::string SelectorText(int) override { return {}; }
    int SelectorEntry(int) override { return -1; }
    void ShowSelectorText(int, const std::string&) override {}
    void ShowSelectorEntry(int, int) override {}
    fw::RibbonControl* Control(int) override { return nullptr; }
    void ShowSelectors() override {}
    void UpdateCommands() override {}
    int ChooseFromList(const std::string& caption, const std::vector<std::string>& lines,
                       const std::string&) override {
        calls.push_back("choose " + caption + " of " + std::to_string(lines.size()));
        return choice;
    }
    std::vector<int> ChooseSeveralFromList(const std::string& caption, const std::vector<std::string>& lines) override {
        calls.push_back("choose several " + caption + " of " + std::to_string(lines.size()));
        return several;
    }
    fw::PrintMargins PageMargins() override { return {1, 1, 1, 1}; }
    bool TipsOn() override { return tips; }
    void SetTips(bool on) override {
        calls.push_back(on ? "tips on" : "tips off");
        tips = on;
    }
    void RunWithCancel(const std::function<void()>& work, const char* message) override {
        calls.push_back(std::string("run ") + message);
        work();
    }
    void ActivateDocument(CJovSubDoc*) override {}
    void WorkspaceChanged() override { calls.push_back("workspace changed"); }
};

// Answers as told and writes down every request of the model window, in order.
class RecordingHost : public ModelViewHost {
public:
    std::vector<std::string> calls;
    CJovDoc* workspace = nullptr;
    bool influence_changed = false;
    bool select_answer = false;
    EventChoice asked;

    CJovDoc* Workspace() override { return workspace; }
    void DefineNode(CDrawDoc&, ModelNode& node, int command) override {
        calls.push_back("define " + node.GetName(false) + " " + std::to_string(command));
    }
    void DefineInstance(CDrawDoc&, TreeNode&, int command) override {
        calls.push_back("instance " + std::to_string(command));
    }
    void DefineBranch(CDrawDoc&, TreeNode&) override { calls.push_back("branch"); }
    void ControlBranch(CDrawDoc&, TreeNode&) override { calls.push_back("control"); }
    bool EditInfluence(CDrawDoc&, ModelArc& arc, std::uint32_t&) override {
        calls.push_back("influence " + arc.from->GetName(false) + ">" + arc.to->GetName(false));
        return influence_changed;
    }
    bool SelectEvent(CDrawDoc&, const EventChoice& choice, std::vector<ModelNode*>& chosen) override {
        calls.push_back("select event");
        asked = choice;
        chosen.clear();
        return select_answer;
    }
    bool EditInPlace(QWidget*, const QRect&, const QFont&, QString&) override {
        calls.push_back("edit in place");
        return false;
    }
    void ShowProgram(CEditTextDoc&) override { calls.push_back("program"); }
    CEditTextDoc* ConvertToProgram(CDrawDoc& model) override {
        int cancelled = 0;
        return model.ConvertToProgramDoc(true, cancelled, true, false, 0);
    }
    void ModelChanged(CDrawDoc&) override { calls.push_back("model changed"); }
    void SettingsSheet(CDrawDoc&, int command) override { calls.push_back("sheet " + std::to_string(command)); }
    ValueChoice ManageValues(const std::vector<std::string>&) override {
        calls.push_back("values");
        return {};
    }
    bool EmbedFaultTreeModule(CDrawDoc&) override {
        calls.push_back("embed");
        return embed_chosen;
    }
    // What the Fault Tree Module command's chooser answers.
    bool embed_chosen = false;
};

class ModelViewHostTest : public ::testing::Test {
protected:
    // The model's window, made on a model of its own (`in_workspace`: one the workspace holds).
    CInflView& Make(bool in_workspace = false) {
        view_.reset();
        document_.reset();
        if (in_workspace) {
            model_ = &static_cast<CDrawDoc&>(workspace_.AddDocument(make_document<CDrawDoc>(test_workspace())));
        } else {
            own_model_ = make_document<CDrawDoc>(test_workspace());
            model_ = own_model_.get();
        }
        document_ = std::make_unique<fw::Document>(model_, nullptr);
        view_ = std::make_unique<CInflView>(document_.get(), shell_, host_);
        view_->resize(800, 600);
        return *view_;
    }
    // Invest (a decision) and Market (a chance node) feeding Profit (a value node).
    void Draw() {
        invest_ = place_diagram_node(*model_, kToolDecision, -200, 100);
        market_ = place_diagram_node(*model_, kToolDiscreteChance, -200, -100);
        profit_ = place_diagram_node(*model_, kToolValue, 200, 0);
        ASSERT_TRUE(invest_ && market_ && profit_);
        fixture::define(*model_, invest_, "Invest", {"Yes", "No"});
        fixture::define(*model_, market_, "Market", {"Good", "Bad"});
        fixture::define(*model_, profit_, "Profit", {});
        model_->ClearSelection();
        shell_.calls.clear();
        host_.calls.clear();
    }
    bool Update(int id, bool* checked = nullptr) {
        fw::CommandState state;
        state.id = id;
        bool has_handler = false;
        EXPECT_TRUE(view_->RunUpdate(state, has_handler));
        if (checked) *checked = state.checked.value_or(false);
        return state.enabled;
    }

    fixture::TestHost test_host_;
    CJovDoc workspace_;
    std::unique_ptr<CDrawDoc> own_model_;
    CDrawDoc* model_ = nullptr;
    std::unique_ptr<fw::Document> document_;
    RecordingShell shell_;
    RecordingHost host_;
    std::unique_ptr<CInflView> view_;
    ModelNode* invest_ = nullptr;
    ModelNode* market_ = nullptr;
    ModelNode* profit_ = nullptr;
};

TEST_F(ModelViewHostTest, TipsAndZoomAreTheShells) {
    CInflView& view = Make();
    Draw();
    bool checked = true;
    EXPECT_TRUE(Update(kCommandShowTips, &checked));
    EXPECT_FALSE(checked);
    ASSERT_TRUE(view.RunCommand(kCommandShowTips));
    EXPECT_TRUE(view.Canvas()->tips);
    EXPECT_TRUE(Update(kCommandShowTips, &checked));
    EXPECT_TRUE(checked);

    // The Zoom dialog starts on the zoom shown; cancelled, the zoom stays and the pane shows it.
    const int percent = view.Canvas()->ZoomPercent();
    ASSERT_TRUE(view.RunCommand(kCommandZoomTo));
    EXPECT_EQ(view.Canvas()->ZoomPercent(), percent);
    EXPECT_EQ(shell_.calls, (std::vector<std::string>{"tips on", "ask zoom " + std::to_string(percent),
                                                      "zoom " + std::to_string(percent)}));
    EXPECT_TRUE(host_.calls.empty());
}

// Edit with no node selected lists the nodes through the shell; the one chosen is defined by
// the host, and nothing is when the list is cancelled.
TEST_F(ModelViewHostTest, EditWithoutASelectionDefinesTheNodeChosenFromTheShellsList) {
    CInflView& view = Make();
    Draw();
    const NodeChoices choices = node_choices(*model_, false, std::string());
    ASSERT_GE(choices.nodes.size(), 2u);
    const std::string list = std::string("choose ") + node_choice_caption(NodeChoicePurpose::kSelect, false) + " of " +
                             std::to_string(choices.lines.size());
    struct Case {
        int choice;
        std::vector<std::string> host_calls;
    };
    const Case cases[] = {
        {-1, {}},
        {1, {"define " + choices.nodes[1]->GetName(false) + " " + std::to_string(kCommandEditObject)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        model_->ClearSelection();
        shell_.calls.clear();
        host_.calls.clear();
        shell_.choice = c.choice;
        ASSERT_TRUE(view.RunCommand(kCommandEditObject));
        EXPECT_EQ(shell_.calls, std::vector<std::string>{list});
        EXPECT_EQ(host_.calls, c.host_calls);
        EXPECT_EQ(model_->FindSelected(kSelNode, choices.nodes[1]) != nullptr, c.choice == 1);
    }
}

TEST_F(ModelViewHostTest, SettingsGoToTheHostAndHidingAsksTheShell) {
    CInflView& view = Make();
    Draw();
    ASSERT_TRUE(view.RunCommand(kRunSettings));
    ASSERT_TRUE(view.RunCommand(kProgramLinks));
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"sheet " + std::to_string(kRunSettings),
                                                     "sheet " + std::to_string(kProgramLinks)}));
    // Nothing selected: the nodes that can be hidden are offered; none chosen, none hidden.
    ASSERT_TRUE(view.RunCommand(kCommandHideNodes));
    ASSERT_EQ(shell_.calls.size(), 1u);
    EXPECT_EQ(shell_.calls[0].rfind("choose several Hide Nodes of ", 0), 0u) << shell_.calls[0];
    for (const ModelNode* n : {invest_, market_, profit_}) EXPECT_FALSE(n->flags & kNodeHidden);
}

// The Fault Tree Module command asks the host to embed a tree; only when a module was chosen
// does the next click place the value node that stands for it. A derived model offers none.
TEST_F(ModelViewHostTest, FaultTreeModuleAsksTheHostThenPlacesItsEvent) {
    CInflView& view = Make();
    Draw();
    EXPECT_TRUE(Update(kCommandAddFaultTreeModule));
    ASSERT_TRUE(view.RunCommand(kCommandAddFaultTreeModule));
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"embed"}));
    EXPECT_EQ(view.Canvas()->CurrentMode(), DiagramCanvas::Mode::Idle);

    host_.embed_chosen = true;
    ASSERT_TRUE(view.RunCommand(kCommandAddFaultTreeModule));
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"embed", "embed"}));
    EXPECT_EQ(view.Canvas()->CurrentMode(), DiagramCanvas::Mode::Placing);

    model_->kind_flags = 1;
    EXPECT_FALSE(Update(kCommandAddFaultTreeModule));
    model_->kind_flags = 0;
}

// The double-click on a node and the conditioning of an arc open the host's definitions; an
// arc from a value node gets the warning instead, and an influence the host changed counts as a
// change of the model.
TEST_F(ModelViewHostTest, TheCanvasOpensTheHostsDefinitions) {
    CInflView& view = Make();
    Draw();
    ModelArc* from_decision = model_->NewArc(kArcInformation, invest_, market_);
    ModelArc* from_value = model_->NewArc(kArcInformation, profit_, market_);
    ASSERT_TRUE(from_decision && from_value);
    std::vector<std::string> boxes;
    test_host_.box = [&boxes](const std::string& text, unsigned) {
        boxes.push_back(text);
        return 1;
    };
    struct Case {
        ModelArc* arc;
        bool changed;
        std::vector<std::string> calls;
        std::size_t boxes;
    };
    const Case cases[] = {
        {from_decision, false, {"influence Invest>Market"}, 0},
        {from_decision, true, {"influence Invest>Market", "model changed"}, 0},
        {from_value, true, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls.size());
        host_.calls.clear();
        boxes.clear();
        host_.influence_changed = c.changed;
        view.Canvas()->ChangeConditioning(c.arc);
        EXPECT_EQ(host_.calls, c.calls);
        EXPECT_EQ(boxes.size(), c.boxes);
    }

    host_.calls.clear();
    view.Canvas()->define_node(profit_, false);
    view.Canvas()->define_node(market_, true);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"define Profit " + std::to_string(kNodeRequestDoubleClick),
                                                     "define Market " + std::to_string(kNodeRequestNewNode)}));
}

// Add Instance in the tree pane asks the host's event chooser for a decision (a new one
// allowed, no strategy-table column); cancelled, the tree stays empty.
TEST_F(ModelViewHostTest, AddInstanceAsksTheHostsEventChooser) {
    CInflView& view = Make();
    Draw();
    const TreeNode* before = model_->tree_first;
    host_.select_answer = false;
    ASSERT_TRUE(view.TreeView()->RunCommand(kCommandAddInstance));
    EXPECT_EQ(host_.calls, std::vector<std::string>{"select event"});
    EXPECT_EQ(host_.asked.kind, kDecisionNode);
    EXPECT_TRUE(host_.asked.create_new);
    EXPECT_FALSE(host_.asked.multiple);
    EXPECT_EQ(host_.asked.exclude, static_cast<std::uint16_t>(kRoleStrategyColumn));
    EXPECT_EQ(model_->tree_first, before);
}

// Activating the window makes its model the main model of the workspace that holds it, else of
// the host's open workspace, and tells the shell; with neither there is nothing to tell.
TEST_F(ModelViewHostTest, ActivationMakesTheModelMainInItsWorkspaceOrTheHosts) {
    CJovDoc open;
    struct Case {
        bool in_workspace;
        CJovDoc* host_workspace;
        CJovDoc* expected;
    };
    const Case cases[] = {
        {true, &open, &workspace_},
        {false, &open, &open},
        {false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_workspace << (c.host_workspace != nullptr));
        workspace_.mainModel = nullptr;
        open.mainModel = nullptr;
        host_.workspace = c.host_workspace;
        CInflView& view = Make(c.in_workspace);
        shell_.calls.clear();
        view.OnActivateView(true);
        const std::string zoom = "zoom " + std::to_string(view.Canvas()->ZoomPercent());
        if (c.expected) {
            EXPECT_EQ(c.expected->mainModel, model_);
            EXPECT_EQ(shell_.calls, (std::vector<std::string>{zoom, "workspace changed"}));
        } else {
            EXPECT_EQ(shell_.calls, std::vector<std::string>{zoom});
        }
        if (c.expected != &open) {
            EXPECT_EQ(open.mainModel, nullptr);
        }
        view_.reset();
    }
}

}  // namespace
}  // namespace jov
