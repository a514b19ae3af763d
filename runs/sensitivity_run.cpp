/*
 * Runs sensitivity sweeps: puts a series of numbers into value cells of the compiled model, runs
 * the analysis for each and collects expected values, certain equivalents and decision policies. A
 * tornado bar walks one cell and returns its results as parallel lists, while a rainbow covers a
 * grid of one or two cells and builds a document from it, on worker contexts where possible and
 * otherwise in the caller's context. Both go through set_value_cell, then run_quiet, then the
 * policy report, in that order. Guards declared before the first run put the cells and run
 * settings back on return and on an exception.
 */
#include "runs/sensitivity_run.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/pump.h"
#include "engine/command.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/symbols.h"
#include "results/sensitivity_document.h"
#include "runs/fixed_places_text.h"
#include "runs/risk_profile.h"
#include "runs/worker_runs.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

const std::string kRule = std::string(75, '-') + "\r\n";

// Puts a value cell's number back when it goes, on every way out.
class CellRestore {
public:
    // A null cell is accepted and makes the guard do nothing, which a one-way rainbow uses for its
    // missing second axis.
    CellRestore(RunContext& context, Symbol* symbol, ValueCell* cell)
        : context_(context), symbol_(symbol), cell_(cell),
          value_(cell ? cell->value : 0.0), flags_(cell ? cell->flags : 0u) {}
    ~CellRestore() {
        // The cell is written only while the context still has a compiled model with a main
        // sequence; otherwise the guard leaves the pointer alone.
        if (!cell_ || context_.compiled_model == nullptr || !context_.compiled_model->main_sequence)
            return;
        // Written before assign_value, so the old number is in the cell even when that call
        // throws. The catch is needed because an exception leaving a destructor ends the program.
        cell_->value = value_;
        try {
            assign_value(context_, symbol_, cell_);
        } catch (...) {
            // The value was valid before the runs; a failure here leaves it as it was written.
        }
        // Restored last, so that the valid mark set by set_value_cell, and any flag change made
        // during assign_value, does not outlast the sweep.
        cell_->flags = flags_;
    }
    CellRestore(const CellRestore&) = delete;
    CellRestore& operator=(const CellRestore&) = delete;

private:
    RunContext& context_;
    Symbol* symbol_;
    ValueCell* cell_;
    TaggedValue value_;
    std::uint32_t flags_;
};

// The run settings a sweep changes: the tree display levels, the risk-profile interval count
// and the last results.
class RunSettingsRestore {
public:
    // The initializers read the old settings before the body zeroes two of them, so creating the
    // guard also switches tree display and the interval count off for the sweep.
    explicit RunSettingsRestore(RunContext& context)
        : context_(context),
          display_levels_(context.rollback_state.output.tree_display_levels),
          intervals_(context.distribution_intervals),
          ev_(context.expected_value),
          ce_(context.certain_equivalent) {
        context.rollback_state.output.tree_display_levels = 0;
        context.distribution_intervals = 0;
    }
    ~RunSettingsRestore() {
        context_.rollback_state.output.tree_display_levels = display_levels_;
        context_.distribution_intervals = intervals_;
        // After a sweep the context reports the results it had before, not those of the last
        // point.
        context_.expected_value = ev_;
        context_.certain_equivalent = ce_;
    }
    RunSettingsRestore(const RunSettingsRestore&) = delete;
    RunSettingsRestore& operator=(const RunSettingsRestore&) = delete;

private:
    RunContext& context_;
    std::int32_t display_levels_;
    std::int32_t intervals_;
    double ev_;
    double ce_;
};

}  // namespace

// Runs one analysis without policy outputs or tree display and returns the figures of the chosen
// objective, counted from 0. Objective 0, or an index outside the model's objectives, gets the
// figures of the analysis result itself. A failed run leaves through the rethrow at the end, so
// callers don't see its values.
RunValue run_quiet(RunContext& context, AnalysisMethod method, int objective, int policy_depth) {
    AnalysisRequest request;
    request.method = method;
    // Policy data is recorded only when the caller gives a depth above 0 and the context has a
    // policy store in use; otherwise the depth passed on is 0 too.
    request.outputs.record_policy = policy_depth > 0 && context.policy_store_in_use;
    request.outputs.policy_depth = request.outputs.record_policy ? policy_depth : 0;
    request.outputs.policy_outputs_suppressed = true;
    request.outputs.tree_display_levels = 0;
    request.quiet = true;
    const AnalysisResult result = run_analysis_request(context, request);
    RunValue v{result.expected_value, result.certain_equivalent};
    RollbackState& rb = context.rollback_state;
    // Another objective's rolled-back value and certain equivalent are in the root's attribute
    // block (objective_values holds only the last path's values).
    if (result.status == AnalysisStatus::kComplete && objective > 0 &&
        objective < rb.buffers.objective_count && rb.buffers.attribute_block) {
        v.ev = rb.buffers.attribute_block[objective];
        // The certain equivalents lie behind the objectives' values and the recorded attributes.
        // With 3 objectives and 2 recorded attributes, objective 1 has its value at index 1 and
        // its certain equivalent at 3 + 2 + 1 = 6.
        v.ce = rb.buffers.attribute_block[rb.buffers.objective_count + rb.buffers.recorded_attribute_count + objective];
    }
    // Must follow the reads from the attribute block above, and comes before the rethrow so that a
    // failed run's arrays are released as well.
    rollback_free_arrays(rb);
    rethrow_analysis_error(result);
    return v;
}

std::string format_setting(double value, int places) { return fixed_places_text(value, places); }

// Stores the number, has assign_value carry it to the symbol, and marks the cell valid last, so
// the mark is not added when assign_value throws. The caller needs a CellRestore to get the old
// number and flags back.
void set_value_cell(RunContext& context, Symbol* symbol, ValueCell* cell, double value) {
    cell->value = value;
    assign_value(context, symbol, cell);
    cell->flags |= kCellValid;
}

// Runs the sweep from start to end and returns settings, values and certain equivalents under the
// same index per run. An exception from a run discards the results gathered so far, while the
// guards still restore the context.
SweepResults run_value_tornado_bar(RunContext& context, const ValueSweep& sweep,
                                   const std::string& bar_name, bool adding) {
    RunSettingsRestore settings(context);
    CellRestore cell(context, sweep.symbol, sweep.cell);
    session_log_line("\r\n",
                     adding ? "Adding value bar to Base Case Tornado for: "
                            : "Running Value Tornado for: ",
                     bar_name.c_str());
    SweepResults out;
    // The step is the whole width of the bar, so two runs give its two ends: 10 to 20 runs at 10
    // and 20. A negative step sweeps downwards.
    const double step = sweep.end - sweep.start;
    double current = sweep.start;
    for (int i = 0; i < sweep.run_count; ++i) {
        // Holds a setting that passes the end in the direction of the sweep, by rounding or by a
        // further run: from 10 to 20, a third run would reach 30 and is held at 20.
        if ((step >= 0 && current > sweep.end) || (step < 0 && current < sweep.end))
            current = sweep.end;
        set_value_cell(context, sweep.symbol, sweep.cell, current);
        const std::string text = sweep.name + " = " + format_setting(current, 6);
        session_log_write(kRule + "\r\n" + text + "\r\n");
        pump_state.theRunStatus.SetText(text.c_str());
        // The optional hook runs after the new number is in the cell and before the analysis.
        if (sweep.before_run) sweep.before_run();
        const RunValue v =
            run_quiet(context, sweep.method, sweep.objective, sweep.policy_depth);
        out.settings.push_back(current);
        out.ev.push_back(v.ev);
        out.ce.push_back(v.ce);
        write_summary(sweep.workspace, context, v.ev, v.ce, nullptr, nullptr);
        // The same condition under which run_quiet records policy data; when it fails, the
        // policies list stays empty while the other lists fill.
        if (sweep.policy_depth > 0 && context.policy_store_in_use)
            out.policies.push_back(
                report_run_policy(context, context.compiled_model->utility_defined != 0, true));
        current += step;
    }
    if (context.rollback_state.output.log_completion) session_log_line(nullptr, "Complete", nullptr);
    return out;
}

CSensDoc& run_rainbow(RunContext& context, const RainbowRequest& request, CJovDoc& workspace) {
    // A second count of 0 or 1 makes the rainbow one-way, and the second symbol and cell are then
    // not used.
    const bool two_way = request.count[1] >= 2;
    const int axes = two_way ? 2 : 1;
    RunSettingsRestore settings(context);
    CellRestore cell0(context, request.symbol[0], request.cell[0]);
    CellRestore cell1(context, two_way ? request.symbol[1] : nullptr,
                      two_way ? request.cell[1] : nullptr);
    session_log_line("\r\n", two_way ? "Running Two-Way Rainbow for: " : "Running Rainbow for: ",
                     two_way ? (request.name[0] + " vs. " + request.name[1]).c_str()
                             : request.name[0].c_str());

    // The document is owned here until it is added to the workspace at the end, so an exception in
    // any run destroys it and leaves no partial document behind.
    std::unique_ptr<CSensDoc> made =
        two_way ? make_document<CTwoWaySensDoc>(&workspace) : make_document<CSensDoc>(&workspace);
    CSensDoc& doc = *made;
    doc.workspace = &workspace;
    const bool has_ce = context.compiled_model->utility_defined != 0;
    if (two_way) {
        doc.content_flags |= kSensTwoWay;
    } else {
        doc.content_flags &= ~kSensTwoWay;
        doc.display_flags |= kGraphSeriesLines;
    }
    // A one-way rainbow gets a second count of 1, which lets the same row and column arithmetic
    // serve both kinds.
    const std::int32_t counts[2] = {request.count[0], two_way ? request.count[1] : 1};
    doc.SetRanges(counts, request.from, request.to, request.step, has_ce ? 1 : 0);
    if (!two_way && number_display.scaling_exponent != 0) doc.display_flags |= kGraphYScaled;
    if (has_ce) doc.rainbow_flags |= kRainbowShowCe;
    // Every run records its policy data to the deepest decision and reports its decisions'
    // policies, which the document keeps per grid point.
    const int decisions = doc.BuildPolicyList(context.compiled_model);
    OwnPolicyStore store(context);
    // Without decisions the depth is 0, so the points neither record nor report policies.
    const int depth = decisions > 0 ? policy_depth_for_decisions(*context.compiled_model) : 0;
    doc.AllocResults();
    session_log_write(kRule);

    // The numbers of the axes at the points, as the steps reach them: the last step of an axis
    // stops at its end (the second axis of a one-way rainbow is not stepped).
    std::vector<double> steps[2];
    // Worked out ahead so that a point needs only its index and can run in any order. From 0 to 1
    // by 0.4 with 4 points gives 0, 0.4, 0.8 and 1, the last held back from 1.2.
    for (int a = 0; a < 2; ++a) {
        double current = request.from[a];
        for (int k = 0; k < counts[a]; ++k) {
            if ((a == 0 || two_way) && ((request.step[a] >= 0 && current > request.to[a]) ||
                                        (request.step[a] < 0 && current < request.to[a])))
                current = request.to[a];
            steps[a].push_back(current);
            current += request.step[a];
        }
    }
    std::string names[2];
    for (int a = 0; a < axes; ++a) names[a] = std::string(request.symbol[a]->name_view());
    // The run of point k (row k / counts[1], column k % counts[1]) in a context with its own
    // policy store and the values of the axes in its model.
    struct PointRun {
        RunValue value;
        RunPolicy policy;
    };
    const auto point = [&](RunContext& c, OwnPolicyStore& own, Symbol* const symbols[2],
                           ValueCell* const cells[2], std::size_t k) {
        // With counts 3 and 4, point 7 is row 7 / 4 = 1 and column 7 % 4 = 3; the second axis
        // varies fastest.
        const double current[2] = {steps[0][k / static_cast<std::size_t>(counts[1])],
                                   steps[1][k % static_cast<std::size_t>(counts[1])]};
        std::string status;
        for (int a = 0; a < axes; ++a) {
            set_value_cell(c, symbols[a], cells[a], current[a]);
            const std::string text = names[a] + " = " +
                                     format_setting(current[a], number_display.decimal_places) +
                                     "   ";
            session_log_write(text);
            status += (a ? "\r\n" : "") + text;
        }
        pump_state.theRunStatus.SetText(status.c_str());
        // Renewed before each run, since the policy report further down is meant for this point
        // alone.
        own.fresh();
        PointRun out;
        out.value = run_quiet(c, request.method, request.objective, depth);
        write_summary(&workspace, c, out.value.ev, out.value.ce, nullptr, nullptr);
        if (depth > 0) out.policy = report_run_policy(c, has_ce, true);
        session_log_write(kRule);
        return out;
    };
    const std::size_t points =
        static_cast<std::size_t>(counts[0]) * static_cast<std::size_t>(counts[1]);
    // Sized in advance so that each worker job writes only the slot of its own point and the
    // vector does not grow meanwhile.
    std::vector<PointRun> on_workers(points);
    std::vector<KeptSessionLog> logs;
    const WorkerProgram program = program_for_workers(context, request.method, points);
    // An empty program text skips the workers. In that case, or when run_on_workers returns false,
    // the loop below computes every point in the caller's context.
    const bool parallel =
        !program.text.empty() &&
        run_on_workers(
            context, program, points,
            [&](RunContext& worker) {
                struct Axes {
                    explicit Axes(RunContext& c) : own(c) {}
                    OwnPolicyStore own;
                    Symbol* symbols[2] = {nullptr, nullptr};
                    ValueCell* cells[2] = {nullptr, nullptr};
                };
                // Shared ownership keeps the worker's store, symbols and cells alive inside the
                // returned function, which must be copyable to fit std::function.
                auto axes_of = std::make_shared<Axes>(worker);
                for (int a = 0; a < axes; ++a) {
                    // The request's symbols and cells belong to the caller's model, so each worker
                    // looks up their counterparts in its own model before its first point.
                    axes_of->symbols[a] = symbol_in(*request.symbol[a], *worker.compiled_model);
                    axes_of->cells[a] =
                        cell_in(*request.symbol[a], request.cell[a], *axes_of->symbols[a]);
                }
                return std::function<void(std::size_t)>(
                    [&, axes_of, &worker = worker](std::size_t k) {
                        on_workers[k] =
                            point(worker, axes_of->own, axes_of->symbols, axes_of->cells, k);
                    });
            },
            logs);
    // Results enter the document on the calling thread in grid order, whichever way they were
    // computed, and the logs kept from workers are written in that same order.
    for (std::size_t k = 0; k < points; ++k) {
        const int i = static_cast<int>(k / static_cast<std::size_t>(counts[1]));
        const int j = static_cast<int>(k % static_cast<std::size_t>(counts[1]));
        PointRun r;
        if (parallel) {
            logs[k].write_out();
            r = std::move(on_workers[k]);
        } else {
            r = point(context, store, request.symbol, request.cell, k);
        }
        const RunValue& v = r.value;
        // These pointers refer to the vectors inside r and are good only until the end of this
        // pass.
        std::vector<const double*> ev, ce;
        for (const auto& d : r.policy.ev) ev.push_back(d.data());
        for (const auto& d : r.policy.ce) ce.push_back(d.data());
        doc.SetResult(i, j, ev.empty() ? nullptr : ev.data(), ce.empty() ? nullptr : ce.data(),
                      v.ev, v.ce);
        // A one-way rainbow keeps its value range, from which its axis and areas start.
        if (!two_way) {
            // The first point seeds the minimum and maximum, so no starting value of the
            // document's fields takes part in the range.
            const bool first = i == 0;
            doc.ev_minimum = first ? v.ev : std::min(doc.ev_minimum, v.ev);
            doc.ev_maximum = first ? v.ev : std::max(doc.ev_maximum, v.ev);
            doc.ce_minimum = first ? v.ce : std::min(doc.ce_minimum, v.ce);
            doc.ce_maximum = first ? v.ce : std::max(doc.ce_maximum, v.ce);
        }
    }
    doc.NumberPolicies();
    doc.CalcRanges(1, nullptr, nullptr);
    doc.x_automatic = 0;
    doc.x_scale[2] = request.step[0];
    doc.SetTitle(workspace.GetDisplayText(request.name[0], ""), 2);
    if (context.compiled_model->sequence.objective_count > 1)
        doc.SetTitle("Objective Function " + std::to_string(request.objective + 1), 0);
    // The series count is the number of policies in the document, so it is read after the results
    // are in and before the styles are reset.
    doc.series_count = static_cast<std::int32_t>(doc.policies.size());
    doc.ResetSeriesStyles(nullptr);
    std::string name = request.name[0];
    if (two_way) {
        doc.y_automatic = 0;
        doc.y_scale[2] = request.step[1];
        doc.SetTitle(workspace.GetDisplayText(request.name[1], ""), 3);
        name += " vs. " + request.name[1];
    } else {
        doc.SetTitle(doc.ShowsCe() ? "Certain Equivalent" : "Expected Value", 3);
    }
    doc.key = workspace.NewSubDocKey();
    doc.main_model_key = context.run_document ? context.run_document->key : 0;
    doc.title = workspace.GetDefaultSubDocName(&doc, name, false);
    doc.Touch();
    if (context.rollback_state.output.log_completion) session_log_line(nullptr, "Complete", nullptr);
    // Ownership passes to the workspace here, and the reference returned is the one it hands back.
    return static_cast<CSensDoc&>(workspace.AddDocument(std::move(made)));
}

}  // namespace jov
