// Command programs: statements of the modelling language run against a compiled model. They
// ask for values ("x;", "x given e.s1;") and probabilities ("e.s1;"), list whole arrays and series,
// set events to states ("set e.s1;"), give values and event probabilities new definitions
// ("let x = 5;"), loop a value over a range ("for (i = 1 to 3) i*2;") and print what they
// compute to the session log. The same assignment serves outside callers (the spreadsheet
// link's pokes, sensitivity runs, result grids).
//
// Everything runs on the GUI thread in the current run context; errors are raised through
// core/errors.h and end the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lang/code.h"

namespace jov {

struct RunContext;
struct CompiledModel;
struct Symbol;
struct Event;
struct InfluenceLink;

// The most iterations one "for" loop may run; a longer loop is refused before it starts.
inline constexpr std::int64_t kMaxForIterations = 1000000;

// ---- Services of other layers ----------------------------------------------------------------
// Each may be null. (Probability queries go to the prob evaluator, engine/prob.h.)
struct CommandServices {
    // Resets the values bound to spreadsheet link channels so that they are read again.
    void (*invalidate_sheet_values)() = nullptr;
};
extern CommandServices command_services;

// The command programs' process-wide state, owned by engine/command.cpp.
struct CommandGlobals {
    // Runs from the editor: set while run_command_program runs the statements.
    int running_from_editor = 0;
};
extern thread_local CommandGlobals command_globals;

// ---- Statements -------------------------------------------------------------------------------
// Runs statements from the program scanner (opened by the caller on the text, first token not
// read yet) until the end of the text, printing to the session log; closes the scanner at the
// end. On an error the scanner stays open for the caller to read the position and close it.
void run_command_statements(RunContext& context);

// Gives a value symbol's cell a new value from outside the program: rounds an integer value,
// checks a prob value, and invalidates everything computed from the symbol.
void assign_value(RunContext& context, Symbol* symbol, ValueCell* cell);

// "let" for a value (the current token is its name) and for a chance event.
void redefine_value(RunContext& context, Symbol* symbol);
void redefine_event(RunContext& context, Event* event);

// Reads an optional "given" (or "|") clause after the current token and returns the index of
// the cell it selects over `list` (the influence list of a value or the conditioning list of an
// event); 0 without a clause. The token after the clause is current.
int read_given_clause(CompiledModel& model, InfluenceLink* list);
// Reads the "event.state" list of a clause; "given" or "|" is current.
int read_given_states(CompiledModel& model, InfluenceLink* list);
// The value of one cell of a value defined per event states: the clause follows the name.
TaggedValue given_value(RunContext& context, Symbol* symbol);

// The outside assignment "name = literal" (a spreadsheet client's poke of item `name` with
// data `literal`): `name` must be a value name and `literal` a number or a string in double
// quotes, blanks around either allowed. Assigns the literal directly; never reads program text.
void assign_outside_value(RunContext& context, std::string_view name, std::string_view literal);

// ---- Command program documents ------------------------------------------------------------------
inline constexpr std::uint32_t kProgramOptionProbMode = 0x20;
inline constexpr std::uint32_t kProgramOptionEcho = 0x40;

struct CommandProgramDocument {
    std::string title;
    std::uint64_t owner_key = 0;  // the model, driver program or fault tree it belongs to
    std::uint32_t options = 0;    // kProgramOptionEcho, kProgramOptionProbMode
};

// What the workspace provides to run a command program (installed by the document layer).
class CommandProgramHost {
public:
    virtual ~CommandProgramHost() = default;
    // The runnable document with that owner key; null when none.
    virtual void* find_owner(std::uint64_t owner_key) = 0;
    // Compiles the owner for a run and returns the run context it runs in; null when it could
    // not.
    virtual RunContext* compile_for_run(void* owner) = 0;
    virtual bool owner_is_model(void* owner) = 0;
    // Writes back the spreadsheet's state after a run.
    virtual void restore_spreadsheet() = 0;
    // Brings the editor of the program titled `program_title` (empty: the command program
    // being run) to the front with the caret at the error, placed by error_caret; does nothing
    // when there is no such program.
    virtual void show_error_position(const std::string& program_title, int scanner_line,
                                     int scanner_column) = 0;
    virtual void begin_wait() {}
    virtual void end_wait() {}
};

// Runs a command program whose text the caller has written into an open text capture.
void run_command_program(CommandProgramHost& host, const CommandProgramDocument& document);

// Where an editor `window_columns` wide shows an error at the scanner's line and column: the
// caret's line (0-based), its column in the window and the horizontal scroll.
struct ErrorCaret {
    int line_index;
    int window_column;
    int scroll_columns;
};
ErrorCaret error_caret(int scanner_line, int scanner_column, int window_columns);

}  // namespace jov
