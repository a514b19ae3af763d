/*
 * Runs a large Monte Carlo rollback as separate chunk runs on worker contexts and folds their
 * results into the run's own context. sample_chunks_apply decides whether the run qualifies;
 * roll_back_sample_chunks then copies the starting random streams and lets the workers claim chunk
 * numbers from one atomic counter. Each run_chunk fills the ChunkResult of its own number, so the
 * results need no lock. The join starts only after parallel_for returns without an error, on the
 * calling thread and in chunk order, which keeps the sums independent of which worker finished
 * first. A failure at any point before that returns false, and the caller runs the whole rollback
 * itself.
 */
#include "engine/sample_chunks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"
#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/sample_blocks.h"
#include "engine/user_library.h"
#include "engine/utility.h"
#include "engine/worker_model.h"
#include "engine/worker_pool.h"
#include "lang/compiled_model.h"
#include "lang/events.h"
#include "lang/program.h"
#include "lang/sequence.h"

namespace jov {

namespace {

using Stream = std::array<std::int32_t, kRandomStateWords>;

// Salts of the two streams' seeds.
constexpr std::uint64_t kLibrarySalt = 0x6C69627261727921ull;
constexpr std::uint64_t kEngineSalt = 0x656E67696E652121ull;

// What one chunk's run gives the join.
struct ChunkResult {
    // The chunk's weight in the join is this count over the run's total, so the last, shorter
    // chunk weighs less.
    std::int32_t samples = 0;
    double expected_value = 0.0;
    double certain_equivalent = 0.0;
    std::uint32_t endpoints = 0;
    bool denormal = false;
    // The profile: every sample's weight and value per row, or the intervals of every row.
    std::uint32_t sample_count = 0;
    // The outer index is the collector row. A chunk fills either these two or `intervals`, as
    // keeps_samples decides, and neither when its run has no profile.
    std::vector<std::vector<double>> weights, values;
    std::vector<std::vector<CollectorInterval>> intervals;
    // Where the chunk's run left its streams: the run's own go on from the first chunk's.
    Stream library{}, engine{};
};

// The first decide or gamble step of the main sequence, past the steps that only add to the path.
const EventNode* first_branching_step(const SequenceNode* node) {
    // Steps that only pay, receive or set are passed over because they do not split the path. Any
    // verb outside the two groups gives null, and so does the end of the sequence;
    // sample_chunks_apply takes null as a refusal.
    for (; node; node = node->next) {
        switch (node->verb) {
        case kVerbPay:
        case kVerbReceive:
        case kVerbSet:
            break;
        case kVerbChance:
        case kVerbMaxDecision:
        case kVerbMinDecision:
            return reinterpret_cast<const EventNode*>(node);
        default:
            return nullptr;
        }
    }
    return nullptr;
}

// Looks through the model's whole event list, so a decision counts wherever it stands in the
// sequence.
bool has_decision(const CompiledModel& model) {
    for (const Event* e = model.event_list; e; e = e->next)
        if (e->kind == kEventDecision) return true;
    return false;
}

// Every library the compile uses draws samples and nothing else.
bool only_sampling_libraries() {
    // A library without kLibraryUsed does not matter here; one used library without
    // kLibrarySampling is enough to keep the run on the calling thread.
    for (const UserFunctionLibrary* l = user_library_globals.user_function_libraries; l;
         l = l->next)
        if ((l->flags & kLibraryUsed) && !(l->flags & kLibrarySampling)) return false;
    return true;
}

// A worker's context set up as the run's: the collector's rows and measure, the model's state.
void take_run_state(const RunContext& from, RunContext& to) {
    // Called once per worker, before its first chunk. The policy fields are cleared rather than
    // copied, since the run may arrive with a policy depth set as long as its policy store is not
    // in use.
    const DistributionCollector& c = from.distribution_collector;
    DistributionCollector& w = to.distribution_collector;
    w.accumulate = c.accumulate;
    w.per_objective_rows = c.per_objective_rows;
    w.per_attribute_rows = c.per_attribute_rows;
    w.objective_index = c.objective_index;
    to.rollback_state.profile.profile_measure = from.rollback_state.profile.profile_measure;
    to.rollback_state.policy.policy_depth = 0;
    to.rollback_state.policy.record_policy = 0;
    take_model_state(*from.compiled_model, *to.compiled_model);
}

// The request of one chunk: the run's outputs of the profile, nothing recorded or shown.
AnalysisRequest chunk_request(const AnalysisRequest& request) {
    AnalysisRequest r;
    r.method = AnalysisMethod::kMonteCarlo;
    r.quiet = request.quiet;
    r.outputs.risk_profile = request.outputs.risk_profile;
    r.outputs.all_samples = request.outputs.all_samples;
    r.outputs.record_policy = false;
    r.outputs.policy_depth = 0;
    r.outputs.policy_outputs_suppressed = true;
    r.outputs.tree_display_levels = 0;
    r.outputs.show_progress = false;
    return r;
}

// The run keeps every sample of its profile, as analyze decides: else it collects intervals.
bool keeps_samples(const RunContext& context, const AnalysisRequest& request) {
    // The same test picks the branch in run_chunk (on the worker's context) and in join_profiles
    // (on the run's). Both must agree, or the join would look for samples where the chunk kept
    // intervals.
    return request.outputs.risk_profile && request.outputs.all_samples &&
           context.distribution_intervals == 0;
}

// Runs chunk `k` of `samples` on the worker's context from the given streams and keeps what the
// join needs. Raises the run's error.
void run_chunk(RunContext& worker, const AnalysisRequest& request, std::int32_t samples,
               const Stream& library, const Stream& engine, ChunkResult& out) {
    // A worker's context serves several chunks, so the sample count is set anew for each. It is
    // never above kSampleChunk, a size sample_chunks_apply refuses, so a chunk is not split again.
    worker.run_options->samples_initial = samples;
    // Both streams are overwritten, whatever the worker's previous chunk left in them: the numbers
    // drawn depend on the chunk and not on the worker that runs it.
    std::memcpy(worker.library_random_state, library.data(), sizeof worker.library_random_state);
    std::memcpy(worker.engine_random_state, engine.data(), sizeof worker.engine_random_state);
    const AnalysisResult r = run_analysis_request(worker, request);
    if (r.status != AnalysisStatus::kComplete) {
        // The throw below covers a result that carries no error to raise again, so an incomplete
        // chunk can't be joined as if it had finished.
        rethrow_analysis_error(r);
        throw JovError();
    }
    out.samples = samples;
    out.expected_value = r.expected_value;
    out.certain_equivalent = r.certain_equivalent;
    out.endpoints = rollback_globals().rollback_endpoint_count;
    out.denormal = rollback_globals().denormal_probability_seen != 0;
    std::memcpy(out.library.data(), worker.library_random_state,
                sizeof worker.library_random_state);
    std::memcpy(out.engine.data(), worker.engine_random_state, sizeof worker.engine_random_state);
    if (const DistributionCollector* c = r.profile) {
        const int rows = collector_row_count(*c);
        if (keeps_samples(worker, request)) {
            // Bounded by the capacity so that the copies below stay inside each row's arrays.
            out.sample_count = std::min(collector_sample_count(), c->sample_capacity);
            for (int row = 0; row < rows; ++row) {
                const double* p = collector_sample_probabilities(*c, row);
                const double* v = collector_sample_values(*c, row);
                out.weights.emplace_back(p, p + out.sample_count);
                out.values.emplace_back(v, v + out.sample_count);
            }
        } else {
            for (int row = 0; row < rows; ++row) {
                const DistributionRecord& record = *collector_row(*c, c->base_record, row);
                std::vector<CollectorInterval>& kept = out.intervals.emplace_back();
                for (std::uint32_t k = 0; k < record_interval_count(record); ++k)
                    kept.push_back(record_interval(record, k));
            }
        }
    }
    // Comes last: the loops above copy out of the collector by value, and the context is then free
    // for the next chunk.
    discard_analysis_results(worker);
}

// The chunks' profiles added to the run's collector in chunk order, each weight scaled by the
// chunk's share of the samples.
void join_profiles(RunContext& context, const AnalysisRequest& request,
                   const std::vector<ChunkResult>& chunks, double total) {
    // With 40000 samples the chunks hold 16384, 16384 and 7232, so their scales are 0.4096, 0.4096
    // and 0.1808. They add up to 1, and the joined profile keeps the total weight of a single run.
    DistributionCollector& c = context.distribution_collector;
    if (keeps_samples(context, request)) {
        std::uint32_t at = 0;
        for (const ChunkResult& chunk : chunks) {
            const double scale = chunk.samples / total;
            // `at` grows by the capped `n`, so it stays within the capacity and the unsigned
            // subtraction does not wrap.
            const std::uint32_t n = std::min(chunk.sample_count, c.sample_capacity - at);
            for (std::size_t row = 0; row < chunk.weights.size(); ++row)
                collector_put_samples(c, static_cast<int>(row), at, chunk.weights[row].data(),
                                      chunk.values[row].data(), n, scale);
            // Moved on only after all rows are written, because a sample has the same position in
            // every row.
            at += n;
        }
        collector_set_sample_count(at);
        return;
    }
    // Without a current record there are no rows to add to, and the join leaves the collector as
    // it is.
    if (!c.current_record) return;
    for (const ChunkResult& chunk : chunks) {
        const double scale = chunk.samples / total;
        for (std::size_t row = 0; row < chunk.intervals.size(); ++row) {
            DistributionRecord* to = collector_row(c, c.current_record, static_cast<int>(row));
            // An interval's weight goes half to each end, keeping its middle.
            for (const CollectorInterval& i : chunk.intervals[row]) {
                // A single point keeps its whole weight. An interval from 10 to 20 with
                // probability 0.5 in a chunk of scale 0.4096 adds 0.1024 at 10 and 0.1024 at 20,
                // so its mean stays 15.
                if (i.low == i.high) {
                    collector_add_point(scale * i.probability, i.low, to);
                } else {
                    collector_add_point(scale * i.probability / 2, i.low, to);
                    collector_add_point(scale * i.probability / 2, i.high, to);
                }
            }
        }
    }
}

}  // namespace

// Chains every word of both starting states through mix64, so a change in either one changes the
// seeds of both streams. Words go through uint32 first: a negative word would otherwise extend its
// sign over the upper half of the hash.
std::uint64_t sample_chunk_seed(const std::int32_t* library, const std::int32_t* engine,
                                std::uint64_t chunk, bool engine_side) {
    // Both sides hash the same words in the same order, so the salt alone separates the library
    // seed from the engine seed of a chunk.
    std::uint64_t h = engine_side ? kEngineSalt : kLibrarySalt;
    for (int i = 0; i < kRandomStateWords; ++i)
        h = mix64(h ^ static_cast<std::uint32_t>(library[i]));
    for (int i = 0; i < kRandomStateWords; ++i)
        h = mix64(h ^ static_cast<std::uint32_t>(engine[i]));
    // kKeyStep is odd, so different chunk numbers give different sums modulo 2^64, and the mix,
    // being one to one, keeps them different.
    return mix64(h + chunk * kKeyStep);
}

bool sample_chunks_apply(const RollbackState& state, const AnalysisRequest& request) {
    const RunContext& context = *state.run_context;
    const RunOptions* options = context.run_options;
    const CompiledModel* model = context.compiled_model;
    // The null checks stand before the sample count in this condition, and the tests below rely on
    // them when they read `options` and `model`.
    if (request.method != AnalysisMethod::kMonteCarlo || request.worker_program.empty() ||
        !options || !model || options->samples_initial <= kSampleChunk)
        return false;
    if (!options->pure_monte_carlo || !options->sample_branch_randomly ||
        options->distributed_sampling || (options->samples_restart > 0 && has_decision(*model)))
        return false;
    // The samples must come from a chance step on a continuous event with exactly one group. A
    // decision found first ends the test here, as its choice would need the average over all
    // chunks.
    const EventNode* first = first_branching_step(model->main_sequence);
    if (!first || first->verb != kVerbChance || !first->event ||
        !(first->event->table_flags & kTableContinuous) || (first->flags & kNodeDont) ||
        !first->first_group || first->first_group->next_group)
        return false;
    // The join averages one expected value per chunk by sample count, which needs a single
    // attribute and no utility or objective function on top.
    if (model->utility_defined || model->sequence.attribute_count != 1 ||
        model->objective_function || model->link_states_used || !model->metric_ranges.empty() ||
        !model->driver_ranges.empty())
        return false;
    const RollbackFlags& f = state.flags;
    if (f.simulation_mode != 2 || f.replay_random_sequence || f.event_tornado || f.portfolio_run ||
        f.subtree_run || (f.update_mode & kUpdateSupplyPayoffs))
        return false;
    // A policy depth alone does not stop the chunks; it does so only together with a policy store
    // in use.
    if (state.policy.record_policy || (state.policy.policy_depth && context.policy_store_in_use) ||
        state.profile.correlations || state.profile.node_of_interest ||
        state.output.tree_display_levels > 0 || state.information.information_mode)
        return false;
    if (context.link_context != &context ||
        (context.endpoint_database.flags &
         (kEndpointsRecording | kEndpointsPlayingBack | kEndpointsRange)) ||
        rollback_globals().endpoint_check_callback || collector_globals.derivatives_mode ||
        !only_sampling_libraries())
        return false;
    return true;
}

bool roll_back_sample_chunks(RollbackState& state, const AnalysisRequest& request) {
    if (!sample_chunks_apply(state, request)) return false;
    RunContext& context = *state.run_context;
    const std::int32_t samples = context.run_options->samples_initial;
    // Rounds up: 40000 samples give 56383 / 16384, which is 3 chunks. The test above has passed
    // only for more than kSampleChunk samples, so there are at least two.
    const std::size_t count = static_cast<std::size_t>((samples + kSampleChunk - 1) / kSampleChunk);

    // The streams the run starts from, as roll_back_tree takes them.
    if (!context.distribution_collector.results_present)
        std::memcpy(context.saved_random_state, context.engine_random_state,
                    sizeof context.saved_random_state);
    // Local copies that the workers only read. The context's own two streams stay unchanged until
    // the join, so a rollback after a failure starts from the same numbers.
    Stream library, engine;
    std::memcpy(library.data(), context.library_random_state, sizeof context.library_random_state);
    std::memcpy(engine.data(), context.engine_random_state, sizeof context.engine_random_state);

    // Sized before the workers start, so no element moves while they write to their own.
    std::vector<ChunkResult> chunks(count);
    const AnalysisRequest chunk = chunk_request(request);
    const std::size_t workers = std::min<std::size_t>(worker_count(), count);
    std::atomic<std::size_t> next{0};
    // Stops the other workers from claiming more chunks; those already running go on to their end.
    std::atomic<bool> failed{false};
    // The run status shows the endpoints of the chunks done, set by the calling thread alone
    // between its own chunks.
    std::atomic<std::uint64_t> endpoints_done{0};
    const std::thread::id caller = std::this_thread::get_id();
    const bool show_progress = state.output.show_progress != 0;
    {
        // The calling thread runs chunks too, which install the collector's hooks of the worker's
        // run in this thread's collector state: the run's own come back, on every way out.
        struct KeptHooks {
            EndpointHook endpoint = collector_globals.endpoint_hook;
            EndpointProbabilityHook probability = collector_globals.endpoint_probability_hook;
            std::uint32_t samples = collector_globals.sample_count;
            ~KeptHooks() {
                collector_globals.endpoint_hook = endpoint;
                collector_globals.endpoint_probability_hook = probability;
                collector_globals.sample_count = samples;
            }
        } kept_hooks;
        try {
            parallel_for(
                workers,
                [&](std::size_t) {
                    WorkerErrors errors;
                    // The chunks' own lines (their endpoint counts) are dropped: the run writes
                    // its own from the joined chunks.
                    KeptSessionLog dropped;
                    // Declared after `dropped`, so the keeper is destroyed first and does not
                    // outlive the log it fills.
                    SessionLogKeeper keeper(dropped);
                    try {
                        // Built once per worker and used for all the chunks it claims. It stands
                        // inside the try so that a failure to build the model also stops the
                        // others.
                        WorkerModel worker(context, request.worker_program,
                                           request.worker_program_name);
                        take_run_state(context, worker.context());
                        RunBinding binding(worker.context());
                        // The flag is read before a number is taken. Each worker that runs out of
                        // chunks takes one number at or past `count` and leaves the loop, so no
                        // chunk is run twice.
                        for (std::size_t k; !failed.load() && (k = next.fetch_add(1)) < count;) {
                            Stream l = library, e = engine;
                            // Chunk 0 keeps the run's own streams; later ones are reseeded from
                            // the untouched originals and not from another chunk's end, so chunks
                            // can run in any order.
                            if (k > 0) {
                                seed_random_stream(
                                    l.data(),
                                    sample_chunk_seed(library.data(), engine.data(), k, false));
                                seed_random_stream(
                                    e.data(),
                                    sample_chunk_seed(library.data(), engine.data(), k, true));
                            }
                            // For 40000 samples, chunk 1 has 23616 left and takes 16384, while
                            // chunk 2 has 7232 left and takes them all.
                            const std::int32_t n = std::min<std::int32_t>(
                                kSampleChunk,
                                samples - static_cast<std::int32_t>(k) * kSampleChunk);
                            run_chunk(worker.context(), chunk, n, l, e, chunks[k]);
                            endpoints_done += chunks[k].endpoints;
                            if (show_progress && std::this_thread::get_id() == caller)
                                pump_state.theRunStatus.SetPosition(
                                    static_cast<double>(endpoints_done.load()));
                        }
                    } catch (...) {
                        failed.store(true);
                        throw;
                    }
                },
                static_cast<unsigned>(workers));
        } catch (...) {
            // The error is dropped here because the caller's own rollback of the whole run raises
            // it again if it persists.
            return false;
        }
    }

    // The scope above has closed, so the run's collector hooks and sample count are back before
    // anything is joined. The total is a double, which keeps the shares below from being integer
    // divisions.
    const double total = static_cast<double>(samples);
    double ev = 0.0, ce = 0.0;
    std::uint32_t endpoints = 0;
    bool denormal = false;
    for (const ChunkResult& c : chunks) {
        // Chunk values of 10, 10 and 20 with the shares 0.4096, 0.4096 and 0.1808 give 11.808.
        ev += c.expected_value * (c.samples / total);
        ce += c.certain_equivalent * (c.samples / total);
        endpoints += c.endpoints;
        denormal = denormal || c.denormal;
    }
    context.expected_value = ev;
    context.certain_equivalent = ce;
    // The first chunk's end state is the same for any number of workers, so whatever draws from
    // these streams next stays reproducible.
    std::memcpy(context.library_random_state, chunks.front().library.data(),
                sizeof context.library_random_state);
    std::memcpy(context.engine_random_state, chunks.front().engine.data(),
                sizeof context.engine_random_state);
    join_profiles(context, request, chunks, total);
    RollbackGlobals& globals = rollback_globals();
    // Assigned and not added to, since the sum already holds every chunk's endpoints. The lines
    // that follow are written outside the workers' dropped logs, once for the whole run.
    globals.rollback_endpoint_count = endpoints;
    write_walk_end_lines(true, endpoints, denormal);
    return true;
}

}  // namespace jov
