#include "runs/portfolio_run.h"

#include <bit>
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/bytes.h"
#include "core/cumulative.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/util.h"
#include "engine/collector.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/sequence.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "runs/run_driver.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The value a series gives a project without a profile: its top 16 bits all ones.
const double kMissingMark = std::bit_cast<double>(std::uint64_t{0xFFFF000000000000});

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
    ExportGuard guard(context);
    // The engine's hooks read the context being run.
    current_run_context = &context;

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
    if (request.portfolio_run && theWorkspaceDoc && the_portfolio.key != 0)
        delete_run_profiles(*theWorkspaceDoc, the_portfolio.key);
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

    // The pairs of the asked attributes from one record group (and its utility twin).
    const auto pairs_of = [&](void* value_group, void* utility_group, double ev_value, double ce_value,
                              std::vector<PortfolioProfilePair>& out) {
        const bool ce_wanted = request.form == ProfileForm::kBoth;
        for (int i = 0; i < request.attribute_count; ++i) {
            const int row = request.first_attribute + i;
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

PortfolioRunResult run_portfolio(Portfolio& portfolio, const std::vector<PortfolioProject>& projects,
                                 const PortfolioRunRequest& request) {
    PortfolioRunResult result;
    EndpointExportRequest run;
    run.method = request.method;
    run.form = ProfileForm::kBoth;
    run.silent = request.silent;
    for (const PortfolioProject& project : projects) {
        std::vector<PortfolioProfilePair> pairs;
        if (project.context && project.context->compiled_model)
            run_analysis_with_endpoint_export(*project.context, run, &pairs,
                                              &result.alternatives);
        result.profiles.push_back(pairs.empty() ? PortfolioProfilePair{} : std::move(pairs[0]));
    }
    std::vector<const std::vector<std::uint8_t>*> chosen;
    for (const PortfolioProfilePair& pair : result.profiles)
        chosen.push_back(request.certain_equivalent ? &pair.certain_equivalent
                                                    : &pair.expected_value);
    result.fractiles = compute_fractiles(chosen, request.levels, 1);
    portfolio.risk_profile_data = result.profiles;
    return result;
}

}  // namespace jov
