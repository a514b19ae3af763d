// Deleting and clearing the outputs of a model or of the portfolio over a workspace of real
// result documents: risk-profile charts on stored profiles, bar, bubble and rainbow charts, and
// the model's recorded endpoints. What goes, what stays, and no chart left on a freed profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/prompt.h"
#include "results/bar_graph_doc.h"
#include "results/distribution_document.h"
#include "results/graph_registry.h"
#include "results/results_lifecycle.h"
#include "results/sensitivity_document.h"
#include "tests/results/model_outputs_bubbles.h"
#include "tests/results/profile_builder.h"
#include "tests/support/test_host.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using testing_outputs::add_bubble_chart;
using testing_outputs::BubbleKind;
using testing_profiles::make_points;

class ModelOutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_graph_documents();
        register_bar_chart_documents();
        host.log_pane = [this](std::string_view text, const LogCharFormat*, int) { log += text; };
        workspace = &open_new_workspace();
        model = &workspace->AddProgram("Model A");
        other = &workspace->AddProgram("Model B");
    }
    void TearDown() override {
        close_workspace();
        workspace_services.portfolio.key = nullptr;
    }

    // Files a profile of the owner (run-produced when `kind` is not 0) and returns its block.
    const std::uint8_t* File(const std::string& name, std::int32_t owner, std::int32_t kind) {
        const int i = workspace->distribList.Add(
            make_points({{static_cast<double>(workspace->distribList.GetCount()), 1}}), name, 0,
            owner, kind, workspace->distribList.GetCount(), 0, -1, true);
        return workspace->distribList.GetData(i);
    }
    template <typename Doc>
    Doc& Add(std::int32_t owner) {
        auto doc = std::make_unique<Doc>();
        doc->main_model_key = owner;
        return static_cast<Doc&>(workspace->AddDocument(std::move(doc)));
    }
    // A chart of the owner showing the profiles; slot kind 1 pins a slot to its stored profile,
    // 2 lets it follow the model's next run.
    CDistribDoc& ProfileChart(std::int32_t owner, std::initializer_list<const std::uint8_t*> shown,
                              int slot_kind = 1) {
        CDistribDoc& chart = Add<CDistribDoc>(owner);
        int slot = 0;
        for (const std::uint8_t* p : shown) chart.SetProfileSlot(slot++, slot_kind, "", p, 0, 0);
        return chart;
    }
    CBarGraphDoc& Bar(std::int32_t owner, std::uint32_t kind) {
        CBarGraphDoc& d = Add<CBarGraphDoc>(owner);
        d.kind = kind;
        return d;
    }
    bool Holds(const CJovSubDoc* doc) const {
        for (const auto& d : workspace->documents())
            if (d.get() == doc) return true;
        return false;
    }
    std::vector<std::string> ProfileNames() const {
        std::vector<std::string> names;
        for (const auto& e : workspace->distribList.entries()) names.push_back(e.name);
        return names;
    }

    fixture::TestHost host;
    std::string log;
    CJovDoc* workspace = nullptr;
    CEditTextDoc* model = nullptr;
    CEditTextDoc* other = nullptr;
};

TEST_F(ModelOutputsTest, DeletingAModelsOutputsClosesItsDocumentsAndFreesItsEndpoints) {
    const std::uint8_t* ev = File("EV", model->key, 1);
    const std::uint8_t* mine = File("My copy", model->key, 0);
    const std::uint8_t* theirs = File("Theirs", other->key, 1);
    CDistribDoc& own_chart = ProfileChart(model->key, {ev, mine});
    CDistribDoc& foreign_chart = ProfileChart(other->key, {theirs, ev});
    CBarGraphDoc& voic = Bar(model->key, kBarKindVoic);
    CBarGraphDoc& updatable_bar = Bar(model->key, kBarKindFromReport);
    CJovOutputDoc& bubble = add_bubble_chart(*workspace, model->key, BubbleKind::Bubble, true);
    CSensDoc& rainbow = Add<CSensDoc>(model->key);
    CBarGraphDoc& other_bar = Bar(other->key, 0);
    EndpointDatabase& endpoints = model->run_contexts[0].endpoint_database;
    int released = 0;
    endpoints.endpoint_count = 40;
    endpoints.flags = kEndpointsHoldRecords | kEndpointsKept;
    endpoints.release_callback = [](void* count) { ++*static_cast<int*>(count); };
    endpoints.release_user_data = &released;

    ASSERT_TRUE(workspace->DeleteModelOutputs(model, model->key, false, false));
    // Everything of model A goes, whether a portfolio run could update it or not.
    for (const CJovSubDoc* d : std::vector<const CJovSubDoc*>{&own_chart, &voic, &updatable_bar, &bubble, &rainbow})
        EXPECT_FALSE(Holds(d));
    EXPECT_TRUE(Holds(&foreign_chart));
    EXPECT_TRUE(Holds(&other_bar));
    EXPECT_TRUE(Holds(model));
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Theirs"});
    // The other model's chart lets go of the freed profile and keeps its own.
    EXPECT_EQ(foreign_chart.slots[0].data, theirs);
    EXPECT_EQ(foreign_chart.slots[1].data, nullptr);
    EXPECT_FALSE(workspace->ModelHasOutputs(model->key));
    // The results were cleared through the model's results lifecycle, kept endpoints included.
    EXPECT_NE(log.find("Clearing: Model A"), std::string::npos);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(endpoints.flags, 0u);
    EXPECT_EQ(endpoints.endpoint_count, 0u);
}

TEST_F(ModelOutputsTest, NonUpdatableDeletionOfThePortfolioKeepsWhatARunCanUpdate) {
    const std::int32_t portfolio = 900;
    workspace->portfolioName = "Projects";
    CBarGraphDoc& bar = Bar(portfolio, kBarKindFromReport);
    CBarGraphDoc& column = Bar(portfolio, kBarKindColumns | kBarKindFromReport);
    CBarGraphDoc& fixed_bar = Bar(portfolio, 0);
    CBarGraphDoc& range = Bar(portfolio, kBarKindProjectValueRange | kBarKindFromReport);
    CJovOutputDoc& bubble = add_bubble_chart(*workspace, portfolio, BubbleKind::Bubble, true);
    CJovOutputDoc& xy = add_bubble_chart(*workspace, portfolio, BubbleKind::XY, true);
    CJovOutputDoc& fixed_bubble = add_bubble_chart(*workspace, portfolio, BubbleKind::Bubble, false);
    // Its source is known, but updating it is switched off.
    CJovOutputDoc& once_updatable = add_bubble_chart(*workspace, portfolio, BubbleKind::Bubble, false, 5);
    CDistribDoc& chart = ProfileChart(portfolio, {File("Portfolio EV", portfolio, 1)});
    int cleared = 0;
    workspace_services.portfolio.clear_risk_profile_data = [&](CJovDoc&) { ++cleared; };
    fixture::TestHost prompts;
    prompts.prompt = [](PromptRequest&) { return kPromptFirstOption; };

    ASSERT_TRUE(workspace->DeleteModelOutputs(nullptr, portfolio, true, true));
    EXPECT_EQ(cleared, 1);
    for (const CJovSubDoc* d : std::vector<const CJovSubDoc*>{&bar, &column, &bubble, &xy})
        EXPECT_TRUE(Holds(d)) << d->title;
    for (const CJovSubDoc* d :
         std::vector<const CJovSubDoc*>{&fixed_bar, &range, &fixed_bubble, &once_updatable, &chart})
        EXPECT_FALSE(Holds(d));
    EXPECT_TRUE(ProfileNames().empty());
    workspace_services.portfolio.clear_risk_profile_data = nullptr;
}

TEST_F(ModelOutputsTest, ClearingResultsLeavesNoChartOnAFreedProfile) {
    const std::uint8_t* ev = File("EV", model->key, 1);
    const std::uint8_t* user = File("Kept by the user", model->key, 0);
    const std::uint8_t* theirs = File("Theirs", other->key, 1);
    CDistribDoc& only_ev = ProfileChart(model->key, {ev});
    CDistribDoc& mixed = ProfileChart(other->key, {user, ev});
    // Charts of the model that hold run data close; one of stored profiles only stays.
    CDistribDoc& following = ProfileChart(model->key, {theirs}, 2);
    CDistribDoc& stored = ProfileChart(model->key, {user});
    ASSERT_EQ(clear_model_results(*model, false, true, true, false, true), 1);
    EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Kept by the user", "Theirs"}));
    EXPECT_FALSE(Holds(&only_ev));  // it showed nothing else
    ASSERT_TRUE(Holds(&mixed));
    EXPECT_EQ(mixed.slots[0].data, user);
    EXPECT_EQ(mixed.slots[1].data, nullptr);
    EXPECT_FALSE(Holds(&following));
    ASSERT_TRUE(Holds(&stored));
    EXPECT_EQ(stored.slots[0].data, user);
}

TEST_F(ModelOutputsTest, ChartsLeftWithoutProfilesCloseByThemselves) {
    const std::uint8_t* gone = File("Gone", model->key, 1);
    const std::uint8_t* stays = File("Stays", model->key, 1);
    CDistribDoc& empty = ProfileChart(model->key, {gone}, 2);
    CDistribDoc& full = ProfileChart(model->key, {gone, stays}, 2);
    workspace->distribList.RemoveAt(0);  // "Gone" leaves the list behind the charts' backs
    close_model_charts(*model);
    EXPECT_FALSE(Holds(&empty));
    ASSERT_TRUE(Holds(&full));
    EXPECT_EQ(full.slots[0].data, nullptr);
    EXPECT_EQ(full.slots[1].data, stays);
}

}  // namespace
}  // namespace jov
