// The line directives of program text: "#if", "#else", "#endif", "#include" and "#options".
//
// The preprocessor is not a pass of its own: the scanner hands it every line it reads from a
// file or a text capture, and it either lets the line through as text or consumes it. A line is
// a directive when it starts with "#", is at least 4 characters long counting its line end, and
// no block comment is open.
//
// "#if", "#else", "#endif" and "#options" act only while a compile is under way. What they need
// of the symbol tables, the evaluator and the run options comes through DirectiveServices, which
// the compile driver installs; without them no compile is under way. "#include" of a workspace
// program asks the host for that program's text (core/host_interface.h).
#pragma once

#include <string>

namespace jov {

struct Scanner;

// Settings an "#options" line switches.
enum class CompileOption {
    ExpressionOptimization,  // E: the run options' expression optimisation
    SeriesOptimization,      // S: series optimisation
    LotteryOptimization,     // L: lottery optimisation
    Linearity,               // N: the compiled model's linearity setting (1 on, 2 off)
    Halt,                    // C: the compiled model's halt setting (1 on, 2 off)
    SimpleValues,            // G: the compiled model's option g (1 on, 0 off)
    ExcelLookup,             // X: spreadsheet-style lookup rules
    IgnoreCase,              // I: string comparisons ignore case
};

class DirectiveServices {
public:
    virtual ~DirectiveServices() = default;

    // True while a compile is under way (a run context is current).
    virtual bool compile_active() = 0;

    // The value of the "#if" name, which stands in the scanner's current token as a name: a
    // constant's stored value or a fully declared value evaluated now. Raises "Value \"<name>\"
    // not found" for an undeclared or forward-declared name and "Expected constant name or value
    // name" for a symbol of another kind.
    virtual double condition_value(Scanner& scanner) = 0;

    // Switches one option on or off at once.
    virtual void set_option(CompileOption option, bool on) = 0;
};

// Installs the services of a compile (null: none) and returns the ones installed before.
DirectiveServices* set_directive_services(DirectiveServices* services);

}  // namespace jov
