// The workspace object: its run and output options, its documents, and its run requests, made
// at once or queued.
#include "automation/object_support.h"
#include "automation/dispids.h"
#include "automation/workspace_runs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/log.h"
#include "core/number_display.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "platform/files.h"
#include "results/bar_graph_doc.h"
#include "runs/policy_summary.h"
#include "runs/policy_tree.h"
#include "runs/prepare.h"
#include "runs/sensitivity_run.h"
#include "runs/tornado_run.h"
#include "spreadsheet/link/macro_consent.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "workspace/program_text.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace member = dispid::workspace;

namespace {

// Answers a client's calls on the open workspace: it keeps the run options, finds and adds
// documents, and starts runs. Puts store options in this object, and a run request goes through
// Request, which calls an Execute method at once or queues it. Most Execute methods hand their
// work to RunFrame, which prepares a run context, switches batch mode on and off and turns
// failures into one refusal; the work copies the options it needs into the model or a request. The
// workspace pointer and serial taken at construction tie the object to that one workspace.
class WorkspaceObject : public AutoObject {
public:
    explicit WorkspaceObject(std::shared_ptr<ApplicationObject> app) : AutoObject(kWorkspace, std::move(app)) {
        // Both are taken together: a pointer alone could match a later workspace that was
        // allocated at the same address, and the serial tells the two apart.
        workspace_ = App().Workspace();
        serial_ = server_state().workspace_serial;
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    // Goes before any use of the workspace. A closed or replaced workspace makes this object
    // refuse from then on, even if the client still holds it.
    CJovDoc& CheckWorkspace() const {
        if (workspace_ == nullptr || App().Workspace() != workspace_ || serial_ != server_state().workspace_serial)
            fail(kNoWorkspace);
        return *workspace_;
    }
    // What a run needs at least: the same workspace and a main model in it. The reference returned
    // belongs to the workspace.
    CJovInputDoc& CheckRunPreconditions() const {
        CJovDoc& w = CheckWorkspace();
        if (w.mainModel == nullptr) fail(kNoModels);
        return *w.mainModel;
    }
    // Runs a request now, or queues it when the application runs asynchronously.
    Json Request(Connection& c, const std::string& name, void (WorkspaceObject::*body)());
    // The common frame of the run bodies; `work` does the body's own checks and the run.
    void RunFrame(int context_choice, const char* generic_error, bool rearm_seed,
                  const std::function<void(RunContext&, CJovInputDoc&)>& work);
    // The Execute methods take no arguments and return nothing, because Request calls them through
    // one member pointer type. What a request is given must be stored in the fields below first.
    void ExecuteDecisionAnalysis();
    void ExecuteMonteCarloSimulation();
    void ExecuteTornado();
    void ExecuteOptionValue();
    void ExecuteRainbow();
    void ExecuteTimeSeries();
    void ExecutePortfolioAnalysis();
    void ExecuteDataReport();
    void ResetMonteSeed();
    // Not a plain query: it can also change the stored policy_levels_.
    int UsedPolicyLevels(const CompiledModel& model);

    CJovDoc* workspace_ = nullptr;
    std::uint64_t serial_ = 0;
    // Options (the run options the run requests copy into the model's).
    int policy_tree_ = 1, policy_summary_ = 0, evaluation_method_ = 0, value_of_info_ = 0;
    // An interval count of -1 leaves the choice to the run: 500 for a decision analysis, and for a
    // simulation either 500 or the samples themselves.
    int value_correlations_ = 0, fat_policy_ = 0, distribution_intervals_ = 500, distribution_ = 1;
    // A policy_levels_ below 0 means as many levels as the model has. The 2 in
    // initial_alternatives_ shows that the client has set nothing yet, since a put stores 0 or 1;
    // the runs treat it as on.
    int distribution_index_ = 0, record_endpoints_ = 0, policy_levels_ = -1, initial_alternatives_ = 2;
    // The -1 of graph_format_ stands until the client sets a format; its put accepts 0 and 1, so
    // the value cannot be put back.
    int samples_initial_ = 1000, samples_restart_ = 100, graph_format_ = -1;
    int ts_from_ = 0, ts_periods_ = 0, ts_initial_ = 0;
    // These three are arguments of the RunTornado and RunRainbow requests, kept here for their
    // Execute methods, and not options with a member of their own.
    int tornado_type_ = 0, tornado_opt_ = 0, rainbow_count_ = 1;
    // Index 0 and index 1 are the two values of a rainbow run; the second set is read when
    // rainbow_count_ is 2.
    double rainbow_low_[2] = {0, 0}, rainbow_high_[2] = {0, 0}, rainbow_step_[2] = {0, 0};
    std::string rainbow_name_[2];
    std::string data_report_values_;
};


// A new bar chart of the workspace for a tornado or option value run, belonging to the model.
CBarGraphDoc& new_chart(CJovDoc& workspace, const CJovInputDoc& model) {
    // Ownership moves to the workspace in AddDocument, so the chart is used through the reference
    // that call returns and no longer through made. The key is set before the move for the same
    // reason.
    auto made = make_document<CBarGraphDoc>(&workspace);
    made->main_model_key = model.key;
    return static_cast<CBarGraphDoc&>(workspace.AddDocument(std::move(made)));
}

// Runs `fill` on a new chart; a failed run closes the half-made chart and passes on.
void run_on_new_chart(CJovDoc& workspace, const CJovInputDoc& model, const std::function<void(CBarGraphDoc&)>& fill) {
    // The chart is already a document of the workspace while it is filled, which is why a failure
    // has to close it again.
    CBarGraphDoc& chart = new_chart(workspace, model);
    try {
        fill(chart);
    } catch (...) {
        // Catches everything, so a refusal, an engine error and a lack of memory alike leave no
        // half-made chart. The rethrow lets RunFrame sort them.
        workspace.CloseDocument(&chart);
        throw;
    }
}

}  // namespace

// Made even when no workspace is open; the object then refuses in CheckWorkspace at the first
// member that needs one.
std::shared_ptr<AutoObject> make_workspace_object(const std::shared_ptr<ApplicationObject>& app) {
    return std::make_shared<WorkspaceObject>(app);
}

// ---- Workspace object -----------------------------------------------------------------------
int WorkspaceObject::UsedPolicyLevels(const CompiledModel& model) {
    // The cast is needed because sequence_fields takes a model that is not const; the field is
    // just read here.
    const int levels = sequence_fields(const_cast<CompiledModel&>(model)).max_decision_depth;
    // Writes the 0 back to the option, so it holds for later runs too until the client sets
    // PolicyLevels again. A stored 1 becomes 2 in the same way.
    if (policy_tree_ == 0 || levels <= 1) policy_levels_ = 0;
    if (policy_levels_ == 1) policy_levels_ = 2;
    // For a model 4 levels deep, a stored -1 gives 4, a stored 1 has become 2 and gives 2, and a
    // stored 6 is cut to 4.
    return policy_levels_ < 0 ? levels : std::min(policy_levels_, levels);
}

// Seeds the random states from the clock. It is called by the client's member and by RunFrame
// after a run that used a fixed seed.
void WorkspaceObject::ResetMonteSeed() {
    Log("ResetMonteSeed");
    // Tells RunFrame that no fixed seed is in force, so it does not seed again after each run.
    workspace_globals.clock_seeding = true;
    // The mask keeps the time within 31 bits, so its negation fits the 32-bit state. A time of
    // 1000000 gives -1000000 for the engine and -500000 for the library.
    const std::int32_t s = static_cast<std::int32_t>(-(std::time(nullptr) & 0x7fffffff));
    // The model's two contexts get both words of each state, the default context just the first.
    auto set = [&](RunContext& ctx, bool both) {
        ctx.engine_random_state[0] = s;
        ctx.library_random_state[0] = s / 2;
        if (both) {
            ctx.engine_random_state[1] = s;
            ctx.library_random_state[1] = s / 2;
        }
    };
    // The model's contexts are seeded if there is a model; the default context is seeded in either
    // case.
    if (App().Workspace() && App().Workspace()->mainModel) {
        set(App().Workspace()->mainModel->run_contexts[0], true);
        set(App().Workspace()->mainModel->run_contexts[1], true);
    }
    set(default_run_context(), false);
}

// Preparing compiles and binds before work is called, so work may rely on a compiled model with a
// main sequence. A refusal made inside work reaches the client with its own text, other failures
// with generic_error.
void WorkspaceObject::RunFrame(int context_choice, const char* generic_error, bool rearm_seed,
                               const std::function<void(RunContext&, CJovInputDoc&)>& work) {
    // Stands before batch mode is switched on, so a refusal here leaves the error state as it was.
    CJovInputDoc& model = CheckRunPreconditions();
    error_state.batch_mode = 1;
    std::string own_error;
    bool ok = false;
    try {
        // A null context, or one without a compiled main sequence, skips the work and leaves ok
        // false, which ends in the generic error.
        RunContext* prepared =
            prepare_analysis_run(*App().Workspace(), context_choice, false, false, kReplayNone, false);
        if (prepared != nullptr && prepared->compiled_model != nullptr &&
            prepared->compiled_model->main_sequence != nullptr) {
            // Bound for the length of this block, so the binding is undone before batch mode ends,
            // also when the work throws.
            RunBinding binding(*prepared);
            work(*prepared, model);
            ok = true;
        }
    } catch (const AutomationError& e) {
        // The text is kept and raised further down, since raising it here would leave batch mode
        // on and skip the seeding.
        own_error = e.what();
    } catch (const JovError&) {
        // Reported by the engine's error path.
    } catch (const std::bad_alloc&) {
        // Given a text of its own so that the client can tell it from a failed analysis.
        own_error = "Insufficient memory.";
    }
    // Comes before the seeding and the refusals, because fail does not return.
    error_state.batch_mode = 0;
    // Runs after failed work as well as after a good run. A seed set through MonteSeed thus serves
    // one run of this kind, and the next one starts from the clock.
    if (rearm_seed && !workspace_globals.clock_seeding) ResetMonteSeed();
    // The specific text goes first; the generic one is for failures that brought no text to this
    // point.
    if (!own_error.empty()) fail(own_error);
    if (!ok) fail(generic_error);
}

// Passes false for the seed, so a fixed seed outlasts a decision analysis and waits for the next
// run that uses it up.
void WorkspaceObject::ExecuteDecisionAnalysis() {
    RunFrame(kFirstRunContext, "Error running decision analysis.", false, [this](RunContext& ctx, CJovInputDoc& model) {
        CompiledModel& compiled = *ctx.compiled_model;
        // Tested before the first option is written, so a refused run leaves the model's run
        // options unchanged.
        if (compiled.settings.requires_monte_carlo)
            fail("Cannot run a Decision Analysis because this model contains continuous chance nodes. Try running a Monte Carlo simulation instead.");
        RunOptions& options = model.run_options;
        options.risk_profile = distribution_ != 0 ? 1 : 0;
        // Distribution 0 gives 0 intervals whatever the stored count is; otherwise -1 gives 500
        // and another number is taken as it stands.
        options.distribution_intervals = distribution_ == 0 ? 0 : distribution_intervals_ == -1 ? 500 : distribution_intervals_;
        // The context was prepared before these options were written, so it has to be given the
        // count separately.
        ctx.distribution_intervals = options.distribution_intervals;
        // Distribution counts from 1 because 0 switches it off, while the collector's modes count
        // from 0: a stored 3 selects mode 2.
        if (distribution_ != 0) set_collect_mode(ctx.distribution_collector, distribution_ - 1, distribution_index_, distribution_index_);
        find_first_sequence_event(ctx);
        options.initial_alternatives_profile = initial_alternatives_ != 0 ? 1 : 0;
        // Cleared even when this run records nothing, so endpoints of an earlier run do not
        // remain. Recording itself needs evaluation method 1 as well as the option.
        ctx.endpoint_database.Clear();
        options.record_endpoints = evaluation_method_ == 1 && record_endpoints_ != 0 ? 1 : 0;
        options.fat_policy = fat_policy_;
        options.policy_tree = policy_tree_;
        // Asked once and kept, since the same number decides the option, the recording and the
        // policy tree document below. It may be 0 although the client asked for levels.
        const int levels = UsedPolicyLevels(compiled);
        options.policy_levels = levels;
        options.policy_summary = policy_summary_;
        options.value_correlations = value_correlations_;
        options.value_of_information = value_of_info_;
        options.evaluation_method = evaluation_method_;
        AnalysisRequest request;
        // The policy is recorded if either output needs it: the tree through its levels, or the
        // summary.
        request.outputs.record_policy = levels != 0 || policy_summary_ != 0;
        request.outputs.policy_depth = kPolicyDepthOfModel;
        // Replaces the binding made by RunFrame until this body ends, so the command and the
        // documents made after it do not run under the prepared context's binding.
        RunBinding unbound(nullptr);
        if (!run_decision_analysis_command(*App().Workspace(), request)) fail("Error running decision analysis.");
        // Asked again because the workspace may have changed during the run; the documents need
        // one to go into.
        if (App().Workspace() != nullptr) {
            // A model with one level or none gives levels 0 and so gets no policy tree, even with
            // the option on.
            if (policy_tree_ != 0 && levels != 0) make_policy_tree_document(*App().Workspace(), model);
            if (policy_summary_ != 0) make_policy_summary_document(*App().Workspace(), model);
        }
    });
}

// The counterpart of the decision analysis: the same compiled setting that refuses a model there
// is required here. The seed is re-armed afterwards.
void WorkspaceObject::ExecuteMonteCarloSimulation() {
    RunFrame(kFirstRunContext, "Error running Monte Carlo simulation.", true, [this](RunContext& ctx, CJovInputDoc& model) {
        CompiledModel& compiled = *ctx.compiled_model;
        if (!compiled.settings.requires_monte_carlo)
            fail("Cannot run a Monte Carlo simulation because this model does not contain any continuous chance nodes. Try running a Decision Analysis by discrete tree simulation instead.");
        RunOptions& options = model.run_options;
        options.samples_initial = samples_initial_;
        options.samples_restart = samples_restart_;
        options.risk_profile = distribution_ != 0 ? 1 : 0;
        if (distribution_ != 0) {
            // With -1 a model without decisions keeps all its samples and has 0 intervals, while
            // one with decisions gets 500 intervals. Any other count switches the keeping of
            // samples off.
            if (distribution_intervals_ == -1) {
                options.all_samples = compiled.settings.has_decisions ? 0 : 1;
                options.distribution_intervals = compiled.settings.has_decisions ? 500 : 0;
            } else {
                options.all_samples = 0;
                options.distribution_intervals = distribution_intervals_;
            }
            options.distribution_graph_format = graph_format_;
            set_collect_mode(ctx.distribution_collector, distribution_ - 1, distribution_index_, distribution_index_);
        } else {
            // Both are reset explicitly, because the model's options still hold what the previous
            // run wrote.
            options.all_samples = 0;
            options.distribution_intervals = 0;
        }
        options.initial_alternatives_profile = initial_alternatives_ != 0 ? 1 : 0;
        options.fat_policy = fat_policy_;
        options.policy_tree = policy_tree_;
        options.policy_summary = policy_summary_;
        // May also change the stored PolicyLevels, as in the decision analysis.
        options.policy_levels = UsedPolicyLevels(compiled);
        options.value_correlations = value_correlations_;
        options.value_of_information = value_of_info_;
        RunBinding unbound(nullptr);
        if (!run_decision_analysis_command(*App().Workspace())) fail("Error running Monte Carlo simulation.");
    });
}

// The type chooses among three runs: 37 varies constant values, 38 the states of chance events,
// and 39 runs an event tornado whose mode is the option. Types 37 and 38 gather their inputs
// first, so that no chart is made when there is nothing to run.
void WorkspaceObject::ExecuteTornado() {
    RunFrame(kSecondRunContext, "Error running Tornado.", true, [this](RunContext& ctx, CJovInputDoc& model) {
        CompiledModel& compiled = *ctx.compiled_model;
        // Frees results held by the context before the tornado reuses it; a model with neither
        // decisions nor chance events skips this.
        if (compiled.settings.has_decisions || compiled.settings.has_chance_events) ctx.ReleaseResults(true, true);
        ctx.distribution_collector.results_present = 0;
        TornadoRequest request;
        request.method = apply_evaluation_method(ctx);
        if (tornado_type_ == 37) {
            // Must precede the cast below, which is unchecked: the main model can also be a
            // program, which has no nodes.
            if (!model.IsModel()) fail("Value tornado only supported for Models.");
            auto& draw = static_cast<CDrawDoc&>(model);
            for (Symbol* s = compiled.symbol_list; s != nullptr; s = s->next) {
                // Passes over symbols that are not values, that carry one of these flags, or that
                // have no cells.
                if (s->kind != kKindValue || (s->value_flags & (0x10u | 0x1000u | 0x2000u)) != 0 || s->cells == nullptr)
                    continue;
                const std::string name(s->name_view());
                // Finds the node with the symbol's name by going through the lists of the node
                // kinds in turn. The outer loop stops as soon as node is set, so the first match
                // counts.
                ModelNode* node = nullptr;
                for (int k = 0; k < kNodeKindCount && node == nullptr; ++k)
                    for (ModelNode* n = draw.node_first[k]; n != nullptr; n = n->next)
                        if (n->GetName(false) == name) { node = n; break; }
                if (node == nullptr) continue;
                // The flag tells whether cells is an array of cell pointers or of cells; reading
                // it the wrong way would treat a value as an address. The first cell is the one
                // used.
                ValueCell* cell = (s->value_flags & kValueCellPointers) ? static_cast<ValueCell**>(s->cells)[0]
                                                                       : static_cast<ValueCell*>(s->cells);
                // A cell with code is computed and not constant, so it cannot be varied by setting
                // its value.
                if (cell == nullptr || cell->code != nullptr) continue;
                // The node's sensitivity range: the first two doubles of its per-state table.
                double range[2];
                // A node without two readable numbers in the table has no range and is passed over
                // without an error.
                if (node->tables[2] == nullptr || !state_double(*node, 0, range[0]) || !state_double(*node, 1, range[1]))
                    continue;
                TornadoInput input;
                input.title = input.label = name;
                input.symbol = s;
                input.cell = cell;
                input.values[0] = range[0];
                // The present value stands between the two ends: a range of 10 and 30 on a value
                // of 20 gives 10, 20, 30. The order of the ends is kept as the table has it.
                input.values[1] = static_cast<double>(cell->value);
                input.values[2] = range[1];
                request.inputs.push_back(input);
            }
            // Without a value that has a range there is no bar to run.
            if (request.inputs.empty()) fail("Error running Tornado.");
            // The chart is set up from the request before the run fills it. Both steps finish
            // inside this call, so capturing the locals by reference is enough.
            run_on_new_chart(*App().Workspace(), model, [&](CBarGraphDoc& chart) {
                set_up_tornado_chart(chart, request);
                run_value_tornado(ctx, chart, request);
            });
        } else if (tornado_type_ == 38) {
            // An event has to be a chance event with at least one state, because the last state's
            // index is its count less 1.
            for (Event* e = compiled.event_list; e != nullptr; e = e->next) {
                if (e->kind != kEventChance || e->state_count < 1) continue;
                TornadoInput input;
                // Built with the stored length, not by looking for a terminating zero.
                input.title = input.label = std::string(e->name, e->name_length);
                input.event = e;
                input.states[0] = 0;
                // Without a valid default the middle state is the base: 3 states give index 1, 4
                // states also give 1, and a single state gives 0.
                input.states[1] = e->default_state >= 0 && e->default_state < e->state_count
                                      ? e->default_state : (e->state_count + 1) / 2 - 1;
                input.states[2] = e->state_count - 1;
                request.inputs.push_back(input);
            }
            if (request.inputs.empty()) fail("Error running Tornado.");
            request.chance_events = true;
            // For this type the option is a yes or no, so any number but 0 switches it on.
            request.initial_alternatives = tornado_opt_ != 0;
            run_on_new_chart(*App().Workspace(), model, [&](CBarGraphDoc& chart) {
                set_up_tornado_chart(chart, request);
                run_tornado(ctx, chart, request, false);
            });
        } else if (tornado_type_ == 39) {
            // Here the option is a choice of three, so another number is refused before the chart
            // is made.
            if (tornado_opt_ < 0 || tornado_opt_ > 2) fail("Invalid tornado option.");
            EventTornadoRequest request39;
            request39.mode = tornado_opt_ == 0 ? kEventTornadoDeterministic
                           : tornado_opt_ == 1 ? kEventTornadoProbabilistic : kEventTornadoCombination;
            request39.method = request.method;
            CJovInputDoc* doc = &model;
            // Lets the run compile the model again in a context it supplies. The model is captured
            // as a pointer, which stays good while this body runs.
            request39.compile = [doc](RunContext& c) { return prepare_input_compile(*doc, true, c); };
            run_on_new_chart(*App().Workspace(), model,
                             [&](CBarGraphDoc& chart) { run_event_tornado(ctx, chart, request39); });
        } else {
            fail("Invalid tornado type.");
        }
    });
}

// Checks the direction and the defaults of the decisions before it makes the chart, so a refused
// model leaves no document behind.
void WorkspaceObject::ExecuteOptionValue() {
    RunFrame(kSecondRunContext, "Error running option value.", true, [this](RunContext& ctx, CJovInputDoc& model) {
        CompiledModel& compiled = *ctx.compiled_model;
        bool maximising = false, minimising = false, missing_default = false;
        // Collects over the event nodes whether decisions maximise or minimise; nodes without an
        // event or with one of another kind do not count.
        for (const EventNode* n = compiled.sequence.event_nodes; n != nullptr; n = n->next_in_model) {
            if (n->event == nullptr || n->event->kind != kEventDecision) continue;
            maximising = maximising || n->verb == kVerbMaxDecision;
            minimising = minimising || n->verb == kVerbMinDecision;
        }
        // One decision without a default is enough to refuse the run.
        for (Event* e = compiled.event_list; e != nullptr; e = e->next)
            missing_default = missing_default || (e->kind == kEventDecision && e->default_state < 0);
        // The two flags are equal when both directions occur and also when neither does, so this
        // comparison refuses both cases.
        if (!compiled.settings.has_decisions || maximising == minimising)
            fail("Model must have one or more decisions and can't have both minimized and maximized decisions.");
        if (missing_default) fail("For option value chart, all decisions must have defaults.");
        ctx.distribution_collector.results_present = 0;
        OptionValueRequest request;
        request.method = apply_evaluation_method(ctx);
        run_on_new_chart(*App().Workspace(), model,
                         [&](CBarGraphDoc& chart) { run_option_value_chart(ctx, chart, request); });
    });
}

void WorkspaceObject::ExecuteRainbow() {
    // Called here as well as in RunFrame, so a missing workspace or model is reported ahead of a
    // wrong count. A refusal of the count then comes before anything is prepared or the seed is
    // re-armed.
    CheckRunPreconditions();
    if (rainbow_count_ != 1 && rainbow_count_ != 2) fail("Rainbow count must be 1 or 2");
    RunFrame(kSecondRunContext, "Error running rainbow.", true, [this](RunContext& ctx, CJovInputDoc&) {
        CompiledModel& compiled = *ctx.compiled_model;
        RainbowRequest request;
        for (int d = 0; d < rainbow_count_; ++d) {
            // Looks for the named value by the same rules as the value tornado: no excluded flag,
            // cells present, and a first cell without code. The search goes on past a symbol that
            // fails one of them.
            for (Symbol* s = compiled.symbol_list; s != nullptr; s = s->next) {
                if (s->kind != kKindValue || (s->value_flags & (0x10u | 0x1000u | 0x2000u)) != 0) continue;
                if (std::string(s->name_view()) != rainbow_name_[d] || s->cells == nullptr) continue;
                ValueCell* cell = (s->value_flags & kValueCellPointers) ? static_cast<ValueCell**>(s->cells)[0]
                                                                       : static_cast<ValueCell*>(s->cells);
                if (cell == nullptr || cell->code != nullptr) continue;
                request.symbol[d] = s;
                request.cell[d] = cell;
                request.name[d] = rainbow_name_[d];
                break;
            }
            // Relies on a new request having null symbols: the loop leaves the entry untouched
            // when nothing fits.
            if (request.symbol[d] == nullptr) fail("Rainbow value not found or not constant");
        }
        ctx.policy_store_in_use = &ctx.own_policy_store;
        for (int d = rainbow_count_ - 1; d >= 0; --d) {
            double low = rainbow_low_[d], high = rainbow_high_[d];
            const double step = rainbow_step_[d];
            // One is added for the starting point and a half for rounding. From 0 to 10 by 2 gives
            // 6.5, so 6 points; from 0 to 10 by 3 gives 4.83, so 4. A step of 0 gives a single
            // point.
            const int steps = step != 0.0 ? static_cast<int>((high - low) / step + 1.5) : 1;
            // Happens when the step leads away from the high end: from 10 to 0 by 2 gives -3.
            if (steps < 1) fail("Rainbow value not found or not constant");
            // Draws the high end back to the last point reached: from 0 to 10 by 3 it becomes 9.
            // With a step of 0 it becomes the low end.
            if (high > low + (steps - 1) * step) high = low + (steps - 1) * step;
            request.from[d] = low;
            request.to[d] = high;
            request.step[d] = step;
            request.count[d] = steps;
        }
        // A run over one value gets a single point in the second direction.
        if (rainbow_count_ == 1) request.count[1] = 1;
        request.method = apply_evaluation_method(ctx);
        run_rainbow(ctx, request, *App().Workspace());
    });
}

void WorkspaceObject::ExecuteTimeSeries() {
    // Copied from the options before the frame starts. The work captures it by reference, which
    // holds because RunFrame calls the work before it returns.
    const TimeSeriesWindow window{ts_from_, ts_periods_, ts_initial_};
    RunFrame(kSecondRunContext, kTimeSeriesError, true, [this, &window](RunContext& ctx, CJovInputDoc& model) {
        run_time_series_request(ctx, *App().Workspace(), model, window);
    });
}

// Does not go through RunFrame, so no context is prepared here, and neither batch mode nor the
// seed is touched at this level.
void WorkspaceObject::ExecutePortfolioAnalysis() {
    CheckRunPreconditions();
    run_portfolio_analysis_request(CheckWorkspace());
}

// The desktop program makes no data report of a portfolio's projects: the request is checked
// and refused.
void WorkspaceObject::ExecuteDataReport() {
    CheckRunPreconditions();
    fail(kDataReportError);
}

// Returns null after a run made at once, and the job's number for a queued one. In the first case
// a refusal goes straight to the caller.
Json WorkspaceObject::Request(Connection& c, const std::string& name, void (WorkspaceObject::*body)()) {
    Log(name);
    ApplicationObject& app = App();
    if (app.run_asynchronous == 0) {
        (this->*body)();
        return nullptr;
    }
    // A queued request keeps its object alive until it has run, and waits behind the others.
    ServerState& server = server_state();
    ServerState::Job job;
    job.id = server.next_job++;
    // The number of the connection is stored, not a reference to it, as the client may have gone
    // by the time the job runs.
    job.connection = c.Id();
    job.request = name;
    // The body reads the options from this object when the job runs, not from a copy made here.
    // The workspace is checked at that time too, so one closed meanwhile is refused then.
    job.work = [self = shared_from_this(), body] {
        try {
            // The run waited in the queue; the client's consent to macros goes with it.
            ClientMacroConsent consent(self->App().allow_excel_macros != 0);
            (static_cast<WorkspaceObject*>(self.get())->*body)();
            // A queued run that succeeded runs the client's post-run spreadsheet macro; a macro
            // that could not be run makes the job's notice a failure with the reason.
            ApplicationObject& a = self->App();
            // Reached if the run did not throw. The setting is read again because it may have
            // changed while the job waited.
            if (a.run_asynchronous == 1 && !a.post_run_macro.empty()) {
                std::string error;
                if (!excel_run_macro(a.post_run_macro, error)) fail(error);
            }
        } catch (const AutomationError& e) {
            // The call that queued the job has long returned, so LastError is set here, and the
            // rethrow still tells the queue that the job failed.
            if (e.store_last_error) self->App().last_error = e.what();
            throw;
        }
    };
    server.queue.push_back(std::move(job));
    // Without a host the job just stays in the queue.
    if (server.host) server.host->RunQueued();
    return Json{{"job", server.queue.back().id}};
}


// The call is not logged up front: the helpers below, the separate cases and Request do it, so
// that some can add an argument and none logs twice. A new case has to log for itself.
Json WorkspaceObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    const bool put = access == Access::kPut;
    const std::string name = log_name(m, access, false);
    // Stores 0 or 1 whatever number is put, so a put of 5 reads back as 1.
    auto flag = [&](int& field) -> Json {
        Log(name);
        if (!put) return field;
        field = as_long(value) != 0 ? 1 : 0;
        return nullptr;
    };
    // For options without a range check here; their values are judged or adjusted when a run uses
    // them.
    auto plain = [&](int& field) -> Json {
        Log(name);
        if (!put) return field;
        field = as_long(value);
        return nullptr;
    };
    // Tests before it stores, so a refused put leaves the old value. The test is a plain function,
    // which a lambda can stand for as long as it captures nothing.
    auto ranged = [&](int& field, bool ok_fn(int), const char* text) -> Json {
        Log(name);
        if (!put) return field;
        const int v = as_long(value);
        if (!ok_fn(v)) fail(text);
        field = v;
        return nullptr;
    };
    // Guards the two-element rainbow arrays, for reading as well as for writing.
    auto rainbow_index = [&]() {
        const int i = as_long(args.at(0));
        if (i != 0 && i != 1) fail("Rainbow index must be 0 or 1");
        return i;
    };
    switch (m.dispid) {
        case member::kTitle: {
            Log(name);
            const std::string& path = CheckWorkspace().pathName;
            // The file name without folder and last extension: "work/plan.old.txt" gives
            // "plan.old".
            return path.empty() ? std::string("Untitled") : std::filesystem::path(path).stem().string();
        }
        case member::kRunDecisionAnalysis: return Request(c, "RunDecisionAnalysis", &WorkspaceObject::ExecuteDecisionAnalysis);
        case member::kMainModel: {
            Log(name);
            CJovDoc& w = CheckWorkspace();
            if (w.mainModel == nullptr) fail(kNoModels);
            return c.Hand(make_model_object(c.Application(), w.mainModel));
        }
        case member::kModels: {
            Log(name);
            CJovDoc& w = CheckWorkspace();
            const std::string title = as_text(args.at(0));
            // The first pass looks at models and the second at programs, so a model wins over a
            // program with the same title. A title that fits neither gives null, not an error.
            for (int pass = 0; pass < 2; ++pass)
                for (const auto& d : w.documents()) {
                    const int kind = w.GetSubDocKind(d.get());
                    const bool wanted = pass == 0 ? kind == kKindModel : (kind == kKindProgram || kind == kKindDriverProgram);
                    if (wanted && d->title == title)
                        return c.Hand(make_model_object(c.Application(), static_cast<CJovInputDoc*>(d.get())));
                }
            return nullptr;
        }
        case member::kResults: {
            const std::string title = as_text(args.at(0));
            Log(name, title);
            CJovDoc& w = CheckWorkspace();
            // The first result with the title is taken, so a later one with the same title cannot
            // be reached here; ResultsFromTime looks up by key instead.
            for (CJovSubDoc* d : result_documents(w))
                if (d->title == title) return c.Hand(make_result_object(c.Application(), d));
            return nullptr;
        }
        case member::kOptions: {  // Options: the number-format settings
            const std::string option = as_text(args.at(0));
            Log(name, option);
            // The program's number display, used by every output and kept with the workspace.
            NumberDisplaySettings& d = number_display;
            // A row ties the client's option name to its field in the shared settings and the
            // range allowed. INT32_MIN as the low bound marks a yes or no option, which is turned
            // into 0 or 1 before the range test.
            struct Row { const char* name; std::int32_t* field; int low, high; };
            Row rows[] = {{"DecimalPlaces", &d.decimal_places, 0, 12},
                          {"ZeroEquivalent", &d.zero_equivalent_exponent, 1, 15},
                          {"OutputScaling", &d.scaling_exponent, 0, 12},
                          {"ProbsAsPercents", &d.probabilities_as_percents, INT32_MIN, INT32_MAX},
                          {"DecimalPlacesProbs", &d.probability_decimal_places, 0, 12}};
            for (Row& r : rows) {
                if (option != r.name) continue;
                if (!put) return *r.field;
                int v = as_long(value);
                if (r.low == INT32_MIN) v = v != 0 ? 1 : 0;
                if (v < r.low || v > r.high) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "Invalid setting. Value must be greater than or equal to %d and less than or equal to %d.",
                                  r.low, r.high);
                    fail(text);
                }
                *r.field = v;
                // These two keep the derived numbers in step with their exponents: a
                // ZeroEquivalent of 3 gives a threshold of 0.001. An OutputScaling of 0 leaves the
                // factor as it was.
                if (r.field == &d.zero_equivalent_exponent) d.zero_threshold = std::pow(10.0, -v);
                if (r.field == &d.scaling_exponent && v != 0) d.scale_factor = std::pow(10.0, -v);
                // The settings exist without a workspace, so its absence is no error here; an open
                // one is marked changed.
                if (App().Workspace() != nullptr) App().Workspace()->NoteDocumentChange();
                return nullptr;
            }
            fail(kInvalidOption);
        }
        case member::kCreateProgram: case member::kImportProgram: {
            const std::string text_or_path = as_text(args.at(0));
            const std::string title = as_text(args.at(1));
            const int driver = as_long(args.at(2));
            // A created program logs its title, because its first argument is the whole program
            // text; an imported one logs its path.
            Log(name, m.dispid == member::kCreateProgram ? title : text_or_path);
            CJovDoc& w = CheckWorkspace();
            std::string text = text_or_path;
            // Reading replaces the path in text by the file's contents. It comes before
            // AddProgram, so a file that cannot be read or exceeds the limit adds no document.
            if (m.dispid == member::kImportProgram && read_whole_file(text_or_path, text, kMaxProgramFileSize) != 0)
                fail("Could not import program");
            CEditTextDoc& program = w.AddProgram(title.empty() ? "Program" : title);
            program.SetText(text);
            if (m.dispid == member::kImportProgram) program.source_path = text_or_path;
            if (driver != 0) program.status |= kProgramDriver;
            // A driver program becomes the main model when there is none yet; an existing main
            // model is kept.
            if (driver != 0 && w.mainModel == nullptr) w.SetMainModel(&program);
            w.NoteDocumentChange();
            return nullptr;
        }
        case member::kUpdateAllResults: Log(name); CheckWorkspace().UpdateAllOutputViews(); return nullptr;
        case member::kPolicyTree: return flag(policy_tree_);
        case member::kPolicySummary: return flag(policy_summary_);
        case member::kEvaluationMethod: return ranged(evaluation_method_, [](int v) { return v >= 0 && v <= 2; }, "Invalid evaluation method (must be 0-2)");
        case member::kValueOfInfoControl: return flag(value_of_info_);
        case member::kValueCorrelations: return flag(value_correlations_);
        case member::kFatPolicy: {
            // The flag is stored first and then withdrawn if the compiled model of the default
            // context is missing or has fewer than 2 attributes. The client gets no error, but
            // reads back 0.
            Json r = flag(fat_policy_);
            if (put && fat_policy_ != 0) {
                const CompiledModel* cm = default_run_context().compiled_model;
                if (cm == nullptr || cm->main_sequence == nullptr ||
                    sequence_fields(*const_cast<CompiledModel*>(cm)).attribute_count < 2)
                    fat_policy_ = 0;
            }
            return r;
        }
        // Zero intervals is valid as well as -1, which leaves the choice to the run.
        case member::kDistributionIntervals: return ranged(distribution_intervals_, [](int v) { return v == -1 || (v >= 0 && v <= 10000); }, "Invalid number of distribution intervals");
        case member::kDistribution: return ranged(distribution_, [](int v) { return v >= 0 && v <= 6; }, "Invalid distribution value (must be 0-6)");
        case member::kDistributionIndex: return plain(distribution_index_);
        case member::kRecordEndpoints: return flag(record_endpoints_);
        case member::kPolicyLevels: return plain(policy_levels_);
        case member::kInitialDecisionAlternatives: {
            Log(name);
            if (!put) return initial_alternatives_;
            // Reads back as 0 or 1 from here on; before the first put the member answers 2.
            initial_alternatives_ = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        }
        case member::kRunMonteCarloSimulation: return Request(c, "RunMonteCarloSimulation", &WorkspaceObject::ExecuteMonteCarloSimulation);
        case member::kRunTornado:
            // Stored before Request because the body takes no arguments; ExecuteTornado judges
            // both numbers when it runs.
            tornado_type_ = as_long(args.at(0));
            tornado_opt_ = as_long(args.at(1));
            return Request(c, "RunTornado", &WorkspaceObject::ExecuteTornado);
        case member::kRunOptionValue: return Request(c, "RunOptionValue", &WorkspaceObject::ExecuteOptionValue);
        case member::kSamplesInitial: return ranged(samples_initial_, [](int v) { return v >= 1; }, "Invalid Monte Carlo simulation parameters");
        case member::kSamplesRestart: return ranged(samples_restart_, [](int v) { return v >= 1; }, "Invalid Monte Carlo simulation parameters");
        case member::kDistributionGraphFormat: return ranged(graph_format_, [](int v) { return v == 0 || v == 1; }, "Invalid Monte Carlo simulation parameters");
        case member::kTimeSeriesFromAttribute: return plain(ts_from_);
        case member::kTimeSeriesNumPeriods: return plain(ts_periods_);
        case member::kTimeSeriesInitialPeriod: return plain(ts_initial_);
        case member::kRainbowLow: case member::kRainbowHigh: case member::kRainbowStepSize: {
            Log(name);
            const int i = rainbow_index();
            // The three members differ just in the array they address; the index has been checked
            // by then.
            double* field = m.dispid == member::kRainbowLow ? rainbow_low_ : m.dispid == member::kRainbowHigh ? rainbow_high_ : rainbow_step_;
            if (!put) return field[i];
            field[i] = as_double(value);
            return nullptr;
        }
        case member::kRunRainbow:
            // Taken unchecked; ExecuteRainbow refuses a count other than 1 or 2.
            rainbow_count_ = as_long(args.at(0));
            return Request(c, "RunRainbow", &WorkspaceObject::ExecuteRainbow);
        case member::kRainbowValue: {
            Log(name);
            const int i = rainbow_index();
            if (!put) return rainbow_name_[i];
            rainbow_name_[i] = as_text(value);
            return nullptr;
        }
        case member::kMonteSeed: {
            Log(name);
            // Reads the engine's word of the default context, which is not necessarily the number
            // the client put, since seed_words derives the words from it.
            if (!put) return default_run_context().engine_random_state[0];
            const SeedWords w = seed_words(as_long(value));
            // Spreads the words in the same pattern as ResetMonteSeed: both words in the model's
            // two contexts, one in the default context.
            auto set = [&](RunContext& ctx, bool both) {
                ctx.engine_random_state[0] = w.engine;
                ctx.library_random_state[0] = w.library;
                if (both) {
                    ctx.engine_random_state[1] = w.engine;
                    ctx.library_random_state[1] = w.library;
                }
            };
            if (App().Workspace() && App().Workspace()->mainModel) set(App().Workspace()->mainModel->run_contexts[0], true);
            set(default_run_context(), false);
            if (App().Workspace() && App().Workspace()->mainModel) set(App().Workspace()->mainModel->run_contexts[1], true);
            // Marks the seed as fixed. RunFrame sees this after the next run that re-arms and goes
            // back to the clock.
            workspace_globals.clock_seeding = false;
            return nullptr;
        }
        case member::kResetMonteSeed: ResetMonteSeed(); return nullptr;
        case member::kRunTimeSeries: return Request(c, "RunTimeSeries", &WorkspaceObject::ExecuteTimeSeries);
        case member::kRunPortfolioAnalysis: return Request(c, "RunPortfolioAnalysis", &WorkspaceObject::ExecutePortfolioAnalysis);
        case member::kRunDataReport:
            data_report_values_ = as_text(args.at(0));
            return Request(c, "RunDataReport", &WorkspaceObject::ExecuteDataReport);
        case member::kResultsFromTime: {
            Log(name);
            CJovDoc& w = CheckWorkspace();
            bool is_grid = false;
            int sheets = -1;
            // The last two arguments receive details that this member does not use; a key that
            // finds nothing gives null.
            CJovOutputDoc* d = w.FindOutputByKey(as_long(args.at(0)), true, 0, &is_grid, &sheets);
            return d ? c.Hand(make_result_object(c.Application(), d)) : Json(nullptr);
        }
        case member::kActiveReports: {
            Log(name);
            Json rows = Json::array();
            // Each row pairs the title with the document's key, the number by which
            // ResultsFromTime looks a result up.
            for (CJovSubDoc* d : result_documents(CheckWorkspace())) rows.push_back(Json::array({d->title, d->key}));
            return rows;
        }
        case member::kPortfolioOptions: case member::kPortfolioAttributes: case member::kDeleteProjectData: case member::kExtractProjectData: case member::kDBExportData: case member::kDBSelectData: case member::kPortfolioGroup: case member::kPortfolioCategories: case member::kDBDeleteData: case member::kSetProjectIDs:
            // The two private checks are passed as functions, so the portfolio code can apply the
            // one a member needs and gets the same refusals as here.
            return invoke_workspace_portfolio(c, App(), m, access, args, value,
                                              {[this]() -> CJovDoc& { return CheckWorkspace(); },
                                               [this]() -> CJovInputDoc& { return CheckRunPreconditions(); }});
        default: break;
    }
    Log(name);
    fail("Unknown name.");
}

}  // namespace jov::automation
