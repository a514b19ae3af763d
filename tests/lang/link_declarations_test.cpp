/*
 * Compiles short program texts that tie values, arrays and series to spreadsheet ranges, then
 * inspects what the declaration parsers leave in the model. The fixture installs a stub sheet link
 * that records the calls made on it, so a test can check both the traffic (open, read) and the
 * symbols, cells and code nodes built from it. Driver and metric symbols are looked up by channel
 * number, which the tests take from the stub's next_channel. State in the model, the stub and the
 * global link marks carries over between successive ok() calls in a test, so several texts act as
 * one program until restart() clears it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/lang/sheet_link_stub.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// The model comes from a base class, so it exists before the members here and outlives them.
// Members are destroyed in reverse order, which means the saved services, hooks and session at the
// end go before the stub link does.
class LinkDeclarationTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    StubSheetLink link;

    // The order matters: compiling_program is set after the parser globals are reset, so the reset
    // cannot undo it, and the stub link is in place before a text is compiled.
    void SetUp() override {
        set_sheet_link(&link);
        options.expression_optimization = 0;
        fixture::reset_parser_globals();
        expression_globals.compiling_program = 1;
        install_declaration_parsers();
    }

    void TearDown() override { fixture::leave_compiler_idle(); }

    // Lets one test body run many programs, since gtest calls SetUp and TearDown just once per
    // test. TearDown and SetUp stay paired. The range lists and recorded calls are emptied too, or
    // ranges of the previous program would count as already linked. link.next_channel keeps its
    // value.
    void restart() {
        TearDown();
        model.Release();
        model.metric_ranges.clear();
        model.driver_ranges.clear();
        link.calls.clear();
        SetUp();
    }

    static void close_scan() { fixture::close_program_text(); }

    // The top level of a program, as the program parser reads it.
    void compile(const std::string& text) {
        fixture::open_program_text(text, "links");
        // The loop looks at current_kind before it scans, so opening the text must already have
        // read the first token. An empty text ends the loop at once.
        while (scanner_globals.the_scanner.current_kind != kTokenEnd) {
            // The kind is saved because the next scan overwrites it. The parsers are entered with
            // the scanner already past the keyword and get the keyword as an argument where they
            // need it.
            const int keyword = scanner_globals.the_scanner.current_kind;
            scan_next_token(scanner_globals.the_scanner);
            if (keyword == kKwExcel || keyword == kKwLotus)
                parse_link_declaration(model, keyword, nullptr, nullptr);
            else if (keyword == kKwDecision)
                parse_event_definition(model, kEventDecision, 0);
            else if (keyword == kKwChance)
                parse_event_definition(model, kEventChance, 0);
            else
                parse_declaration(model, keyword, nullptr, 0);
        }
        // A parse error thrown above skips this line, which is why ok() and error_of() close the
        // scan in their handlers.
        close_scan();
    }

    // Turns a parse error into a non-fatal failure that quotes the text, so the test goes on with
    // whatever was built before the error. Exceptions of other types pass through to gtest.
    void ok(const std::string& text) {
        try {
            compile(text);
        } catch (const JovError& error) {
            ADD_FAILURE() << error.text() << " in: " << text;
            close_scan();
        }
    }

    // Returns the empty string when the text compiles, so a bad program that is accepted shows up
    // as a mismatch with its expected message.
    std::string error_of(const std::string& text) {
        try {
            compile(text);
        } catch (const JovError& error) {
            close_scan();
            return error.text();
        }
        return "";
    }

    // A missing symbol is reported but still returned as null, because gtest's ASSERT macros
    // cannot be used in a function that returns a value. Callers that dereference the result
    // depend on the name existing.
    Symbol* symbol(std::string_view name) {
        Symbol* s = model.FindSymbol(name);
        EXPECT_NE(s, nullptr) << name;
        return s;
    }

    // A cell's code pointer leads either straight to its first leaf or to an influence record that
    // holds that leaf. The flag decides which cast is valid; the casts themselves check nothing. A
    // constant cell gives null.
    static CodeLeaf* chain(const ValueCell* cell) {
        if (cell->flags & kCellInfluenceRecord)
            return static_cast<InfluenceRecord*>(cell->code)->chain;
        return static_cast<CodeLeaf*>(cell->code);
    }

    // Keeps the order in which the calls were made. The pointers lead into link.calls, so collect
    // them after compiling and do not hold them across restart(), which clears that list.
    std::vector<const StubSheetLink::Call*> calls_of(const std::string& operation) {
        std::vector<const StubSheetLink::Call*> out;
        for (const auto& c : link.calls)
            if (c.operation == operation) out.push_back(&c);
        return out;
    }

private:
    fixture::BatchSession batch_;
    fixture::ErrorHooksCleared hooks_{fixture::kParserErrorHooks};
    fixture::CompilerServicesSaved services_;
};

TEST_F(LinkDeclarationTest, DriversArePokedAndMetricsRequested) {
    // The backslashes are escaped twice: four in the C++ literal become two in the program text,
    // and the program's own string syntax makes them one, as the expected ranges below show.
    ok("excel(\"C:\\\\Books\\\\Plan.xlsx\", \"'Inputs'!A1\", \"Recalc\") value Price = 5;\n"
       "excel(\"C:\\\\Books\\\\Plan.xlsx\", \"'Inputs'!A2\", \"Recalc\") value Volume = 7;\n"
       "excel(\"C:\\\\Books\\\\Plan.xlsx\", \"'Inputs'!B9\", \"Recalc\") value Profit;\n");
    auto opens = calls_of("open");
    // Three declarations give three opens even though they share one workbook and sheet. The size
    // is asserted, not just expected, because the entries are indexed next.
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(opens[0]->text, "EXCEL");
    // The sheet name moves from the range into the topic and loses its quotes, and the folder is
    // dropped from the workbook path. What remains of the range, "A1", becomes the item of the
    // read.
    EXPECT_EQ(opens[0]->topic, "[Plan.xlsx]Inputs");
    EXPECT_EQ(opens[0]->flags, 2);
    auto reads = calls_of("read");
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0]->text, "A1");
    EXPECT_EQ(reads[0]->flags, 0);  // the compile-time mode: the range is checked, any cell type passes
    // A range is recorded as the workbook path, a backslash and the range as written, so the
    // quotes around the sheet name stay here although the topic drops them.
    EXPECT_EQ(model.driver_ranges, (std::vector<std::string>{"C:\\Books\\Plan.xlsx\\'Inputs'!A1",
                                                             "C:\\Books\\Plan.xlsx\\'Inputs'!A2"}));
    EXPECT_EQ(model.metric_ranges, (std::vector<std::string>{"C:\\Books\\Plan.xlsx\\'Inputs'!B9"}));
    EXPECT_EQ(declaration_globals.link_model_marks.has_spreadsheet_links, 1);
    EXPECT_EQ(declaration_globals.link_model_marks.has_calculation_links, 1);

    // The driver symbol's one cell pokes both drivers: "+" joins the newer poke
    // (operand 0) with the earlier one.
    const std::uint64_t channel = link.next_channel;
    Symbol* driver = link_driver_symbol(model, channel);
    EXPECT_EQ(driver->value_flags & 0x30u, 0x30u);
    auto* cell = static_cast<ValueCell*>(driver->cells);
    ASSERT_NE(cell, nullptr);
    // Leaves are linked through next_leaf with the newest first, so Volume, declared second, comes
    // before Price.
    CodeLeaf* volume_leaf = chain(cell);
    ASSERT_NE(volume_leaf, nullptr);
    CodeLeaf* price_leaf = volume_leaf->next_leaf;
    ASSERT_NE(price_leaf, nullptr);
    EXPECT_EQ(volume_leaf->symbol, symbol("Volume"));
    EXPECT_EQ(price_leaf->symbol, symbol("Price"));
    // From a leaf, parent leads up the tree: the driver's leaf sits in slot 2 of its poke, beside
    // the channel in slot 0 and the item text in slot 1. Both pokes hang under the plus node,
    // whose parent is the cell itself, marked by kSlotRoot.
    auto* volume_poke = static_cast<CodeNode*>(volume_leaf->parent);
    auto* price_poke = static_cast<CodeNode*>(price_leaf->parent);
    EXPECT_EQ(volume_poke->opcode, OP_POKE);
    EXPECT_EQ(volume_leaf->slot, 2);
    EXPECT_EQ(volume_leaf->owner, driver);
    EXPECT_EQ(value_bits(volume_poke->slots[0]), channel);
    EXPECT_STREQ(string_text(volume_poke->slots[1]), "A2");
    auto* plus = static_cast<CodeNode*>(volume_poke->parent);
    EXPECT_EQ(plus->opcode, OP_ADD);
    EXPECT_EQ(volume_poke->slot, 0);
    EXPECT_EQ(price_poke->parent, plus);
    EXPECT_EQ(price_poke->slot, 1);
    EXPECT_EQ(plus->parent, cell);
    EXPECT_EQ(plus->slot, kSlotRoot);

    // The metric reads through a request node under the channel's metric symbol,
    // which recalculates with the bracketed command.
    Symbol* profit = symbol("Profit");
    EXPECT_TRUE(profit->value_flags & kValueSpreadsheet);
    ValueCell* first = symbol_cell(profit, 0);
    CodeLeaf* leaf = chain(first);
    ASSERT_NE(leaf, nullptr);
    Symbol* metric = link_metric_symbol(model, channel, 0, nullptr);
    EXPECT_EQ(leaf->symbol, metric);
    EXPECT_EQ(leaf->owner, profit);
    auto* request = static_cast<CodeNode*>(leaf->parent);
    EXPECT_EQ(request->opcode, OP_REQUEST);
    EXPECT_STREQ(string_text(request->slots[2]), "B9");
    // Following the links downward shows the order of work: Profit's request depends on the metric
    // symbol, whose execute node depends on the driver symbol, whose cell holds the pokes. The
    // inputs are therefore written before the recalculation command and the read of B9.
    auto* execute = static_cast<CodeNode*>(chain(symbol_cell(metric, 0))->parent);
    EXPECT_EQ(execute->opcode, OP_EXECUTE);
    EXPECT_STREQ(string_text(execute->slots[2]), "[Recalc]");
    EXPECT_EQ(chain(symbol_cell(metric, 0))->symbol, driver);

    // Only the linked value read by a poke gets a correlation probe.
    scan_open(scanner_globals.the_scanner);
    // ok() has already closed its own scan, so the probes are built between a separate open and
    // close of the scanner.
    build_correlation_probes(model);
    close_scan();
    std::vector<Symbol*> probed;
    for (CorrelationProbe* p = declaration_globals.link_model_marks.probes_first; p; p = p->next)
        probed.push_back(chain(&p->cell)->symbol);
    // Probes are listed in declaration order, Price before Volume, the reverse of the leaf chain
    // above. Profit is linked but not poked, so it is absent.
    EXPECT_EQ(probed, (std::vector<Symbol*>{symbol("Price"), symbol("Volume")}));
}

TEST_F(LinkDeclarationTest, InitializationLinkHasNoRecalculation) {
    // The workbook is named through a string variable here, and the expected topic shows that its
    // text is used, not its name.
    ok("string Book = \"Model.xlsx\";\nexcel(Book, \"A1\", \"*XLINIT*\") value Start;\n");
    auto opens = calls_of("open");
    ASSERT_EQ(opens.size(), 1u);
    // With no sheet in the range, the topic is the plain workbook name without brackets.
    EXPECT_EQ(opens[0]->topic, "Model.xlsx");
    EXPECT_EQ(opens[0]->flags, 2 | 0x20);
    EXPECT_EQ(declaration_globals.link_model_marks.has_spreadsheet_links, 1);
    EXPECT_EQ(declaration_globals.link_model_marks.has_calculation_links, 0);
    Symbol* metric = link_metric_symbol(model, link.next_channel, 0, nullptr);
    ASSERT_NE(metric, nullptr);
    ValueCell* cell = symbol_cell(metric, 0);
    // The metric symbol exists for this kind of link as well, but its cell is a constant with no
    // code: there is no execute node and no dependency on drivers.
    EXPECT_EQ(cell->flags, kCellValid);
    EXPECT_EQ(cell->code, nullptr);
}

TEST_F(LinkDeclarationTest, MetricArrayReadsEveryElement) {
    ok("excel(\"Book\", \"A1:B2\") array Grid[2][2];\n");
    Symbol* grid = symbol("Grid");
    EXPECT_EQ(grid->element_count, 4);
    EXPECT_TRUE(grid->value_flags & kValueWholeRange);
    for (int i = 0; i < 4; ++i) {
        CodeLeaf* leaf = chain(symbol_cell(grid, i));
        ASSERT_NE(leaf, nullptr);
        // The leaf index is the flat element number, 0 to 3 for the 2 by 2 array, so the elements
        // are told apart although each has a request node.
        EXPECT_EQ(leaf->index, i);
        EXPECT_EQ(static_cast<CodeNode*>(leaf->parent)->opcode, OP_REQUEST);
    }
}

TEST_F(LinkDeclarationTest, SeriesLinkedAsDriverOrMetric) {
    // Data after the colon makes In a driver, while the empty data of Out makes it a metric. In
    // has to come first, because drivers on a channel must precede its metrics. Its bounds 2 to 4
    // give three values for the three cells A1:A3.
    ok("excel(\"Book\", \"A1:A3\") series In = from 2 to 4: 0;\n"
       "excel(\"Book\", \"B1:B3\") series Out = from 1 to 3: ;\n");
    // A driver series is poked from its low bound.
    Symbol* in = symbol("In");
    ASSERT_NE(in->referrer_list, nullptr);
    EXPECT_EQ(in->referrer_list->index, 2);
    EXPECT_EQ(static_cast<CodeNode*>(in->referrer_list->parent)->opcode, OP_POKE);
    // A metric series has no data: its one interval reads the whole range.
    Symbol* out = symbol("Out");
    EXPECT_EQ(out->segment_count, 1);
    EXPECT_TRUE(out->value_flags & kValueWholeRange);
    CodeLeaf* leaf = chain(symbol_cell(out, 0));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(static_cast<CodeNode*>(leaf->parent)->opcode, OP_REQUEST);
    EXPECT_EQ(model.driver_ranges, (std::vector<std::string>{"Book\\A1:A3"}));
    EXPECT_EQ(model.metric_ranges, (std::vector<std::string>{"Book\\B1:B3"}));
}

TEST_F(LinkDeclarationTest, MultipleInitializerReadsThroughTheLink) {
    // The link stands on the right of the equals sign here instead of before the declaration. D
    // has two states, so V gets two cells, matching the two cells of A1:A2.
    ok("decision D.{a, b};\nvalue V given D = excel(\"Book\", \"A1:A2\");\n");
    Symbol* v = symbol("V");
    EXPECT_TRUE(v->value_flags & kValueSpreadsheet);
    EXPECT_EQ(v->cell_count, 2);
    CodeLeaf* leaf = chain(symbol_cell(v, 0));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->symbol, link_metric_symbol(model, link.next_channel, 0, nullptr));
    auto* node = static_cast<CodeNode*>(leaf->parent);
    EXPECT_EQ(node->opcode, OP_REQUEST_MULTIPLE);
    // The reader of fetched data finds its cells in the node.
    EXPECT_EQ(value_payload(node->slots[3]), symbol_cell(v, 0));
    // This form does not enter its range in the model's list, unlike a link placed before a
    // declaration.
    EXPECT_TRUE(model.metric_ranges.empty());
}

TEST_F(LinkDeclarationTest, MetricExpressionAddsTheDriversChannels) {
    link.next_channel = 0x111;
    ok("excel(\"Book\", \"Other!A1\") value Rate = 0.1;\nexcel(\"Book\", \"Other!C1\") value "
       "Seen;\n");
    // Changing next_channel between the texts puts the second sheet on its own channel. Rate is
    // still known from the first text, so the second one can refer to it.
    link.next_channel = 0x222;
    ok("excel(\"Book\", \"A1\") value Cost = 3;\nexcel(\"Book\", \"B1\") value Result (= Rate + "
       "Cost);\n");
    // The expression names Rate and Cost, yet the leaves collected below refer to neither: they
    // lead to the metric symbols of the channels those drivers belong to.
    Symbol* result = symbol("Result");
    std::vector<Symbol*> read;
    for (CodeLeaf* l = chain(symbol_cell(result, 0)); l; l = l->next_leaf)
        read.push_back(l->symbol);
    // The channel of Rate (0x111) is recalculated too; the own channel once.
    EXPECT_EQ(read, (std::vector<Symbol*>{link_metric_symbol(model, 0x111, 0, nullptr),
                                          link_metric_symbol(model, 0x222, 0, nullptr)}));
}

// The events of the drivers of a workbook: every metric read after them carries them in its
// influence record, so that it is read again per state. A driver on another sheet of the same
// workbook is written before the recalculation too.
TEST_F(LinkDeclarationTest, MetricsCarryTheEventsOfTheWorkbooksDrivers) {
    link.next_channel = 0x111;
    ok("chance Demand.{high, low} = {0.5};\n"
       "chance Rate.{up, down} = {0.5};\n"
       "excel(\"Book\", \"Inputs!B1\") value Price given Demand = 12, 5;\n");
    link.next_channel = 0x222;
    ok("excel(\"Book\", \"Costs!B1\") value Cost given Rate = 1, 2;\n"
       "excel(\"Book\", \"Costs!B2\") value Revenue;\n"
       "excel(\"Book\", \"Costs!B3\") value Margin;\n"
       "value Pay = Revenue + 1;\n");
    Symbol* metric = link_metric_symbol(model, 0x222, 0, nullptr);
    ASSERT_NE(metric, nullptr);
    // The metric symbol writes both channels' drivers, then recalculates.
    std::vector<Symbol*> written;
    for (CodeLeaf* l = chain(symbol_cell(metric, 0)); l; l = l->next_leaf) written.push_back(l->symbol);
    // The metric's own channel comes first, then the other channel of the same workbook. Leaving
    // out 0x111 would recalculate before Price on the Inputs sheet is written.
    EXPECT_EQ(written, (std::vector<Symbol*>{link_driver_symbol(model, 0x222), link_driver_symbol(model, 0x111)}));
    for (const char* name : {"Revenue", "Margin", "Pay"}) {
        SCOPED_TRACE(name);
        ValueCell* cell = symbol_cell(symbol(name), 0);
        ASSERT_TRUE(cell->flags & kCellInfluenceRecord);
        auto* record = static_cast<InfluenceRecord*>(cell->code);
        std::vector<std::string> events;
        for (std::uint32_t i = 0; i < record->count; ++i)
            events.push_back(static_cast<Event*>(influence_entries(record)[i].target)->name);
        // Sorted because just the set of events matters here. Demand arrives through Price on the
        // other sheet and Rate through Cost.
        std::sort(events.begin(), events.end());
        EXPECT_EQ(events, (std::vector<std::string>{"Demand", "Rate"}));
        // Pay has no link of its own. It gets the events by way of Revenue, so its chain is not
        // compared with the metric symbol.
        if (std::string(name) != "Pay") {
            EXPECT_EQ(chain(cell)->symbol, metric);
        }
    }
    // A channel that only reads has an empty driver group: one constant cell, nothing written.
    link.next_channel = 0x333;
    ok("excel(\"Other\", \"A1\") value Seen;\n");
    ValueCell* empty = symbol_cell(link_driver_symbol(model, 0x333), 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->flags, kCellValid);
    EXPECT_EQ(empty->code, nullptr);
}

// A metric with the "(=" expression ")" form follows the events of the drivers it names (of
// another workbook here) and those of its own workbook's drivers.
TEST_F(LinkDeclarationTest, MetricExpressionKeepsTheOwnDriversEvents) {
    link.next_channel = 0x111;
    ok("chance Demand.{high, low} = {0.5};\n"
       "chance Region.{north, south, west} = {0.2, 0.3};\n"
       "excel(\"Rates\", \"A1\") value Rate given Demand = 0.1, 0.2;\n");
    link.next_channel = 0x222;
    ok("excel(\"Book\", \"A1\") value Cost given Region = 1, 2, 3;\n"
       "excel(\"Book\", \"B1:C1\") array Result[1][2] (= Rate);\n");
    Symbol* result = symbol("Result");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ValueCell* cell = symbol_cell(result, i);
        ASSERT_TRUE(cell->flags & kCellInfluenceRecord);
        auto* record = static_cast<InfluenceRecord*>(cell->code);
        std::vector<std::string> events;
        std::vector<int> strides;
        for (std::uint32_t k = 0; k < record->count; ++k) {
            events.push_back(static_cast<Event*>(influence_entries(record)[k].target)->name);
            // Strides turn a combination of states into one number. With Demand at stride 1 and
            // Region at stride 2, the second Demand state (1) and the third Region state (2) give
            // 1*1 + 2*2 = 5, the last of the 2 * 3 = 6 combinations.
            strides.push_back(influence_entries(record)[k].stride);
        }
        // Not sorted, since the strides depend on this order. Demand comes from Rate, named in the
        // expression; Region comes from Cost, which the expression does not mention but which is a
        // driver of the same workbook.
        EXPECT_EQ(events, (std::vector<std::string>{"Demand", "Region"}));
        // The strides count the states of the events before: 1, then Demand's 2.
        EXPECT_EQ(strides, (std::vector<int>{1, 2}));
        EXPECT_EQ(record->cache, nullptr);
    }
}

TEST_F(LinkDeclarationTest, BadLinks) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The first two cases link one range both ways and give the same message in either order, so
    // the range clash is reported ahead of the driver-before-metric rule that the second case also
    // breaks. The third uses two different ranges to reach that rule.
    const Case cases[] = {
        {"excel(\"Book\", \"A1\") value D = 1;\nexcel(\"Book\", \"A1\") value M;",
         "Range \"A1\" linked as both metric and driver"},
        {"excel(\"Book\", \"A1\") value M;\nexcel(\"Book\", \"A1\") value D = 1;",
         "Range \"A1\" linked as both metric and driver"},
        {"excel(\"Book\", \"A1\") value M;\nexcel(\"Book\", \"A2\") value D = 1;",
         "Driver variables for a channel must precede metric variables."},
        {"value X = 1;\nexcel(\"Book\", \"A1\") value M (= X);",
         "Expression may reference only Jov export variables."},
        {"excel(\"Book\", \"A1\") const C = 1;",
         "\"cell\" may be applied only to event and value definitions."},
        {"excel(\"\", \"A1\") value M;", "String may not be null."},
        {"excel(5, \"A1\") value M;", "Expected string."},
        {"excel(\"Book\" \"A1\") value M;", "Expected comma."},
        {"excel \"Book\", \"A1\") value M;", "Expected left parenthesis."},
        {"excel(\"Book\", \"A1\" value M;", "Expected right parenthesis."},
        {"excel(\"Book\", \"A1\") array G;", "Array bounds must be defined"},
    };
    for (const Case& c : cases) {
        // Without a fresh start, "A1" left as a driver by the first case would make the metric on
        // "A1" in the third fail with the wrong message.
        restart();
        EXPECT_EQ(error_of(c.text), c.message) << c.text;
    }
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// A metric array or series is read once more at compile time with its shape expected: rows x
// columns for an array, minus the length by 1 for a series. Scalars and drivers expect none.
TEST_F(LinkDeclarationTest, MetricArraysAndSeriesReadWithTheirShape) {
    ok("excel(\"Book\", \"G1:G3\") series In = from 1 to 3: 0;\n"
       "excel(\"Book\", \"A1:C2\") array Grid[2][3];\n"
       "excel(\"Book\", \"E1:E5\") series Out = from 2 to 6: ;\n"
       "excel(\"Book\", \"H1\") value One;\n");
    struct Read {
        std::string item;
        int rows, columns;
    };
    std::vector<Read> reads;
    for (const StubSheetLink::Call* c : calls_of("read"))
        reads.push_back({c->text, c->expected_rows, c->expected_columns});
    // Grid and Out appear twice, first with no shape and then with their own: 2 by 3 for Grid, and
    // -5 by 1 for Out, whose bounds 2 to 6 hold five values. In is a driver and One a scalar, so
    // each is read once.
    const std::vector<Read> expected = {{"G1:G3", 0, 0}, {"A1:C2", 0, 0}, {"A1:C2", 2, 3},
                                        {"E1:E5", 0, 0}, {"E1:E5", -5, 1}, {"H1", 0, 0}};
    ASSERT_EQ(reads.size(), expected.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].item, expected[i].item) << i;
        EXPECT_EQ(reads[i].rows, expected[i].rows) << i;
        EXPECT_EQ(reads[i].columns, expected[i].columns) << i;
    }
    EXPECT_EQ(sheet_link_expected_shape.rows, 0) << "the shape is expected only around the read";
}

}  // namespace
}  // namespace jov
