#include "runs/prepare.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/prompt.h"
#include "core/textbuf.h"
#include "core/util.h"
#include "engine/collector.h"
#include "engine/endpoint_database.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "faulttree/convert/conversion.h"
#include "faulttree/model/fault_tree_doc.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/preprocessor.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "links/database_links.h"
#include "links/database_program.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "model/linked_files.h"
#include "runs/policy_data.h"
#include "runs/run_driver.h"
#include "runs/worker_runs.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {

unsigned sheet_link_timeout_ms = 20000;
RunCommandSettings run_command_settings;

namespace {

constexpr char kNothingToRun[] =
    "Cannot run an analysis because there are no fault trees, models or programs in the workspace.";
constexpr char kNoEndpoints[] = "No endpoints available to play.";
constexpr char kUseEndpoints[] = "Endpoints are available. Would you like to use them to run?";

constexpr char kInformationBySimulation[] =
    "Calculating Value of Information/Control with discrete tree simulation will require several runs. Are you sure you want to proceed?";
constexpr char kRollbackConstraintNeedsAttributes[] =
    "Gathering attribute expected values in the Policy Tree is required because this model uses a rollback constraint function. Change the setting in Objective & Utility | Options.";
constexpr char kPolicyTreePaths[] =
    "Are you sure you want to generate a Policy Tree with (at least) %d paths?";
constexpr char kEndpointsTooLarge[] = "Endpoint database would exceed addressable memory (2GB).";
constexpr char kLargeRecording[] =
    "You are about to record an endpoint database that is approximately %s in size.\n\nAre you sure you would like to do so?";
constexpr char kLargeDisplayedRecording[] =
    "You are about to record an endpoint database that is approximately %s in size. If you "
    "display the endpoints in a report, the memory requirements are quadruple this amount.\n\n"
    "What would you like to do?";
constexpr char kDontAskAgain[] = "Don't &ask again (can be changed in Home | Run | Options).";
// Sets up to this size are recorded and shown without a question.
constexpr double kQuietRecordingBytes = 16000000.0;
constexpr double kAddressableBytes = 2147483648.0;  // 2^31
// The large-endpoint-database choices of the run options.
constexpr std::int32_t kLargeRecordOnly = 0;
constexpr std::int32_t kLargeRecordAndShow = 1;
constexpr std::int32_t kLargeAsk = 2;

// More Monte Carlo samples than this make the policy tree question.
constexpr std::int32_t kPolicyTreeSampleLimit = 20;

// Endpoint database flags used by preparation.
constexpr std::uint32_t kEndpointsHeld = kEndpointsComplete;
constexpr std::uint32_t kEndpointsKeep = kEndpointsKeepOnClear;

// The application's default run context with its own compiled model and run options.
struct DefaultContext {
    CompiledModel model;
    RunOptions options;
    RunContext context;
    std::int32_t compiled_time = 0;
    DefaultContext() {
        context.compiled_model = &model;
        context.run_options = &options;
        model.owning_run_context = &context;
    }
};

DefaultContext& default_context() {
    static DefaultContext instance;
    return instance;
}

// Ends the text captures that a compile opened, also after an error, and gives back the
// capture that was open before it (a command program's text waits there while its parent
// model is compiled).
struct CaptureGuard {
    CaptureGuard()
        : outer_count(text_sink.text_capture_count),
          outer_buffer(text_sink.text_capture_buffer),
          outer_end_pending(text_sink.text_capture_end_pending) {}
    CaptureGuard(const CaptureGuard&) = delete;
    CaptureGuard& operator=(const CaptureGuard&) = delete;
    ~CaptureGuard() {
        while (text_sink.text_capture_count > outer_count) {
            // The scanner may have ended the inner capture already and left none current.
            if (text_sink.text_capture_buffer == outer_buffer)
                text_sink.text_capture_buffer = nullptr;
            text_capture_end();
        }
        if (text_sink.text_capture_count < outer_count) {
            // The compile ended more than it opened: nothing of the outer capture is left.
            text_sink.text_capture_count = 0;
            text_sink.text_capture_buffer = nullptr;
            text_sink.text_capture_end_pending = 0;
            return;
        }
        text_sink.text_capture_buffer = outer_buffer;
        text_sink.text_capture_end_pending = outer_end_pending;
    }
    const int outer_count;
    MappedFileBuffer* const outer_buffer;
    const int outer_end_pending;
};

// The input document of `workspace` whose compiled model `model` is; null when none.
const CJovInputDoc* document_of(const CJovDoc* workspace, const CompiledModel* model) {
    if (!workspace) return nullptr;
    for (const auto& d : workspace->documents()) {
        const auto* input = dynamic_cast<const CJovInputDoc*>(d.get());
        if (input && &input->compiled_model == model) return input;
    }
    return nullptr;
}

}  // namespace

// Whether `model` holds the compile of `program` made at `compiled_time` and nothing it was
// compiled from changed since: the program and every document the compile read are still in
// the workspace, the program did not change after the compile (an edit clears its compile
// time, so the same second counts as unchanged) and no other source changed in the second of
// the compile or later (a change of an included program clears nothing here).
bool compile_is_current(const CEditTextDoc& program, const CompiledModel& model,
                        std::int32_t compiled_time) {
    if (compiled_time == 0 || time_before(compiled_time, program.change_time)) return false;
    bool from_program = false;
    for (const CompiledModel* source : compiled_model_references(model)) {
        if (source == &program.compiled_model) {
            from_program = true;
            continue;
        }
        const CJovInputDoc* document = document_of(program.workspace, source);
        if (!document || !time_before(document->change_time, compiled_time)) return false;
    }
    return from_program;
}

namespace {

// Holds the workspace's main model during a preparation and lets it go on every way out.
struct MainModelLock {
    explicit MainModelLock(CJovDoc& w) : workspace(w) { workspace.busy = 1; }
    ~MainModelLock() { workspace.busy = 0; }
    MainModelLock(const MainModelLock&) = delete;
    MainModelLock& operator=(const MainModelLock&) = delete;
    CJovDoc& workspace;
};

// Runs `f` on every way out of a scope.
template <class F>
struct ScopeExit {
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    F f_;
};

// Sets the main model's second run context up to replay the endpoints its database holds:
// they must fit the compiled model, and a replay always enumerates the full tree.
bool set_up_replay(CJovInputDoc& main) {
    RunContext& second = main.run_contexts[1];
    EndpointDatabase& db = second.endpoint_database;
    if (db.CheckReusable(false) == 0) return false;
    db.ResetCursor();
    db.flags |= kEndpointsPlayingBack;
    second.rollback_state.flags.fast_sequence = 0;
    second.rollback_state.flags.simulation_mode = 0;
    if (second.run_options) second.run_options->evaluation_method = 1;
    return true;
}

AnalysisMethod method_of(int evaluation_method) {
    switch (evaluation_method) {
    case 0:
        return AnalysisMethod::kFastSequence;
    case 2:
        return AnalysisMethod::kDiscreteSimulation;
    default:
        return AnalysisMethod::kFullEnumeration;
    }
}

bool has_chance_nodes(CompiledModel& model) { return sequence_fields(model).chance_used != 0; }

// The risk-profile point count of the run (none when the options switch the profile off), the
// quantity the collector profiles and the run's initial decision. The quantity is the one the
// stored entry of the run group's selector names; the run profiles each alternative of the
// initial decision when the options ask for it (1), or leave it to the quantity (2) and that
// is the objective function. Without the selector (batch mode) the collector keeps the mode
// its caller set, and the automatic choice keeps the one profile. A fault tree as the main model,
// or a run that asks for a probability only, collects no profile at all.
void set_up_risk_profile_collection(const CJovDoc& workspace, RunContext& context,
                                    bool calculate_probability = false) {
    RunOptions& options = *context.run_options;
    RollbackState& rb = context.rollback_state;
    const int index = options.risk_profile_attribute;
    std::optional<long long> entry;
    if (run_command_settings.quantity_entry) entry = run_command_settings.quantity_entry(index);
    DistributionCollector& collector = context.distribution_collector;
    const bool fault_tree_run = workspace.mainModel && workspace.mainModel->IsFaultTree();
    if (fault_tree_run || calculate_probability) {
        set_collect_mode(collector, 0, 0, 0);
        context.distribution_intervals = 0;
        find_first_sequence_event(context);
        rb.profile.node_of_interest = nullptr;
        rb.profile.profiled_alternatives = 0;
        return;
    }
    if (entry && options.risk_profile && *entry != -1) {
        const int one_objective =
            context.compiled_model && sequence_fields(*context.compiled_model).objective_count == 1;
        set_collect_mode(collector, static_cast<int>(*entry), index - 1, index - 4 + one_objective);
    } else if (entry) {
        set_collect_mode(collector, 0, 0, 0);
    }
    if (!options.risk_profile) context.distribution_intervals = 0;
    const bool found = find_first_sequence_event(context);
    if (!found && options.initial_alternatives_profile != 2) options.initial_alternatives_profile = 0;
    const bool alternatives = options.initial_alternatives_profile == 1 ||
                              (options.initial_alternatives_profile == 2 && entry == 0LL);
    if (!found || !options.risk_profile || !alternatives) {
        rb.profile.node_of_interest = nullptr;
        rb.profile.profiled_alternatives = 0;
    }
}

// A model that decides at most once has no policy tree or summary: a decision analysis and a
// replay switch both options off, so that the Run group shows that they make nothing.
void drop_policy_outputs_of_one_decision(RunContext& context) {
    if (sequence_fields(*context.compiled_model).max_decision_depth > 1) return;
    context.run_options->policy_tree = 0;
    context.run_options->policy_summary = 0;
}

// How many tree levels of policy data the run records: none without a policy output; the
// levels of every decision for value of information or when no decision level count is chosen,
// else those of the chosen number of decision levels. A model that decides at most once has no
// policy tree or summary in this run, nor has a run whose policy tree was declined.
void set_policy_levels(RunContext& context, AnalysisRequest& request,
                       bool policy_tree_declined = false) {
    const RunOptions& options = *context.run_options;
    CompiledModel& model = *context.compiled_model;
    const int levels = sequence_fields(model).max_decision_depth;
    const bool tree = options.policy_tree && !policy_tree_declined;
    const bool policy_views = levels > 1 && (tree || options.policy_summary);
    if (!policy_views && !options.value_of_information) {
        request.outputs.record_policy = false;
        request.outputs.policy_depth = 0;
        return;
    }
    int depth = policy_depth_for_decisions(model);
    if (!options.value_of_information && options.policy_levels > 0 &&
        options.policy_levels < levels)
        depth = policy_depth_for_decision_levels(model, options.policy_levels);
    request.outputs.record_policy = depth > 0;
    request.outputs.policy_depth = depth;
}

}  // namespace

void prepare_policy_output(CJovDoc& workspace, RunContext& context) {
    PolicyDataStore& own = context.own_policy_store;
    if (context.policy_store_in_use && context.policy_store_in_use != &own) return;
    context.policy_store_in_use = &own;
    own.attached_result = workspace.mainModel;
    own.records_attributes = context.run_options && context.run_options->fat_policy ? 1 : 0;
}

RunContext& default_run_context() { return default_context().context; }

void install_default_settings_context() { application_run_context = &default_run_context(); }

void record_program_source(CompiledModel& model, CEditTextDoc& program) {
    if (!program.editor.global_drivers)
        compiled_model_add_reference(model, &program.compiled_model);
    if (program.origin != 0) model.generated_source = 1;
}

void feed_program_text(RunContext* compiling, CEditTextDoc& program) {
    if (compiling && compiling->compiled_model)
        record_program_source(*compiling->compiled_model, program);
    program.CaptureText();
}

bool context_compile_is_current(const CEditTextDoc& program, const RunContext& context) {
    if (!context.compiled_model) return false;
    if (context.compiled_model == &program.compiled_model)
        return compile_is_current(program, program.compiled_model, program.compiled_time);
    return &context == &default_context().context &&
           compile_is_current(program, *context.compiled_model, default_context().compiled_time);
}

namespace {

// A compile releases the model that the decision profiled by alternatives points into: the
// pointer is dropped first, and after a compile that succeeds the decision is found again in the
// new model (a run set up before the compile keeps its alternative profiles).
class ProfiledDecisionRefresh {
public:
    explicit ProfiledDecisionRefresh(RunContext& context)
        : context_(context), had_(context.rollback_state.profile.node_of_interest != nullptr) {
        context.rollback_state.profile.node_of_interest = nullptr;
        context.rollback_state.profile.profiled_alternatives = 0;
    }
    void Compiled() {
        if (had_ && context_.compiled_model && context_.compiled_model->main_sequence)
            find_first_sequence_event(context_);
    }

private:
    RunContext& context_;
    bool had_;
};

}  // namespace

bool prepare_program_compile(CEditTextDoc& program, bool recompile, RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    const bool own = context.compiled_model == &program.compiled_model;
    std::int32_t& compiled_time = own ? program.compiled_time : default_context().compiled_time;
    RunBinding binding(context);
    model.owning_run_context = &context;
    if (!recompile && own && program.HasText() &&
        compile_is_current(program, model, compiled_time))
        return true;

    ProfiledDecisionRefresh profiled(context);
    compiled_time = 0;
    if (!program.HasText()) {
        show_warning(kProgramFileEmpty);
        return false;
    }
    // A compile of editor text makes sure the workspace has a main model.
    if (program.workspace && scanner_globals.include_depth == 0)
        program.workspace->SelectMainModel(true, nullptr);
    scanner_globals.source_path = program.source_path.empty() ? program.title : program.source_path;
    try {
        CaptureGuard guard;
        program.CaptureText();
        scanner_globals.tab_size = program.TabSize();
        program.error_line = program.error_column = 0;
        compile_program(model, &program, 0);
    } catch (const JovError&) {
        // Kept for whoever shows the error without an editor (batch mode).
        program.error_line = scanner_globals.the_scanner.token_line;
        program.error_column = scanner_globals.the_scanner.token_column;
        return false;
    }
    // The compile released what the model held before; the program itself is its first source.
    record_program_source(model, program);
    // Run errors of the compiled program are shown in its editor, whichever context runs it.
    context.run_document = &program;
    for (RunContext& own_context : program.run_contexts) own_context.run_document = &program;
    compiled_time = stored_now();
    if (compiled_time == 0) compiled_time = 1;
    program.program_run = 1;
    profiled.Compiled();
    return true;
}

// Whether the model's compile reads values from the workspace's data source: nodes linked to
// database tables, and a data source to read them from. Such values are extracted again at the
// start of every run, since the rows may have changed since the last one.
static bool model_reads_database(const CDrawDoc& doc) {
    CJovDoc* workspace = doc.workspace;
    const auto& settings = workspace_services.portfolio.database_info;
    const DatabaseInfo* info = workspace && settings ? settings(*workspace) : nullptr;
    return info && !info->dataSourceName.empty() && model_has_database_links(doc);
}

bool model_compile_is_current(const CDrawDoc& doc, const CompiledModel& model,
                              std::int32_t compiled_time) {
    // A change in the second of the compile counts as later: the model is compiled again.
    return compiled_time != 0 && model.main_sequence &&
           time_before(doc.change_time, compiled_time) &&
           time_before(doc.definition_time, compiled_time) && !model_reads_database(doc);
}

bool prepare_model_compile(CDrawDoc& doc, bool recompile, RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    const bool own = context.compiled_model == &doc.compiled_model;
    std::int32_t& compiled_time = own ? doc.compiled_time : default_context().compiled_time;
    RunBinding binding(context);
    model.owning_run_context = &context;
    if (!recompile && model_compile_is_current(doc, model, compiled_time)) return true;

    ProfiledDecisionRefresh profiled(context);
    compiled_time = 0;
    // A workbook the model links to that cannot be found is looked for with the user first (in
    // batch and automation mode the link reports it when the run opens it).
    if (!error_state.batch_mode) {
        std::string every_link;
        if (doc.PromptMissingLinkedFile(every_link, true, true, linked_file_browser()) == 0) return false;
    }
    int compiled = 0;
    try {
        CaptureGuard guard;
        // The model's database-linked values are extracted into a program the compile includes.
        WorkspaceDatabaseLinks links(doc.workspace);
        compiled = compile_model(doc, model, nullptr, &links);
    } catch (const JovError&) {
        return false;
    }
    if (compiled == 0) {
        // The generation has asked or shown what stopped it, unless the model holds nothing.
        if (doc.IsEmpty(true, false)) show_warning(kNothingToRun);
        return false;
    }
    // Run errors of the compiled model are shown on the model, whichever context runs it.
    context.run_document = &doc;
    for (RunContext& own_context : doc.run_contexts) own_context.run_document = &doc;
    compiled_time = stored_now();
    if (compiled_time == 0) compiled_time = 1;
    doc.program_run = 0;
    profiled.Compiled();
    return true;
}

bool prepare_fault_tree_compile(ft::CFaultTreeDoc& tree, RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    const bool own = context.compiled_model == &tree.compiled_model;
    std::int32_t& compiled_time = own ? tree.compiled_time : default_context().compiled_time;
    RunBinding binding(context);
    model.owning_run_context = &context;
    // A fault tree has no decision to profile; the old model's one is dropped with the model.
    ProfiledDecisionRefresh profiled(context);
    compiled_time = 0;
    ft::ConversionSetup setup = ft::workspace_conversion_setup(tree);
    setup.analysis_run_context = true;
    int compiled = 0;
    try {
        CaptureGuard guard;
        compiled = ft::compile_fault_tree(tree, setup, model);
    } catch (const JovError&) {
        return false;
    }
    if (compiled == 0) {
        // The checks have shown what stopped them, unless the tree holds nothing.
        if (!tree.m_nodeHead) show_warning(kNothingToRun);
        return false;
    }
    context.run_document = &tree;
    for (RunContext& own_context : tree.run_contexts) own_context.run_document = &tree;
    compiled_time = stored_now();
    if (compiled_time == 0) compiled_time = 1;
    tree.program_run = 1;
    return true;
}

bool prepare_input_compile(CJovInputDoc& document, bool recompile, RunContext& context) {
    if (auto* model = dynamic_cast<CDrawDoc*>(&document))
        return prepare_model_compile(*model, recompile, context);
    if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(&document))
        return prepare_fault_tree_compile(*tree, context);
    if (document.IsProgram())
        return prepare_program_compile(static_cast<CEditTextDoc&>(document), recompile, context);
    show_warning(kNothingToRun);
    return false;
}

RunContext* prepare_analysis_run(CJovDoc& workspace, int choice, bool recompile,
                                 bool clear_results, int replay, bool keep_imported_endpoints) {
    (void)clear_results;
    CJovInputDoc* main = workspace.mainModel;
    if (!main) {
        show_warning(kNothingToRun);
        return nullptr;
    }
    MainModelLock lock(workspace);

    EndpointDatabase& recorded = main->run_contexts[0].endpoint_database;
    if (!error_state.batch_mode) {
        if (replay == kReplayOffer) {
            if ((recorded.flags & kEndpointsHeld) && ask_yes_no(kUseEndpoints))
                main->run_contexts[1].endpoint_database.CopyFrom(recorded);
            else
                replay = kReplayNone;
        }
        if (replay != kReplayNone) {
            if (!(recorded.flags & kEndpointsHeld)) {
                show_warning(kNoEndpoints);
                return nullptr;
            }
            recorded.flags |= kEndpointsKeep;
        } else if (keep_imported_endpoints && (recorded.flags & kEndpointsHeld)) {
            recorded.flags |= kEndpointsKeep;
        }
    } else if (replay == kReplayOffer) {
        // Nobody is asked in batch and automation runs: the offer counts as declined.
        replay = kReplayNone;
    }

    sheet_link_timeout_ms = main->dde_timeout_ms > kMaxSheetLinkTimeoutMs ? kMaxSheetLinkTimeoutMs
                                                                          : main->dde_timeout_ms;

    RunContext* context = nullptr;
    switch (choice) {
    case kFirstRunContext:
        context = &main->run_contexts[0];
        main->current_context = context;
        break;
    case kSecondRunContext:
        context = &main->run_contexts[1];
        break;
    default: {
        DefaultContext& d = default_context();
        d.options.CopyFrom(main->run_options);
        context = &d.context;
        break;
    }
    }
    // From here on the error path resets the chosen context.
    RunBinding binding(context);

    if (choice != kFirstRunContext) {
        const std::int32_t compiled =
            choice == kDefaultRunContext ? default_context().compiled_time : main->compiled_time;
        const auto* model_doc = dynamic_cast<const CDrawDoc*>(main);
        const bool current =
            main->IsProgram()
                ? compile_is_current(static_cast<const CEditTextDoc&>(*main),
                                     *context->compiled_model, compiled)
                : model_doc && model_compile_is_current(*model_doc, *context->compiled_model,
                                                        compiled);
        if (!recompile && context->compiled_model->main_sequence && current) {
            context->compiled_model->owning_run_context = context;
            if (replay == kReplayOffer && !set_up_replay(*main)) return nullptr;
            return context;
        }
        context->Reset(true, true);
        if (choice == kDefaultRunContext) default_context().compiled_time = 0;
    }

    const bool compiled = prepare_input_compile(*main, recompile, *context);
    // The document being run comes to the front; a model whose compile failed is not run.
    if (compiled || dynamic_cast<const CDrawDoc*>(main) == nullptr) host().activate_main_model();
    if (!compiled) return nullptr;
    if (replay == kReplayOffer && !set_up_replay(*main)) return nullptr;
    return context;
}

int default_evaluation_method(const CompiledModel& model, bool force_simulation) {
    if (model.settings.requires_monte_carlo || force_simulation) return 2;
    const bool linked = !model.metric_ranges.empty() || !model.driver_ranges.empty();
    return linked || model.pathprob_used ? 1 : 0;
}

bool validate_evaluation_method(RunContext& context) {
    const bool allowed = context.CheckFastSequence();
    if (!allowed && context.run_options && context.run_options->evaluation_method == 0)
        context.run_options->evaluation_method = 1;
    return allowed;
}

AnalysisMethod apply_evaluation_method(RunContext& context) {
    RunOptions& options = *context.run_options;
    const CompiledModel& model = *context.compiled_model;
    const bool monte_carlo = model.settings.requires_monte_carlo != 0;
    if (options.evaluation_method < 0)
        options.evaluation_method = default_evaluation_method(model, false);
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    if (monte_carlo)
        method = AnalysisMethod::kMonteCarlo;
    else if (options.evaluation_method == 0)
        method = AnalysisMethod::kFastSequence;
    else if (options.evaluation_method == 2)
        method = AnalysisMethod::kDiscreteSimulation;
    if (!(monte_carlo && !model.utility_defined)) options.all_samples = 0;
    if (context.distribution_intervals == 0)
        context.distribution_intervals = options.distribution_intervals;
    return method;
}

bool find_first_sequence_event(RunContext& context) {
    RollbackState& rb = context.rollback_state;
    rb.profile.node_of_interest = nullptr;
    rb.profile.profiled_alternatives = 0;
    CompiledModel& model = *context.compiled_model;
    if (sequence_fields(model).objective_count > 1) return false;
    for (SequenceNode* node = model.main_sequence; node; node = node->next) {
        if (node->verb == kVerbChance) return false;
        if (node->verb != kVerbMaxDecision && node->verb != kVerbMinDecision) continue;
        std::int64_t alternatives = 0;
        for (const BranchGroup* g = reinterpret_cast<EventNode*>(node)->first_group; g;
             g = g->next_group)
            alternatives += g->state_count;
        if (alternatives > kMaxProfiledAlternatives) return false;
        rb.profile.node_of_interest = node;
        rb.profile.profiled_alternatives = static_cast<std::int32_t>(alternatives);
        return true;
    }
    return false;
}

bool run_decision_analysis_command(CJovDoc& workspace, AnalysisRequest request) {
    try {
        RunContext* prepared =
            prepare_analysis_run(workspace, kFirstRunContext, false, false, kReplayNone, false);
        if (!prepared) return false;
        RunContext& context = *prepared;
        RunBinding binding(context);
        workspace.lastRunTime = static_cast<std::int32_t>(current_time());
        validate_evaluation_method(context);
        request.method = apply_evaluation_method(context);
        if (context.run_options && !context.run_options->risk_profile)
            context.distribution_intervals = 0;
        request.outputs.risk_profile = context.distribution_intervals != 0;
        const AnalysisMethod method = request.method;
        if (method == AnalysisMethod::kMonteCarlo) {
            prepare_monte_carlo_run(workspace, context, request);
            run_simulation(&workspace, context, std::move(request));
        } else {
            // The value of information is computed by the driver from the policy data of
            // every decision.
            if (context.run_options && context.run_options->value_of_information)
                set_policy_levels(context, request);
            if (request.outputs.record_policy && request.outputs.policy_depth != 0)
                prepare_policy_output(workspace, context);
            run_decision_analysis(&workspace, context, std::move(request));
        }
    } catch (const JovError&) {
        return false;
    }
    return true;
}

std::string format_byte_size(std::uint64_t bytes) {
    char text[64];
    const double b = static_cast<double>(bytes);
    if (bytes == 0) return "0";
    if (bytes < 1024) return "1K";
    if (bytes < 1048576)
        std::snprintf(text, sizeof text, "%.0fK", b / 1024.0);
    else if (bytes < 1073741824)
        std::snprintf(text, sizeof text, "%.1fM", b / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%.1fG", b / 1073741824.0);
    return text;
}

bool confirm_endpoint_recording(RunContext& context) {
    CompiledModel& model = *context.compiled_model;
    RunOptions& options = *context.run_options;
    std::int32_t& display = context.rollback_state.output.show_endpoints;
    std::int64_t events = 0;
    for (const Event* e = model.event_list; e; e = e->next) ++events;
    const std::int64_t attributes = sequence_fields(model).attribute_count;
    const std::int64_t record_size = 48 + 2 * (events - 1) + 8 * (attributes - 1);
    const double endpoints = sequence_fields(model).path_count;
    const double size = endpoints * static_cast<double>(record_size);
    const double max_display = run_command_settings.max_endpoint_display;
    if (size <= kQuietRecordingBytes && endpoints <= max_display) {
        display = 1;
        return true;
    }
    if (options.large_endpoint_display != kLargeAsk) {
        display = options.large_endpoint_display;
        return true;
    }
    char question[512];
    const std::string bytes = format_byte_size(static_cast<std::uint64_t>(size));
    if (endpoints > max_display) {
        if (size >= kAddressableBytes) {
            show_warning(kEndpointsTooLarge);
            return false;
        }
        PromptRequest request;
        request.style = PromptStyle::YesNoCancel;
        std::snprintf(question, sizeof question, kLargeRecording, bytes.c_str());
        request.question = question;
        request.check_text = kDontAskAgain;
        const int answer = ask_prompt(request);
        // Cancel ends the whole run, without a further message.
        if (answer == kPromptCancel) raise_error_text(nullptr);
        if (answer == kPromptNo) return false;
        if (request.check_state) options.large_endpoint_display = kLargeRecordOnly;
        display = 0;
        return true;
    }
    PromptRequest request;
    request.style = PromptStyle::Buttons;
    request.button_count = 3;
    request.caption = "Record Endpoints";
    std::snprintf(question, sizeof question, kLargeDisplayedRecording, bytes.c_str());
    request.question = question;
    request.yes_text = "&Display";
    request.first_option = "&Record only";
    request.cancel_text = "Do&n't record";
    request.show_check = true;
    request.check_text = kDontAskAgain;
    const int answer = ask_prompt(request);
    if (answer == kPromptCancel) return false;
    if (answer == kPromptFirstOption) display = 0;
    if (request.check_state)
        options.large_endpoint_display =
            answer == kPromptYes ? kLargeRecordAndShow : kLargeRecordOnly;
    return true;
}

int evaluation_method_command(CJovInputDoc& document) {
    const CompiledModel& model = document.compiled_model;
    const bool simulation =
        model.settings.requires_monte_carlo != 0 || document.RequiresSimulation();
    int method = document.run_options.evaluation_method;
    if (method < 0) method = default_evaluation_method(model, simulation);
    switch (method) {
    case 0:
        return kCommandFastSequence;
    case 1:
        return kCommandFullTree;
    case 2:
        return simulation || document.run_contexts[0].rollback_state.flags.simulation_mode == 2 ||
                       document.run_contexts[1].rollback_state.flags.simulation_mode == 2
                   ? kCommandMonteCarlo
                   : kCommandDiscreteSimulation;
    default:
        return -1;
    }
}

int prepare_decision_analysis(CJovDoc& workspace, RunContext& context, int command,
                              bool force_full_tree, AnalysisRequest& request,
                              bool calculate_probability) {
    RunOptions& options = *context.run_options;
    CompiledModel& model = *context.compiled_model;
    RollbackState& rb = context.rollback_state;
    apply_evaluation_method(context);
    if (force_full_tree || command == kCommandFullTree)
        options.evaluation_method = 1;
    else if (command == kCommandFastSequence)
        options.evaluation_method = 0;
    else if (command == kCommandDiscreteSimulation)
        options.evaluation_method = 2;
    const int method = options.evaluation_method;
    if (method != 1 && options.record_endpoints) {
        show_warning(kRecordingNeedsFullTree);
        return 0;
    }
    if (method != 1 && options.value_correlations) {
        show_warning(kCorrelationsNeedFullTree);
        return 0;
    }
    rb.flags.evaluation_method = method;
    rb.flags.fast_sequence = method == 0 ? 1 : 0;
    rb.flags.simulation_mode = method == 2 ? 1 : 0;
    context.distribution_intervals = options.distribution_intervals;
    set_up_risk_profile_collection(workspace, context, calculate_probability);

    EndpointDatabase& db = context.endpoint_database;
    db.Clear();
    if (method == 1 && options.record_endpoints && model.event_list) db.flags = kEndpointsRecording;

    drop_policy_outputs_of_one_decision(context);
    set_policy_levels(context, request);
    if (request.outputs.record_policy) prepare_policy_output(workspace, context);
    if (PolicyDataStore* store = context.policy_store_in_use)
        store->records_attributes =
            (sequence_fields(model).attribute_count > 1 && options.fat_policy) ||
                    model.rollback_constraint
                ? 1
                : 0;
    rb.profile.correlations = options.value_correlations ? 1 : 0;
    request.method = method_of(method);
    if (rb.flags.simulation_mode && options.value_of_information) {
        if (!ask_yes_no(kInformationBySimulation)) {
            options.value_of_information = 0;
            return 1;
        }
    }
    if (sequence_fields(model).objective_count > 1) options.value_of_information = 0;
    if (model.rollback_constraint &&
        (!context.policy_store_in_use || !context.policy_store_in_use->records_attributes)) {
        show_warning(kRollbackConstraintNeedsAttributes);
        return 0;
    }
    if (rb.flags.fast_sequence && !validate_evaluation_method(context)) {
        options.evaluation_method = 1;
        rb.flags.evaluation_method = 1;
        rb.flags.fast_sequence = 0;
        rb.flags.simulation_mode = 0;
        request.method = AnalysisMethod::kFullEnumeration;
    }
    return 1;
}

bool prepare_monte_carlo_run(CJovDoc& workspace, RunContext& context, AnalysisRequest& request) {
    RunOptions& options = *context.run_options;
    const CompiledModel& model = *context.compiled_model;
    RunOptions before;
    before.CopyFrom(options);
    apply_evaluation_method(context);
    options.evaluation_method = 2;
    context.rollback_state.flags.simulation_mode = 2;
    context.rollback_state.flags.fast_sequence = 0;
    context.endpoint_database.flags = 0;
    set_up_risk_profile_collection(workspace, context);
    if (options.risk_profile && model.utility_defined) {
        options.all_samples = 0;
        context.distribution_intervals = options.distribution_intervals;
    } else if (!options.risk_profile) {
        options.all_samples = 0;
    }
    if (options.all_samples) context.distribution_intervals = 0;
    bool policy_tree_declined = false;
    if (options.policy_tree && options.samples_initial > kPolicyTreeSampleLimit) {
        char question[160];
        std::snprintf(question, sizeof question, kPolicyTreePaths, options.samples_initial);
        // No skips the tree for this run only.
        policy_tree_declined = !ask_yes_no(question);
    }
    set_policy_levels(context, request, policy_tree_declined);
    if ((!options.policy_tree || policy_tree_declined) && !options.policy_summary) {
        request.outputs.record_policy = false;
        request.outputs.policy_depth = 0;
    }
    if (request.outputs.record_policy) prepare_policy_output(workspace, context);
    // A simulation's policy data holds no attribute values.
    if (context.policy_store_in_use) context.policy_store_in_use->records_attributes = 0;
    context.rollback_state.profile.correlations = options.value_correlations ? 1 : 0;
    request.method = AnalysisMethod::kMonteCarlo;
    request.outputs.all_samples = options.all_samples != 0;
    request.outputs.risk_profile =
        context.distribution_intervals != 0 || request.outputs.all_samples;
    if (std::memcmp(&before, &options, sizeof options) != 0 && workspace.mainModel)
        workspace.mainModel->UpdateStatusFlags(0, 0, 1, 0);
    return policy_tree_declined;
}

bool run_analysis_command(CJovDoc& workspace, int command, bool explicit_method,
                          AnalysisRequest request, bool calculate_probability,
                          const EndpointDisplay& display, bool* policy_tree_declined) {
    if (policy_tree_declined) *policy_tree_declined = false;
    if (!workspace.mainModel) return false;
    try {
        RunContext* prepared =
            prepare_analysis_run(workspace, kFirstRunContext, false, false, kReplayNone, false);
        if (!prepared) return false;
        RunContext& context = *prepared;
        RunBinding binding(context);
        RunOptions& options = *context.run_options;
        CompiledModel& model = *context.compiled_model;
        const int remembered = options.evaluation_method;
        ScopeExit restore([&] {
            if (remembered < 0 && !has_chance_nodes(model)) options.evaluation_method = -1;
        });
        const bool monte_carlo_model = model.settings.requires_monte_carlo != 0;
        if (command == kCommandMonteCarlo && !monte_carlo_model) {
            if (explicit_method) {
                show_warning(kMonteCarloNeedsContinuous);
                return false;
            }
            command = evaluation_method_command(*workspace.mainModel);
        } else if (command != kCommandMonteCarlo && monte_carlo_model) {
            if (explicit_method) {
                show_warning(kMustUseMonteCarlo);
                return false;
            }
            command = kCommandMonteCarlo;
        }
        if (command == kCommandMonteCarlo) {
            // The program just compiled, for the workers of the run's chunks of samples: the
            // run options set next count as a change of the document.
            WorkerProgram program = program_for_sample_chunks(context);
            request.worker_program = std::move(program.text);
            request.worker_program_name = std::move(program.name);
            const bool declined = prepare_monte_carlo_run(workspace, context, request);
            if (policy_tree_declined) *policy_tree_declined = declined;
        } else {
            if (options.record_endpoints)
                options.record_endpoints = confirm_endpoint_recording(context) ? 1 : 0;
            request.outputs.risk_profile = true;
            const bool force_full_tree =
                !explicit_method && (options.record_endpoints || options.value_correlations);
            if (!prepare_decision_analysis(workspace, context, command, force_full_tree, request,
                                           calculate_probability))
                return false;
            request.outputs.risk_profile = context.distribution_intervals != 0;
        }
        workspace.lastRunTime = static_cast<std::int32_t>(current_time());
        if (command == kCommandMonteCarlo)
            run_simulation(&workspace, context, std::move(request));
        else
            run_decision_analysis(&workspace, context, std::move(request), display);
    } catch (const JovError&) {
        return false;
    }
    return true;
}

bool run_from_recorded_endpoints(CJovDoc& workspace, AnalysisRequest request) {
    CJovInputDoc* main = workspace.mainModel;
    ScopeExit end([main, &workspace] {
        if (main && workspace.mainModel == main)
            main->run_contexts[0].endpoint_database.flags &=
                ~(kEndpointsPlayingBack | kEndpointsKeepOnClear);
    });
    if (!main) return false;
    try {
        RunContext* prepared =
            prepare_analysis_run(workspace, kFirstRunContext, false, false, kReplay, false);
        if (!prepared) return false;
        RunContext& context = *prepared;
        RunBinding binding(context);
        EndpointDatabase& db = context.endpoint_database;
        if (db.CheckReusable(false) == 0) return false;
        RunOptions& options = *context.run_options;
        context.distribution_intervals = options.distribution_intervals;
        context.rollback_state.flags.fast_sequence = 0;
        context.rollback_state.flags.simulation_mode = 0;
        set_up_risk_profile_collection(workspace, context);
        drop_policy_outputs_of_one_decision(context);
        set_policy_levels(context, request);
        if (request.outputs.record_policy) prepare_policy_output(workspace, context);
        context.rollback_state.profile.correlations = options.value_correlations ? 1 : 0;
        db.ResetCursor();
        db.flags |= kEndpointsPlayingBack;
        request.method = AnalysisMethod::kFullEnumeration;
        request.outputs.risk_profile = context.distribution_intervals != 0;
        workspace.lastRunTime = static_cast<std::int32_t>(current_time());
        run_decision_analysis(&workspace, context, std::move(request));
    } catch (const JovError&) {
        return false;
    }
    return true;
}

bool run_subtree_replay(CJovDoc& workspace, const std::vector<HeldState>& fixed,
                        const std::function<bool(RunContext&)>& set_up) {
    CJovInputDoc* main = workspace.mainModel;
    if (!main) return false;
    RunContext& own = main->run_contexts[0];
    own.endpoint_database.flags |= kEndpointsKeepOnClear;
    PolicyDataStore* const policy = own.policy_store_in_use;
    ScopeExit end([main, policy] {
        RunContext& c = main->run_contexts[0];
        c.rollback_state.flags.subtree_run = 0;
        c.policy_store_in_use = policy;
        if (c.compiled_model) {
            clear_tree_node_state_marks(*c.compiled_model);
            for (Event* e = c.compiled_model->event_list; e; e = e->next) e->chosen_state = -1;
        }
        c.endpoint_database.flags &= ~(kEndpointsPlayingBack | kEndpointsKeepOnClear);
    });
    try {
        RunContext* prepared =
            prepare_analysis_run(workspace, kFirstRunContext, false, false, kReplay, false);
        if (!prepared) return false;
        RunContext& context = *prepared;
        RunBinding binding(context);
        if (&context != &own || !context.compiled_model) return false;
        EndpointDatabase& db = context.endpoint_database;
        const int reusable = db.CheckReusable(false);
        if (reusable == 0) return false;
        if (reusable == 2 && time_before(static_cast<std::int32_t>(db.time_stamp), main->change_time) &&
            !ask_yes_no(kSubtreeModelChanged))
            return false;
        CompiledModel& model = *context.compiled_model;
        for (Event* e = model.event_list; e; e = e->next) e->chosen_state = -1;
        for (const HeldState& h : fixed)
            if (Event* e = model.FindEvent(h.event); e && h.state >= 0 && h.state < e->state_count)
                e->chosen_state = h.state;
        // One profile of the subtree, of the first objective unless the set-up says otherwise;
        // it is the point of the run, whatever the options say of other runs.
        RunOptions& options = *context.run_options;
        context.distribution_intervals = options.distribution_intervals;
        context.rollback_state.profile.node_of_interest = nullptr;
        context.rollback_state.profile.profiled_alternatives = 0;
        set_collect_mode(context.distribution_collector, 0, 0, -1);
        if (set_up && !set_up(context)) return false;
        context.rollback_state.flags.fast_sequence = 0;
        context.rollback_state.flags.simulation_mode = 0;
        context.policy_store_in_use = nullptr;
        for (EventNode* n = model.sequence.event_nodes; n; n = n->next_in_model)
            if (n->event && n->event->chosen_state >= 0) n->flags |= kNodeFixed;
        db.ResetCursor();
        db.flags |= kEndpointsPlayingBack;
        AnalysisRequest request;
        request.method = AnalysisMethod::kFullEnumeration;
        request.outputs.risk_profile = true;
        request.outputs.record_policy = false;
        request.outputs.policy_depth = 0;
        request.outputs.policy_outputs_suppressed = true;
        workspace.lastRunTime = static_cast<std::int32_t>(current_time());
        context.rollback_state.flags.subtree_run = 1;
        run_decision_analysis(&workspace, context, std::move(request));
    } catch (const JovError&) {
        return false;
    }
    return true;
}

}  // namespace jov
