#include "runs/portfolio_run.h"

#include <bit>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>

#include <unistd.h>

#include "core/bytes.h"
#include "core/cumulative.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "core/identifier.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/pump.h"
#include "core/util.h"
#include "engine/collector.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "results/bar_graph_doc.h"
#include "results/risk_profile_statistics.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "runs/run_driver.h"
#include "runs/tornado_run.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"
#include "lang/code.h"

namespace jov {

namespace {

// The value a series gives a project without a profile: its top 16 bits all ones.
const double kMissingMark = not_available_value();

// Spans one project's run. On every way out the context's portfolio and random-number flags, its
// collector's profile mode and its policy store are as they were, it is not running, and no recording or replay is under
// way; a recording that did not complete is dropped.
class ExportGuard {
public:
    explicit ExportGuard(RunContext& context)
        : context_(context),
          portfolio_run_(context.rollback_state.flags.portfolio_run),
          same_random_(context.rollback_state.flags.replay_random_sequence),
          store_(context.policy_store_in_use),
          accumulate_(context.distribution_collector.accumulate),
          objective_rows_(context.distribution_collector.per_objective_rows),
          attribute_rows_(context.distribution_collector.per_attribute_rows),
          measure_(context.rollback_state.profile.profile_measure) {}
    ~ExportGuard() {
        RollbackState& rb = context_.rollback_state;
        rb.flags.portfolio_run = portfolio_run_;
        rb.flags.replay_random_sequence = same_random_;
        context_.policy_store_in_use = store_;
        DistributionCollector& c = context_.distribution_collector;
        c.accumulate = accumulate_;
        c.per_objective_rows = objective_rows_;
        c.per_attribute_rows = attribute_rows_;
        rb.profile.profile_measure = measure_;
        rb.flags.running = 0;
        rb.flags.run_in_progress = 0;
        if (completed_) return;
        EndpointDatabase& db = context_.endpoint_database;
        if ((db.flags & kEndpointsRecording) && !(db.flags & kEndpointsComplete)) db.Clear();
        db.flags &= ~(kEndpointsRecording | kEndpointsPlayingBack);
    }
    void complete() { completed_ = true; }
    ExportGuard(const ExportGuard&) = delete;
    ExportGuard& operator=(const ExportGuard&) = delete;

private:
    RunContext& context_;
    const std::int32_t portfolio_run_;
    const std::int32_t same_random_;
    PolicyDataStore* const store_;
    const std::int32_t accumulate_, objective_rows_, attribute_rows_, measure_;
    bool completed_ = false;
};

// The profile block of one collector row: attribute 0 carries the run's value as its expected
// value, any other attribute the value computed from its points. Without collection the block
// holds no points. Empty when the run collected nothing for the row.
std::vector<std::uint8_t> row_profile(RunContext& context, void* group, int row, bool collected,
                                      double run_value) {
    const bool own_value = row == 0;
    if (!collected)
        return write_risk_profile_data({}, own_value ? run_value : 0.0, !own_value);
    const DistributionCollector& c = context.distribution_collector;
    if (!group || row >= collector_row_count(c)) return {};
    const std::vector<ProfilePoint> points = record_points(collector_row(c, group, row));
    if (points.empty()) return {};
    return write_risk_profile_data(points, run_value, !own_value);
}

// Gives the run's accumulation blocks back to the engine pool and releases the collector.
void release_collector(RunContext& context) {
    DistributionCollector& c = context.distribution_collector;
    for (void** block : {&c.base_record, &c.base_utility_record}) {
        if (*block) pool_free(context.engine_pool, *block);
        *block = nullptr;
    }
    c.current_record = c.current_utility_record = nullptr;
    c.Release();
}

}  // namespace

AnalysisResult run_analysis_with_endpoint_export(RunContext& context,
                                                 const EndpointExportRequest& request,
                                                 std::vector<PortfolioProfilePair>* profiles,
                                                 PortfolioAlternatives* alternatives) {
    CompiledModel& model = *context.compiled_model;
    if (!model.main_sequence) {
        if (!host().can_edit_get_pay()) raise_error_text(kNoSequenceText);
        if (!host().edit_get_pay(context)) raise_error_text(nullptr);
    }
    RollbackState& rb = context.rollback_state;
    // The engine's hooks read the context being run, also while the guard puts it back.
    RunBinding binding(context);
    ExportGuard guard(context);

    AnalysisMethod method = model.settings.requires_monte_carlo ? AnalysisMethod::kMonteCarlo
                                                                : request.method;
    const bool collected = context.distribution_intervals != 0;
    if (collected) {
        // Attribute rows follow the overall value's row when attributes are asked for.
        const bool attributes = request.first_attribute + request.attribute_count > 1;
        set_collect_mode(context.distribution_collector, attributes ? 1 : 0, 0, 0);
    }

    rb.flags.portfolio_run = request.portfolio_run ? 1 : 0;
    rb.flags.replay_random_sequence = 1;
    EndpointDatabase& db = context.endpoint_database;
    const bool recording = (db.flags & kEndpointsRecording) != 0;
    if (recording && !(db.flags & kEndpointsComplete)) {
        if (method == AnalysisMethod::kFastSequence) method = AnalysisMethod::kFullEnumeration;
        rb.output.show_endpoints = 0;
        db.BuildEventIndex();
    }
    if (request.portfolio_run && request.portfolio && request.portfolio->Workspace() && request.portfolio->Key != 0)
        delete_run_profiles(*request.portfolio->Workspace(), request.portfolio->Key);
    // No policy data is kept, and no policy window is touched while it goes.
    if (context.policy_store_in_use) policy_store_release(*context.policy_store_in_use, false, 0);
    context.policy_store_in_use = nullptr;

    // Every simulation after the context's first restarts from the random-number state that
    // first one saved.
    const bool restart_random = context.distribution_collector.results_present != 0;

    // The initial decision's alternatives each leave their records in the collector's capture.
    if (request.per_alternative && collected) find_first_sequence_event(context);

    AnalysisRequest run;
    run.method = method;
    run.outputs.risk_profile = collected;
    run.outputs.policy_depth = 0;
    run.outputs.policy_outputs_suppressed = true;
    run.outputs.show_progress = false;
    run.steps.rollback_starting = [&context, &request, method, restart_random] {
        if (restart_random)
            std::memcpy(context.engine_random_state, context.saved_random_state,
                        sizeof context.engine_random_state);
        if (!request.silent) log_analyzing(context, method);
    };
    run.steps.rollback_finished = [&context, &request](double) {
        if (!request.silent && context.rollback_state.output.log_completion)
            session_log_line(nullptr, "Complete", nullptr);
    };
    AnalysisResult result = run_analysis_request(context, run);
    rethrow_analysis_error(result);

    // A model of one attribute gives its value as that attribute: attribute 1 is the overall
    // value's row (a model of several attributes has a row of its own for each).
    const bool value_is_attribute = sequence_fields(model).attribute_count <= 1;
    // The pairs of the asked attributes from one record group (and its utility twin).
    const auto pairs_of = [&](void* value_group, void* utility_group, double ev_value, double ce_value,
                              std::vector<PortfolioProfilePair>& out) {
        const bool ce_wanted = request.form == ProfileForm::kBoth;
        for (int i = 0; i < request.attribute_count; ++i) {
            const int asked = request.first_attribute + i;
            const int row = asked == 1 && value_is_attribute ? 0 : asked;
            PortfolioProfilePair pair;
            std::vector<std::uint8_t> ev = row_profile(context, value_group, row, collected, ev_value);
            if (request.form == ProfileForm::kExpectedValueSecond)
                pair.certain_equivalent = std::move(ev);
            else
                pair.expected_value = std::move(ev);
            if (ce_wanted && (utility_group || !collected))
                pair.certain_equivalent = row_profile(context, utility_group, row, collected, ce_value);
            out.push_back(std::move(pair));
        }
    };
    if (profiles) {
        const DistributionCollector& c = context.distribution_collector;
        pairs_of(c.base_record, c.base_utility_record, result.expected_value, result.certain_equivalent,
                 *profiles);
    }
    if (recording) {
        if (db.flags & kEndpointsKeepOnClear) {
            db.flags = kEndpointsKeepOnClear | kEndpointsComplete;
            db.time_stamp = current_time();
        } else {
            db.Clear();
        }
    }
    if (alternatives) {
        alternatives->count = 1;
        alternatives->names.clear();
        alternatives->profiles.clear();
        const std::vector<CapturedAlternative>& captured = result.alternatives;
        if (request.per_alternative && collected && result.profiled_decision &&
            result.profiled_alternatives > 0 && !captured.empty()) {
            const auto* node = reinterpret_cast<const EventNode*>(result.profiled_decision);
            alternatives->count = static_cast<int>(captured.size());
            for (int k = 0; k < alternatives->count; ++k) {
                const CapturedAlternative& a = captured[static_cast<std::size_t>(k)];
                const char* state = sequence_state_name(model, node, k);
                alternatives->names.push_back(state && *state ? std::string(state) : "s" + std::to_string(k + 1));
                alternatives->profiles.emplace_back();
                pairs_of(a.value_records, a.utility_records, a.expected_value, a.certain_equivalent,
                         alternatives->profiles.back());
            }
        }
    }
    release_collector(context);
    guard.complete();
    return result;
}

std::vector<std::vector<std::uint8_t>> compute_fractiles(
    const std::vector<const std::vector<std::uint8_t>*>& project_profiles,
    const std::vector<double>& levels, int first_position) {
    const std::size_t level_count = levels.size();
    const std::size_t projects = project_profiles.size();
    std::vector<std::vector<ProfilePoint>> series(level_count + 1);
    std::vector<double> largest(level_count + 1, std::numeric_limits<double>::lowest());
    auto put = [&](std::size_t s, double x, double value) {
        series[s].push_back({x, value, x});
        if (value != kMissingMark && value > largest[s]) largest[s] = value;
    };
    for (std::size_t p = 0; p < projects; ++p) {
        const double x = first_position + static_cast<double>(p);
        const std::vector<std::uint8_t>* block = project_profiles[p];
        if (!block || block->size() < kRiskProfileHeaderBytes) {
            for (std::size_t s = 0; s <= level_count; ++s) put(s, x, kMissingMark);
            continue;
        }
        const std::uint8_t* b = block->data();
        const std::uint32_t points = get_le32(b + 42);
        const std::size_t available =
            (block->size() - kRiskProfileHeaderBytes) / kRiskProfilePointBytes;
        const std::size_t n = std::min<std::size_t>(points, available);
        std::size_t k = 0;
        CumulativeProbability sum;
        double m = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* point = b + kRiskProfileHeaderBytes + i * kRiskProfilePointBytes;
            sum.Add(get_le_double(point + 8));
            m = (get_le_double(point) + get_le_double(point + 16)) / 2.0;
            for (; k < level_count && sum.Reaches(levels[k]); ++k) put(level_count - 1 - k, x, m);
        }
        for (; k < level_count; ++k) put(level_count - 1 - k, x, m);
        put(level_count, x, get_le_double(b + 10));
    }
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(level_count + 1);
    for (std::size_t s = 0; s <= level_count; ++s) {
        std::vector<std::uint8_t> block;
        ByteWriter w(block);
        w.bytes(kRiskProfileMagic, sizeof kRiskProfileMagic);
        w.u16(kRiskProfileVersion);
        w.f64(kMissingMark);
        w.f64(largest[s]);
        w.f64(first_position + static_cast<double>(projects) - 1.0);
        w.f64(static_cast<double>(first_position));
        w.i32(static_cast<std::int32_t>(projects));
        for (const ProfilePoint& p : series[s]) {
            w.f64(p.low);
            w.f64(p.probability);
            w.f64(p.high);
        }
        out.push_back(std::move(block));
    }
    return out;
}

namespace {

struct Outcome {
    double value;
    double probability;
};

// A project's outcomes: the midpoints of its kept intervals; the last takes the probability
// the others leave, as a chance declaration with its last probability left out does.
std::vector<Outcome> project_outcomes(const std::vector<std::uint8_t>* block) {
    if (!block || block->size() < kRiskProfileHeaderBytes) return {{0.0, 1.0}};
    const std::uint8_t* b = block->data();
    const std::size_t available = (block->size() - kRiskProfileHeaderBytes) / kRiskProfilePointBytes;
    const std::size_t n = std::min<std::size_t>(get_le32(b + 42), available);
    std::vector<Outcome> out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = b + kRiskProfileHeaderBytes + i * kRiskProfilePointBytes;
        const double probability = get_le_double(p + 8);
        if (!(probability > 1e-12)) continue;
        out.push_back({(get_le_double(p) + get_le_double(p + 16)) / 2.0, probability});
    }
    if (out.empty()) {
        if (n == 0) return {{get_le_double(b + 10), 1.0}};  // a profile of its value alone
        raise_engine_error(static_cast<EngineError>(3));
    }
    double others = 0.0;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) others += out[i].probability;
    out.back().probability = std::max(0.0, 1.0 - others);
    return out;
}

// The roll-up's own run context with its own compiled model and run options, so that the
// roll-up's settings never reach those of a document or of the application.
struct RollupContext {
    CompiledModel model;
    RunOptions options;
    RunContext context;
    RollupContext() {
        context.compiled_model = &model;
        context.run_options = &options;
        model.owning_run_context = &context;
    }
};

RollupContext& rollup_context() {
    static RollupContext instance;
    return instance;
}

// A new temporary file that only this process opens (created exclusively); removed when it
// goes.
class ProgramFile {
public:
    ProgramFile() {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        if (error) return;
        std::string name = (folder / "JOVXXXXXX").string();
        fd_ = ::mkstemp(name.data());
        if (fd_ >= 0) path_ = name;
    }
    ~ProgramFile() {
        Close();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    // Writes the whole text; false when the file takes less.
    bool Write(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Spans a roll-up: on every way out the compiler's state is cleared and the roll-up's context
// is quiet no more.
class RollupGuard {
public:
    explicit RollupGuard(RunContext& context) : context_(context) {}
    ~RollupGuard() {
        clear_compiler_state();
        context_.rollback_state.flags.quiet = 0;
    }
    RollupGuard(const RollupGuard&) = delete;
    RollupGuard& operator=(const RollupGuard&) = delete;

private:
    RunContext& context_;
};

}  // namespace

double profile_header_value(const std::vector<std::uint8_t>& block) {
    return block.size() >= kRiskProfileHeaderBytes ? get_le_double(block.data() + 10) : 0.0;
}

std::vector<std::uint8_t> given_success_profile(const std::vector<std::uint8_t>& attribute,
                                                double success_probability) {
    if (attribute.empty() || !(success_probability > 0.0)) return {};
    std::vector<ProfilePoint> points;
    for (const Outcome& o : project_outcomes(&attribute))
        points.push_back({o.value / success_probability, o.probability, o.value / success_probability});
    return write_risk_profile_data(points, 0.0, true);
}

std::string portfolio_status_text(const Portfolio& source, const ProfileTable& table, int j) {
    char text[kRunStatusTextSize + 1];
    if (j <= table.A) {
        const std::size_t a = static_cast<std::size_t>(std::max(j - 1, 0));
        const std::string name = a < source.AttributeNames.size() ? source.AttributeNames[a] : std::string();
        std::snprintf(text, sizeof text, "Analyzing portfolio ...\n%s", name.c_str());
        return text;
    }
    if (j <= table.A + table.B) {
        int index = 0;
        std::string name;
        for (int m = table.A + 1; m <= j; ++m) name = source.NextAttributeName(kAttributeGivenSuccess, index);
        std::snprintf(text, sizeof text, "Analyzing portfolio ...\n%s%s", name.c_str(), " given success");
        return text;
    }
    // Status columns: S groups of W, group s for status row s of the portfolio.
    const std::uint32_t rows = source.StatusRowCount;
    const int width = rows != 0 ? table.C / static_cast<int>(rows) : 0;
    const int k = j - table.A - table.B - 1;
    const int row = width > 0 ? k / width : 0;
    int index = 0;
    std::string name;
    for (int m = 0; m <= (width > 0 ? k % width : 0); ++m) name = source.NextAttributeName(kAttributePerStatus, index);
    const std::string status = static_cast<std::size_t>(row) < source.StatusRowNames.size()
                                   ? " " + source.StatusRowNames[static_cast<std::size_t>(row)]
                                   : std::string(" ");
    std::snprintf(text, sizeof text, "Analyzing portfolio ...\n%s%s", name.c_str(), status.c_str());
    return text;
}

namespace {

// The event tornado of a roll-up program (the projects are its chance events) into a new chart
// of the workspace; the program is compiled again from `path` for each of the tornado's runs.
// A failed tornado takes its chart with it.
CBarGraphDoc& portfolio_tornado(CJovDoc& workspace, const Portfolio& portfolio, RunContext& context,
                                AnalysisMethod method, const std::string& path) {
    auto made = make_document<CBarGraphDoc>(&workspace);
    auto& chart = static_cast<CBarGraphDoc&>(workspace.AddDocument(std::move(made)));
    EventTornadoRequest request;
    request.mode = kEventTornadoDeterministic;
    request.method = method;
    request.portfolio = &portfolio;
    request.compile = [path](RunContext& c) {
        scanner_globals.source_path = path;
        c.rollback_state.flags.quiet = 1;
        compile_program(*c.compiled_model, nullptr, 1);
        return true;
    };
    try {
        run_event_tornado(context, chart, request);
    } catch (const JovError&) {
        workspace.CloseDocument(&chart);
        throw;
    }
    return chart;
}

}  // namespace

std::string portfolio_rollup_program(const ProfileTable& table, int column, int pass,
                                     std::vector<int>* outcome_counts) {
    std::string text;
    std::vector<std::string> identifiers;
    std::vector<int> counts;
    for (int i = 0; i < table.projects; ++i) {
        const auto row = static_cast<std::size_t>(i);
        std::string id = row < table.row_names.size() ? make_identifier_str(table.row_names[row], '_', '_') : std::string();
        if (id.empty()) id = "Project" + std::to_string(i);
        const ProfileCell* cell = row < table.rows.size() && static_cast<std::size_t>(column) < table.rows[row].size()
                                      ? &table.rows[row][static_cast<std::size_t>(column)]
                                      : nullptr;
        const std::vector<std::uint8_t>* block = cell ? (pass == 0 ? &cell->ev : &cell->ce) : nullptr;
        const bool present = block && block->size() >= kRiskProfileHeaderBytes;
        counts.push_back(write_raw_results(present ? block->data() : nullptr, id, nullptr, false, &text));
        identifiers.push_back(std::move(id));
    }
    text += "\r\nsequence:\r\n";
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        const std::string& id = identifiers[i];
        text += counts[i] < 2 ? "\r\nget " + id + " then " : "\r\ngamble on " + id + " and get " + id + " then ";
    }
    text += "stop";
    if (outcome_counts) *outcome_counts = std::move(counts);
    return text;
}

bool run_portfolio(ProfileTable& table, bool certain_equivalents, const Portfolio& settings, CBarGraphDoc** tornado) {
    const int columns = table.Columns();
    table.rows.resize(static_cast<std::size_t>(table.projects) + 1);
    for (auto& row : table.rows) row.resize(static_cast<std::size_t>(columns));
    RollupContext& rollup = rollup_context();
    RunContext& context = rollup.context;
    // The roll-up's compiles and runs, and the clearing after it, work in the roll-up's context;
    // what was bound before is bound again after.
    RunBinding binding(context);
    RollupGuard guard(context);
    for (int pass = 0; pass < (certain_equivalents ? 2 : 1); ++pass) {
        for (int j = 0; j < columns; ++j) {
            // A column in which no project has a profile has no total: a sum of nothing is not
            // a total of 0.
            bool any_profile = false;
            for (int i = 0; i < table.projects; ++i) {
                const ProfileCell& cell = table.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
                any_profile = any_profile || (pass == 0 ? cell.ev : cell.ce).size() >= kRiskProfileHeaderBytes;
            }
            if (!any_profile) continue;
            const std::string program = portfolio_rollup_program(table, j, pass);
            ProgramFile file;
            if (!file.IsOpen() || !file.Write(program)) {
                show_warning("Unable to generate required temporary file.");
                return false;
            }
            file.Close();
            scanner_globals.source_path = file.Path();
            context.Reset(true, true);
            rollup.model.owning_run_context = &context;
            // The roll-up's programs are the roll-up's own business: neither their compile nor
            // their runs write to the session log.
            context.rollback_state.flags.quiet = 1;
            compile_program(rollup.model, nullptr, 1);
            if (settings.Workspace()) settings.Workspace()->lastRunTime = static_cast<std::int32_t>(current_time());
            settings.ApplyRunSettings(context);
            context.rollback_state.flags.quiet = 1;
            pump_state.theRunStatus.SetText(portfolio_status_text(settings, table, j).c_str());
            EndpointExportRequest request;
            request.method = rollup.options.evaluation_method == 2 ? AnalysisMethod::kDiscreteSimulation
                                                                   : AnalysisMethod::kFastSequence;
            request.first_attribute = 0;
            request.attribute_count = 1;
            request.form = pass == 0 ? ProfileForm::kExpectedValue : ProfileForm::kExpectedValueSecond;
            request.portfolio_run = true;
            request.portfolio = &settings;
            request.silent = true;
            std::vector<PortfolioProfilePair> pairs;
            run_analysis_with_endpoint_export(context, request, &pairs, nullptr);
            ProfileCell& out = table.Total(j);
            if (pass == 0) {
                out.ev = pairs.empty() ? std::vector<std::uint8_t>{} : std::move(pairs[0].expected_value);
                if (j == 0 && tornado && settings.PortfolioTornado && settings.Workspace())
                    *tornado = &portfolio_tornado(*settings.Workspace(), settings, context, request.method, file.Path());
                continue;
            }
            out.ce = pairs.empty() ? std::vector<std::uint8_t>{} : std::move(pairs[0].certain_equivalent);
            // The certain equivalent of a sum of independent projects under an exponential
            // utility is the sum of theirs.
            double header_sum = 0.0;
            for (int i = 0; i < table.projects; ++i)
                header_sum += profile_header_value(table.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)].ce);
            if (out.ce.size() >= kRiskProfileHeaderBytes) put_le_double(out.ce.data() + 10, header_sum);
        }
    }
    context.Reset(true, true);
    return true;
}

namespace {

double profile_mean(const std::vector<std::uint8_t>& block) {
    if (block.empty()) return 0.0;
    double mean = 0.0;
    for (const Outcome& o : project_outcomes(&block)) mean += o.value * o.probability;
    return mean;
}

}  // namespace

std::string portfolio_analysis_refusal(const Portfolio& portfolio) {
    // Projects of a database group would each need their own extraction of project data,
    // which the roll-up cannot make: such a portfolio is refused rather than run wrongly.
    for (const PortfolioGroup* g = portfolio.FirstGroup(); g; g = portfolio.NextGroup(g))
        if (Portfolio::IsDatabaseGroup(g))
            return "The portfolio group " + g->Name +
                   " takes its projects from the database. Portfolio analysis of such groups is not available.";
    // A roll-up of no projects would chart a total of nothing.
    for (const PortfolioGroup* g = portfolio.FirstGroup(); g; g = portfolio.NextGroup(g))
        if (g->Model && portfolio.FirstElement(g)) return {};
    return kPortfolioNoProjects;
}

std::string portfolio_attribute_problems(const Portfolio& portfolio, const std::vector<ModelAttributes>& models) {
    std::string text;
    const int a = static_cast<int>(portfolio.AttributeNames.size());
    std::string names;
    for (const std::string& n : portfolio.AttributeNames) names += (names.empty() ? "" : ", ") + n;
    std::string short_models;
    for (const ModelAttributes& m : models)
        if (m.count < a)
            short_models += (short_models.empty() ? "" : ", ") + std::string(m.program ? "the program \"" : "the model \"") +
                            m.title + "\" gives " + std::to_string(m.count);
    if (!short_models.empty())
        text += "- The portfolio has " + std::to_string(a) + " attribute" + (a == 1 ? "" : "s") + " (" + names +
                "), but " + short_models +
                ". Set the portfolio's attributes under PORTFOLIO > Attributes, or give each model one get/pay "
                "value per attribute (a model: Objective & Utility; a program: sequence(attributes = n)).\n";
    if (portfolio.SuccessAttribute() < 0) {
        std::string given;
        for (std::size_t i = 0; i < portfolio.AttributeNames.size(); ++i)
            if (i < portfolio.AttributeFlags.size() && (portfolio.AttributeFlags[i] & kAttributeGivenSuccess))
                given += (given.empty() ? "" : ", ") + portfolio.AttributeNames[i];
        if (!given.empty())
            text += "- " + given +
                    " is measured given success, but no attribute is the success probability: under PORTFOLIO > "
                    "Attributes tick \"Success probability\" for one, or untick \"Given success\".\n";
    }
    if (!text.empty()) text = "The portfolio cannot be analysed yet:\n" + text;
    return text;
}

bool run_portfolio_analysis(CJovDoc& workspace, Portfolio& portfolio, const PortfolioAnalysisOptions& options) {
    if (!portfolio.Validate(false)) return false;
    if (const std::string refusal = portfolio_analysis_refusal(portfolio); !refusal.empty()) {
        show_warning(refusal);
        return false;
    }
    portfolio.RunDefinition = std::make_unique<Portfolio>(portfolio);
    portfolio.RunDefinition->SourcePortfolio = &portfolio;
    ProfileTable table;
    table.A = static_cast<int>(portfolio.AttributeNames.size());
    table.B = portfolio.CountAttributes(kAttributeGivenSuccess);
    table.C = 0;
    const int columns = table.Columns();
    const int success = portfolio.SuccessAttribute();
    // The attribute of each given-success measure, in flag order.
    std::vector<int> given;
    for (std::size_t i = 0; i < portfolio.AttributeNames.size(); ++i) {
        const std::uint32_t flags = i < portfolio.AttributeFlags.size() ? portfolio.AttributeFlags[i] : 0;
        if (i == 0 || (flags & kAttributeGivenSuccess)) given.push_back(static_cast<int>(i));
    }
    // A project's row from its profiles of the objective and the attributes: the profiles, then
    // the given-success profiles of the flagged attributes.
    const auto make_row = [&](const std::vector<PortfolioProfilePair>& pairs) {
        std::vector<ProfileCell> row(static_cast<std::size_t>(columns));
        for (int c = 0; c <= table.A && static_cast<std::size_t>(c) < pairs.size(); ++c) {
            row[static_cast<std::size_t>(c)].ev = pairs[static_cast<std::size_t>(c)].expected_value;
            row[static_cast<std::size_t>(c)].ce = pairs[static_cast<std::size_t>(c)].certain_equivalent;
        }
        const double p = success >= 0 ? profile_mean(row[static_cast<std::size_t>(success) + 1].ev) : 0.0;
        for (int m = 0; m < table.B; ++m) {
            const ProfileCell& from = row[static_cast<std::size_t>(given[static_cast<std::size_t>(m)]) + 1];
            ProfileCell& to = row[static_cast<std::size_t>(1 + table.A + m)];
            to.ev = given_success_profile(from.ev, p);
            to.ce = given_success_profile(from.ce, p);
        }
        return row;
    };
    const auto& include = workspace_services.model.set_data_definition_include;
    std::vector<ModelAttributes> models;
    for (PortfolioGroup* g = portfolio.FirstGroup(); g; g = portfolio.NextGroup(g)) {
        CJovInputDoc* model = g->Model;
        if (!model) continue;
        for (PortfolioElement* e = portfolio.FirstElement(g); e; e = portfolio.NextElement(e, false)) {
            if (g->Source1Kind == kSourceProgram && e->Source1.ext.empty() && e->Source1.file != kNoSource &&
                workspace.FindProgramByName(e->Source1.file) && include)
                include(*model, e->Source1.file);
            RunContext& context = model->run_contexts[0];
            if (!prepare_input_compile(*model, true, context)) return false;
            // The attributes each model gives, as compiled, for the check before the roll-up.
            if (std::none_of(models.begin(), models.end(), [&](const ModelAttributes& m) { return m.document == model; }))
                models.push_back({model, model->title, model->IsProgram(),
                                  std::max(1, static_cast<int>(sequence_fields(*context.compiled_model).attribute_count))});
            if (context.distribution_intervals == 0)
                context.distribution_intervals =
                    portfolio.RollupIntervals > 0 ? portfolio.RollupIntervals : kDefaultRollupIntervals;
            EndpointExportRequest request;
            request.method = apply_evaluation_method(context);
            request.first_attribute = 0;
            request.attribute_count = table.A + 1;
            request.form = options.certain_equivalents ? ProfileForm::kBoth : ProfileForm::kExpectedValue;
            request.portfolio_run = true;
            request.portfolio = &portfolio;
            request.silent = options.silent;
            request.per_alternative = options.per_alternative;
            std::vector<PortfolioProfilePair> pairs;
            PortfolioAlternatives alternatives;
            run_analysis_with_endpoint_export(context, request, &pairs, options.per_alternative ? &alternatives : nullptr);
            std::vector<ProfileCell> row = make_row(pairs);
            if (options.per_alternative) {
                // A model without an initial decision has one alternative: the project's run.
                AlternativeSet set;
                if (alternatives.profiles.empty()) {
                    set.names.push_back(alternatives.names.empty() ? std::string() : alternatives.names.front());
                    set.rows.push_back(row);
                } else {
                    set.names = alternatives.names;
                    for (const std::vector<PortfolioProfilePair>& own : alternatives.profiles) set.rows.push_back(make_row(own));
                }
                table.alternatives.push_back(std::move(set));
            }
            table.rows.push_back(std::move(row));
            // Row names are unique, so that reports and charts tell the projects apart.
            const std::string base = e->Name.empty() ? g->Name : e->Name;
            std::string row_name = base;
            for (int n = 1; std::find(table.row_names.begin(), table.row_names.end(), row_name) != table.row_names.end(); ++n)
                row_name = base + std::to_string(n);
            table.row_names.push_back(row_name);
            ++table.projects;
        }
    }
    // What the models give against what the portfolio asks, in one message before the roll-up
    // makes a total of it.
    if (const std::string problems = portfolio_attribute_problems(portfolio, models); !problems.empty()) {
        show_warning(problems);
        return false;
    }
    table.row_names.push_back(portfolio.Name);
    // The certain-equivalent pass runs when some project has a certain-equivalent profile (a
    // model with a utility function); otherwise the total would get a profile of nothing.
    bool certain_equivalents = false;
    for (const std::vector<ProfileCell>& row : table.rows)
        for (const ProfileCell& cell : row) certain_equivalents = certain_equivalents || !cell.ce.empty();
    certain_equivalents = certain_equivalents && options.certain_equivalents;
    if (!run_portfolio(table, certain_equivalents, portfolio, options.tornado_chart)) return false;

    // The results table: per project the means of the attributes, the given-success measures
    // and the productivity ratio (attribute 0 over attribute 1).
    portfolio.AllocResults(table.projects, table.A, table.B, 0, 1, 0, true, false);
    PortfolioResults& r = *portfolio.Results;
    // The per-status measures are not rolled up, so the ratio follows the given-success columns.
    r.column_names[static_cast<std::size_t>(table.A + table.B)] = "Productivity Ratio";
    for (int i = 0; i < table.projects; ++i) {
        const auto& row = table.rows[static_cast<std::size_t>(i)];
        std::vector<double>& values = r.rows[static_cast<std::size_t>(i)];
        r.project_names[static_cast<std::size_t>(i)] = table.row_names[static_cast<std::size_t>(i)];
        if (row[0].ev.empty()) {
            values[0] = kMissingMark;
            continue;
        }
        for (int c = 0; c < table.A + table.B; ++c) values[static_cast<std::size_t>(c)] = profile_mean(row[static_cast<std::size_t>(c) + 1].ev);
        const double v1 = table.A > 1 ? values[1] : 0.0;
        values[static_cast<std::size_t>(table.A + table.B)] = v1 != 0.0 ? values[0] / v1 : 0.0;
    }
    portfolio.RunProfiles = std::move(table);
    return true;
}

}  // namespace jov
