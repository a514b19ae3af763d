// The application's run set-up commands: each hands the session, the shell and the run command
// host to its command in app/ui/run/.
#include "app/ui/run/analysis_setup.h"
#include "app/ui/run/fault_tree_setup.h"
#include "app/ui/run/reduction_setup.h"
#include "app/ui/run/time_series_run.h"
#include "app/ui/shell/command_rules.h"
#include "app/ui/shell/command_state.h"
#include "app/ui/shell/desktop_app.h"
#include "framework/command.h"

namespace jov {

// The id is passed on unchecked, so one handler can serve several commands.
void CJovApp::OnTornadoCommand(int id) { run_tornado_command(run_commands_, id); }

// The chart is a reference, so the caller must already have one; the menu command
// OnModifyTornadoCommand passes only an id.
CBarGraphDoc* CJovApp::ModifyTornado(CBarGraphDoc& chart, bool refresh) {
    return modify_tornado(run_commands_, chart, refresh);
}

void CJovApp::OnModifyTornadoCommand(int id) { run_modify_tornado_command(run_commands_, id); }

// The enabled state comes from a function beside the command itself, so the two rules can be kept
// in step there.
void CJovApp::OnUpdateModifyTornado(fw::CommandState& state) { state.Enable(modify_tornado_enabled(run_commands_)); }

void CJovApp::OnOptionValueChart() { run_option_value_command(run_commands_); }

void CJovApp::OnRainbowCommand(int id) { run_rainbow_command(run_commands_, id); }

// Besides the shared command record, this hands over the application's own time_series_levels_
// member.
void CJovApp::OnTimeSeriesPercentiles() { run_time_series_percentiles(run_commands_, time_series_levels_); }

void CJovApp::OnReduceDistribution() { run_reduce_distribution_command(run_commands_); }

// Works on the chart the caller names, whereas OnReduceDistribution passes none.
bool CJovApp::ReduceDistribution(CDistribDoc& chart) { return reduce_distribution(run_commands_, chart); }

void CJovApp::OnFaultTreeCommand(int id) { run_fault_tree_command(run_commands_, id); }

// Needs only the host part of run_commands_, as do the enabled tests for the program, intervals
// and edit commands below.
ft::CFaultTreeDoc* CJovApp::ActiveFaultTree() const { return active_fault_tree(run_commands_.host); }

void CJovApp::OnProgramFromFaultTree() { program_from_fault_tree(run_commands_); }

void CJovApp::OnUpdateProgramFromFaultTree(fw::CommandState& state) {
    state.Enable(program_from_fault_tree_enabled(run_commands_.host));
}

void CJovApp::OnDefineIntervals() { define_intervals(run_commands_); }

void CJovApp::OnUpdateDefineIntervals(fw::CommandState& state) {
    state.Enable(define_intervals_enabled(run_commands_.host));
}

void CJovApp::OnFaultTreeEdit() { edit_fault_tree_node(run_commands_); }

void CJovApp::OnUpdateFaultTreeEdit(fw::CommandState& state) {
    state.Enable(edit_fault_tree_node_enabled(run_commands_.host));
}

// Calc Prob runs a fault tree or a program; a model is refused with the reason.
void CJovApp::OnUpdateCalcProb(fw::CommandState& state) {
    // Filled afresh on each update, so the answer follows the present documents. It stays in scope
    // until the end because run is obtained from its context.
    LiveCommandState live;
    BuildRulesState(live);
    const DocFacts* run = ModelToRun(live.context);
    // Nothing to run is handled first, since the other branch reads run->kind. Every kind except
    // Model enables the command, and each refusal carries its own text.
    if (run == nullptr)
        state.EnableOr(false, QStringLiteral("There is no fault tree or program to run."));
    else
        state.EnableOr(run->kind != DocKind::Model,
                       QStringLiteral("A model gives its value through Decision Analysis, not a probability."));
}

}  // namespace jov
