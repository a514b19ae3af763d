// The portfolio definition over a workspace of models: which models it holds, its group kinds,
// and clearing its risk-profile data with and without the question.
#include "portfolio/portfolio.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "tests/support/test_host.h"
#include "workspace/document_services.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// A one-point profile block; its contents do not matter here.
std::vector<std::uint8_t> any_profile() {
    std::vector<std::uint8_t> b(46, 0);
    return b;
}

// Every test starts with a new workspace holding three models. Define puts A and B in the
// portfolio and leaves Model C out, so C serves as the control. The message box is replaced by a
// lambda that records each text and returns a preset reply, which lets a test check both whether a
// question was asked and what followed from the answer.
class PortfolioTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = &open_new_workspace();
        a = &workspace->AddProgram("Model A");
        b = &workspace->AddProgram("Model B");
        outside = &workspace->AddProgram("Model C");
        host.box = [this](const std::string& text, unsigned) {
            questions.push_back(text);
            return answer;
        };
    }
    // workspace_services outlives the fixture and install_portfolio_services fills it in some
    // tests, so it goes back to a default table here. Otherwise one test's services would still be
    // installed in the next.
    void TearDown() override {
        close_workspace();
        workspace_services.portfolio = PortfolioServices{};
    }
    // The owner is a key: 900 for the portfolio made by Define, or a model's own key. Clearing
    // tells the portfolio's profiles from others by it.
    void File(const std::string& name, std::int32_t owner) {
        workspace->distribList.Add(any_profile(), name, 0, owner, 1, 0, 0, -1);
    }
    // Names come back in list order, so comparing the whole vector catches a missing, extra or
    // moved entry.
    std::vector<std::string> ProfileNames() const {
        std::vector<std::string> names;
        for (const DistribListEntry& e : workspace->distribList.entries())
            names.emplace_back(e.name);
        return names;
    }
    // Two groups on model A (kinds 1 and 2), one on model B (kind `b_kind`).
    void Define(int b_kind) {
        // Resetting first lets a test call Define again without adding to the groups of the
        // earlier call.
        portfolio_of(*workspace).Reset();
        portfolio_of(*workspace).Name = "Projects";
        // Tests file profiles under this fixed key and pass it to DeleteModelOutputs, so the
        // literal 900 there must match.
        portfolio_of(*workspace).Key = 900;
        std::array<std::int32_t, kCategoryTypeCount> codes;
        // The local array has no defined contents until it is filled.
        codes.fill(-1);
        portfolio_of(*workspace).AddGroup(a, "Wells", 1, 0, 0, codes, 0, "", "", "", "", false, nullptr);
        portfolio_of(*workspace).AddGroup(a, "Pipes", 2, 0, 0, codes, 0, "", "", "", "", false, nullptr);
        portfolio_of(*workspace).AddGroup(b, "Plants", b_kind, 0, 0, codes, 0, "", "", "", "", false, nullptr);
    }

    // These pointers are borrowed from the workspace opened in SetUp; the fixture never deletes
    // them.
    CJovDoc* workspace = nullptr;
    CJovInputDoc* a = nullptr;
    CJovInputDoc* b = nullptr;
    CJovInputDoc* outside = nullptr;
    fixture::TestHost host;
    std::vector<std::string> questions;
    // The lambda reads this member when a question is asked, so a test can change the reply after
    // SetUp.
    int answer = IDOK;
};

TEST_F(PortfolioTest, GroupsTellWhichModelsItHoldsAndWhetherAKind3GroupIsAmongThem) {
    EXPECT_TRUE(portfolio_of(*workspace).IsEmpty());
    EXPECT_FALSE(portfolio_of(*workspace).ContainsModel(*a));
    EXPECT_FALSE(portfolio_of(*workspace).HasGroupOfKind3());
    Define(2);
    EXPECT_FALSE(portfolio_of(*workspace).IsEmpty());
    EXPECT_TRUE(portfolio_of(*workspace).ContainsModel(*a));
    EXPECT_TRUE(portfolio_of(*workspace).ContainsModel(*b));
    EXPECT_FALSE(portfolio_of(*workspace).ContainsModel(*outside));
    EXPECT_FALSE(portfolio_of(*workspace).HasGroupOfKind3());
    // The kinds go from 1, 2, 2 to 1, 2, 3, so model B's group alone accounts for the changed
    // answer.
    Define(3);
    EXPECT_TRUE(portfolio_of(*workspace).HasGroupOfKind3());
    std::string name;
    portfolio_of(*workspace).GetName(name);
    EXPECT_EQ(name, "Projects");
}

TEST_F(PortfolioTest, ClearingAsksWithTheNoteOnlyWhenItsModelsHaveOutput) {
    struct Case {
        bool model_output;
        const char* question;
    };
    const Case cases[] = {
        {false,
         "This will clear any unsaved Risk Profile Data and/or Risk Profile Charts associated "
         "with the portfolio \"Projects\".\n\nContinue?"},
        {true,
         "This will clear any unsaved Risk Profile Data and/or Risk Profile Charts associated "
         "with the portfolio \"Projects\". It will also clear any unsaved output associated with "
         "models that are part of the portfolio.\n\nContinue?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model_output);
        Define(1);
        // Dropping the question of the previous pass lets the comparison below require exactly one
        // question per case.
        questions.clear();
        // Run rows give both cases something to clear; with no rows, profiles or output, no
        // question would appear.
        portfolio_of(*workspace).RunProfiles.rows.resize(3);
        // Recorded endpoints that are not kept are unsaved output of model B.
        b->run_contexts[0].endpoint_database.flags = c.model_output ? kEndpointsComplete : 0;
        ASSERT_TRUE(portfolio_of(*workspace).ClearRiskProfileData(*workspace, true));
        EXPECT_EQ(questions, std::vector<std::string>{c.question});
        EXPECT_TRUE(portfolio_of(*workspace).RunProfiles.rows.empty());
        // The flags start at zero in the first case, so only the second shows that model output is
        // cleared.
        EXPECT_EQ(b->run_contexts[0].endpoint_database.flags, 0u);
    }
}

TEST_F(PortfolioTest, ClearingRemovesThePortfoliosProfilesAndKeepsOthers) {
    Define(1);
    File("Portfolio EV", 900);
    // The outside profile sits between two of the portfolio's, so removal has to work on both
    // sides of an entry that stays.
    File("Outside EV", outside->key);
    File("Portfolio CE", 900);
    ASSERT_TRUE(portfolio_of(*workspace).ClearRiskProfileData(*workspace, false));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Outside EV"});
}

TEST_F(PortfolioTest, DecliningChangesNothing) {
    Define(1);
    File("Portfolio EV", 900);
    portfolio_of(*workspace).RunProfiles.rows.resize(2);
    b->run_contexts[0].endpoint_database.flags = kEndpointsComplete;
    answer = IDCANCEL;
    EXPECT_FALSE(portfolio_of(*workspace).ClearRiskProfileData(*workspace, true));
    // The question is asked once, and the refusal leaves run rows, filed profiles and model output
    // as they were.
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(portfolio_of(*workspace).RunProfiles.rows.size(), 2u);
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Portfolio EV"});
    EXPECT_EQ(b->run_contexts[0].endpoint_database.flags, kEndpointsComplete);
}

TEST_F(PortfolioTest, NothingToClearAsksNothingAndCountsAsCleared) {
    Define(1);
    // The only profile belongs to a model outside the portfolio, so it neither prompts a question
    // nor gets removed.
    File("Outside EV", outside->key);
    EXPECT_TRUE(portfolio_of(*workspace).ClearRiskProfileData(*workspace, true));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Outside EV"});
}

TEST_F(PortfolioTest, TheWorkspaceReachesTheDefinitionThroughItsServices) {
    install_portfolio_services();
    const PortfolioServices& s = workspace_services.portfolio;
    EXPECT_EQ(s.key(*workspace), portfolio_of(*workspace).Key);
    EXPECT_FALSE(s.has_groups(*workspace));
    Define(1);
    EXPECT_EQ(s.key(*workspace), 900);
    EXPECT_TRUE(s.has_groups(*workspace));
    // Deleting the portfolio's outputs clears its run data without a question.
    portfolio_of(*workspace).RunProfiles.rows.resize(4);
    // The model pointer is null, so key 900 is what ties this call to the portfolio.
    ASSERT_TRUE(workspace->DeleteModelOutputs(nullptr, 900, false, true));
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(portfolio_of(*workspace).RunProfiles.rows.empty());
}

// A document made in the second the portfolio was made does not take the portfolio's key: the
// two would share their outputs in the tree and in every clearing of results.
TEST_F(PortfolioTest, ANewDocumentNeverTakesThePortfoliosKey) {
    install_portfolio_services();
    // A document keyed well ahead of the clock makes the next key known: one past it.
    outside->key = stored_now() + 1000;
    const std::int32_t next = outside->key + 1;
    // If stored_now() gave 5000, the outside key would be 6000 and the portfolio would take 6001,
    // so the next document key must be 6002.
    portfolio_of(*workspace).Key = next;
    EXPECT_EQ(workspace->NewSubDocKey(), next + 1);
    // Asking for a key does not reserve it: AddProgram gets the same value that NewSubDocKey just
    // returned.
    EXPECT_EQ(workspace->AddProgram("Model D").key, next + 1);
    portfolio_of(*workspace).Key = 900;
    // Continuing the example, 6001 is free again but Model D holds 6002, so the answer is 6003:
    // the gap is not reused.
    EXPECT_EQ(workspace->NewSubDocKey(), next + 1 + 1);
}

}  // namespace
}  // namespace jov
