// Portfolio runs of small programs: each project's profiles, the percentile series across the
// projects, and what a project's run leaves behind, checked against outcomes enumerated by hand
// in this file.
#include "runs/portfolio_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "portfolio/portfolio.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// A project by its outcomes: value and probability.
struct Outcome {
    // The probabilities of one list add up to 1. The order is free, since summarise sorts its own
    // copy.
    double value, probability;
};

// The reference answer that the run's profiles are compared with. The percentiles stand in the
// order of the levels passed in, which is the reverse of the series order from compute_fractiles.
struct Summary {
    double ev = 0.0;
    std::vector<double> percentiles;  // at the levels asked for
};

// The plain way: sort the outcomes, walk the cumulative probability; a level takes the first
// outcome at which the sum reaches it.
Summary summarise(std::vector<Outcome> outcomes, const std::vector<double>& levels) {
    // The list came in by value, so sorting it leaves the caller's outcomes, such as the shared
    // kNorthOutcomes, in their own order.
    std::sort(outcomes.begin(), outcomes.end(),
              [](const Outcome& a, const Outcome& b) { return a.value < b.value; });
    Summary s;
    for (const Outcome& o : outcomes) s.ev += o.value * o.probability;
    for (double level : levels) {
        double sum = 0.0;
        // The largest outcome is the fallback for a level the sum never reaches, for instance when
        // rounding leaves the total just under 1. The list must not be empty, because back() needs
        // an element.
        double at = outcomes.back().value;
        for (const Outcome& o : outcomes) {
            sum += o.probability;
            // For North at level 0.5 the sums run 0.2, then 0.6, so the walk stops at 20.
            if (sum >= level) {
                at = o.value;
                break;
            }
        }
        s.percentiles.push_back(at);
    }
    return s;
}

// Tests the bits because a NaN never compares equal, even to itself. Only a value whose top 16
// bits are all set counts as missing, so an ordinary quiet NaN starting 0x7FF8 does not.
bool is_missing(double v) { return (std::bit_cast<std::uint64_t>(v) >> 48) == 0xFFFF; }

// One series block decoded for the checks. highest and lowest are the ends of the x range, while
// largest is the greatest value among the points.
struct SeriesView {
    double ev_field, largest, highest, lowest;
    std::int32_t count;
    std::vector<std::pair<double, double>> points;  // x, value
};
// Decodes a block by fixed little-endian offsets: an 8-byte magic, four doubles from offset 10,
// the point count at 42, then the points after the header. The size check ties the count to the
// block length, so trailing bytes or a wrong count fail the test.
SeriesView read_series(const std::vector<std::uint8_t>& b) {
    SeriesView v{};
    EXPECT_GE(b.size(), kRiskProfileHeaderBytes);
    EXPECT_EQ(std::memcmp(b.data(), kRiskProfileMagic, 8), 0);
    v.ev_field = get_le_double(b.data() + 10);
    v.largest = get_le_double(b.data() + 18);
    v.highest = get_le_double(b.data() + 26);
    v.lowest = get_le_double(b.data() + 34);
    v.count = static_cast<std::int32_t>(get_le32(b.data() + 42));
    EXPECT_EQ(b.size(), kRiskProfileHeaderBytes + kRiskProfilePointBytes * v.count);
    for (std::int32_t i = 0; i < v.count; ++i) {
        const std::uint8_t* p = b.data() + kRiskProfileHeaderBytes + kRiskProfilePointBytes * i;
        EXPECT_EQ(get_le_double(p), get_le_double(p + 16));  // {x, value, x}
        v.points.emplace_back(get_le_double(p), get_le_double(p + 8));
    }
    return v;
}

// Reads the expected value from the same header offset that read_series uses for ev_field, without
// decoding the points.
double block_ev(const std::vector<std::uint8_t>& b) { return get_le_double(b.data() + 10); }

// North: 10, 20 or 40 at 0.2, 0.4, 0.4. South: -5 or 50 at 0.7, 0.3.
constexpr char kNorth[] =
    "chance C.{a, b, c} = {0.2, 0.4};\n"
    "value V given C = 10, 20, 40;\n"
    "sequence:\n"
    "gamble on C then get V\n";
// The program states two probabilities for three branches, so c takes the rest: 1 - 0.2 - 0.4 =
// 0.4. The mean is 2 + 8 + 16 = 26.
const std::vector<Outcome> kNorthOutcomes = {{10, 0.2}, {20, 0.4}, {40, 0.4}};
constexpr char kSouth[] =
    "chance D.{x, y} = {0.7};\n"
    "value W given D = -5, 50;\n"
    "sequence:\n"
    "gamble on D then get W\n";
// Branch y takes the remaining 0.3, and the mean is -3.5 + 15 = 11.5.
const std::vector<Outcome> kSouthOutcomes = {{-5, 0.7}, {50, 0.3}};

// Each test gets a new workspace with an empty portfolio. Programs go in through compile, and log
// gathers the session's messages so that a failed check can print them.
class PortfolioRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override {
        workspace = &open_new_workspace();
        portfolio_of(*workspace).Reset();
    }
    void TearDown() override {
        // The portfolio is reached through the workspace, so it has to be reset before the
        // workspace closes.
        portfolio_of(*workspace).Reset();
        close_workspace();
    }

    // Adds a program, sets its text and evaluation method, and only then prepares it, so the
    // compile sees both. The returned context belongs to the program in the workspace and must not
    // be used after TearDown.
    RunContext& compile(const char* title, const std::string& text, int method = 1) {
        CEditTextDoc& p = workspace->AddProgram(title);
        p.SetText(text);
        p.run_options.evaluation_method = method;
        // Only the first program compiled in a test becomes the main model; later ones leave it
        // alone.
        if (!workspace->mainModel) workspace->SetMainModel(&p);
        RunContext& context = p.run_contexts[0];
        EXPECT_TRUE(prepare_program_compile(p, true, context)) << log;
        return context;
    }

    // Declared before log_capture_, which is built with a reference to it. Members are destroyed
    // in reverse order, so the capture ends while the string still exists.
    std::string log;
    CJovDoc* workspace = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

// Analyze over a portfolio of two groups, each a program with one project: each project's
// profile, and the total against the two projects' outcomes combined by hand.
TEST_F(PortfolioRunTest, AnalyzeRunsEveryProjectAndRollsUpTheirSum) {
    compile("North", kNorth);
    compile("South", kSouth);
    auto* north = workspace->FindProgramByName("North");
    auto* south = workspace->FindProgramByName("South");
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    // The order here fixes the rows: North is row 0, South is row 1, and the total follows as row
    // 2.
    for (CEditTextDoc* model : {north, south}) {
        PortfolioGroup* g = portfolio_of(*workspace).AddGroup(model, "", 0, 0, 0, codes, 0, "", "", "", "", false, nullptr);
        portfolio_of(*workspace).AddElement(g, "", "", codes, 0, 0, "", "", 0, false, false, true, nullptr);
    }
    // The programs give one value each: the portfolio's one attribute.
    portfolio_of(*workspace).AttributeNames = {"NPV"};
    portfolio_of(*workspace).AttributeFlags = {0};
    ASSERT_TRUE(run_portfolio_analysis(*workspace, portfolio_of(*workspace))) << log;
    const ProfileTable& t = portfolio_of(*workspace).RunProfiles;
    ASSERT_EQ(t.projects, 2);
    // Both elements were added with an empty name, so the run numbers them.
    EXPECT_EQ(t.row_names, (std::vector<std::string>{"Project 1", "Project 2", "Portfolio"}));
    // The sum's outcomes, every pair of the two projects' outcomes.
    std::vector<Outcome> sum;
    for (const Outcome& a : kNorthOutcomes)
        for (const Outcome& b : kSouthOutcomes) sum.push_back({a.value + b.value, a.probability * b.probability});
    const std::vector<double> levels = {0.1, 0.5, 0.9};
    // Sorted, the six sums are 5, 15, 35, 60, 70 and 90, with cumulative probabilities 0.14, 0.42,
    // 0.70, 0.76, 0.88 and 1. Levels 0.1, 0.5 and 0.9 therefore give 5, 35 and 90, and the mean is
    // 26 + 11.5 = 37.5.
    const Summary want = summarise(sum, levels);
    // Column 0 holds the profile of the program's value; the attributes start at column 1.
    EXPECT_NEAR(block_ev(t.rows[2][0].ev), want.ev, 1e-9);
    EXPECT_NEAR(block_ev(t.rows[0][0].ev), summarise(kNorthOutcomes, levels).ev, 1e-12);
    const std::vector<const std::vector<std::uint8_t>*> total = {&t.rows[2][0].ev};
    const auto series = compute_fractiles(total, levels, 1);
    // compute_fractiles returns the highest level first, so series 0 is level 0.9 and pairs with
    // percentiles[2]. A series of expected values follows the levels and is not looked at here.
    for (int s = 0; s < 3; ++s) EXPECT_NEAR(read_series(series[static_cast<std::size_t>(s)]).points[0].second, want.percentiles[static_cast<std::size_t>(2 - s)], 1e-9);
    // The attribute column: a program of one value gives that value as its one attribute, and
    // the total's is the same sum.
    EXPECT_NEAR(block_ev(t.rows[0][1].ev), summarise(kNorthOutcomes, levels).ev, 1e-12);
    EXPECT_NEAR(block_ev(t.rows[2][1].ev), want.ev, 1e-9);
    // The results table: one row per project, its NPV the program's value.
    ASSERT_TRUE(portfolio_of(*workspace).Results);
    EXPECT_EQ(portfolio_of(*workspace).Results->projects, 2);
    EXPECT_FALSE(is_missing_value(portfolio_of(*workspace).Results->rows[1][0]));
    // Results columns have no leading value column, so NPV is at 0 here but at 1 in RunProfiles.
    EXPECT_NEAR(portfolio_of(*workspace).Results->rows[1][0], summarise(kSouthOutcomes, levels).ev, 1e-9);
    EXPECT_EQ(portfolio_of(*workspace).Results->column_names[0], "NPV");
    EXPECT_EQ(portfolio_of(*workspace).Results->project_names[0], "Project 1");
    // The definition as the run read it, pointing back at it.
    ASSERT_TRUE(portfolio_of(*workspace).RunDefinition);
    EXPECT_EQ(portfolio_of(*workspace).RunDefinition->SourcePortfolio, &portfolio_of(*workspace));
    EXPECT_EQ(portfolio_of(*workspace).RunDefinition->GetGroupCount(), 2);
}

// Two elements of one name get rows of different names; a database group is refused.
TEST_F(PortfolioRunTest, AnalyzeNamesRowsApartAndRefusesDatabaseGroups) {
    compile("North", kNorth);
    auto* north = workspace->FindProgramByName("North");
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    PortfolioGroup* g = portfolio_of(*workspace).AddGroup(north, "", 0, 0, 0, codes, 0, "", "", "", "", false, nullptr);
    portfolio_of(*workspace).AddElement(g, "", "", codes, 0, 0, "", "Well", 0, false, false, false, nullptr);
    portfolio_of(*workspace).AddElement(g, "", "", codes, 0, 0, "", "Well", 0, false, false, false, nullptr);
    portfolio_of(*workspace).AttributeNames = {"NPV"};
    portfolio_of(*workspace).AttributeFlags = {0};
    ASSERT_TRUE(run_portfolio_analysis(*workspace, portfolio_of(*workspace))) << log;
    // The second "Well" gets a number appended, which keeps the row names unique.
    EXPECT_EQ(portfolio_of(*workspace).RunProfiles.row_names, (std::vector<std::string>{"Well", "Well1", "Portfolio"}));
    // Two projects of the same profile: the total doubles the mean.
    EXPECT_NEAR(block_ev(portfolio_of(*workspace).RunProfiles.rows[2][0].ev), 2 * summarise(kNorthOutcomes, {0.5}).ev, 1e-9);
    // The database group joins a portfolio that has just run successfully, so this group alone
    // causes the refusal.
    PortfolioGroup* d = portfolio_of(*workspace).AddGroup(north, "Db", kSourceProjectIds, 0, 1, codes, 0, "", "", "", "", false, nullptr);
    portfolio_of(*workspace).AddElement(d, "", "", codes, 3, 0, "1-2", "", 0, false, false, true, nullptr);
    EXPECT_FALSE(run_portfolio_analysis(*workspace, portfolio_of(*workspace)));
    // The earlier run succeeded, so this also shows that a refused run does not leave older
    // results in place.
    EXPECT_FALSE(portfolio_of(*workspace).Results);
}

// A portfolio model with the three attributes: NPV 100 or -20 at 0.6, a cost of 10, and a
// success indicator 1 or 0. NPV given success divides NPV's mean by the success attribute's
// mean, wherever that attribute stands in the list.
TEST_F(PortfolioRunTest, GivenSuccessDividesByTheSuccessAttribute) {
    struct Case {
        std::vector<std::string> names;
        // One entry for each name, in the same order. The success attribute carries 4 in both
        // cases, at index 2 and then at index 1.
        std::vector<std::uint32_t> flags;
        // The order in which the program returns its values has to match names and flags, since
        // attributes are paired by position.
        const char* get;
        std::vector<double> values;  // the results row: attributes, NPV given success, ratio
    };
    const double ev = 0.6 * 100 - 0.4 * 20;  // 52
    // Both cases expect 52 / 0.6, about 86.67, for NPV given success. The ratio is 52 / 10 = 5.2
    // in the first; in the second, with the cost left out, it is 86.67 instead.
    const Case cases[] = {
        {{"NPV", "Development Costs", "Development Success"}, {9, 2, 4}, "NPV, Cost, S", {ev, 10, 0.6, ev / 0.6, ev / 10}},
        // Cost is also a per-status measure of one status row, which the roll-up leaves out.
        {{"NPV", "Success", "Cost"}, {9, 4, 18}, "NPV, S, Cost", {ev, 0.6, 10, ev / 0.6, ev / 0.6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.get);
        // Clears the groups of the case before, which would otherwise add their projects to this
        // total. The title is built from names[1], which differs between the cases, so the lookup
        // by name finds this case's program.
        portfolio_of(*workspace).Reset();
        const std::string title = std::string("P ") + c.names[1];
        compile(title.c_str(), std::string("chance C.{ok, fail} = {0.6};\n"
                                           "value NPV given C = 100, -20;\n"
                                           "value Cost given C = 10, 10;\n"
                                           "value S given C = 1, 0;\n"
                                           "sequence(attributes = 3):\n"
                                           "gamble on C then get ") + c.get + "\n");
        auto* model = workspace->FindProgramByName(title);
        std::array<std::int32_t, kCategoryTypeCount> codes;
        codes.fill(-1);
        portfolio_of(*workspace).AttributeNames = c.names;
        portfolio_of(*workspace).AttributeFlags = c.flags;
        portfolio_of(*workspace).StatusRowCount = 1;
        portfolio_of(*workspace).StatusRowNames = {"Open"};
        PortfolioGroup* g = portfolio_of(*workspace).AddGroup(model, "", 0, 0, 0, codes, 0, "", "", "", "", false, nullptr);
        portfolio_of(*workspace).AddElement(g, "", "", codes, 0, 0, "", "", 0, false, false, true, nullptr);
        portfolio_of(*workspace).AddElement(g, "", "", codes, 0, 0, "", "", 0, false, false, true, nullptr);
        ASSERT_TRUE(run_portfolio_analysis(*workspace, portfolio_of(*workspace))) << log;
        ASSERT_TRUE(portfolio_of(*workspace).Results);
        const PortfolioResults& r = *portfolio_of(*workspace).Results;
        // Three attributes and the two derived columns checked below.
        ASSERT_EQ(r.columns, 5);
        EXPECT_EQ(r.column_names[3], "NPV given success");
        EXPECT_EQ(r.column_names[4], "Productivity Ratio");
        // Row 0 is enough, because both elements run the same program.
        for (std::size_t k = 0; k < c.values.size(); ++k) EXPECT_NEAR(r.rows[0][k], c.values[k], 1e-9) << k;
        // The total of NPV given success: two projects, each 100/0.6 or -20/0.6.
        const ProfileTable& t = portfolio_of(*workspace).RunProfiles;
        // The profile table starts with the program's value, so results column 3 is column 4 here.
        // The two projects add up to 2 * 52 / 0.6, about 173.3.
        EXPECT_NEAR(block_ev(t.Total(4).ev), 2 * ev / 0.6, 1e-9);
        EXPECT_NEAR(block_ev(t.Total(1).ev), 2 * ev, 1e-9);
    }
}

// Two entries are filed under different keys, then the same request runs twice with only
// portfolio_run changed. The first run must keep both entries; the second removes the one under
// the portfolio's key and spares the model's.
TEST_F(PortfolioRunTest, ARunDeletesOldResultsUnderThePortfoliosKeyOnly) {
    RunContext& north = compile("North", kNorth);
    const std::int32_t model_key = workspace->mainModel->key;
    portfolio_of(*workspace).Key = 900;
    // Files a one-point profile under the given key, as something for the run to keep or delete.
    auto file = [&](const char* name, std::int32_t key) {
        workspace->distribList.Add(write_risk_profile_data({{1, 1, 1}}, 1, false), name, 0, key,
                                   1, 0, 0, -1);
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const DistribListEntry& e : workspace->distribList.entries()) out.emplace_back(e.name);
        return out;
    };
    file("Portfolio EV", 900);
    file("Model EV", model_key);
    EndpointExportRequest request;
    request.portfolio = &portfolio_of(*workspace);
    request.portfolio_run = false;
    run_analysis_with_endpoint_export(north, request, nullptr, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"Portfolio EV", "Model EV"}));
    request.portfolio_run = true;
    run_analysis_with_endpoint_export(north, request, nullptr, nullptr);
    EXPECT_EQ(names(), std::vector<std::string>{"Model EV"});
    // The portfolio flag is set for the duration of a run only, and must not carry over into the
    // context's next one.
    EXPECT_EQ(north.rollback_state.flags.portfolio_run, 0);
}

TEST_F(PortfolioRunTest, ASilentRunLogsNeitherAnalyzingNorComplete) {
    RunContext& north = compile("North", kNorth);
    EndpointExportRequest request;
    // Compiling writes to the same log, so it is emptied before each run to leave only that run's
    // lines.
    log.clear();
    run_analysis_with_endpoint_export(north, request, nullptr, nullptr);
    EXPECT_EQ(log.find("Analyzing"), std::string::npos) << log;
    EXPECT_EQ(log.find("Complete"), std::string::npos) << log;
    // The first run relied on the default, which is silent.
    request.silent = false;
    log.clear();
    run_analysis_with_endpoint_export(north, request, nullptr, nullptr);
    EXPECT_NE(log.find("Analyzing ... Full tree enumeration\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Complete\r\n"), std::string::npos) << log;
    // No elapsed time, and no summary lines: the run has no outputs of its own.
    EXPECT_EQ(log.find("Elapsed time"), std::string::npos) << log;
    EXPECT_EQ(log.find("Expected value ="), std::string::npos) << log;
}

TEST_F(PortfolioRunTest, ProfileFormsFillTheSlotsAskedFor) {
    // A risk attitude gives the run a certain equivalent: outcomes 500 (0.3) or 0 (0.7).
    RunContext& bid = compile("Bid",
                              "chance Win.{yes, no} = {0.3};\n"
                              "value Gain given Win = 500, 0;\n"
                              "sequence:\n"
                              "use tolerance 400 then gamble on Win then get Gain\n");
    // Certain equivalent by formula: -R ln(E[exp(-x/R)]).
    const double ce = -400.0 * std::log(0.3 * std::exp(-500.0 / 400.0) + 0.7);
    struct Case {
        ProfileForm form;
        bool first, second;
        double second_ev;
    };
    // The form decides which slots are filled and with what. The last one leaves the first slot
    // empty and puts the expected value, 150, in the slot named certain_equivalent.
    for (const Case c : {Case{ProfileForm::kExpectedValue, true, false, 0},
                         Case{ProfileForm::kBoth, true, true, ce},
                         Case{ProfileForm::kExpectedValueSecond, false, true, 150}}) {
        SCOPED_TRACE(static_cast<int>(c.form));
        EndpointExportRequest request;
        request.form = c.form;
        std::vector<PortfolioProfilePair> pairs;
        run_analysis_with_endpoint_export(bid, request, &pairs, nullptr);
        ASSERT_EQ(pairs.size(), 1u);
        // An empty block means that the form did not ask for this slot.
        EXPECT_EQ(!pairs[0].expected_value.empty(), c.first);
        EXPECT_EQ(!pairs[0].certain_equivalent.empty(), c.second);
        if (c.first) {
            EXPECT_NEAR(block_ev(pairs[0].expected_value), 150.0, 1e-9);
        }
        if (c.second) {
            EXPECT_NEAR(block_ev(pairs[0].certain_equivalent), c.second_ev, 1e-6);
        }
    }
}

TEST_F(PortfolioRunTest, AttributeProfilesComeFromTheirOwnRowsWithTheirOwnExpectedValues) {
    // Two attributes: 10 or 20, and 1 or 3, at 0.25 and 0.75.
    RunContext& two = compile("Two",
                              "chance C.{a, b} = {0.25};\n"
                              "value V given C = 10, 20;\n"
                              "value W given C = 1, 3;\n"
                              "sequence(attributes = 2):\n"
                              "gamble on C then get V, W\n");
    EndpointExportRequest request;
    // Attributes count from 1 in the request, while the returned pairs count from 0: pairs[0] is V
    // and pairs[1] is W.
    request.first_attribute = 1;
    request.attribute_count = 2;
    std::vector<PortfolioProfilePair> pairs;
    run_analysis_with_endpoint_export(two, request, &pairs, nullptr);
    ASSERT_EQ(pairs.size(), 2u) << log;
    // The means are 17.5 and 2.5, far enough apart that swapped or merged attribute rows would
    // show.
    const std::vector<Outcome> outcomes[2] = {{{10, 0.25}, {20, 0.75}}, {{1, 0.25}, {3, 0.75}}};
    for (int a = 0; a < 2; ++a) {
        SCOPED_TRACE(a);
        ASSERT_FALSE(pairs[a].expected_value.empty());
        const Summary want = summarise(outcomes[a], {0.1, 0.5, 0.9});
        EXPECT_NEAR(block_ev(pairs[a].expected_value), want.ev, 1e-12);
        // For V the levels 0.1, 0.5 and 0.9 give 10, 20 and 20. The series again run from the
        // highest level down, hence the index 2 - level below.
        const auto series = compute_fractiles({&pairs[a].expected_value}, {0.1, 0.5, 0.9}, 1);
        for (int level = 0; level < 3; ++level)
            EXPECT_NEAR(read_series(series[2 - level]).points[0].second, want.percentiles[level],
                        1e-12);
    }
    // The collector's mode is the caller's again.
    EXPECT_EQ(two.distribution_collector.per_attribute_rows, 0);
}

TEST_F(PortfolioRunTest, ARecordingIsKeptOnlyWhenTheDatabaseAsksForIt) {
    RunContext& north = compile("North", kNorth);
    EndpointDatabase& db = north.endpoint_database;
    struct Case {
        std::uint32_t before, after;
        std::uint32_t endpoints;
    };
    // With recording alone, the run ends with no flags and no endpoints. With the keep flag,
    // recording is still switched off, but the data is marked complete and holds three endpoints,
    // one for each branch of North.
    for (const Case c : {Case{kEndpointsRecording, 0u, 0u},
                         Case{kEndpointsRecording | kEndpointsKeepOnClear,
                              kEndpointsKeepOnClear | kEndpointsComplete, 3u}}) {
        SCOPED_TRACE(c.before);
        db.Clear();
        // Set after Clear, so the run starts from exactly the flags of this case.
        db.flags = c.before;
        run_analysis_with_endpoint_export(north, {}, nullptr, nullptr);
        EXPECT_EQ(db.flags, c.after);
        EXPECT_EQ(db.endpoint_count, c.endpoints);
    }
}

TEST_F(PortfolioRunTest, EverySimulationOfAContextRestartsFromTheSameRandomNumbers) {
    RunContext& north = compile("North", kNorth, 2);
    // So few samples make the average depend strongly on the numbers drawn, which lets the test
    // tell a repeated sequence from a new one.
    north.run_options->samples_initial = 7;
    EndpointExportRequest request;
    request.method = AnalysisMethod::kDiscreteSimulation;
    std::vector<double> evs;
    for (int i = 0; i < 3; ++i) evs.push_back(
        run_analysis_with_endpoint_export(north, request, nullptr, nullptr).expected_value);
    // Exact equality is intended: the same random numbers go through the same arithmetic, so no
    // tolerance is needed.
    EXPECT_EQ(evs[1], evs[0]);
    EXPECT_EQ(evs[2], evs[0]);
    // The plain entry draws new numbers each time: seven samples rarely repeat an average.
    AnalysisRequest plain;
    plain.method = AnalysisMethod::kDiscreteSimulation;
    std::vector<double> plain_evs;
    for (int i = 0; i < 4; ++i) plain_evs.push_back(run_analysis_request(north, plain).expected_value);
    std::sort(plain_evs.begin(), plain_evs.end());
    // After sorting, the ends are equal only if all four averages are, so one differing run is
    // enough to pass.
    EXPECT_NE(plain_evs.front(), plain_evs.back());
}

// Branch a gives D = 0, and the logarithm of 0 makes the run throw partway. What follows checks
// that the run's flags are down again and that the context uses the same policy store as before.
TEST_F(PortfolioRunTest, AFailedRunLeavesTheContextAsItWas) {
    RunContext& bad = compile("Bad",
                              "chance C.{a, b} = {0.5};\nvalue D given C = 0, 1;\n"
                              "value V = @ln(D);\nsequence:\ngamble on C then get V\n");
    // Recording is switched on first, so that the check below can show the failed run turning it
    // off.
    bad.endpoint_database.flags = kEndpointsRecording;
    PolicyDataStore* store = bad.policy_store_in_use;
    EXPECT_ANY_THROW(run_analysis_with_endpoint_export(bad, {}, nullptr, nullptr));
    EXPECT_EQ(bad.rollback_state.flags.portfolio_run, 0);
    EXPECT_EQ(bad.rollback_state.flags.replay_random_sequence, 0);
    EXPECT_EQ(bad.rollback_state.flags.running, 0);
    EXPECT_EQ(bad.rollback_state.flags.run_in_progress, 0);
    // Only the recording and playback bits are tested; the other flags are left open.
    EXPECT_EQ(bad.endpoint_database.flags & (kEndpointsRecording | kEndpointsPlayingBack), 0u);
    EXPECT_EQ(bad.policy_store_in_use, store);
}

// Profiles built point by point: the percentile walk over their cumulative sums.
TEST(ComputeFractiles, LevelsTakeTheFirstPointReachingThemAndMissingProjectsAreMarked) {
    const std::vector<double> levels = {0.25, 0.75};
    // Intervals with a width: the midpoint stands for the point.
    const std::vector<std::uint8_t> wide =
        write_risk_profile_data({{0, 0.5, 2}, {4, 0.5, 6}}, 3.0, false);
    // Sums to 0.6 only: the 75th level is never reached and takes the last midpoint.
    const std::vector<std::uint8_t> short_sum =
        write_risk_profile_data({{-10, 0.3, -10}, {7, 0.3, 7}}, -0.9, false);
    // An empty block stands for a project without a profile. It still takes its place in every
    // series, so the projects after it keep their x.
    const std::vector<std::uint8_t> none;
    // The last argument is the x of the first project, so the three projects stand at 5, 6 and 7.
    // Two levels and the expected values make three series.
    const auto series = compute_fractiles({&wide, &none, &short_sum}, levels, 5);
    ASSERT_EQ(series.size(), 3u);
    struct Want {
        double values[3];  // per project; NaN for the missing one
        double largest;
    };
    // Listed in the order the series come back: levels from high to low, then expected values. The
    // midpoints of the wide profile are 1 and 5, each at 0.5, so 0.25 takes 1 and 0.75 takes 5.
    const Want want[3] = {
        {{5.0, 0, 7.0}, 7.0},     // 75th
        {{1.0, 0, -10.0}, 1.0},   // 25th
        {{3.0, 0, -0.9}, 3.0},    // expected values from the blocks
    };
    for (std::size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const SeriesView v = read_series(series[s]);
        // These two bound the x positions, not the values, so they are the same for all three
        // series.
        EXPECT_EQ(v.lowest, 5.0);
        EXPECT_EQ(v.highest, 7.0);
        ASSERT_EQ(v.points.size(), 3u);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(v.points[p].first, 5.0 + p);
            // The middle project is checked only for the missing mark; its 0 in the table is never
            // compared.
            if (p == 1)
                EXPECT_TRUE(is_missing(v.points[p].second));
            else
                EXPECT_DOUBLE_EQ(v.points[p].second, want[s].values[p]);
        }
        // The maximum is taken over the projects that have a value: 7 from 5 and 7, 1 from 1 and
        // -10, and 3 from 3 and -0.9.
        EXPECT_DOUBLE_EQ(v.largest, want[s].largest);
    }
}

}  // namespace
}  // namespace jov
