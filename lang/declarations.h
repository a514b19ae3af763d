// Value declarations of a program ("value", "array", "const", "series",
// "string", "binary", with the "integer" and "prob" prefixes), the influence
// links between values and events, array formulas, the override prefixes of
// calculation-program links with the skipping of redefinitions in included
// files, and the spreadsheet link declarations ("excel", "lotus").
//
// Everything is built in the compile pool of the CompiledModel being
// compiled, read from the program scanner `the_scanner`. Errors are raised
// through core/errors.h and end the compile.
#pragma once

#include <cstdint>

#include "lang/program.h"

namespace jov {

struct CompiledModel;
struct Scanner;
struct Symbol;
class CJovSubDoc;

// ---- Value flags set by the declaration parser ---------------------------------------------
// (kValueCellPointers, kValueHasInfluences, kValueInteger, kValueString, kValueAlias and
// kValueProb are in lang/symbols.h.)
inline constexpr std::uint32_t kValueElementCache = 0x4;    // series elements may be cached
inline constexpr std::uint32_t kValueChannelSymbol = 0x10;  // hidden spreadsheet-channel symbol
inline constexpr std::uint32_t kValueSpreadsheet = 0x20;    // initialised or read through a link
inline constexpr std::uint32_t kValueAllConstant = 0x40;    // every cell is constant
inline constexpr std::uint32_t kValueVolatileCells = 0x80;  // a cell carries 0x400 or 0x800
inline constexpr std::uint32_t kValueOwnLibrary = 0x8000;   // a library of its own event was used
inline constexpr std::uint32_t kValueSimple = 0x10000;      // simple value (option g)
inline constexpr std::uint32_t kValueWholeRange = 0x20000;  // metric array/series read as a range

// Fault-tree marks of a binary.
inline constexpr std::int32_t kFaultTreeBinary = 3;

// A cell of a series: the interval's (or boundary's) cell, the first and last
// element it covers, whether it is a boundary cell, and its evaluation plan.
struct SeriesInterval {
    ValueCell cell;
    std::int32_t from;
    std::int32_t to;
    std::int32_t boundary;  // 0 interval cell, 1 boundary cell
    void* plan;             // null until the series optimisation builds one
};

// ---- Module state -------------------------------------------------------------------------
// What the declaration parser keeps about the program being compiled. The
// compile driver clears it (reset_declaration_globals) at the start of every
// parse, and sets `simple_values` from the program's option g.
struct DeclarationMarks {
    Symbol* binary_first = nullptr;  // binaries in declaration order, through next_binary
    Symbol* binary_last = nullptr;
    std::int32_t costs_present = 0;  // some binary has a true- or false-cost value
    std::int32_t simple_values = 0;  // option g
};

void reset_declaration_globals();

// Installs parse_override_prefix, parse_declaration and parse_link_declaration in
// the event parser's services.
void install_declaration_parsers();

// ---- Declarations -------------------------------------------------------------------------
// Reads one declaration. `keyword` is the token code of the declaring keyword
// already read (the token after it is current); `event` is null for a plain
// declaration, or the Event whose value follows (keyword value; no name is
// read); `in_link` is 1 inside a spreadsheet link declaration. Returns the
// Symbol, or null when the declaration was skipped; the token after the
// closing ";" is then current.
Symbol* parse_declaration(CompiledModel& model, int keyword, Event* event, int in_link);

// Recomputes value flag 0x40: set unless some cell carries code.
void update_constant_flag(CompiledModel& model, Symbol* symbol);

// 0 when `event` already influences `symbol`; else add_dependency and 1.
int add_influence(CompiledModel& model, Event* event, Symbol* symbol);
// Makes an InfluenceLink and pushes it on the front of the symbol's influence
// list and of the event's dependants list.
void add_dependency(CompiledModel& model, Event* event, Symbol* symbol);
// add_dependency for every link of `list`, last first, so that the symbol's
// list ends in the order of `list`.
void add_event_influences(CompiledModel& model, InfluenceLink* list, Symbol* symbol);

// Compiles the array formula at the current "{" into `cell`. With `force` the
// cell ends holding an ArrayValue of rows x cols (0: the shape of the result)
// or a conversion node producing one; without it the function only compiles
// and reports whether the constant result is an array value.
bool compile_array_value(CompiledModel& model, Symbol* symbol, ValueCell* cell, int rows, int cols,
                         int integer, int prob, int force);

// ---- Overrides and redefinitions ----------------------------------------------------------
// Override modes kept in event_model_marks.override_mode.
inline constexpr std::int32_t kOverrideDriver = 0;
inline constexpr std::int32_t kOverrideMetric = 2;

// Reads the override prefix at "(" for a declaration of `kind` (-1: no kind
// change). Returns 1 when the declared value is itself a driver, else 0 with
// the override mode and target set. Leaves the declared name current.
int parse_override_prefix(CompiledModel& model, int kind);
// Finds (lookup mode 0 or 2) or creates the value named by the current token
// as a driver alias or a metric placeholder; reads the next token.
Symbol* resolve_override_target(CompiledModel& model, int mode);
// Skips the rest of the current declaration of `symbol`.
void skip_redefinition(CompiledModel& model, Symbol* symbol, int kind);
// Reads tokens up to and including the next ";" outside braces; returns the
// kind of the token after it. "End-of-file before end of specification." at
// the end of the text.
int skip_to_token(Scanner& scanner);
// Reads tokens up to and including the "}" that matches the current "{".
int skip_block(Scanner& scanner);

// After the declarations: every driver must have been found, every metric
// defined, every value used defined. Raises the one problem's message, or
// "Errors found with overrides and/or missing values. Check Session Log.".
// The host points the error location of `document` (null: none) at the node
// of each problem.
void check_overrides_and_definitions(CompiledModel& model, CJovSubDoc* document);

// ---- Spreadsheet link declarations --------------------------------------------------------
// What the link parser records about the model being compiled; cleared by
// reset_link_globals at the start of every parse.
struct CorrelationProbe {
    ValueCell cell;
    CorrelationProbe* next;
};
struct LinkModelMarks {
    std::int32_t has_spreadsheet_links = 0;
    std::int32_t has_calculation_links = 0;
    std::int32_t mac_link = 0;  // links go through the spreadsheet server
    CorrelationProbe* probes_first = nullptr;
    CorrelationProbe* probes_last = nullptr;
    std::int32_t probes_built = 0;  // correlation_probes has built the list
};

// The declaration and link parsers' process-wide state, owned by lang/declarations.cpp; each
// part has its reset (reset_declaration_globals, reset_link_globals).
struct DeclarationGlobals {
    DeclarationMarks declaration_marks;
    LinkModelMarks link_model_marks;
};
extern thread_local DeclarationGlobals declaration_globals;

void reset_link_globals();

// The two hidden symbols of a link channel (driver: pokes every driver;
// metric: recalculates after the drivers were poked), made on first use in
// the compile pool of `model`. `metric_symbol` with create 0 only reports.
Symbol* link_driver_symbol(CompiledModel& model, std::uint64_t channel);
Symbol* link_metric_symbol(CompiledModel& model, std::uint64_t channel, int create,
                           const char* command);

// Reads an "excel" or "lotus" link: "(" is current. `owner` and `cells` are
// null at program level; the multiple-initializer reader passes the Symbol
// or Event whose cells are being initialised, and the cells.
void parse_link_declaration(CompiledModel& model, int keyword, void* owner, ValueCell* cells);

// A probe cell for every linked value, for the value-correlation output; the
// scanner must be open. The compile does not build them: correlation_probes
// does on first request.
void build_correlation_probes(CompiledModel& model);

// The probes of the model compiled last, built on the first call after its
// compile (the scanner is opened for the build when it is closed).
CorrelationProbe* correlation_probes(CompiledModel& model);

}  // namespace jov
