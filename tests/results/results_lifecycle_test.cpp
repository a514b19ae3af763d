// Asking, clearing and closing a model's results in their fixed order.
#include "results/results_lifecycle.h"

#include "tests/results/bar_fixture.h"
#include "tests/support/output_views.h"

namespace jov {
namespace {

// A risk-profile or percentile chart as far as the lifecycle sees it: its kind, its data state
// and whether it is a linked output.
class FakeProfileChart : public CJovOutputDoc {
public:
    FakeProfileChart(int kind, int state, bool linked) : kind_(kind), state_(state), linked_(linked) {}
    bool ClosesWithModel() const override { return linked_; }
    int GetDataState() const override { return state_; }
    // Removes nothing; it only answers whether profiles remain. With the default of 0 the chart
    // reports itself empty, which is what makes close_model_charts close it.
    bool DropMissingProfiles() override { return profiles_left > 0; }
    int kind_;
    int state_;
    bool linked_;
    int profiles_left = 0;
};

void register_fake_charts() {
    // Each test runs SetUp again, while the registered classifier outlives the test. The static
    // flag keeps a second copy from being registered.
    static bool registered = false;
    if (registered) return;
    registered = true;
    register_kind_classifier([](const CJovSubDoc& d) {
        // Answers for the fake charts only; every other document gets kKindUnknown from this
        // classifier.
        const auto* f = dynamic_cast<const FakeProfileChart*>(&d);
        return f ? f->kind_ : kKindUnknown;
    });
}

// Lets a test script the answer to the check-box question and the state of its box. With no script
// set, the question goes on to the ordinary test host.
class QuestionHost : public fixture::TestHost {
public:
    std::function<int(const std::string&, const std::string&, bool&)> question;
    int ask_with_check_box(const std::string& text, const std::string& check,
                           const std::string& help_topic, unsigned style, bool& checked) override {
        return question ? question(text, check, checked)
                        : TestHost::ask_with_check_box(text, check, help_topic, style, checked);
    }
};

// Two models share one workspace, so that each test can show that work on "Model A" leaves the
// documents and profiles of "Model B" alone.
class ResultsLifecycleTest : public BarFixture {
protected:
    void SetUp() override {
        BarFixture::SetUp();
        register_fake_charts();
        question_host.log_pane = [this](std::string_view text, const LogCharFormat*, int) { log += text; };
        model = &workspace->AddProgram("Model A");
        other = &workspace->AddProgram("Model B");
        workspace->outputViews = &views;
    }
    void TearDown() override {
        // Detached before the base class tears down. The callbacks in `views` capture locals of
        // the test body by reference, and those are gone by now, so nothing may call them any
        // more.
        workspace->outputViews = nullptr;
        BarFixture::TearDown();
    }
    void AddProfile(std::int32_t key, std::int32_t kind, const std::string& name) {
        // The three bytes are no real profile block. These tests look only at an entry's name,
        // owner and kind: kind 0 is a profile the user keeps, another kind one that a run
        // produced.
        workspace->distribList.Add({1, 2, 3}, name, 0, key, kind, 0, 0, -1);
    }
    std::vector<std::string> ProfileNames() const {
        std::vector<std::string> names;
        for (const auto& e : workspace->distribList.entries()) names.push_back(e.name);
        return names;
    }
    CBarGraphDoc& Chart(std::uint32_t kind, std::int32_t key) {
        CBarGraphDoc& d = NewChart();
        d.kind = kind;
        d.main_model_key = key;
        return d;
    }
    FakeProfileChart& Profile(int kind, int state, bool linked, std::int32_t key) {
        auto& f = static_cast<FakeProfileChart&>(
            workspace->AddDocument(std::make_unique<FakeProfileChart>(kind, state, linked)));
        f.main_model_key = key;
        return f;
    }
    // Compares addresses and never looks into `doc`, so a test may ask about a document that has
    // already been destroyed.
    bool Holds(const CJovSubDoc* doc) const {
        for (const auto& d : workspace->documents())
            if (d.get() == doc) return true;
        return false;
    }

    QuestionHost question_host;
    fixture::TestOutputViews views;
    std::string log;
    CEditTextDoc* model = nullptr;
    CEditTextDoc* other = nullptr;
};

TEST_F(ResultsLifecycleTest, WithoutResultsNothingIsAsked) {
    int asked = 0;
    // Counts the call and then declines. If the question did come up, the clearing below would
    // return 0 instead of 1.
    question_host.question = [&](const std::string&, const std::string&, bool&) { return ++asked, IDCANCEL; };
    EXPECT_EQ(model_has_results(*model, true), 0);
    // With nothing to clear the call still succeeds and still writes its log line; only the
    // question is left out.
    EXPECT_EQ(clear_model_results(*model, true, true, true, false, true), 1);
    EXPECT_EQ(asked, 0);
    EXPECT_NE(log.find("Clearing: Model A"), std::string::npos);
}

TEST_F(ResultsLifecycleTest, DecliningChangesNothing) {
    AddProfile(model->key, 1, "run profile");
    model->current_context->expected_value = 42;
    std::string asked;
    question_host.question = [&](const std::string& text, const std::string& check, bool& checked) {
        asked = text + "|" + check;
        // The box is ticked although the answer is Cancel. The silent option must stay 0 all the
        // same, because the tick takes effect only together with OK.
        checked = true;
        return IDCANCEL;
    };
    EXPECT_EQ(clear_model_results(*model, true, true, true, false, true), 0);
    EXPECT_EQ(asked,
              "This will clear any unsaved results for \"Model A\". Continue?|&Don't ask again (can be "
              "changed in Home | Run | Options).");
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"run profile"});
    EXPECT_EQ(model->current_context->expected_value, 42);
    EXPECT_EQ(model->run_options.clear_outputs_silently, 0);
    // The log line belongs to the clearing itself, so a declined question leaves no trace of it.
    EXPECT_EQ(log.find("Clearing"), std::string::npos);
}

TEST_F(ResultsLifecycleTest, ClearingRunsItsStepsInOrder) {
    AddProfile(model->key, 1, "mine");
    AddProfile(model->key, 0, "renamed by the user");
    AddProfile(other->key, 1, "theirs");
    CBarGraphDoc& linked = Chart(kBarKindVoic | kBarKindLinkedOutput, model->key);
    CBarGraphDoc& kept = Chart(kBarKindValueCorrelations, model->key);
    CBarGraphDoc& foreign = Chart(kBarKindVoic | kBarKindLinkedOutput, other->key);
    FakeProfileChart& chart = Profile(32, 1, false, model->key);
    FakeProfileChart& empty_chart = Profile(64, 0, false, model->key);
    // Differs from `chart` only in being linked, and that alone keeps it open in this call.
    FakeProfileChart& linked_chart = Profile(32, 1, true, model->key);
    CEditTextDoc& second_tree = workspace->AddProgram("policy");
    model->second_policy_tree_doc = &second_tree;
    model->current_context->expected_value = 42;

    std::vector<std::string> steps;
    int busy_seen = 0;
    auto& v = views;
    v.refresh_selectors = [&](int selector) { steps.push_back("ribbon " + std::to_string(selector)); };
    v.remove_endpoint_item = [&](CJovInputDoc& m) { steps.push_back("endpoint item " + m.title); };
    v.remove_tree_items = [&](CJovSubDoc& d) {
        // Sampled inside the callback because the busy count is raised only while the clearing is
        // under way; after the call it is back at 0.
        busy_seen = workspace->busy;
        steps.push_back("remove " + (d.title.empty() ? std::string("chart") : d.title));
    };
    v.destroy_window = [&](CJovSubDoc&) { steps.push_back("destroy"); };
    // The active document is a chart that survives the clearing, and still the model is the one
    // activated at the end.
    v.active_document = [&]() -> CJovSubDoc* { return &kept; };
    v.update_tree_item = [&](CJovInputDoc& m) { steps.push_back("update " + m.title); };
    v.activate_document = [&](CJovSubDoc& d) { steps.push_back("activate " + d.title); };
    question_host.question = [&](const std::string&, const std::string&, bool& checked) {
        steps.push_back("asked");
        checked = true;
        return IDOK;
    };

    EXPECT_EQ(model_has_results(*model, false), 1);
    EXPECT_EQ(clear_model_results(*model, true, true, true, false, true), 1);
    // The question comes before anything is touched. Two charts and then the second policy tree
    // leave the project tree, and only after that is the model's own item updated and its window
    // activated. Both charts are recorded as "chart" because they have no title. Just one of the
    // three removals is followed by destroying a window.
    EXPECT_EQ(steps, (std::vector<std::string>{"asked", "ribbon 1", "endpoint item Model A", "remove chart",
                                               "destroy", "remove chart", "remove policy", "update Model A",
                                               "activate Model A"}));
    EXPECT_EQ(busy_seen, 1);
    EXPECT_EQ(workspace->busy, 0);
    // The ticked box together with OK is stored in the model's run options, so that later
    // clearings need not ask.
    EXPECT_EQ(model->run_options.clear_outputs_silently, 1);
    EXPECT_EQ(model->current_context->expected_value, 0);
    // Two separate tests spare a profile: "renamed by the user" has the right owner but kind 0,
    // and "theirs" has a run kind but another owner.
    EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"renamed by the user", "theirs"}));
    EXPECT_FALSE(Holds(&linked));
    EXPECT_TRUE(Holds(&kept));  // not linked: it stays, although it counts as a result
    EXPECT_TRUE(Holds(&foreign));
    EXPECT_FALSE(Holds(&chart));
    // Its data state is 0, so there is no run data in it to clear.
    EXPECT_TRUE(Holds(&empty_chart));
    EXPECT_TRUE(Holds(&linked_chart));
    EXPECT_FALSE(Holds(&second_tree));
    EXPECT_EQ(model->second_policy_tree_doc, nullptr);
    EXPECT_NE(log.find("Clearing: Model A"), std::string::npos);
}

TEST_F(ResultsLifecycleTest, KeptEndpointsSurviveAndDoNotCount) {
    EndpointDatabase& endpoints = model->run_contexts[0].endpoint_database;
    endpoints.flags = kEndpointsHoldRecords | kEndpointsKept;
    // Records marked as kept are no unsaved result, so they do not count and the clearing passes
    // over them.
    EXPECT_EQ(model_has_results(*model, false), 0);
    EXPECT_EQ(clear_model_results(*model, true, false, false, false, false), 1);
    EXPECT_EQ(endpoints.flags, kEndpointsHoldRecords | kEndpointsKept);

    // Without the kept mark the same records count as a result, and clearing resets the whole
    // flags word to 0.
    endpoints.flags = kEndpointsHoldRecords;
    EXPECT_EQ(model_has_results(*model, false), 1);
    EXPECT_EQ(clear_model_results(*model, false, false, false, false, false), 1);
    EXPECT_EQ(endpoints.flags, 0u);
    EXPECT_EQ(model_has_results(*model, false), 0);
}

TEST_F(ResultsLifecycleTest, WhatCountsAsResults) {
    EXPECT_EQ(model_has_results(*model, true), 0);
    AddProfile(model->key, 0, "user's");
    Chart(0, model->key);  // a plain bar chart is no run result
    // The right kind but the wrong owner: a chart counts only for the model it belongs to.
    Chart(kBarKindPartialDerivatives, other->key);
    EXPECT_EQ(model_has_results(*model, true), 0);
    CEditTextDoc& tree = workspace->AddProgram("tree");
    model->policy_tree_doc = &tree;
    // The second argument decides about a policy tree without a visible window. With false it is
    // ignored, with true it counts. Once the views report a visible frame, it counts with false as
    // well.
    EXPECT_EQ(model_has_results(*model, false), 0);
    EXPECT_EQ(model_has_results(*model, true), 1);
    views.has_frame = [](const CJovSubDoc&) { return true; };
    views.frame_visible = [](const CJovSubDoc&) { return true; };
    EXPECT_EQ(model_has_results(*model, false), 1);
    // Takes the tree out of the picture, so that the next result can come only from the chart.
    model->policy_tree_doc = nullptr;
    Chart(kBarKindPartialDerivatives, model->key);
    EXPECT_EQ(model_has_results(*model, false), 1);
}

TEST_F(ResultsLifecycleTest, DeletingResultsOfEveryModelKeepsUserProfiles) {
    AddProfile(model->key, 1, "a");
    AddProfile(other->key, 2, "b");
    AddProfile(model->key, 0, "kept");
    std::vector<int> removed;
    views.remove_profile_items = [&](int i) { removed.push_back(i); };
    // Key 0 stands for every model, and both run kinds, 1 and 2, go. The entries sit at 0, 1 and
    // 2, so working backwards removes "b" as 1 and "a" as 0. Going forwards, "b" would already
    // have moved down to 0.
    delete_model_results(*workspace, 0);
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"kept"});
    EXPECT_EQ(removed, (std::vector<int>{1, 0}));  // from the last to the first
}

TEST_F(ResultsLifecycleTest, PolicyWindowsAreToldBeforeTheyGo) {
    CEditTextDoc& tree = workspace->AddProgram("tree");
    CEditTextDoc& summary = workspace->AddProgram("summary");
    model->policy_tree_doc = &tree;
    model->second_policy_tree_doc = &summary;
    std::vector<std::string> steps;
    auto& v = views;
    v.has_frame = [](const CJovSubDoc&) { return true; };
    v.send_command = [&](CJovSubDoc& d, int command) { steps.push_back(d.title + " " + std::to_string(command)); };
    v.remove_tree_items = [&](CJovSubDoc& d) { steps.push_back("remove " + d.title); };
    v.hide_frame = [&](CJovSubDoc& d) { steps.push_back("hide " + d.title); };
    // With false the windows are only hidden. The documents and the model's pointers to them stay,
    // which is why the second call finds both again.
    close_policy_windows(*model, false);
    EXPECT_EQ(steps, (std::vector<std::string>{"tree 11701", "remove tree", "hide tree", "summary 11701",
                                               "remove summary", "hide summary"}));
    EXPECT_TRUE(Holds(&tree));
    steps.clear();
    // With true the documents are closed, so no hide step follows and the model's pointer to the
    // tree is reset. The command still reaches each window before its tree items go.
    close_policy_windows(*model, true);
    EXPECT_EQ(steps, (std::vector<std::string>{"tree 11701", "remove tree", "summary 11701", "remove summary"}));
    EXPECT_FALSE(Holds(&tree));
    EXPECT_FALSE(Holds(&summary));
    EXPECT_EQ(model->policy_tree_doc, nullptr);
}

TEST_F(ResultsLifecycleTest, ChartsLeftWithoutProfilesClose) {
    FakeProfileChart& empty = Profile(32, 1, false, model->key);
    FakeProfileChart& full = Profile(32, 1, false, model->key);
    full.profiles_left = 2;
    // It has no profiles left either, but its data state is 0, so it is not closed for being
    // empty.
    FakeProfileChart& no_data = Profile(32, 0, false, model->key);
    close_model_charts(*model);
    EXPECT_FALSE(Holds(&empty));
    EXPECT_TRUE(Holds(&full));
    EXPECT_TRUE(Holds(&no_data));
}

}  // namespace
}  // namespace jov
