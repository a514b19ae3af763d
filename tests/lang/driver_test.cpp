/*
 * Compiles small decision programs, from files or from text, and checks what the compile leaves in
 * the model, the session log, the options and the global compiler state. The fixture owns the
 * model and run context. Its helpers hand a program to the compiler, and the tests then read
 * cells, events, settings and log text directly. File compiles take their source from
 * scanner_globals.source_path, so that path must be set before compile_program runs. The log
 * string keeps growing, so tests that compare several compiles clear it first. Tests that change
 * global state by hand put it back before the next case.
 */
#include "lang/driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "tests/lang/sheet_link_stub.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// A run context with its model and options made current, the compiler
// installed as at start-up, and the session log collected in a string.
// Everything installed is put back afterwards.
class DriverTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    // GoogleTest calls this after the fixture's members are constructed, so services_ exists
    // before the compiler is installed and is destroyed after the test body has run.
    void SetUp() override { install_compiler_with_engine(); }

    // Compiles a shipped example from its file.
    void compile_example(const std::string& name) {
        // compile_program has no path parameter. The null and the 0 mean that no editor document
        // is handed over and that the quiet argument is off.
        scanner_globals.source_path = std::string(JOV_SOURCE_DIR) + "/examples/" + name;
        compile_program(model, nullptr, 0);
    }

    // Compiles program text held in a text capture, as the model documents do.
    void compile_text(const std::string& text) {
        fixture::compile_program_text(model, text, "snippet", 0);
    }

    using Failure = fixture::ParseFailure;

    // Hands over the compile as a callback and returns the message, line and column of the error.
    // The text goes along as well, beside the lambda that compiles it.
    Failure failure(const std::string& text) {
        return fixture::parse_failure(
            text, [&] { compile_text(text); }, [] {});
    }

    // Reads a cell without evaluating it. The cell must be valid and carry no code, so this suits
    // numbers that are already settled at compile time. A missing symbol or cell is reported and
    // gives -1.0. Since -1.0 can also be a real value, the reported failures tell the two apart,
    // not the result.
    double constant(const char* name, int i) {
        Symbol* s = model.FindSymbol(name);
        EXPECT_NE(s, nullptr) << name;
        // The expectation above does not end the function, so a null symbol must not reach
        // symbol_cell.
        ValueCell* c = s ? symbol_cell(s, i) : nullptr;
        EXPECT_TRUE(c && (c->flags & kCellValid) && !c->code) << name << " cell " << i;
        return c ? c->value : -1.0;
    }

    // Must stay declared ahead of log_capture_. Members are constructed in declaration order and
    // destroyed in reverse, so the string exists for as long as the capture refers to it.
    std::string log;

private:
    // The order of these members matters: compiler_state_ is destroyed first and batch_ last, so
    // what was set up later is undone earlier.
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::ErrorHooksCleared hooks_{fixture::kRunErrorHooks};
    fixture::CompilerServicesSaved services_;
    fixture::CompilerStateReset compiler_state_;
};

// ---- The shipped examples -------------------------------------------------------------------

TEST_F(DriverTest, ExamplesCompileAndLogTheirPathCount) {
    for (const char* name : {"launch.jov", "drill.jov", "bid.jov"}) {
        SCOPED_TRACE(name);
        log.clear();
        try {
            compile_example(name);
        } catch (const JovError& error) {
            // FAIL returns from the test, so the remaining examples are not tried. The scanner's
            // last token gives the position in the example file.
            FAIL() << error.text() << " at " << scanner_globals.the_scanner.token_line << ":"
                   << scanner_globals.the_scanner.token_column;
        }
        EXPECT_EQ(log, "\r\nCompiling: \r\nNumber of paths = 4\r\nComplete\r\n");
        EXPECT_EQ(model.sequence.path_count, 4.0);
        EXPECT_EQ(model.sequence.attribute_count, 1);
        EXPECT_EQ(model.sequence.objective_count, 1);
        // The compile-time globals must be back at rest after a success too;
        // BadProgramsFailWithMessageAndPosition checks the same two on the error path.
        EXPECT_EQ(error_state.compile_error_mode, 0);
        EXPECT_EQ(expression_globals.compiling_program, 0);
        EXPECT_EQ(scanner_globals.the_scanner.buffer, nullptr) << "the scanner is closed";
        // Brings the pools back to their starting size before the next example, which
        // PoolsReturnToTheirStartAfterReset checks by itself.
        context.Reset(true, false);
    }
}

TEST_F(DriverTest, ExamplesBuildTheirModels) {
    compile_example("launch.jov");
    // "#if Detailed" kept the first definition of Annual.
    EXPECT_EQ(constant("Annual", 0), 60.0);
    EXPECT_EQ(constant("Annual", 1), 10.0);
    ASSERT_NE(model.FindEvent("Demand"), nullptr);
    EXPECT_EQ(model.FindEvent("Demand")->state_count, 2);
    EXPECT_EQ(model.utility_defined, 0);
    // Compare with bid.jov below: the stride is 8 here, where no utility is defined, and 0 there,
    // where one is.
    EXPECT_EQ(model.settings.value_stride, 8);
    EXPECT_EQ(model.settings.has_decisions, 1);
    EXPECT_EQ(model.settings.has_chance_events, 1);
    // Every event is back in its default state and has its per-state arrays.
    for (Event* e = model.event_list; e; e = e->next) {
        // A negative default_state means that none was chosen, and the event is then expected in
        // state 0.
        EXPECT_EQ(e->current_state, e->default_state < 0 ? 0 : e->default_state);
        EXPECT_NE(e->state_values[0], nullptr);
        // The rows of state_values lie back to back in memory. For Demand, with 2 states, row 1
        // begins 2 elements after row 0.
        EXPECT_EQ(e->state_values[1], e->state_values[0] + e->state_count);
    }
    context.Reset(true, false);

    compile_example("bid.jov");
    EXPECT_EQ(model.utility_defined, 1) << "use tolerance gives a risk attitude";
    EXPECT_EQ(model.settings.value_stride, 0);
    Event* win = model.FindEvent("Win");
    ASSERT_NE(win, nullptr);
    // With a utility defined the distance between rows doubles: an event with 2 states would have
    // row 1 begin 4 elements after row 0 instead of 2.
    EXPECT_EQ(win->state_values[1], win->state_values[0] + 2 * win->state_count);
}

TEST_F(DriverTest, VerboseModelLogsPoolsAndStorage) {
    // Has to be set before the compile, because the extra lines are logged while it runs.
    model.settings.verbose = 1;
    compile_example("drill.jov");
    // The sizes are read from the pools after the compile instead of being written as fixed
    // numbers. They match the log as long as neither pool changes between the logging and this
    // point.
    const std::string pools =
        "Compile pool: " + std::to_string(pool_bytes_used(model.compile_pool)) +
        "\r\nEngine pool: " + std::to_string(pool_bytes_used(context.engine_pool)) + "\r\n";
    EXPECT_EQ(log,
              "\r\nCompiling: \r\nNumber of paths = 4\r\n"
              "Expression optimization storage = 0\r\n"
              "Series optimization storage = 0\r\n"
              "Lottery optimization storage = 0\r\n"
              "Complete\r\n" +
                  pools);
    // Keeps the comparison above from passing on an empty pool.
    EXPECT_GT(pool_bytes_used(model.compile_pool), 0u);
}

TEST_F(DriverTest, QuietRunLogsNothing) {
    // The quiet flag of the run context does the silencing here, since compile_example still
    // passes 0 as the quiet argument.
    context.rollback_state.flags.quiet = 1;
    compile_example("launch.jov");
    EXPECT_EQ(log, "Complete\r\n");
    EXPECT_EQ(model.sequence.path_count, 4.0) << "the tree is still tallied";
}

TEST_F(DriverTest, ProgramWithoutSequenceCompilesWithoutPathCount) {
    compile_text("const A = 2;\nvalue B = A * 3;\n");
    EXPECT_EQ(log, "\r\nCompiling: \r\nComplete\r\n");
    EXPECT_EQ(model.main_sequence, nullptr);
    // The expression is folded during the compile: 2 * 3 = 6 is stored in the cell and no code
    // remains, which constant() insists on.
    EXPECT_EQ(constant("B", 0), 6.0);
}

// The compile builds no value-correlation probes; the first request builds one per value that
// other values read, in name order, and later requests return the same list.
TEST_F(DriverTest, CorrelationProbesAreBuiltOnFirstRequest) {
    compile_text("chance E.{x, y} = {0.5};\nvalue P given E = 1, 2;\nvalue Q = P * 3;\n"
                 "value R = P + Q;\nvalue S = R;\n");
    // Counts the code leaves linked from the symbol, one for each place where an expression reads
    // it. The symbol must exist, as the lookup is not checked for null.
    auto referrers = [&](const char* name) {
        int n = 0;
        for (CodeLeaf* l = model.FindSymbol(name)->referrer_list; l; l = l->next_referrer) ++n;
        return n;
    };
    // Read by hand from the program: P by Q and R, Q by R, R by S, S by nobody.
    EXPECT_EQ(referrers("P"), 2);
    EXPECT_EQ(referrers("Q"), 1);
    EXPECT_EQ(referrers("R"), 1);
    EXPECT_EQ(referrers("S"), 0);
    EXPECT_EQ(declaration_globals.link_model_marks.probes_first, nullptr);

    CorrelationProbe* first = correlation_probes(model);
    std::vector<std::string> probed;
    for (CorrelationProbe* p = first; p; p = p->next) {
        // The code of a probe starts with a leaf that points to the probed value, and that is how
        // the probe is traced back to a name.
        CodeLeaf* leaf = cell_chain(&p->cell);
        ASSERT_NE(leaf, nullptr);
        probed.push_back(std::string(leaf->symbol->name_view()));
    }
    // S is absent because no other value reads it.
    EXPECT_EQ(probed, (std::vector<std::string>{"P", "Q", "R"}));
    // Q and R gave two referrers, and the leaf in the probe adds the third. The counts above
    // therefore had to be taken before the first request.
    EXPECT_EQ(referrers("P"), 3) << "each probe reads its value";
    EXPECT_EQ(scanner_globals.the_scanner.buffer, nullptr) << "the scanner is closed again";

    // The same pointer together with an unchanged referrer count shows that the list was reused
    // and not rebuilt.
    EXPECT_EQ(correlation_probes(model), first);
    EXPECT_EQ(referrers("P"), 3) << "a second request builds nothing";
}

// Every binary's two costs are values without a name. Twelve of them split the index on the empty
// name; the named values declared after them must still be entered in order and be found, and
// each value reads the one it names.
TEST_F(DriverTest, ManyUnnamedCostValuesLeaveNamedValuesInOrder) {
    // Declared out of name order: K<i> is K<i-1> + i, with K0 = 1.
    const int order[] = {17, 3, 25, 9, 0, 12, 21, 6, 28, 14, 1, 19, 23, 4, 10,
                         27, 8, 15, 2, 29, 11, 22, 5, 18, 26, 13, 7, 20, 24, 16};
    std::string text;
    // Six binaries with two costs each give the 12 unnamed values. The first cost is 10 + i, so
    // the cost of B3 can be recognised later as 13.
    for (int i = 0; i < 6; ++i)
        text += "binary B" + std::to_string(i) + " = 0.1 = " + std::to_string(10 + i) + " = 7;\n";
    for (int i : order) {
        text += "value K" + std::to_string(i) + " = ";
        // K17 is declared first and reads K16, which is declared last, so the program also relies
        // on values being read before their declaration.
        text += i == 0 ? "1" : "K" + std::to_string(i - 1) + " + " + std::to_string(i);
        text += ";\n";
    }
    compile_text(text);

    std::vector<Symbol*> list;
    for (Symbol* s = model.symbol_list; s; s = s->next) list.push_back(s);
    // An empty name sorts ahead of any other, so the unnamed values are counted from the front of
    // the list up to the first real name.
    std::size_t unnamed = 0;
    while (unnamed < list.size() && list[unnamed]->name_length == 0) ++unnamed;
    EXPECT_EQ(unnamed, 12u);
    // 36 named symbols: B0 to B5 and K0 to K29. This is an assertion because the loop below
    // indexes the list from the unnamed count.
    ASSERT_EQ(list.size(), unnamed + 36);
    // Starts one past the first named symbol, so no pair includes an unnamed value. The order is
    // by bytes, not by number: K10 stands before K2.
    for (std::size_t i = unnamed + 1; i < list.size(); ++i)
        EXPECT_LT(std::strcmp(list[i - 1]->name, list[i]->name), 0) << list[i]->name;
    for (Symbol* s : list) {
        if (s->name_length == 0) continue;
        // Walking the list proves its order, while this proves that a lookup by name arrives at
        // the very same symbol.
        EXPECT_EQ(lookup_value_name(model, s->name_view(), kMustExist, false), s) << s->name;
    }
    // The true cost of B3 and the chain of values, read through the evaluator.
    Symbol* b3 = model.FindSymbol("B3");
    ASSERT_NE(b3, nullptr);
    ASSERT_NE(b3->cost_link, nullptr);
    EXPECT_EQ(b3->cost_link->name_length, 0);
    EXPECT_EQ(evaluate_value(context, symbol_cell(b3->cost_link, 0)), 13.0);
    double k = 1.0;
    // K0 is 1 and each later value adds its own index, so K29 is 1 + (1 + 2 + ... + 29) = 1 + 435
    // = 436.
    for (int i = 1; i < 30; ++i) k += i;
    EXPECT_EQ(evaluate_value(context, symbol_cell(model.FindSymbol("K29"), 0)), k);
}

// ---- Sequence header ------------------------------------------------------------------------

TEST_F(DriverTest, SequenceHeaderSetsAttributesObjectivesAndConstraint) {
    const std::string events = "decision D.{a, b};\n";
    // objective_list tells whether model.objectives is expected to be set. own_constraint is
    // looked at only when the constraint is not the first objective.
    struct Case {
        std::string header;
        int attributes;
        int objectives;
        bool objective_list;
        bool constraint_is_first_objective;
        bool own_constraint;
        int rollback_constraint;
    };
    // Arguments go by place (attributes, objective, constraint) or by keyword. An empty place
    // between commas skips the objective, and a star makes the first objective serve as the
    // constraint too.
    const Case cases[] = {
        {"sequence:", 1, 1, false, false, false, 0},
        {"sequence(2):", 2, 1, false, false, false, 0},
        {"sequence(attributes = 3, , $1 + $2):", 3, 1, false, false, true, 0},
        {"sequence(2, {$1, $2}):", 2, 2, true, false, false, 0},
        {"sequence(2, objective = $1 - $2, *):", 2, 1, true, true, false, 0},
        {"sequence(2, $1, rollback_constraint = $2):", 2, 1, true, false, true, 1},
        {"sequence(1, $1, constraint = *):", 1, 1, true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string payoff = "1";
        // A payoff needs one expression per attribute: three attributes give "1, 2, 2".
        for (int i = 1; i < c.attributes; ++i) payoff += ", 2";
        try {
            compile_text(events + c.header + " decide on D then get " + payoff);
        } catch (const JovError& error) {
            ADD_FAILURE() << error.text() << " at " << scanner_globals.the_scanner.token_line << ":"
                          << scanner_globals.the_scanner.token_column;
            // Skips the reset at the end of the loop, because a compile that fails has already
            // released the model.
            continue;
        }
        EXPECT_EQ(model.sequence.attribute_count, c.attributes);
        EXPECT_EQ(model.sequence.objective_count, c.objectives);
        EXPECT_EQ(model.objectives != nullptr, c.objective_list);
        // The offset is that of the last attribute at 8 bytes apiece: three attributes give (3 -
        // 1) * 8 = 16, and a single one gives 0.
        EXPECT_EQ(model.settings.attribute_offset_bytes, (c.attributes - 1) * 8);
        // Either condition is enough: "sequence(2):" sets the flag without an objective list, and
        // "sequence(1, $1, constraint = *):" sets it with a single attribute.
        EXPECT_EQ(model.settings.objective_or_attributes,
                  (c.objective_list || c.attributes > 1) ? 1 : 0);
        if (c.constraint_is_first_objective) {
            ASSERT_NE(model.objectives, nullptr);
            // Compares addresses, so the constraint must be the objective's own cell and not a
            // second one with equal contents.
            EXPECT_EQ(model.constraint, &model.objectives->cell);
        } else {
            EXPECT_EQ(model.constraint != nullptr, c.own_constraint);
        }
        EXPECT_EQ(model.rollback_constraint, c.rollback_constraint);
        if (c.objectives > 1) {
            // Two objectives need 8 * 2 = 16 bytes. The size is left unchecked for programs with a
            // single objective.
            EXPECT_EQ(model.settings.node_block_bytes, 8 * c.objectives);
        }
        context.Reset(true, false);
    }
}

// ---- Failures -------------------------------------------------------------------------------

TEST_F(DriverTest, BadProgramsFailWithMessageAndPosition) {
    const std::string d = "decision D.{a, b};\n";
    // Builds 1 + 16 = 17 objectives. The sixteenth ends in column 75 and the comma after it is
    // column 76, so the expected column 77 means that the list is refused at that comma, before
    // the seventeenth is read.
    std::string seventeen = "sequence(2, {$1";
    for (int i = 0; i < 16; ++i) seventeen += ", $1";
    seventeen += "}): decide on D then get 1, 2";
    struct Case {
        std::string text;
        std::string message;
        int line;
        int column;
    };
    // The columns count from 1 and stand just past a token: in "D = 3;" the name D is column 1 and
    // the error is at 2. The two programs without any statement have no token to point at and give
    // 0, 0.
    const Case cases[] = {
        {"", "Program file is empty.", 0, 0},
        {"// nothing but a comment\n", "Program file is empty.", 0, 0},
        {d + "D = 3;", "Expected event, variable, constant, or sequence specification", 2, 2},
        {d + "sequence(0): decide on D then get 1", "Invalid number of attributes", 2, 11},
        {d + "sequence(2049): decide on D then get 1", "Invalid number of attributes", 2, 14},
        {d + "sequence(attrs = 2): decide on D then get 1", "Invalid option", 2, 15},
        {d + "sequence(2, goal = $1): decide on D then get 1, 2", "Invalid option", 2, 17},
        {d + "sequence(2, {$1, $2): decide on D then get 1, 2", "Expected right brace", 2, 20},
        {d + "sequence(2, $1}): decide on D then get 1, 2", "Missing left brace", 2, 15},
        {d + seventeen, "Exceeded maximum number of objective functions", 2, 77},
        {d + "sequence(1, {$1, $1}): decide on D then get 1",
         "Multiple objective functions require more than one attribute", 2, 21},
        {d + "sequence(1, $1, rollback_constraint = $1): decide on D then get 1",
         "Rollback constraint function requires two or more attributes", 2, 38},
        {d + "sequence(2, {$1, $2}, $1): decide on D then get 1, 2",
         "Constraint functions not allowed with multiple objective functions", 2, 22},
        {d + "sequence(2, , *): decide on D then get 1, 2", "No objective function specified", 2,
         14},
        {d + "sequence(2, $1: decide on D then get 1, 2", "Expected right parenthesis.", 2, 15},
        {d + "sequence decide on D then get 1", "Expected colon.", 2, 9},
        {d + "sequence:\nget 1\nto D.a then get 2",
         "Unexpected data after end of sequence specification", 3, 6},
        {d + "chance C.{x, y} = {0.5};\nsequence:\ndecide on D then gamble on C then get 1\nto D.a "
             "then get 2",
         "Unexpected data after end of sequence specification", 4, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Failure f = failure(c.text);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.column, c.column);
        EXPECT_EQ(error_state.compile_error_mode, 0) << "errors after the compile are shown again";
        EXPECT_EQ(expression_globals.compiling_program, 0);
        EXPECT_EQ(expression_globals.compiling_sequence_section, 0);
        EXPECT_EQ(sequence_globals.influence_tracking, 0);
        // An empty model after each failure is what lets this loop go on without context.Reset.
        EXPECT_TRUE(compiled_model_is_empty(model)) << "the error path released the model";
    }
}

// What the driver asked of the editor after a failure.
struct EditorCall {
    CEditTextDoc* window = nullptr;
    std::string source;
    int in_include = 0;
    int line = 0;
    int column = 0;
};
// Kept at namespace scope so that the host hooks, whose lambdas capture nothing, can reach it. Two
// tests share it, so each clears it before compiling.
std::vector<EditorCall> editor_calls;

// Stands for the program document compiled from its editor: the compiler only hands it on to
// the host.
CEditTextDoc* fake_program(int& storage) { return reinterpret_cast<CEditTextDoc*>(&storage); }

TEST_F(DriverTest, FailureIsShownAtTheEditorUnlessQuietOrAutomated) {
    const std::string dir = std::string(JOV_BINARY_DIR) + "/driver_test_include";
    // create_directories returns false when the directory is already there, for instance after an
    // interrupted run, so an existing directory is accepted as well.
    ASSERT_TRUE(std::filesystem::create_directories(dir) || std::filesystem::is_directory(dir));
    const std::string included = dir + "/inner.jov";
    const std::string outer = dir + "/outer.jov";
    std::ofstream(included, std::ios::binary) << "const A = 1;\n\nvalue B = A +;\n";
    std::ofstream(outer, std::ios::binary) << "// outer\n#include " + included + "\nvalue C = 2;\n";
    const std::string broken = dir + "/broken.jov";
    std::ofstream(broken, std::ios::binary) << "const A = 1;\nvalue D = A * ;\n";

    fixture::TestHost host;
    host.error_location = [](CEditTextDoc* program, const std::string& source, int in_include,
                             int line, int column) {
        editor_calls.push_back({program, source, in_include, line, column});
    };
    // Only the address of this integer is used, as a non-null pointer that can be compared later.
    // It has to outlive the compiles below.
    int editor_storage = 0;
    CEditTextDoc* const editor = fake_program(editor_storage);
    struct Case {
        const char* name;
        std::string source;
        bool window;
        int quiet;
        int automated;
        bool shown;
        std::string shown_source;
        int in_include;
        int line;
    };
    // The "included program" case expects the path and line of inner.jov, although the compile was
    // started on outer.jov.
    const Case cases[] = {
        {"editor", broken, true, 0, 0, true, broken, 0, 2},
        {"typed program without editor", broken, false, 0, 0, true, broken, 0, 2},
        {"included program", outer, true, 0, 0, true, included, 1, 3},
        {"quiet", broken, true, 1, 0, false, "", 0, 0},
        {"automated", broken, true, 0, 1, false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor_calls.clear();
        log.clear();
        error_state.log_mode = 1;
        context.rollback_state.flags.automated_caller = c.automated;
        scanner_globals.source_path = c.source;
        std::string error_text;
        try {
            // Quiet is passed as an argument here, while the automated flag travels through the
            // run context.
            compile_program(model, c.window ? editor : nullptr, c.quiet);
            ADD_FAILURE() << "no error";
        } catch (const JovError& error) {
            error_text = error.text();
        }
        if (c.shown) {
            ASSERT_EQ(editor_calls.size(), 1u);
            // The editor pointer comes back only for an error in the main program. Inside an
            // include the window is null, even though an editor was given, and the source path has
            // to identify the file.
            EXPECT_EQ(editor_calls[0].window, c.in_include || !c.window ? nullptr : editor);
            EXPECT_EQ(editor_calls[0].source, c.shown_source);
            EXPECT_EQ(editor_calls[0].in_include, c.in_include);
            EXPECT_EQ(editor_calls[0].line, c.line);
        } else {
            EXPECT_TRUE(editor_calls.empty());
        }
        // The automated caller gets the message in the session log.
        if (c.automated) {
            EXPECT_NE(log.find("*** ERROR *** " + error_text), std::string::npos) << log;
        }
        // With an automated caller the mode stays at 2 after the failure, so it is cleared by hand
        // below to keep it out of the next case.
        EXPECT_EQ(error_state.compile_error_mode, c.automated ? 2 : 0);
        error_state.compile_error_mode = 0;
    }
    context.rollback_state.flags.automated_caller = 0;
    std::filesystem::remove_all(dir);
}

// A compile error about a whole line or directive is placed on that line, also on line 1 and
// in an included file, where the editor is sent.
TEST_F(DriverTest, DirectiveErrorsArePlacedOnTheirLine) {
    const std::string d = "decision D.{a, b};\n";
    struct Case {
        std::string text;
        std::string message;
        int line;
        int column;
    };
    const Case cases[] = {
        {"#options q\n" + d, "Invalid option", 1, 1},
        {d + "const A = 1;   // the last token is far back\n\n#if B\n#endif\n",
         "Value \"B\" not found", 4, 1},
        {d + "array R = {1, 2};\n#if R\n#endif\n", "Expected constant name or value name", 3, 1},
        {d + "const A = 0;\n#if A\nvalue V = 1;\n", "End-of-file before end of specification.", 3,
         1},
        {d + "const A = 1;\n\n#endif\n", "Not within \"#if\"", 4, 1},
        {"#endif\n" + d, "Not within \"#if\"", 1, 1},
        // A bad token on the line after a statement that lacks nothing.
        {d + "\n  ` ;\n", "Invalid symbol", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Failure f = failure(c.text);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.column, c.column);
    }

    const std::string dir = std::string(JOV_BINARY_DIR) + "/driver_test_directive";
    ASSERT_TRUE(std::filesystem::create_directories(dir) || std::filesystem::is_directory(dir));
    const std::string included = dir + "/inner.jov";
    const std::string outer = dir + "/outer.jov";
    std::ofstream(included, std::ios::binary) << "#endif\n";
    std::ofstream(outer, std::ios::binary) << d + "const A = 1;\n#include " + included + "\n";
    fixture::TestHost host;
    host.error_location = [](CEditTextDoc* program, const std::string& source, int in_include,
                             int line, int column) {
        editor_calls.push_back({program, source, in_include, line, column});
    };
    editor_calls.clear();
    scanner_globals.source_path = outer;
    int editor_storage = 0;
    // Any other exception type would fail here. The recorded editor call is checked afterwards,
    // since it is made before the error reaches the caller.
    EXPECT_THROW(compile_program(model, fake_program(editor_storage), 0), JovError);
    ASSERT_EQ(editor_calls.size(), 1u);
    EXPECT_EQ(editor_calls[0].source, included);
    EXPECT_EQ(editor_calls[0].in_include, 1);
    EXPECT_EQ(editor_calls[0].line, 1);
    EXPECT_EQ(editor_calls[0].column, 1);
    std::filesystem::remove_all(dir);
}

TEST_F(DriverTest, LinkedEventsOutsideTheSequenceAreReportedOrAsked) {
    StubSheetLink link;
    // The stub is a local object, so the previous link is kept and must be put back before the
    // test returns.
    SheetLink* saved_link = set_sheet_link(&link);
    // Go and Used are both linked, but only Go is missing from the sequence. D is not linked, so
    // exactly one report is expected.
    const std::string program =
        "excel(\"Book\", \"A1\") decision Go.{yes~, no} = 1, 2;\n"
        "excel(\"Book\", \"A2\") decision Used.{up~, down} = 1, 2;\n"
        "decision D.{a, b};\nsequence: decide on D then decide on Used then get 1";
    const std::string text =
        "Linked event \"Go\" does not appear in the sequence. Its default state will be used for "
        "calculations in Excel or linked programs.";
    // Static because the hook lambda captures nothing. The values outlive a single case, so the
    // loop sets them again before each compile.
    static int answer;
    static bool tick;
    static std::vector<std::string> asked;
    fixture::TestHost host;
    host.linked_event_question = [](const std::string& question, bool& dont_check) {
        asked.push_back(question);
        dont_check = tick;
        return answer;
    };
    struct Case {
        const char* name;
        int automated;
        int answer;
        bool tick;
        std::string error;
        int mode_after;
    };
    const Case cases[] = {
        {"automated caller logs", 1, 0, false, "", 1},
        {"yes", 0, 1, false, "", 1},
        {"yes and do not check again", 0, 1, true, "", 2},
        {"no", 0, 0, false, "Missing event", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for every case, because answering yes with the box ticked leaves the mode at
        // 2.
        options.links_sequence_mode = 1;
        context.rollback_state.flags.automated_caller = c.automated;
        answer = c.answer;
        tick = c.tick;
        asked.clear();
        log.clear();
        std::string error_text;
        try {
            compile_text(program);
        } catch (const JovError& error) {
            error_text = error.text();
        }
        EXPECT_EQ(error_text, c.error) << scanner_globals.the_scanner.token_line << ":"
                                       << scanner_globals.the_scanner.token_column;
        if (c.automated) {
            EXPECT_TRUE(asked.empty());
            EXPECT_NE(log.find(text + "\r\n"), std::string::npos) << log;
        } else {
            // The question is the logged text with " Continue?" added. Comparing the whole vector
            // also shows that it was asked once and that Used caused no question.
            EXPECT_EQ(asked, std::vector<std::string>{text + " Continue?"});
        }
        EXPECT_EQ(options.links_sequence_mode, c.mode_after);
        context.Reset(true, false);
        error_state.compile_error_mode = 0;
    }
    context.rollback_state.flags.automated_caller = 0;
    set_sheet_link(saved_link);
}

TEST_F(DriverTest, RollbackConstraintRefusesLotteryOptimization) {
    options.lottery_optimization = 1;
    Failure f = failure(
        "decision D.{a, b};\nsequence(2, $1, rollback_constraint = $2): decide on D then get 1, 2");
    EXPECT_EQ(f.message, "Lottery optimization cannot be used with a rollback constraint function");
    // The combination is refused with an error; the option is not quietly switched off to let the
    // program through.
    EXPECT_EQ(options.lottery_optimization, 1);
}

TEST_F(DriverTest, FailedCompileLeavesNothingForTheNextOne) {
    // Fails deep inside the sequence, with dependent sets and open nodes.
    Failure f = failure(
        "decision A.{x, y};\nchance B.{u, v} = {0.5};\nvalue V given B = 1, 2;\nsequence:\n"
        "decide on A then gamble on B then get V then get Unknown");
    EXPECT_EQ(f.message, "Value \"Unknown\" not found.");
    // Nothing from the failed program may stay in the pool, or the compile of drill.jov below
    // would start on top of it.
    EXPECT_EQ(pool_bytes_used(model.compile_pool), 0u);

    log.clear();
    compile_example("drill.jov");
    EXPECT_EQ(log, "\r\nCompiling: \r\nNumber of paths = 4\r\nComplete\r\n");
    // A and V were declared before the failing line, so finding either one here would mean that
    // the failed program leaked into this model.
    EXPECT_EQ(model.FindEvent("A"), nullptr);
    EXPECT_EQ(model.FindSymbol("V"), nullptr);
    ASSERT_NE(model.FindEvent("Oil"), nullptr);
    EXPECT_EQ(model.FindEvent("Oil")->state_count, 3);
}

TEST_F(DriverTest, OptimizationOptionsLastOneCompile) {
    // Each option starts opposite to what the directive asks for (1 against -e, 0 against +s and
    // +l), so a setting that outlived its compile would show.
    options.expression_optimization = 1;
    options.series_optimization = 0;
    options.lottery_optimization = 0;
    compile_text("#options -e+s+l\nconst A = 1;\n");
    EXPECT_EQ(options.expression_optimization, 1);
    EXPECT_EQ(options.series_optimization, 0);
    EXPECT_EQ(options.lottery_optimization, 0);

    // The unknown word comes after the directive, so the options are already switched when the
    // compile fails and the error path has to restore them.
    failure("#options -e+s+l\nconst A = 1;\nbogus");
    EXPECT_EQ(options.expression_optimization, 1);
    EXPECT_EQ(options.series_optimization, 0);
    EXPECT_EQ(options.lottery_optimization, 0);
}

// Expression optimisation gives a value cache to an expression that depends on events. A
// directive that switches it applies from the next expression on: an expression keeps the
// setting it started with, whichever way the directive inside it switches.
TEST_F(DriverTest, ExpressionOptimizationFollowsTheDirectivesAsTheProgramGoes) {
    options.expression_optimization = 1;
    compile_text(
        "chance E.{x, y} = {0.5};\n"
        "value G given E = 1, 2;\n"
        "value A = G * 2;\n"
        "#options -e\n"
        "value B = G * 2;\n"
        "value C = G\n"
        "#options +e\n"
        " * 3;\n"
        "value D = G * 4;\n"
        "value F = G\n"
        "#options -e\n"
        " * 5;\n"
        "value H = G * 6;\n");
    // C starts while the optimisation is off and stays uncached, although it is switched on before
    // "* 3". F is the reverse: it starts while it is on and keeps its cache.
    const struct {
        const char* name;
        bool cached;
    } cases[] = {{"A", true}, {"B", false}, {"C", false}, {"D", true}, {"F", true}, {"H", false}};
    for (const auto& c : cases) {
        Symbol* s = model.FindSymbol(c.name);
        ASSERT_NE(s, nullptr) << c.name;
        const ValueCell* cell = symbol_cell(s, 0);
        ASSERT_NE(cell, nullptr) << c.name;
        // Every value in the table reads G, which depends on E, so the influence record is present
        // with or without a cache.
        EXPECT_TRUE(cell->flags & kCellInfluenceRecord) << c.name;
        EXPECT_EQ((cell->flags & kCellValueCache) != 0, c.cached) << c.name;
    }
    // The last directive in the program switches the option off, so a 1 here shows that the value
    // from before the compile came back.
    EXPECT_EQ(options.expression_optimization, 1);
}

TEST_F(DriverTest, OptionsLinearityHaltAndSimpleValuesReachTheModel) {
    context.rollback_state.flags.quiet = 1;  // keeps the settings as the options left them
    compile_text("#options -n+c+g\nconst A = 1;\n");
    EXPECT_EQ(model.linearity_question_asked, 2);
    EXPECT_EQ(model.halt_question_asked, 1);
    EXPECT_EQ(model.settings.option_g, 1);
}

TEST_F(DriverTest, PoolsReturnToTheirStartAfterReset) {
    // Both pools are measured before the first compile and compared with these numbers, so the
    // test does not assume that they start at zero.
    const std::uint32_t compile_start = pool_bytes_used(model.compile_pool);
    const std::uint32_t engine_start = pool_bytes_used(context.engine_pool);
    for (const char* name : {"launch.jov", "drill.jov", "bid.jov"}) {
        SCOPED_TRACE(name);
        compile_example(name);
        EXPECT_GT(pool_bytes_used(model.compile_pool), compile_start);
        context.Reset(true, false);
        EXPECT_EQ(pool_bytes_used(model.compile_pool), compile_start);
        EXPECT_EQ(pool_bytes_used(context.engine_pool), engine_start);
    }
}

TEST_F(DriverTest, MissingSourceFileIsAFileError) {
    scanner_globals.source_path = std::string(JOV_BINARY_DIR) + "/no-such-program.jov";
    try {
        compile_program(model, nullptr, 0);
        FAIL() << "compiled a missing file";
    } catch (const JovError& error) {
        // Finding the prefix at position 0 means that the text starts with it. The rest of the
        // message is printed on failure but not compared.
        EXPECT_EQ(error.text().rfind("File error: ", 0), 0u) << error.text();
    }
}

TEST_F(DriverTest, ReportsOptionalChanceEventsAndMissingPayoffs) {
    const std::string events =
        "decision D.{a, b};\nchance C.{x, y} = {0.5};\nchance F.{u, v} = {0.5};\n";
    const std::string tree = "sequence:\ndecide on D then gamble on C then gamble on F then get P";
    const std::string optional =
        "The following events may optionally be removed from the decision tree without affecting "
        "the expected value: ";
    struct Case {
        std::string value;
        std::string expected_log;
    };
    // Only chance events that no payoff depends on are reported, the inner one first: "F, C" when
    // P depends on D alone. The last program reports nothing, although P ignores the decision D.
    // Three events with two states each give 2 * 2 * 2 = 8 paths.
    const Case cases[] = {
        {"value P given D = 1, 2;\n",
         "\r\nCompiling: \r\n" + optional + "F, C\r\nNumber of paths = 8\r\nComplete\r\n"},
        {"value P given D, C = 1, 2, 3, 4;\n",
         "\r\nCompiling: \r\n" + optional + "F\r\nNumber of paths = 8\r\nComplete\r\n"},
        {"value P given C, F = 1, 2, 3, 4;\n",
         "\r\nCompiling: \r\nNumber of paths = 8\r\nComplete\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        log.clear();
        compile_text(events + c.value + tree);
        EXPECT_EQ(log, c.expected_log);
        context.Reset(true, false);
    }

    log.clear();
    error_state.log_mode = 2;  // messages are copied to the session log
    // A tree that ends in stop has paths but no payoff: the two states of D still count as 2
    // paths, and the note about the zero expected value follows.
    compile_text("decision D.{a, b};\nsequence:\ndecide on D then stop");
    EXPECT_NE(log.find("Number of paths = 2\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("The decision tree does not contain any Get/Pay expressions\r\n"
                       "(expected value will be zero)"),
              std::string::npos)
        << log;
}

TEST_F(DriverTest, APathCountBeyondWhatADoubleHoldsIsLoggedAsSuch) {
    // n two-state decisions one inside the other: 2 to the n paths.
    auto chain = [](int n) {
        std::string text;
        for (int k = 1; k <= n; ++k) text += "decision D" + std::to_string(k) + ".{a, b};\n";
        text += "sequence:\n";
        for (int k = 1; k <= n; ++k) text += "decide on D" + std::to_string(k) + " then\n";
        return text + "get 1\n";
    };
    char largest[64];
    // 2 to the 1023 is the largest power of two that a double can hold, so this count must still
    // be logged as an exact equality.
    std::snprintf(largest, sizeof largest, "Number of paths = %.15g\r\n", std::ldexp(1.0, 1023));
    log.clear();
    compile_text(chain(1023));
    EXPECT_NE(log.find(largest), std::string::npos) << log;
    context.Reset(true, false);

    log.clear();
    // One more decision doubles the count past the range of a double, where it becomes infinite.
    // The log must then give the largest finite double as a lower bound and not print "inf".
    compile_text(chain(1024));
    EXPECT_NE(log.find("Number of paths > 1.79769313486232e+308\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("inf"), std::string::npos) << log;
    context.Reset(true, false);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// A value with influencing events compiles the same before and after spreadsheet link
// declarations, from program text and from a file, and its cells hold the numbers written.
TEST_F(DriverTest, ValueGivenAnEventCompilesBeforeOrAfterLinkDeclarations) {
    StubSheetLink link;
    SheetLink* saved_link = set_sheet_link(&link);
    const std::string links =
        "excel(\"Book\", \"Inputs!B1\", \"[CALCULATE.NOW()]\") value Price = 5;\n"
        "excel(\"Book\", \"Inputs!B2\", \"[CALCULATE.NOW()]\") value Volume = 7;\n"
        "excel(\"Book\", \"Inputs!B3\", \"[CALCULATE.NOW()]\") value Profit;\n";
    const std::string bonus = "value Bonus given D = 0, -1;\n";
    const std::string tail = "value Pay = Profit + Bonus;\nsequence:\ndecide on D then get Pay\n";
    // The links stand after Bonus, between D and Bonus, and ahead of everything. D precedes Bonus
    // in each order, because Bonus is given by it.
    const std::string orders[] = {"decision D.{a, b};\n" + bonus + links + tail,
                                  "decision D.{a, b};\n" + links + bonus + tail,
                                  links + "decision D.{a, b};\n" + bonus + tail};
    const std::string file = testing::TempDir() + "/given_after_links.jov";
    for (const std::string& program : orders) {
        for (const bool from_file : {false, true}) {
            SCOPED_TRACE(program);
            SCOPED_TRACE(from_file ? "from a file" : "from text");
            try {
                if (from_file) {
                    // The temporary stream is closed at the end of this statement, so the file is
                    // complete before the compile opens it. It is written in text mode, so on
                    // Windows its lines end in "\r\n", while the string given to compile_text has
                    // plain "\n".
                    std::ofstream(file) << program;
                    scanner_globals.source_path = file;
                    compile_program(model, nullptr, 0);
                } else {
                    compile_text(program);
                }
            } catch (const JovError& error) {
                ADD_FAILURE() << error.text() << " at " << scanner_globals.the_scanner.token_line
                              << ":" << scanner_globals.the_scanner.token_column;
                continue;
            }
            Symbol* b = model.FindSymbol("Bonus");
            ASSERT_NE(b, nullptr);
            // One cell per state of D. This is an assertion because the two cells are read next.
            ASSERT_EQ(b->cell_count, 2);
            EXPECT_EQ(constant("Bonus", 0), 0.0);
            // The expected number equals the fallback of constant(), so it is the checks inside
            // that helper that prove the cell was really found.
            EXPECT_EQ(constant("Bonus", 1), -1.0);
            // Profit is declared without an expression, so its link is its only source. The flag
            // shows that the declaration was recorded as a spreadsheet value.
            EXPECT_TRUE(model.FindSymbol("Profit")->value_flags & kValueSpreadsheet);
        }
    }
    std::filesystem::remove(file);
    // The stub dies with this function, so the earlier link has to be back in place first.
    set_sheet_link(saved_link);
}

}  // namespace
}  // namespace jov
