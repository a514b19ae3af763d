// The run commands on a workspace program: the choice and checks of the evaluation method,
// endpoint recording and replay (also through a text export into a fresh workspace and through
// the workspace file), the Monte Carlo driver, the progress range of a simulation, the
// risk-profile chart of a run, and what a failed or cancelled run leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"
#include "engine/collector.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "platform/archive.h"
#include "results/distribution_document.h"
#include "results/risk_profile_statistics.h"
#include "runs/endpoint_block.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "runs/run_driver.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

// Three outcomes whose payoffs and probabilities have no short binary form.
constexpr char kOutcomes[] =
    "chance C.{a, b, c} = {0.2, 0.3};\n"
    "value V given C = 0.1, 0.7, 1.3;\n"
    "sequence:\n"
    "gamble on C then get V\n";
// The same events with other payoffs: a replay must not evaluate them.
constexpr char kOtherPayoffs[] =
    "chance C.{a, b, c} = {0.2, 0.3};\n"
    "value V given C = 50, 60, 70;\n"
    "sequence:\n"
    "gamble on C then get V\n";
// No chance node.
constexpr char kDeterministic[] =
    "decision D.{a, b};\n"
    "value V given D = 1, 2;\n"
    "sequence:\n"
    "decide on D then get V\n";
// A continuous chance event: the model can only be simulated.
constexpr char kContinuous[] =
    "#options -e\n"
    "chance X.{1} = ;\n"
    "value X = 5;\n"
    "value V = X * 2;\n"
    "sequence:\n"
    "gamble on X then get V\n";

class PumpRace : public PumpClock {
public:
    std::uint32_t now_ms() override { return now += 1000; }
    void sleep_ms(std::uint32_t) override {}
    std::uint32_t now = 0;
};

class RunCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture::install_run_parts();
        register_endpoint_block();
    }

    void SetUp() override { workspace = &open_new_workspace(); }
    void TearDown() override {
        close_workspace();
        for (const std::string& p : temp_files) std::remove(p.c_str());
    }

    CEditTextDoc& add_program(const std::string& text, int method = -1) {
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = method;
        p.run_options.policy_tree = 0;
        workspace->SetMainModel(&p);
        set_collect_mode(p.run_contexts[0].distribution_collector, 0, 0, 0);
        return p;
    }

    // The preparation of an endpoint import: the main model compiled into its first context.
    void compile_main_model() {
        RunContext* const prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, true);
        ASSERT_NE(prepared, nullptr)
            << log;
        RunBinding binding(*prepared);
    }

    std::string temp_file(const std::string& name) {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("jov_runs2_" + name)).string();
        temp_files.push_back(p);
        return p;
    }

    // The profile block the last run filed under `key` (kind 1), or empty.
    std::vector<std::uint8_t> ev_profile(std::int32_t key) const {
        for (const DistribListEntry& e : workspace->distribList.entries())
            if (e.model_key == key && e.kind == 1) return e.block;
        return {};
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    std::vector<std::string> temp_files;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

// The points of a stored profile block, read field by field.
std::vector<ProfilePoint> points_of_block(const std::vector<std::uint8_t>& block) {
    std::vector<ProfilePoint> points;
    if (block.size() < kRiskProfileHeaderBytes) return points;
    std::int32_t n;
    std::memcpy(&n, block.data() + 42, sizeof n);
    for (std::int32_t k = 0; k < n; ++k) {
        const std::size_t at = kRiskProfileHeaderBytes + kRiskProfilePointBytes * k;
        if (at + kRiskProfilePointBytes > block.size()) break;
        ProfilePoint p;
        std::memcpy(&p.low, block.data() + at, 8);
        std::memcpy(&p.probability, block.data() + at + 8, 8);
        std::memcpy(&p.high, block.data() + at + 16, 8);
        points.push_back(p);
    }
    return points;
}

std::string read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "(missing " + path + ")";
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// 0.2 x 0.1 + 0.3 x 0.7 + 0.5 x 1.3, worked by hand.
constexpr double kOutcomesEv = 0.88;

TEST_F(RunCommandsTest, MethodChecksRefuseOrReplaceTheMethod) {
    struct Case {
        const char* name;
        const char* program;
        int method;  // stored in the run options
        int record;
        int correlations;
        int command;
        bool explicit_method;
        bool runs;
        const char* logged;  // the refusal, or the method of the run
    };
    const Case cases[] = {
        {"recording refuses an explicit fast sequence", kOutcomes, -1, 1, 0,
         kCommandFastSequence, true, false,
         "Recording endpoints requires full tree enumeration evaluation method."},
        {"recording turns a chosen method into full tree enumeration", kOutcomes, 0, 1, 0,
         kCommandFastSequence, false, true, "Analyzing ... Full tree enumeration\r\n"},
        {"correlations refuse explicit discrete simulation", kOutcomes, -1, 0, 1,
         kCommandDiscreteSimulation, true, false,
         "Value correlations require full tree enumeration evaluation method."},
        {"explicit Monte Carlo needs a continuous node", kOutcomes, -1, 0, 0, kCommandMonteCarlo,
         true, false, "Monte Carlo simulation requires at least one continuous chance node."},
        {"Monte Carlo from the split button runs the model's own method", kOutcomes, 1, 0, 0,
         kCommandMonteCarlo, false, true, "Analyzing ... Full tree enumeration\r\n"},
        {"a continuous node refuses an explicit other method", kContinuous, -1, 0, 0,
         kCommandFullTree, true, false,
         "The model you are running has one or more continuous chance nodes. You must run using "
         "Monte Carlo simulation."},
        {"a continuous node turns any method into Monte Carlo", kContinuous, 1, 0, 0,
         kCommandFastSequence, false, true, "Analyzing ... Monte Carlo simulation\r\n"},
        {"full tree enumeration as asked", kOutcomes, 0, 0, 0, kCommandFullTree, true, true,
         "Analyzing ... Full tree enumeration\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        workspace = &open_new_workspace();
        CEditTextDoc& p = add_program(c.program, c.method);
        p.run_options.record_endpoints = c.record;
        p.run_options.value_correlations = c.correlations;
        EXPECT_EQ(run_analysis_command(*test_workspace(), c.command, c.explicit_method), c.runs) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("Expected value =") != std::string::npos, c.runs) << log;
        EXPECT_EQ(bound_run_context(), nullptr);
        EXPECT_EQ(workspace->busy, 0);
        // Only a full tree enumeration that records leaves a set.
        const EndpointDatabase& db = p.run_contexts[0].endpoint_database;
        EXPECT_EQ(db.flags, c.runs && c.record ? kEndpointsComplete : 0u);
    }
}

TEST_F(RunCommandsTest, AMethodThatWasNotChosenIsUnchosenAgainWithoutChanceNodes) {
    struct Case {
        const char* program;
        int after;
    };
    for (const Case c : {Case{kDeterministic, -1}, Case{kOutcomes, 0}}) {
        SCOPED_TRACE(c.program);
        workspace = &open_new_workspace();
        CEditTextDoc& p = add_program(c.program, -1);
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFastSequence, false)) << log;
        EXPECT_EQ(p.run_options.evaluation_method, c.after);
    }
}

TEST_F(RunCommandsTest, RecordingRunCompletesTheSetWithOneRecordPerEndpoint) {
    CEditTextDoc& p = add_program(kOutcomes, 1);
    p.run_options.record_endpoints = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const EndpointDatabase& db = p.run_contexts[0].endpoint_database;
    EXPECT_EQ(db.flags, kEndpointsComplete);
    EXPECT_NE(db.time_stamp, 0);
    ASSERT_EQ(db.endpoint_count, 3u);
    ASSERT_EQ(db.event_count, 1u);
    // The records in key order: one per state of C, with its probability and payoff.
    const double expect[3][2] = {{0.2, 0.1}, {0.3, 0.7}, {0.5, 1.3}};
    int k = 0;
    for (const EndpointRecord* r = db.first_record; r; r = r->next, ++k) {
        ASSERT_LT(k, 3);
        EXPECT_EQ(db.states(*r)[0], k);
        EXPECT_NEAR(r->probability, expect[k][0], 1e-15);
        EXPECT_NEAR(r->value, expect[k][1], 1e-15);
    }
    EXPECT_EQ(k, 3);
}

// Endpoints recorded, exported to text, imported into a fresh workspace whose program pays
// other values, and replayed: the replay reads the recorded payoffs, so the expected value and
// the whole profile (hence its percentiles) are those of the recording run, bit for bit.
TEST_F(RunCommandsTest, ExportedEndpointsReplayInAFreshWorkspaceToTheSameBits) {
    CEditTextDoc& recorder = add_program(kOutcomes, 1);
    recorder.run_options.record_endpoints = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const double recorded_ev = recorder.run_contexts[0].expected_value;
    EXPECT_NEAR(recorded_ev, kOutcomesEv, 1e-15);
    const std::vector<std::uint8_t> recorded_profile = ev_profile(recorder.key);
    ASSERT_FALSE(recorded_profile.empty());
    const ProfileStatistics recorded_stats =
        profile_statistics(points_of_block(recorded_profile));

    for (bool names : {false, true}) {
        SCOPED_TRACE(names ? "state names" : "state numbers");
        const std::string path = temp_file(names ? "names.csv" : "numbers.csv");
        ASSERT_EQ(recorder.run_contexts[0].endpoint_database.ExportText(path, names), 1);
        // The payoffs and probabilities of the program, each written so that it reads back
        // exactly.
        EXPECT_EQ(read_file(path), read_file(std::string(JOV_SOURCE_DIR) + "/tests/data/endpoints/" +
                                             (names ? "run_names.csv" : "run_numbers.csv")));
    }
    for (bool names : {false, true}) {
        SCOPED_TRACE(names ? "state names" : "state numbers");
        log.clear();
        workspace = &open_new_workspace();
        CEditTextDoc& player = add_program(kOtherPayoffs, 1);
        EndpointDatabase& db = player.run_contexts[0].endpoint_database;
        // An import reads into the compiled model's events.
        compile_main_model();
        ASSERT_EQ(db.ImportText(temp_file(names ? "names.csv" : "numbers.csv"), false, true), 1)
            << log;
        ASSERT_TRUE(run_from_recorded_endpoints(*test_workspace())) << log;
        EXPECT_NE(log.find("Analyzing ... Full tree enumeration, playing endpoints\r\n"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(same_bits(player.run_contexts[0].expected_value, recorded_ev))
            << player.run_contexts[0].expected_value;
        const std::vector<std::uint8_t> replayed = ev_profile(player.key);
        EXPECT_EQ(replayed, recorded_profile);
        const ProfileStatistics stats = profile_statistics(points_of_block(replayed));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(same_bits(stats.percentiles[i], recorded_stats.percentiles[i]));
        // Afterwards the set is neither replayed nor kept on a clear, and stays complete.
        EXPECT_EQ(db.flags & (kEndpointsPlayingBack | kEndpointsKeepOnClear), 0u);
        EXPECT_NE(db.flags & kEndpointsComplete, 0u);
        EXPECT_EQ(bound_run_context(), nullptr);

        // Without the replay the program's own payoffs count.
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        EXPECT_NEAR(player.run_contexts[0].expected_value, 0.2 * 50 + 0.3 * 60 + 0.5 * 70,
                    1e-12);
    }
}

TEST_F(RunCommandsTest, ReplayRefusesASetThatDoesNotFitTheModel) {
    // Recorded with a second event E, which the program then loses.
    CEditTextDoc& recorder = add_program(
        "chance C.{a, b, c} = {0.2, 0.3};\nchance E.{u, v} = {0.5};\n"
        "value V given C = 0.1, 0.7, 1.3;\nsequence:\ngamble on C then gamble on E then get V\n",
        1);
    recorder.run_options.record_endpoints = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_EQ(recorder.run_contexts[0].endpoint_database.endpoint_count, 6u);
    recorder.SetText(kOutcomes);
    log.clear();
    EXPECT_FALSE(run_from_recorded_endpoints(*test_workspace()));
    EXPECT_NE(log.find("Event \"E\" has been removed or renamed since the endpoint database was "
                       "recorded.\nPlease run a decision analysis and re-record endpoints."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Expected value ="), std::string::npos) << log;
    EXPECT_EQ(recorder.run_contexts[0].endpoint_database.flags, kEndpointsComplete);
    EXPECT_EQ(bound_run_context(), nullptr);

    // Nothing recorded at all.
    workspace = &open_new_workspace();
    add_program(kOutcomes, 1);
    log.clear();
    EXPECT_FALSE(run_from_recorded_endpoints(*test_workspace()));
    EXPECT_NE(log.find("There are no recorded endpoints."), std::string::npos) << log;
}

// A recording run shows its complete set through the display its caller passes, unless the
// set has more endpoints than the display limit or the analyst chose to record a large set
// only; a run that records nothing shows nothing. (The three outcomes make three endpoints; a
// set past the limit takes the run options' answer for large sets: 1 show, 0 record only.)
TEST_F(RunCommandsTest, RecordingRunShowsItsEndpointsThroughTheCallersDisplay) {
    struct Case {
        const char* name;
        bool record;
        int limit;
        int large_answer;
        bool shown;
    };
    const Case cases[] = {
        {"recorded", true, 100000, 1, true},
        {"as many endpoints as the limit", true, 3, 1, true},
        {"more endpoints than the limit", true, 2, 1, false},
        {"a large set recorded only", true, 2, 0, false},
        {"nothing recorded", false, 100000, 1, false},
    };
    const int saved_limit = run_command_settings.max_endpoint_display;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace = &open_new_workspace();
        CEditTextDoc& model = add_program(kOutcomes, 1);
        model.run_options.record_endpoints = c.record ? 1 : 0;
        model.run_options.large_endpoint_display = c.large_answer;
        run_command_settings.max_endpoint_display = c.limit;
        std::vector<CJovInputDoc*> shown;
        bool complete_when_shown = false;
        const EndpointDisplay display = [&](CJovInputDoc& recorded) {
            shown.push_back(&recorded);
            complete_when_shown =
                (recorded.run_contexts[0].endpoint_database.flags & kEndpointsComplete) != 0;
        };
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true, {}, false, display)) << log;
        EXPECT_EQ(model.run_contexts[0].endpoint_database.endpoint_count, c.record ? 3u : 0u);
        if (c.shown) {
            ASSERT_EQ(shown, std::vector<CJovInputDoc*>{&model});
            EXPECT_TRUE(complete_when_shown);
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
    run_command_settings.max_endpoint_display = saved_limit;
}

// The recorded endpoints travel in the workspace file: a model's set comes back with its
// records and recording time; a damaged block refuses the file and keeps no partial set.
TEST_F(RunCommandsTest, WorkspaceFileKeepsTheRecordedEndpoints) {
    CEditTextDoc& recorder = add_program(kOutcomes, 1);
    recorder.run_options.record_endpoints = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    EndpointDatabase& original = recorder.run_contexts[0].endpoint_database;
    original.time_stamp = 123456;
    const std::int32_t key = recorder.key;
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(original.WriteBinary(block));
    const std::vector<std::uint8_t> bytes = store_workspace(*workspace);

    // The directory has one type-30 entry with the time and the program's key, and its block
    // is the database's binary form.
    const FileDirectory dir = read_file_directory(bytes);
    int found = 0;
    for (const DirectoryEntry& e : dir.entries) {
        if (e.type != kBlockEndpoints) continue;
        ++found;
        EXPECT_EQ(e.time, 123456);
        EXPECT_EQ(e.main_model_key, key);
        ASSERT_EQ(e.BlockSize(), block.size());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + e.BlockOffset()));
    }
    EXPECT_EQ(found, 1);

    CJovDoc& loaded = open_new_workspace();
    workspace = &loaded;
    load_workspace(loaded, bytes);
    const CJovInputDoc* doc = nullptr;
    for (const auto& d : loaded.documents())
        if (d->key == key) doc = dynamic_cast<const CJovInputDoc*>(d.get());
    ASSERT_NE(doc, nullptr);
    const EndpointDatabase& back = doc->run_contexts[0].endpoint_database;
    EXPECT_EQ(back.flags, kEndpointsComplete);
    EXPECT_EQ(back.time_stamp, 123456);
    std::vector<std::uint8_t> again;
    ASSERT_TRUE(back.WriteBinary(again));
    EXPECT_EQ(again, block);
    // Saving the loaded workspace gives the same file.
    EXPECT_EQ(store_workspace(loaded), bytes);

    // A state index beyond the event's states inside the block.
    std::vector<std::uint8_t> damaged = bytes;
    for (const DirectoryEntry& e : dir.entries) {
        if (e.type != kBlockEndpoints) continue;
        // The first record's state follows the header (20 bytes) and the event: name length
        // (2) "C" (1), state count (4), three names of 2 + 1 bytes.
        const std::size_t state_at = e.BlockOffset() + 20 + 2 + 1 + 4 + 3 * 3;
        damaged[state_at] = 7;
    }
    CJovDoc& refused = open_new_workspace();
    workspace = &refused;
    log.clear();
    std::string error;
    try {
        load_workspace(refused, damaged);
    } catch (const JovError&) {
        error = "refused";
    }
    EXPECT_EQ(error, "refused");
    for (const auto& d : refused.documents()) {
        const auto* input = dynamic_cast<const CJovInputDoc*>(d.get());
        if (input) {
            EXPECT_EQ(input->run_contexts[0].endpoint_database.flags, 0u);
        }
    }
}

// Endpoints whose entry names a key that no model or program of the file has are left out with
// a warning; the rest of the file is read and keeps its documents.
TEST_F(RunCommandsTest, EndpointsWithoutTheirModelAreSkippedWithAWarning) {
    CEditTextDoc& recorder = add_program(kOutcomes, 1);
    recorder.run_options.record_endpoints = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const std::int32_t key = recorder.key;
    std::vector<std::uint8_t> bytes = store_workspace(*workspace);
    const FileDirectory dir = read_file_directory(bytes);
    int patched = 0;
    for (std::size_t i = 0; i < dir.entries.size(); ++i) {
        if (dir.entries[i].type != kBlockEndpoints) continue;
        // Field 48 of the entry: the key of the owner, made one nobody has.
        const std::int32_t orphan = key + 1000;
        std::memcpy(bytes.data() + kHeaderSize + kEntrySize * i + 48, &orphan, sizeof orphan);
        ++patched;
    }
    ASSERT_EQ(patched, 1);

    CJovDoc& loaded = open_new_workspace();
    workspace = &loaded;
    log.clear();
    ASSERT_NO_THROW(load_workspace(loaded, bytes));
    EXPECT_NE(log.find("No driver model for endpoints."), std::string::npos) << log;
    const CJovInputDoc* program = nullptr;
    for (const auto& d : loaded.documents())
        if (d->key == key) program = dynamic_cast<const CJovInputDoc*>(d.get());
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->run_contexts[0].endpoint_database.flags, 0u);
}

// A failed or cancelled recording run keeps no partial set, no event held at a fixed state, no
// running flag and no lock of the main model; the next run works.
TEST_F(RunCommandsTest, AnErrorOrACancelLeavesNothingBehind) {
    fixture::ErrorHooksCleared hooks{fixture::kRunErrorHooks};
    CEditTextDoc& p = add_program(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.5};\n"
        "value Z given C = 1, 0;\n"
        "value V = @ln(Z);\n"
        "sequence:\n"
        "decide on D then gamble on C then get V\n",
        1);
    const auto check_left_behind = [&](const char* what) {
        SCOPED_TRACE(what);
        RunContext& context = p.run_contexts[0];
        EXPECT_EQ(context.endpoint_database.flags, 0u);
        EXPECT_EQ(context.endpoint_database.endpoint_count, 0u);
        EXPECT_EQ(context.endpoint_database.first_record, nullptr);
        EXPECT_EQ(context.rollback_state.flags.run_in_progress, 0);
        EXPECT_EQ(context.rollback_state.flags.running, 0);
        for (EventNode* n = p.compiled_model.sequence.event_nodes; n; n = n->next_in_model)
            EXPECT_EQ(n->flags & kNodeFixed, 0);
        EXPECT_EQ(workspace->busy, 0);
    };
    const auto start = [&]() -> RunContext& {
        RunContext* const prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false);
        EXPECT_NE(prepared, nullptr);
        RunBinding binding(*prepared);
        RunContext& context = *prepared;
        context.endpoint_database.flags = kEndpointsRecording;
        for (EventNode* n = p.compiled_model.sequence.event_nodes; n; n = n->next_in_model)
            if (n->event && n->event->kind == kEventDecision) n->flags |= kNodeFixed;
        return context;
    };

    // The payoff of C = y takes the logarithm of 0, after C = x has been recorded.
    {
        RunContext& context = start();
        EXPECT_ANY_THROW(run_decision_analysis(test_workspace(), context, AnalysisRequest{}));
        EXPECT_NE(log.find("*** ERROR *** "), std::string::npos) << log;
        check_left_behind("error");
    }
    // The user cancels at the first pump of the rollback.
    {
        RunContext& context = start();
        PumpRace clock;
        PumpClock* saved = set_pump_clock(&clock);
        {
            fixture::TestHost cancelling;
            cancelling.pump = [] { pump_state.cancel_requested = 1; };
            EXPECT_ANY_THROW(run_decision_analysis(test_workspace(), context, AnalysisRequest{}));
        }
        set_pump_clock(saved);
        const bool cancelled = pump_state.cancel_requested != 0;
        pump_state.cancel_requested = 0;
        EXPECT_TRUE(cancelled);
        check_left_behind("cancel");
    }
    // The same program without the failing payoff runs and records.
    p.SetText("decision D.{a, b};\nchance C.{x, y} = {0.5};\nvalue V given C = 1, 3;\n"
              "sequence:\ndecide on D then gamble on C then get V\n");
    p.run_options.record_endpoints = 1;
    log.clear();
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    EXPECT_EQ(p.run_contexts[0].endpoint_database.endpoint_count, 4u);
    EXPECT_DOUBLE_EQ(p.run_contexts[0].expected_value, 2.0);
}

TEST_F(RunCommandsTest, MonteCarloDriverForcesItsSamplingAndAlwaysLogsItsRun) {
    CEditTextDoc& p = add_program(kContinuous, -1);
    p.run_options.samples_initial = 40;
    p.run_options.samples_restart = 7;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandMonteCarlo, true)) << log;
    EXPECT_NE(log.find("Analyzing ... Monte Carlo simulation\r\nInitial samples 40   Restart "
                       "samples 7\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\r\nExpected value = 10.0\r\n"), std::string::npos) << log;
    EXPECT_EQ(p.run_options.pure_monte_carlo, 1);
    EXPECT_EQ(p.run_options.distributed_sampling, 0);
    EXPECT_EQ(p.run_options.sample_branch_randomly, 1);
    EXPECT_EQ(p.run_options.evaluation_method, 2);

    // A driver's run: the Monte Carlo driver still logs its line, the analysis driver nothing.
    for (bool monte_carlo : {true, false}) {
        SCOPED_TRACE(monte_carlo ? "Monte Carlo" : "analysis");
        log.clear();
        RunContext* const prepared = prepare_analysis_run(*test_workspace(), kSecondRunContext, false, false, kReplayNone, false);
        ASSERT_NE(prepared, nullptr);
        RunBinding binding(*prepared);
        RunContext& context = *prepared;
        AnalysisRequest request;
        request.quiet = true;
        request.method = AnalysisMethod::kMonteCarlo;
        const AnalysisResult r = monte_carlo ? run_analysis_quiet(test_workspace(), context, request)
                                             : run_analysis(test_workspace(), context, request);
        EXPECT_DOUBLE_EQ(r.expected_value, 10.0);
        EXPECT_EQ(log.find("Analyzing ... ") != std::string::npos, monte_carlo) << log;
        EXPECT_EQ(log.find("Expected value ="), std::string::npos) << log;
    }
}

TEST_F(RunCommandsTest, MonteCarloKeepsEverySampleForItsProfile) {
    CEditTextDoc& p = add_program(
        "#options -e\n"
        "chance X.{1} = ;\n"
        "value X = 5;\n"
        "chance C.{a, b, c} = {0.2, 0.3};\n"
        "value W given C = 1, 2, 4;\n"
        "value V = X * W;\n"
        "sequence:\n"
        "gamble on X then gamble on C then get V\n",
        -1);
    p.run_options.samples_initial = 200;
    p.run_options.risk_profile = 1;
    p.run_options.all_samples = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandMonteCarlo, true)) << log;
    ASSERT_EQ(workspace->distribList.entries().size(), 1u) << log;
    const DistribListEntry& e = workspace->distribList.entries()[0];
    EXPECT_EQ(e.name, "Expected Value");
    EXPECT_EQ(e.kind, 1);
    std::int32_t n;
    std::memcpy(&n, e.block.data() + 42, sizeof n);
    ASSERT_EQ(n, 200);
    ASSERT_EQ(e.block.size(), kRiskProfileHeaderBytes + 200 * kRiskProfilePointBytes);
    auto at = [&](std::size_t offset) {
        double v;
        std::memcpy(&v, e.block.data() + offset, sizeof v);
        return v;
    };
    // Every sample is a point of its own value, in ascending order; the weights sum to 1 and
    // the weighted mean is the run's expected value.
    double sum = 0.0, mean = 0.0, previous = -1.0;
    std::vector<double> values, weights;
    for (int i = 0; i < n; ++i) {
        const std::size_t at_point = kRiskProfileHeaderBytes + i * kRiskProfilePointBytes;
        const double low = at(at_point), w = at(at_point + 8), high = at(at_point + 16);
        EXPECT_EQ(low, high);
        EXPECT_TRUE(low == 5.0 || low == 10.0 || low == 20.0) << low;
        EXPECT_GE(low, previous);
        previous = low;
        sum += w;
        mean += low * w;
        values.push_back(low);
        weights.push_back(w);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    const double run_ev = p.run_contexts[0].expected_value;
    EXPECT_NEAR(mean, run_ev, 1e-9);
    EXPECT_EQ(at(10), run_ev);           // the run's value, not computed
    EXPECT_EQ(at(34), values.front());   // lowest
    EXPECT_EQ(at(26), values.back());    // highest
    // The percentiles: the first sample at which the running weight reaches each level.
    double levels[3] = {0.1, 0.5, 0.9}, found[3] = {0, 0, 0};
    double running = 0.0;
    int k = 0;
    for (int i = 0; i < n && k < 3; ++i) {
        running += weights[i];
        while (k < 3 && running >= levels[k]) found[k++] = values[i];
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "EV: %.15lg, Percentiles 10/50/90:\r\n%.15lg,%.15lg,%.15lg\r\n", run_ev,
                  found[0], found[1], found[2]);
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(last_sample_profile, e.block);
}

// A "dont" gamble in a simulation averages its event and passes every sample on: each of the
// simulation's samples reaches an endpoint with its own weight, none is lost to the averaged
// event's first state.
TEST_F(RunCommandsTest, MonteCarloPassesEverySampleThroughADontGamble) {
    // By hand: A averaged is 0.3 x 1.5 + 0.4 x 7.25 + 0.3 x 13 = 7.25; B adds 0 or 40.
    CEditTextDoc& p = add_program(
        "#options -e\n"
        "chance X.{1} = ;\n"
        "value X = 0;\n"
        "chance A.{lo, mid, hi} = {0.3, 0.4};\n"
        "chance B.{lo, hi} = {0.8};\n"
        "value VA given A = 1.5, 7.25, 13;\n"
        "value VB given B = 0, 40;\n"
        "sequence:\n"
        "gamble on X then dont gamble on A then gamble on B then get X + VA + VB\n",
        -1);
    p.run_options.samples_initial = 400;
    p.run_options.risk_profile = 1;
    p.run_options.all_samples = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandMonteCarlo, true)) << log;
    EXPECT_NE(log.find("End points = 400\r\n"), std::string::npos) << log;
    ASSERT_EQ(workspace->distribList.entries().size(), 1u) << log;
    const DistribListEntry& e = workspace->distribList.entries()[0];
    std::int32_t n;
    std::memcpy(&n, e.block.data() + 42, sizeof n);
    ASSERT_EQ(n, 400);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const std::size_t at = kRiskProfileHeaderBytes + i * kRiskProfilePointBytes;
        double low, w;
        std::memcpy(&low, e.block.data() + at, sizeof low);
        std::memcpy(&w, e.block.data() + at + 8, sizeof w);
        EXPECT_TRUE(std::fabs(low - 7.25) < 1e-9 || std::fabs(low - 47.25) < 1e-9) << low;
        EXPECT_DOUBLE_EQ(w, 1.0 / 400);
        sum += w;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

// The states of a decision of n alternatives: "s1, ..., sn".
std::string states_of(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? ", s" : "s") + std::to_string(i);
    return s;
}

TEST_F(RunCommandsTest, TheFirstDecisionBeforeAnyGambleIsTheInitialDecision) {
    struct Case {
        const char* name;
        std::string program;
        int objectives;
        int alternatives;  // 0: none found
    };
    const Case cases[] = {
        {"decision first",
         "decision D.{a, b};\nchance C.{x, y} = {0.5};\nsequence:\n"
         "decide on D then gamble on C then get 1\n",
         1, 2},
        {"after a payoff and a set",
         "decision D.{a, b, c};\ndecision E.{u, v};\nsequence:\n"
         "pay 1 then set E.u then decide on D then get 1\n",
         1, 3},
        {"a gamble comes first",
         "decision D.{a, b};\nchance C.{x, y} = {0.5};\nsequence:\n"
         "gamble on C then decide on D then get 1\n",
         1, 0},
        {"32 alternatives", "decision D.{" + states_of(32) + "};\nsequence:\ndecide on D then get 1\n",
         1, 32},
        {"33 alternatives", "decision D.{" + states_of(33) + "};\nsequence:\ndecide on D then get 1\n",
         1, 0},
        {"two objectives",
         "decision D.{a, b};\nsequence:\ndecide on D then get 1\n", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace = &open_new_workspace();
        CEditTextDoc& p = add_program(c.program, 1);
        compile_main_model();
        RunContext& context = p.run_contexts[0];
        sequence_fields(*context.compiled_model).objective_count = c.objectives;
        EXPECT_EQ(find_first_sequence_event(context), c.alternatives != 0);
        EXPECT_EQ(context.rollback_state.profile.profiled_alternatives, c.alternatives);
        if (c.alternatives != 0) {
            const auto* node = reinterpret_cast<const EventNode*>(context.rollback_state.profile.node_of_interest);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(std::string(node->event->name, node->event->name_length), "D");
        } else {
            EXPECT_EQ(context.rollback_state.profile.node_of_interest, nullptr);
        }
    }
}

TEST_F(RunCommandsTest, ExpectedSampleCountIsTheProductOfTheDecisionsAndHeldBelowTheLimit) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* name;
        const char* program;
        std::int32_t initial, restart, expect;
    };
    const Case cases[] = {
        {"first step is the decision", 
         "decision D.{a, b};\nchance C.{x, y} = {0.5};\nsequence:\n"
         "decide on D then gamble on C then get 1\n",
         1000, 100, 1000 * 2},
        {"a later decision also takes the samples at decisions",
         "decision D.{a, b, c};\nchance C.{x, y} = {0.5};\nsequence:\n"
         "gamble on C then decide on D then get 1\n",
         1000, 100, 1000 * 3 * 100},
        {"two decisions",
         "decision D.{a, b};\ndecision E.{a, b, c};\nsequence:\n"
         "decide on D then decide on E then get 1\n",
         50, 4, 50 * 2 * 3 * 4},
        {"no decision", "chance C.{x, y} = {0.5};\nsequence:\ngamble on C then get 1\n", 1000,
         100, 1000},
        {"held at the limit",
         "decision D.{a, b, c};\nchance C.{x, y} = {0.5};\nsequence:\n"
         "gamble on C then decide on D then get 1\n",
         kMax, 100000, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace = &open_new_workspace();
        CEditTextDoc& p = add_program(c.program, 1);
        p.run_options.samples_initial = c.initial;
        p.run_options.samples_restart = c.restart;
        RunContext* const prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false);
        ASSERT_NE(prepared, nullptr)
            << log;
        RunBinding binding(*prepared);
        EXPECT_EQ(expected_sample_count(*prepared), c.expect);
    }
}

// A run's risk profile is shown in a risk-profile chart whose statistics are those of the log.
TEST_F(RunCommandsTest, RiskProfileChartShowsTheProfileTheLogDescribes) {
    add_program(
        "chance C.{a, b, c} = {0.2, 0.3};\n"
        "value V given C = 10, 20, 40;\n"
        "sequence:\n"
        "gamble on C then get V\n",
        1);
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    ASSERT_NE(log.find("EV: 28.0\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n10.0,\t20.0,\t40.0\r\n"),
              std::string::npos)
        << log;
    const CDistribDoc* chart = nullptr;
    int charts = 0;
    for (const auto& d : workspace->documents()) {
        if (const auto* c = dynamic_cast<const CDistribDoc*>(d.get())) {
            chart = c;
            ++charts;
        }
    }
    ASSERT_EQ(charts, 1);
    const std::uint8_t* shown = chart->slots[0].data;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, workspace->distribList.GetData(0));
    // By hand: 0.2 x 10 + 0.3 x 20 + 0.5 x 40 = 28; the cumulative probabilities 0.2, 0.5 and
    // 1 reach 10 % at 10, 50 % at 20 and 90 % at 40.
    EXPECT_DOUBLE_EQ(risk_profile_mean(shown), 28.0);
    std::vector<double> values;
    ASSERT_EQ(risk_profile_percentiles(shown, {0.1, 0.5, 0.9}, values), 1);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_DOUBLE_EQ(values[0], 10.0);
    EXPECT_DOUBLE_EQ(values[1], 20.0);
    EXPECT_DOUBLE_EQ(values[2], 40.0);
    EXPECT_DOUBLE_EQ(risk_profile_min(shown), 10.0);
    EXPECT_DOUBLE_EQ(risk_profile_max(shown), 40.0);

    // A second run shows its new profile in one chart again.
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    charts = 0;
    for (const auto& d : workspace->documents()) {
        if (const auto* c = dynamic_cast<const CDistribDoc*>(d.get())) {
            ++charts;
            EXPECT_EQ(c->slots[0].data, workspace->distribList.GetData(0));
        }
    }
    EXPECT_EQ(charts, 1);
}

}  // namespace
}  // namespace jov
