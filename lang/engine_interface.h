// The compiler's one way into the engine.
//
// The compiler reads settings of the run its model belongs to, evaluates
// values while it compiles, folds built-ins and asks the engine for the
// run-time pieces of a model; it does all of that through CompilerEngine.
// The engine implements the interface and installs it once at start-up
// (test fixtures install theirs). Until one is installed the compiler works
// with this base class, which answers as if no engine were there: every
// setting reads 0, nothing can be evaluated and the optional pieces are
// left out, so the compiler alone still parses and checks programs.
//
// A `model` argument names the run the model belongs to: the run context that
// owns the model, else the current one. Where a call takes a pointer, null
// names the current run (the one being compiled or run now). GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lang/program.h"

namespace jov {

struct CompiledModel;
struct Event;
struct Symbol;
struct ValueCell;
struct CodeNode;
// The engine's record of one compile-and-run. The compiler hands the pointer
// on (to the spreadsheet link) and never looks inside.
struct RunContext;

// The run settings and run state the compiler reads or changes.
enum class RunSetting {
    // The run options of the model's document.
    ExpressionOptimization,
    SeriesOptimization,
    LotteryOptimization,
    LinksSequenceMode,
    AllowEventAlreadyActive,
    IgnoreUnsuppDataTypes,
    FatPolicy,
    // The rollback state of the run.
    AutomatedCaller,
    InformationMode,
    InformationFlag,
    Quiet,
    LogSuppressed,
    PolicyDepth,
    FastSequence,
    SimulationMode,
    // The run context itself.
    PartialCopy,
    ProbWorkCount,
};

class CompilerEngine {
public:
    CompilerEngine() = default;
    CompilerEngine(const CompilerEngine&) = delete;
    CompilerEngine& operator=(const CompilerEngine&) = delete;
    virtual ~CompilerEngine();

    // ---- The run a model belongs to -------------------------------------------------------
    // A setting's value; 0 when the run has no such record.
    virtual std::int32_t setting(const CompiledModel* model, RunSetting which) const;
    // Changes a setting; nothing when the run has no such record.
    virtual void set_setting(const CompiledModel* model, RunSetting which, std::int32_t value);
    // The event of a value-of-information (value-of-control) run, or null.
    virtual Event* information_event(const CompiledModel& model) const;
    virtual Event* control_event(const CompiledModel& model) const;
    // The nesting depth the dependent-set flush counts in.
    virtual std::int32_t& node_depth(const CompiledModel& model);
    // The compiled model of the run being compiled or run now; null when none.
    virtual CompiledModel* current_model() const;
    // The run context whose link-channel table holds the model's spreadsheet
    // channels (the owning context's link context); null without an owner.
    virtual RunContext* link_context(const CompiledModel& model) const;
    // The engine pool of the model's run: bytes in use, and whether it holds any.
    virtual std::size_t engine_pool_bytes(const CompiledModel& model) const;
    virtual bool engine_pool_in_use(const CompiledModel& model) const;
    // Clears the evaluation bits of the run's symbols (keeping the link state).
    virtual void clear_symbol_flags(CompiledModel& model);
    // As clear_symbol_flags, in the same walk putting the model's series in `series` in the
    // order made. False, having done nothing, when there is no run to clear.
    virtual bool clear_symbol_flags_listing_series(CompiledModel& model,
                                                   std::vector<Symbol*>& series);
    // Puts every event of the run's model in its default state.
    virtual void reset_events(CompiledModel& model);

    // ---- Evaluation while compiling -------------------------------------------------------
    // Whether a value can be evaluated now for the run.
    virtual bool can_evaluate(const CompiledModel* model) const;
    // Evaluates `cell` now in the run; only after can_evaluate said yes.
    virtual TaggedValue evaluate_value(const CompiledModel* model, ValueCell* cell);
    // Whether built-in calls with constant operands can be folded.
    virtual bool folds_builtins() const;
    // Computes the built-in or array node now, exactly as the interpreter
    // would, with every operand slot holding a constant; returns the result.
    // An array-producing node leaves its ArrayValue in slot 0 and returns it
    // with tag -5. Raises the built-in's own errors. Only when folds_builtins.
    virtual TaggedValue fold_builtin(CompiledModel& model, CodeNode* node);
    // Measures the operands of an array node and makes or resizes its result
    // ArrayValue (slot 0 and the parent's slot); `fold` set where omitted index
    // arguments are allowed. Nothing without an engine.
    virtual void size_array_node(CompiledModel& model, CodeNode* node, int count, int first_slot,
                                 int fold);

    // ---- Run-time pieces of a model -------------------------------------------------------
    // Fills the cells of the packed target from data fetched at compile time
    // (the first cell's value); returns the number of cells filled. Raises
    // "Initializer lists are not available" without an engine.
    virtual int parse_initializer_list(CompiledModel& model, TaggedValue data, TaggedValue target,
                                       void* owner, int counted_block);
    // Makes the rollback's per-event container; null when none is kept.
    virtual void* make_rollback_container(CompiledModel& model, Event& event);
    // Compiles a user-function library call (the name current, "(" or "."
    // next); false when no library can be loaded.
    virtual bool compile_user_call(CompiledModel& model);
    // The bookkeeping of a "prob" reference: the scope of the prob Symbol and
    // the conditioning of its event. Nothing without an engine.
    virtual void add_prob_scope(CompiledModel& model, Symbol* prob, Event* event);
    // The conditioning analysis of chance event `event` at the current point
    // of the sequence: marks (flag 0x8) every event its probabilities are
    // conditioned on, records the influence of the active ones, makes the
    // event active and returns how many were marked. Without an engine the
    // events it is declared "given" are taken (direct_conditioning).
    virtual int condition_on_event(CompiledModel& model, Event& event, int mode);
    // Gives every link channel's driver symbol without a cell a constant 0 cell.
    virtual void fill_empty_link_cells(CompiledModel& model);
    // The spreadsheet-style lookup setting of "#options X".
    virtual void set_excel_lookup(bool on);
    // Further clean-up of a failed run after the compiler has flushed the
    // dependent sets of the current model (event-state log and the like).
    virtual void clean_up_failed_run();
};

// The installed engine; the base class until one is installed.
CompilerEngine& compiler_engine();
// Installs `engine` (null: the base class) and returns the one installed before.
CompilerEngine* install_compiler_engine(CompilerEngine* engine);

}  // namespace jov
