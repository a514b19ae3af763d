// The run-time records of one input document: the RunOptions (its analysis
// settings) and the RunContext (the state of one compile-and-run), with the
// records embedded in a run context. The engine and the runs are their users;
// the compiled program they run is the compiler's CompiledModel.
//
// Every input document holds two run contexts, one compiled model and one set
// of run options; the application holds one more default run context.
// A compile or run binds its context to the thread (RunBinding), and the owner of a run in
// progress may keep it in the thread's run record; the error path, the collector's hooks and
// the library callbacks, which no caller hands it to, find it there. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/pool.h"
#include "engine/endpoint_database.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/sequence.h"

namespace jov {

struct Symbol;
struct SymbolIndex;
struct SequenceNode;
struct RunContext;
struct CompiledModel;
// The input document (workspace/workspace.h) a run belongs to; the run records only point at it.
class CJovInputDoc;

inline constexpr int kRandomStateWords = 35;
inline constexpr int kDefaultDistributionIntervals = 500;

// ---- Distribution-reduction request -----------------------------------------
struct ReductionRequest {
    std::int32_t reduced_states;
    std::int32_t moment_count;
    double* moments;
    const char* distribution_name;
};

// 3 reduced states, no moments.
void reduction_init(ReductionRequest& request);

// ---- Rollback state (the tree rollback fills in its use) ---------------------
// The rollback state's fields, grouped by what they are about. Each part holds its defaults; its
// Reset() returns it to them after every run and every error, except the fields it keeps (the
// settings one run leaves for the next).

// How the run goes: its method and mode, and the switches its driver sets.
struct RollbackFlags {
    // Kept by Reset().
    std::int32_t fast_sequence = 1;
    std::int32_t simulation_mode = 0;
    std::int32_t portfolio_run = 0;
    std::array<std::int32_t, 2> export_flags{};
    std::int32_t running = 0;  // cleared by the run context's reset
    std::int32_t evaluation_method = -1;
    std::array<std::int32_t, 2> sensitivity_flags{1, 1};
    // The run is driven by an automated caller (automation or portfolio);
    // the default-state question then mentions all models.
    std::int32_t automated_caller = 0;
    // The run is a subtree risk-profile run: its profiles are named "Subtree ..." and it keeps
    // the policy data it replays. Set and cleared by the caller around the run.
    std::int32_t subtree_run = 0;

    std::int32_t replay_random_sequence = 0;
    std::int32_t run_argument = 0;
    std::int32_t event_tornado = 0;
    std::int32_t quiet = 0;
    std::int32_t run_in_progress = 0;
    std::int32_t prob_mode = 0;
    std::int32_t evaluating_constraint = 0;
    std::int32_t update_mode = 1;

    void Reset();
};

// What the run records of its policy, and how deep.
struct PolicyRecording {
    // Kept by Reset().
    std::int32_t policy_depth = 0;
    std::int32_t record_policy = 0;
    std::int32_t compare_policy = 0;
    std::int32_t policy_changed = 0;
    std::int32_t utility_policy_changed = 0;
    std::int32_t record_zero_probability_alternatives = 0;

    std::int32_t keep_policy_data = 0;

    void Reset();
};

// The path's value and probability and the run's attribute and objective buffers.
struct AttributeBuffers {
    // Kept by Reset().
    std::int32_t objective_count = 0;
    std::int32_t recorded_attribute_count = 0;

    double path_value = 0.0;
    double path_probability = 0.0;
    double* attribute_stack = nullptr;
    double* attribute_vector = nullptr;
    double* attribute_block = nullptr;
    double* objective_values = nullptr;

    void Reset();
};

// What the risk-profile collector takes of the run.
struct ProfileRequest {
    // Kept by Reset().
    std::int32_t profiled_alternatives = 0;

    std::int32_t no_collector_start = 0;
    std::int32_t no_risk_profile = 0;
    std::int32_t correlations = 0;
    std::int32_t profile_measure = 0;
    SequenceNode* node_of_interest = nullptr;

    void Reset();
};

// What the run shows and writes while it runs and after.
struct OutputSwitches {
    // Kept by Reset().
    std::int32_t tree_display_levels = 0;
    std::int32_t show_progress = 1;

    std::int32_t show_endpoints = 1;
    std::int32_t no_tree_drawing = 1;
    std::int32_t no_outputs = 0;
    std::int32_t log_completion = 1;
    std::int32_t skip_outputs = 0;
    // The compile and run write nothing to the session log (a driver's own
    // logging takes their place).
    std::int32_t log_suppressed = 0;

    void Reset();
};

// The value-of-information state: the event whose outcome becomes known, and its control.
struct InformationState {
    std::int32_t information_mode = 0;
    Event* information_event = nullptr;
    Event* control_event = nullptr;
    std::int32_t information_flag = 0;

    void Reset();
};

struct RollbackState {
    RunContext* run_context = nullptr;
    RollbackFlags flags;
    PolicyRecording policy;
    AttributeBuffers buffers;
    ProfileRequest profile;
    OutputSwitches output;
    InformationState information;
    MemoryPool rollback_pool;

    RollbackState() = default;
    RollbackState(const RollbackState&) = delete;
    RollbackState& operator=(const RollbackState&) = delete;
    // The defaults a run starts from, after every run and every error.
    void Reset();
};

// ---- Distribution collector (the risk-profile collector fills in its use) ---
struct DistributionCollector {
    std::int32_t correlation_bytes = 0;
    RunContext* owner = nullptr;
    std::int32_t store_flag = 0;
    std::int32_t results_present = 0;
    std::int32_t per_attribute_rows = 0;
    std::int32_t per_objective_rows = 0;
    std::int32_t accumulate = 0;
    std::int32_t objective_index = 0;
    std::int32_t record_size = 0;
    std::int32_t group_size = 0;
    void* current_record = nullptr;
    void* base_record = nullptr;
    void* current_utility_record = nullptr;
    void* base_utility_record = nullptr;
    void* level_slots = nullptr;
    void* area_cursor = nullptr;
    void* area_base = nullptr;
    void* capture_area = nullptr;
    std::uint64_t work_word = 0;
    double* sample_probabilities = nullptr;
    double* sample_values = nullptr;
    std::uint32_t sample_capacity = 0;

    DistributionCollector() = default;
    DistributionCollector(const DistributionCollector&) = delete;
    // The defaults, keeping the owner, the store flag and the sample arrays.
    void Reset();
    // Returns the collector's record blocks to the owner's engine pool.
    void Release();

private:
    DistributionCollector& operator=(const DistributionCollector&) = default;
};

// ---- Policy-data store -------------------------------------------------------
struct PolicyDataStore {
    RunContext* owner;
    CompiledModel* compiled_model;
    CJovInputDoc* attached_result;  // the model document whose policy windows show the data
    std::uint32_t flags;
    std::uint32_t element_count;
    std::uint64_t reserved_size;
    std::uint8_t* base;
    std::uint64_t committed_size;
    std::uint64_t used_size;
    std::uint64_t start_offset;
    std::uint8_t* cursor;
    std::int32_t records_attributes;
    std::int32_t recorded_depth;
    std::int32_t int_fields[2];
};

// Zeroes the attached result, owner, compiled model and flags, then clears.
void policy_store_init(PolicyDataStore& store);
// Zeroes the element count, the reserved size, the base and the fields from
// the committed size on.
void policy_store_clear(PolicyDataStore& store);

// ---- Run options -------------------------------------------------------------
// The analysis settings of one input document. Every member is a plain
// 32-bit field (the penalty a double) so that two records compare byte-wise;
// the run commands detect changed options that way.
struct RunOptions {
    std::int32_t expression_optimization;
    std::int32_t series_optimization;
    std::int32_t lottery_optimization;
    std::int32_t links_sequence_mode;
    std::int32_t AllowEventAlreadyActive;
    std::int32_t distributed_sampling;
    std::int32_t pure_monte_carlo;
    std::int32_t sample_branch_randomly;
    std::int32_t samples_initial;
    std::int32_t samples_restart;
    std::int32_t record_endpoints;
    std::int32_t fat_policy;
    std::int32_t large_endpoint_display;
    std::int32_t IgnoreUnsuppDataTypes;
    double AlreadyActivePenalty;
    std::int32_t initial_alternatives_profile;
    std::int32_t value_correlations;
    std::int32_t policy_tree;
    std::int32_t policy_summary;
    std::int32_t value_of_information;
    std::int32_t risk_profile;
    std::int32_t risk_profile_attribute;
    std::int32_t policy_levels;
    std::int32_t tornado_kind;
    std::int32_t rainbow_kind;
    std::int32_t evaluation_method;
    std::int32_t distribution_intervals;
    std::int32_t all_samples;
    std::int32_t distribution_graph_format;
    std::int32_t option_value_default_states;
    std::int32_t subtree_profile_from_policy_tree;
    std::int32_t clear_outputs_silently;

    RunOptions();
    void SetDefaults();
    void CopyFrom(const RunOptions& src);
    // Copies "AllowEventAlreadyActive", "IgnoreUnsuppDataTypes" and
    // "AlreadyActivePenalty" from the settings read at start-up (lang_settings).
    void ReadProfile();
};

inline constexpr double kDefaultAlreadyActivePenalty = -1000000000.0;

// ---- Run context -------------------------------------------------------------
struct RunContext {
    std::int32_t prob_work_count;
    ReductionRequest reduction_request;
    RollbackState rollback_state;
    CompiledModel* compiled_model;
    RunOptions* run_options;
    DistributionCollector distribution_collector;
    PolicyDataStore own_policy_store;
    PolicyDataStore* policy_store_in_use;
    EndpointDatabase endpoint_database;
    std::int32_t engine_random_state[kRandomStateWords];
    std::int32_t saved_random_state[kRandomStateWords];
    std::int32_t library_random_state[kRandomStateWords];
    RunContext* link_context;
    MemoryPool engine_pool;
    CJovInputDoc* run_document;
    std::int32_t depth;
    void* saved_probability_states;
    void* current_utility_node;
    std::int32_t partial_copy;
    std::int32_t distribution_intervals;
    std::int32_t endpoint_hook_on;
    std::int32_t command_program_running;
    std::int32_t run_driver_flag;
    double expected_value;
    double certain_equivalent;

    RunContext();
    ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    void ClearExtras();
    // Returns the context to its state after construction: releases the
    // compiled program, the collector's records, the policy data (when asked)
    // and the engine pool.
    void Reset(bool release_policy_data, bool refresh);
    void ReleaseResults(bool release_policy_data, bool refresh);
    // Sets every event of the compiled model to its default state (0 when it
    // has none) and clears its flags and branch group.
    void ResetEvents();
    // Clears the evaluation bits of every symbol, keeping the link state, and
    // the element flags of series; puts the series in `series` (when given) in the order made.
    void ClearSymbolFlags(std::vector<Symbol*>* series = nullptr);
    // Whether fast sequence evaluation stays on for the compiled model; asks
    // the linearity and halt questions at most once per model.
    bool CheckFastSequence();
};

// The run context this thread compiles or runs in, for the engine parts no caller can hand it
// to: the error path (which resets the run after an error), the collector's endpoint hooks and
// the callbacks of user-function libraries. A compile or a run binds its context (RunBinding)
// for as long as it lasts; each thread has its own. Without a binding, the run the thread's run
// record holds (keep_run_record) stands in; null when there is neither.
RunContext* bound_run_context();

// Makes `*record` this thread's run record, until another record is kept or this one is
// forgotten: where no RunBinding is in force, bound_run_context() gives the context it holds.
// For an owner whose run in progress spans several compiles and runs on one thread (the
// desktop session's run on the GUI thread). A context that goes nulls the record that holds
// it on the thread it goes on, so the record never points at a context that has gone.
void keep_run_record(RunContext** record);
// The thread keeps no run record when `record` was its run record; an owner forgets its
// record before the record goes.
void forget_run_record(RunContext** record);

// Binds `context` as the thread's run context (null unbinds it) until the end of the scope,
// then restores what was bound before.
class RunBinding {
public:
    explicit RunBinding(RunContext* context);
    explicit RunBinding(RunContext& context) : RunBinding(&context) {}
    ~RunBinding();
    RunBinding(const RunBinding&) = delete;
    RunBinding& operator=(const RunBinding&) = delete;

private:
    RunContext* previous_;
    bool previous_set_;
};

// The run context a model compiles and runs in: its own, else the bound one.
RunContext& sequence_context(CompiledModel& model);

// ---- Steps of a reset that live in other parts -------------------------------
// Steps of a reset that belong to the scanner, the compiler, the evaluator,
// the spreadsheet link, the grid settings and the user-function libraries;
// the parts install them (install_engine_for_compiler the compiler's). Each
// is optional.
struct RunContextResetHooks {
    void (*close_scanner)() = nullptr;                   // scan_close of the program scanner
    void (*reset_analysis_state)() = nullptr;            // grid settings' analysis state
    void (*unwind_evaluation)(RunContext&) = nullptr;    // the pending-evaluation stack
    void (*clear_compiler_state)() = nullptr;            // compiler and evaluator work words
    void (*release_spreadsheet)(RunContext&) = nullptr;  // automation objects, link channels
    void (*clear_run_globals)() = nullptr;               // engine run globals and defaults
    void (*reset_libraries)() = nullptr;                 // flag 8 and invalidated symbol
    void (*release_policy_store)(PolicyDataStore&, bool refresh) = nullptr;
    void (*release_collector_state)(RunContext&) = nullptr;  // per-node records, level slots
    void (*mark_event_nodes_stale)(Event&) = nullptr;        // sequence nodes using the event
};
RunContextResetHooks& run_context_reset_hooks();

// Installs the run-context clean-up of the error path: clear the symbol flags
// of the current run context and reset it (unwinding instead while it runs a
// command program). Called once at start-up.
void install_run_context_error_hooks();

}  // namespace jov
