// Program text generated from model documents: golden texts worked out by hand from the
// generation rules, compiled by the real compiler and rolled back against a hand-written
// program of the same model; node data snippets; compile errors led back to their node; and the
// text utilities.
#include "model/generate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "engine/distribution_library.h"
#include "engine/named_distributions.h"
#include "engine/rollback.h"
#include "engine/user_library.h"
#include "engine/user_library_engine.h"
#include "engine/run_context.h"
#include "lang/driver.h"
#include "lang/scanner.h"
#include "lang/sheet_link.h"
#include "model/draw_doc.h"
#include "platform/paths.h"
#include "tests/model/model_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

// Invest {Yes, No} and Market {Good 0.6, Bad 0.4} both influence the value node Profit, whose
// values are 100, -50 (Invest Yes) and 0, 0 (Invest No).
struct InvestModel {
    CDrawDoc doc;
    ModelNode* invest;
    ModelNode* market;
    ModelNode* profit;
    InvestModel() {
        doc.title = "Invest";
        invest = add_node(doc, kDecisionNode, "Invest", {"Yes", "No"});
        market = add_node(doc, kChanceNode, "Market", {"Good", "Bad"});
        profit = add_node(doc, kValueNode, "Profit", {});
        set_table(doc, market, 0, {"0.6", "0.4"}, 2);
        doc.NewArc(kArcValues, invest, profit);
        doc.NewArc(kArcValues, market, profit);
        set_table(doc, profit, 1, {"100", "-50", "0", "0"}, 2);
    }
};

// The same model written by hand; its expected value worked by hand is
// max(0.6 * 100 + 0.4 * -50, 0) = 40.
const char* const kInvestByHand =
    "decision Invest.{Yes, No};\n"
    "chance Market.{Good, Bad} = {0.6, 0.4};\n"
    "value Profit given Invest, Market = 100, -50, 0, 0;\n"
    "sequence:\n"
    "decide on Invest then gamble on Market then get Profit\n";
constexpr double kInvestValue = 40.0;

// Declarations, shared by both texts. Reading of the rules: the nodes are declared in passes of
// the kinds value, decision, chance, controlled, so Profit (held back by its influences) comes
// last; a node made by the library has no default state, so no state carries '~'; Market
// has no value table and so ends right after its probabilities. The value part of a value node
// always ends its declaration, so its last value row ends with ';' (the rules name the flag for
// chance nodes only). Each row comment starts at the tab min(len/3, 5) of the lead, len being
// the row text's length ("100," and "-50," skip one tab, "0," and "0;" none).
const char* const kInvestDeclarations =
    "decision Invest.{Yes,No};\r\n"
    "chance Market.{Good,Bad}={0.6,0.4};\r\n"
    "value Profit|Invest,Market="
    "\r\n\t\t\t\t\t\t\t// Invest.Yes"
    "\r\n\t100,\t\t\t\t\t// \tMarket.Good"
    "\r\n\t-50,\t\t\t\t\t// \tMarket.Bad"
    "\r\n\t\t\t\t\t\t\t// Invest.No"
    "\r\n\t0,\t\t\t\t\t\t// \tMarket.Good"
    "\r\n\t0;\t\t\t\t\t\t// \tMarket.Bad"
    "\r\n";

// A run context with the compiler and the evaluator installed as at start-up.
class GenerateCompileTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void SetUp() override {
        saved_parser_ = set_named_distribution_parser(nullptr);
        install_named_distributions();
        load_named_distribution_library(JOV_NADIS_PATH);
        ASSERT_TRUE(named_distribution_library_loaded());
    }
    void TearDown() override {
        unload_named_distribution_library();
        set_named_distribution_parser(saved_parser_);
    }
    NamedDistributionParser saved_parser_ = nullptr;
    double roll_back() {
        RollbackState& state = context.rollback_state;
        state.flags.fast_sequence = 0;
        prepare_rollback_nodes(state);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        rollback_free_arrays(state);
        return context.expected_value;
    }
    double compile_text_and_roll_back(const std::string& text) {
        fixture::compile_program_text(model, text, "snippet", 1);
        return roll_back();
    }
    // Compiles the generated text of the document (markers on), as a run does.
    int compile(CDrawDoc& doc, ModelCompileError* error = nullptr) { return compile_model(doc, model, error); }

    std::string log;
    fixture::TestHost host_;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

TEST_F(GenerateCompileTest, DiagramChainIsGoldenAndRollsBackLikeTheHandWrittenModel) {
    InvestModel m;
    const GeneratedProgram p = generate_program(m.doc);
    ASSERT_EQ(p.result, 1);
    // Without tree nodes the sequence is the diagram chain: Invest has no influences, Market
    // none either, and Profit is got as soon as both are placed.
    const std::string expected = std::string(kInvestDeclarations) +
                                 "\r\nsequence:\r\n\r\n"
                                 "decide about Invest then\r\n"
                                 "gamble on Market then\r\n"
                                 "get Profit"
                                 "\r\n";
    EXPECT_EQ(p.text, expected);

    const double by_hand = compile_text_and_roll_back(kInvestByHand);
    EXPECT_DOUBLE_EQ(by_hand, kInvestValue);
    EXPECT_DOUBLE_EQ(compile_text_and_roll_back(p.text), kInvestValue);
    EXPECT_EQ(compile(m.doc), 1);
    EXPECT_DOUBLE_EQ(roll_back(), kInvestValue);
}

TEST_F(GenerateCompileTest, DefaultTreeIsGoldenAndRollsBackLikeTheHandWrittenModel) {
    InvestModel m;
    m.doc.GenerateDefaultTree(false);
    ASSERT_NE(m.doc.tree_first, nullptr);
    const GeneratedProgram p = generate_program(m.doc);
    ASSERT_EQ(p.result, 1);
    // The tree Invest -> Market -> endpoint (get Profit). Reading of the rules: every single
    // continuation starts a new line (so one empty line more follows the header); a child
    // without siblings names its parent's node without states ("to Invest": all of them); the
    // endpoint's get joins its branch clause with " and ".
    const std::string expected = std::string(kInvestDeclarations) +
                                 "\r\nsequence:\r\n\r\n"
                                 "\r\ndecide to Invest then"
                                 "\r\ngamble on Market and get Profit"
                                 "\r\n";
    EXPECT_EQ(p.text, expected);
    EXPECT_DOUBLE_EQ(compile_text_and_roll_back(p.text), kInvestValue);
    EXPECT_EQ(compile(m.doc), 1);
    EXPECT_DOUBLE_EQ(roll_back(), kInvestValue);
}

TEST_F(GenerateCompileTest, AGetPayWithACommaInACommentCountsAsOneExpressionAndCompiles) {
    InvestModel m;
    m.doc.GenerateDefaultTree(false);
    TreeNode* end = m.doc.tree_last;
    ASSERT_NE(end, nullptr);
    const std::string get_pay = "Profit /* net, after fees */ + 5";
    end->get_pay = pool_strdup_checked(m.doc.pool, get_pay.c_str(), static_cast<std::uint32_t>(get_pay.size()));
    const GeneratedProgram p = generate_program(m.doc);
    ASSERT_EQ(p.result, 1);
    EXPECT_NE(p.text.find("get " + get_pay), std::string::npos) << p.text;
    // By hand: every path gets 5 more, so Yes is worth 0.6 * 105 + 0.4 * -45 = 45 and No 5.
    EXPECT_EQ(compile(m.doc), 1);
    EXPECT_DOUBLE_EQ(roll_back(), 45.0);
}

TEST_F(GenerateCompileTest, NodeDataCallingBuiltInsCompiles) {
    // Floor = @max(Profit, -10) + @if(1 > 2, 1000, 0): the bad market's loss is cut to 10.
    InvestModel m;
    ModelNode* floor = add_node(m.doc, kValueNode, "Floor", {});
    m.doc.NewArc(kArcInformation, m.profit, floor);
    set_table(m.doc, floor, 1, {"@max(Profit, -10) + @if(1 > 2, 1000, 0)"}, 1);
    m.doc.GenerateDefaultTree(false);
    TreeNode* end = m.doc.tree_last;
    ASSERT_NE(end, nullptr);
    end->get_pay = pool_strdup_checked(m.doc.pool, "Floor", 5);
    const GeneratedProgram p = generate_program(m.doc);
    ASSERT_EQ(p.result, 1) << p.text;
    EXPECT_NE(p.text.find("@max(Profit, -10)"), std::string::npos) << p.text;
    // By hand: Yes is worth 0.6 * 100 + 0.4 * -10 = 56, No 0.
    EXPECT_EQ(compile(m.doc), 1);
    EXPECT_DOUBLE_EQ(roll_back(), 56.0);
}

// ---- Snippets of node data, each compiled by the real compiler

struct Snippet {
    const char* what;
    std::function<void(CDrawDoc&)> build;
    std::string expected;       // a piece the generated text must hold
    std::string compile_error;  // "" compiles
};

TEST_F(GenerateCompileTest, SnippetsGenerateTheirTextAndCompile) {
    const std::string fe = "\xFE";
    const std::vector<Snippet> cases = {
        {"continuous chance node",
         [&](CDrawDoc& d) {
             ModelNode* c = add_node(d, kChanceNode, "Cost", {"1"});
             c->flags = (c->flags & ~kNodeIndependent) | kNodeContinuous;
             set_table(d, c, 0, {"\xFD" "gaussian;10;2;"}, 1);
         },
         // The Monte Carlo library is found in the program's library folder.
         "#options -e\r\nchance Cost.{1}=;\r\nvalue Cost=MOCAR.normal(10,2);\r\n", ""},
        {"named distribution in node data",
         [&](CDrawDoc& d) {
             ModelNode* x = add_node(d, kChanceNode, "X", {"lo", "hi"});
             set_table(d, x, 0, {fe + "gaussian;10;2;", fe + "gaussian;10;2;"}, 2);
         },
         "chance X.{lo,hi}=normal(10,2);\r\n", ""},
        {"conditioned chance table",
         [&](CDrawDoc& d) {
             ModelNode* dn = add_node(d, kDecisionNode, "D", {"a", "b"});
             ModelNode* c = add_node(d, kChanceNode, "C", {"x", "y"});
             d.NewArc(kArcProbabilities, dn, c);
             c->flags &= ~kNodeIndependent;
             set_table(d, c, 0, {"0.2", "0.8", "0.7", ""}, 2);
         },
         // "{0.2,0.8}," is 10 long: the comment skips 3 tabs; "{0.7};" 6 long: 2 tabs.
         "chance C.{x,y}|D=\r\n\t{0.2,0.8},\t\t\t// D.a\r\n\t{0.7};\t\t\t\t// D.b\r\n", ""},
        {"2-D array",
         [&](CDrawDoc& d) {
             ModelNode* a = add_node(d, kValueNode, "Grid", {});
             a->dimensions = 2;
             a->rows = 2;
             a->columns = 2;
             set_table(d, a, 1, {"1", "2", "3", "4"}, 2);
         },
         "array Grid=\r\n\t{1, 2;\r\n\t 3, 4};\r\n", ""},
        {"series with instances",
         [&](CDrawDoc& d) {
             ModelNode* s = add_node(d, kValueNode, "Sales", {});
             s->dimensions = 1;
             s->instance_count = 2;
             set_table(d, s, 1, {"1;3;10", "4;6;20"}, 1);
         },
         "series Sales=\r\n\tfrom 1: 10, \r\n\tfrom 4 to 6: 20;\r\n", ""},
        {"two attributes with an objective",
         [&](CDrawDoc& d) {
             ModelNode* dn = add_node(d, kDecisionNode, "D", {"a", "b"});
             ModelNode* v = add_node(d, kValueNode, "Gain", {});
             d.NewArc(kArcValues, dn, v);
             set_table(d, v, 1, {"5", "7"}, 1);
             d.attribute_count = 2;
             d.attribute_names = "Profit\r\nCost";
             d.objective_text = "Profit-Cost|net";
             d.GenerateDefaultTree(false);
             TreeNode* end = d.tree_last;
             end->get_pay = pool_strdup_checked(d.pool, "Gain,1", 6);
         },
         "\r\nsequence( attributes = 2,\r\n\tobjective = $1-$2 ):\r\n\r\n\r\ndecide to D and get Gain,1\r\n", ""},
        {"hidden node and comment mangling",
         [&](CDrawDoc& d) {
             ModelNode* v = add_node(d, kValueNode, "Rate", {});
             v->flags |= kNodeHidden | kNodeConstant;
             v->comment = pool_strdup_checked(d.pool, "see // note /* x */", 19);
             set_table(d, v, 1, {"0.05"}, 1);
         },
         "/*see __ note __ x __*/\r\nconst Rate /* hidden */ =0.05;\r\n", ""},
    };
    host_.library_folder = [] { return std::string(path_directory(JOV_MOCAR_PATH)); };
    install_user_library_engine();
    for (const Snippet& c : cases) {
        SCOPED_TRACE(c.what);
        CDrawDoc doc;
        doc.title = "Snippet";
        c.build(doc);
        const GeneratedProgram p = generate_program(doc);
        ASSERT_EQ(p.result, 1);
        EXPECT_NE(p.text.find(c.expected), std::string::npos) << p.text;
        if (c.compile_error.empty())
            EXPECT_NO_THROW(fixture::compile_program_text(model, p.text, "snippet", 1)) << p.text;
        else
            EXPECT_EQ(fixture::compile_program_error(model, p.text, "snippet", 1), c.compile_error);
    }
    unload_user_function_libraries();
}


LinkSource* add_link_source(CDrawDoc& doc, const char* path, std::int16_t init, std::uint16_t calc) {
    auto* l = static_cast<LinkSource*>(pool_alloc_checked(doc.pool, sizeof(LinkSource)));
    std::memset(l, 0, sizeof(LinkSource));
    l->name = pool_strdup_checked(doc.pool, path, static_cast<std::uint32_t>(std::strlen(path)));
    l->init_count = init;
    l->calc_count = calc;
    l->next = doc.link_sources;
    doc.link_sources = l;
    return l;
}

TEST(GenerateLinks, WorkbookStringDummyReadAndInitializer) {
    struct Case {
        const char* what;
        std::uint32_t doc_flags;
        std::uint16_t calc;
        std::string expected;
    };
    // The backslash of the path is doubled in the string; the dummy reads A1 of the sheet the
    // first linked node reads; the node's entry becomes the initializer call with the link's
    // number.
    const Case cases[] = {
        {"initialisation link", 0, 0,
         "string Excel_1=\"C:\\\\data\\\\book.xls\";\r\n"
         "excel(Excel_1,\"Data!A1\") value Link_1_Dummy;\r\n"
         "value Price=excel(Excel_1, \"Data!B2\", \"*XLINIT*\");\r\n"},
        {"global drivers", kDocGlobalDrivers, 0,
         "string gd_Excel_1=\"C:\\\\data\\\\book.xls\";\r\n"
         "excel(gd_Excel_1,\"Data!A1\") value gd_Link_1_Dummy;\r\n"},
        {"calculation links only: no dummy", 0, 1,
         "string Excel_1=\"C:\\\\data\\\\book.xls\";\r\nvalue Price="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDrawDoc doc;
        doc.doc_flags = c.doc_flags;
        LinkSource* l = add_link_source(doc, "C:\\data\\book.xls", 1, c.calc);
        add_link_source(doc, "db", 1, 0)->flags = 0x1;  // a database source gets no string
        ModelNode* v = add_node(doc, kValueNode, "Price", {});
        v->link_source = l;
        set_table(doc, v, 1, {"=Data!B2"}, 1);
        const GeneratedProgram p = generate_program(doc);
        ASSERT_EQ(p.result, 1);
        EXPECT_EQ(p.text.find(c.expected), 0u) << p.text;
        EXPECT_EQ(p.text.find("Excel_2"), std::string::npos);
    }
}

// A workbook that answers every read with 2.5 and records the items read.
class RecordingSheetLink : public SheetLink {
public:
    std::vector<std::string> reads;
    std::uint64_t open(int, const char*, const char*, const char*, RunContext*) override { return 7; }
    double read(std::uint64_t, const char* item, RunContext*, int, int, int, int) override {
        reads.push_back(item ? item : "");
        return 2.5;
    }
    double execute(std::uint64_t, const char*, RunContext*, int) override { return 0; }
    double write_value(std::uint64_t, const char*, RunContext*, double, int) override { return 0; }
    double write_array(std::uint64_t, const char*, RunContext*, Symbol*) override { return 0; }
    double release_channel(std::uint64_t, RunContext*) override { return 0; }
};

TEST_F(GenerateCompileTest, WorkbookLinkTextCompilesAndReadsTheDummyCellAndTheNodeCell) {
    RecordingSheetLink link;
    SheetLink* saved = set_sheet_link(&link);
    CDrawDoc doc;
    LinkSource* l = add_link_source(doc, "book.xls", 1, 0);
    ModelNode* v = add_node(doc, kValueNode, "Price", {});
    v->link_source = l;
    set_table(doc, v, 1, {"=Data!B2"}, 1);
    const GeneratedProgram p = generate_program(doc);
    ASSERT_EQ(p.result, 1);
    EXPECT_NO_THROW(fixture::compile_program_text(model, p.text, "snippet", 1)) << p.text;
    set_sheet_link(saved);
    // The dummy reads cell A1 of the sheet, then the node reads its own cell.
    EXPECT_EQ(link.reads, (std::vector<std::string>{"A1", "B2"}));
}

LinkSource* add_lotus_source(CDrawDoc& doc, const char* path, std::int16_t init, std::uint16_t calc) {
    auto* l = static_cast<LinkSource*>(pool_alloc_checked(doc.pool, sizeof(LinkSource)));
    std::memset(l, 0, sizeof(LinkSource));
    l->name = pool_strdup_checked(doc.pool, path, static_cast<std::uint32_t>(std::strlen(path)));
    l->init_count = init;
    l->calc_count = calc;
    l->next = doc.lotus_link_sources;
    doc.lotus_link_sources = l;
    return l;
}

ModelNode* add_defined_node(CDrawDoc& doc, const char* name, std::uint32_t flag, LinkSource* source,
                            const char* definition) {
    ModelNode* n = add_node(doc, kValueNode, name, {});
    n->flags |= flag;
    n->definition_source = source;
    n->definition = pool_strdup_checked(doc.pool, definition, static_cast<std::uint32_t>(std::strlen(definition)));
    return n;
}

// Older spreadsheet links ("Lotus_n") come before the workbook links ("Excel_n"); each list is
// numbered from 1. Expected texts are put together from the link rules: the string, the dummy
// read of A1 of the first linked node's sheet (always an "excel(" call), and the node's entry as
// an initializer naming its own link.
TEST(GenerateLinks, OlderSpreadsheetLinksComeFirstAndAreNumberedApart) {
    struct Case {
        const char* what;
        std::uint32_t doc_flags;
        std::vector<std::string> expected;  // in this order
    };
    const Case cases[] = {
        {"both kinds", 0,
         {"string Lotus_1=\"C:\\\\old\\\\plan.wk1\";\r\n"
          "excel(Lotus_1,\"Plan!A1\") value Lotus_Link_1_Dummy;\r\n"
          "string Lotus_2=\"second.wk3\";\r\n"
          "string Excel_1=\"book.xls\";\r\n"
          "excel(Excel_1,\"Data!A1\") value Link_1_Dummy;\r\n",
          "value Old=excel(Lotus_1, \"Plan!B2\", \"*XLINIT*\");\r\n",
          "value Price=excel(Excel_1, \"Data!B2\", \"*XLINIT*\");\r\n"}},
        {"global drivers", kDocGlobalDrivers,
         {"string gd_Lotus_1=\"C:\\\\old\\\\plan.wk1\";\r\n"
          "excel(gd_Lotus_1,\"Plan!A1\") value gd_Lotus_Link_1_Dummy;\r\n",
          "value Old=excel(gd_Lotus_1, \"Plan!B2\", \"*XLINIT*\");\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDrawDoc doc;
        doc.doc_flags = c.doc_flags;
        // Lists are built at the head: the list order is plan, unused, second. A source no
        // link uses gets no string and no number.
        add_lotus_source(doc, "second.wk3", 0, 1);
        add_lotus_source(doc, "unused.wk1", 0, 0);
        LinkSource* plan = add_lotus_source(doc, "C:\\old\\plan.wk1", 1, 0);
        LinkSource* book = add_link_source(doc, "book.xls", 1, 0);
        ModelNode* old = add_node(doc, kValueNode, "Old", {});
        old->link_source = plan;
        set_table(doc, old, 1, {"=Plan!B2"}, 1);
        ModelNode* price = add_node(doc, kValueNode, "Price", {});
        price->link_source = book;
        set_table(doc, price, 1, {"=Data!B2"}, 1);
        const GeneratedProgram p = generate_program(doc);
        ASSERT_EQ(p.result, 1);
        std::size_t at = 0;
        for (const std::string& e : c.expected) {
            const std::size_t found = p.text.find(e, at);
            ASSERT_NE(found, std::string::npos) << e << "\n--- in ---\n" << p.text;
            at = found + e.size();
        }
        EXPECT_EQ(p.text.find("Lotus_3"), std::string::npos);
    }
}

// A node defined through an older spreadsheet link is called with "lotus(" and its own link's
// number; it never takes the third argument of a workbook's calculation macro, which is numbered
// with the workbook links.
TEST(GenerateLinks, DefinedNodesCallTheirOwnLinkKind) {
    CDrawDoc doc;
    LinkSource* plan = add_lotus_source(doc, "plan.wk1", 0, 1);
    LinkSource* book = add_link_source(doc, "book.xls", 0, 1);
    ModelNode* macro = add_defined_node(doc, "Recalc", kNodeSharedDefinition, book, "XLMACRO.CALCULATE");
    set_table(doc, macro, 0, {"Go"}, 1);
    add_defined_node(doc, "Old", kNodeSharedDefinition2, plan, "Plan!C3");
    add_defined_node(doc, "New", kNodeSharedDefinition, book, "Data!C3");
    const GeneratedProgram p = generate_program(doc);
    ASSERT_EQ(p.result, 1);
    EXPECT_NE(p.text.find("lotus(Lotus_1,\"Plan!C3\") value Old"), std::string::npos) << p.text;
    EXPECT_NE(p.text.find("excel(Excel_1,\"Data!C3\", \"Go\") value New"), std::string::npos) << p.text;
}

TEST_F(GenerateCompileTest, BothLinkKindsCompileAndReadTheirDummyCellsInOrder) {
    RecordingSheetLink link;
    SheetLink* saved = set_sheet_link(&link);
    CDrawDoc doc;
    LinkSource* plan = add_lotus_source(doc, "plan.wk1", 1, 0);
    LinkSource* book = add_link_source(doc, "book.xls", 1, 0);
    ModelNode* old = add_node(doc, kValueNode, "Old", {});
    old->link_source = plan;
    set_table(doc, old, 1, {"=Plan!B7"}, 1);
    ModelNode* price = add_node(doc, kValueNode, "Price", {});
    price->link_source = book;
    set_table(doc, price, 1, {"=Data!B2"}, 1);
    const GeneratedProgram p = generate_program(doc);
    ASSERT_EQ(p.result, 1);
    // Both lists start at 1: each dummy has a name of its own, so the text compiles.
    EXPECT_NO_THROW(fixture::compile_program_text(model, p.text, "snippet", 1)) << p.text;
    set_sheet_link(saved);
    EXPECT_EQ(link.reads, (std::vector<std::string>{"A1", "A1", "B7", "B2"}));
}

// ---- Compile errors led back to their node

// An initialization link and a calculation link reading one sheet: the initialization link
// reads the sheet before the calculation link's driver writes it, so the compile fails; the
// error says the two kinds must be on separate sheets and points at the calculation node.
TEST_F(GenerateCompileTest, InitializationAndCalculationLinksOnOneSheetNameTheCalculationNode) {
    RecordingSheetLink link;
    SheetLink* saved = set_sheet_link(&link);
    CDrawDoc doc;
    LinkSource* book = add_link_source(doc, "book.xls", 1, 1);
    ModelNode* price = add_node(doc, kValueNode, "Price", {});
    price->link_source = book;
    set_table(doc, price, 1, {"=Data!B2"}, 1);
    ModelNode* volume = add_defined_node(doc, "Volume", kNodeSharedDefinition, book, "Data!C3");
    set_table(doc, volume, 1, {"5"}, 1);
    std::vector<std::string> shown;
    host_.box = [&](const std::string& text, unsigned) {
        shown.push_back(text);
        return 1;
    };
    // The desktop's compile: the error is shown in a box.
    const int batch = std::exchange(error_state.batch_mode, 0);
    ModelCompileError error;
    EXPECT_THROW(compile(doc, &error), JovError);
    error_state.batch_mode = batch;
    set_sheet_link(saved);
    EXPECT_EQ(error.message, "Initialization links and calculation links must be on separate sheets.");
    EXPECT_EQ(error.node, volume);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Initialization links and calculation links must be on separate sheets."}));
}


TEST_F(GenerateCompileTest, CompileErrorIsReportedAgainstTheNodeWhoseDataCausedIt) {
    InvestModel m;
    ModelNode* bad = add_node(m.doc, kValueNode, "Bad", {});
    set_table(m.doc, bad, 1, {"1 + * 2"}, 1);
    ModelCompileError error;
    EXPECT_THROW(compile(m.doc, &error), JovError);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(error.kind, kMarkNodeData);
    EXPECT_EQ(error.node, bad);
    EXPECT_EQ(error.table, 2);
    EXPECT_EQ(error.entry, 0);

    // A bad state name is reported against its node's state list.
    InvestModel s;
    s.market->SetStateNames({"Good", "Good"}, s.doc.pool);
    ModelCompileError state_error;
    EXPECT_THROW(compile(s.doc, &state_error), JovError);
    EXPECT_EQ(state_error.kind, kMarkStateName);
    EXPECT_EQ(state_error.node, s.market);
    EXPECT_EQ(state_error.entry, 1);
}

// A marker forged by bytes in node data: the scanner reads it as any other marker, the table

// Two nodes of one name (a model from before names were kept apart): the compile error names
// the node and points at it.
TEST_F(GenerateCompileTest, ANameInUseTwiceIsReportedWithTheNode) {
    InvestModel m;
    ModelNode* second = add_node(m.doc, kValueNode, "Market", {});
    set_table(m.doc, second, 1, {"3"}, 1);
    set_table(m.doc, m.market, 1, {"10", "20"}, 2);  // the chance node's values name a value too
    std::vector<std::string> shown;
    host_.box = [&](const std::string& text, unsigned) {
        shown.push_back(text);
        return 1;
    };
    const int batch = std::exchange(error_state.batch_mode, 0);
    ModelCompileError error;
    EXPECT_THROW(compile(m.doc, &error), JovError);
    error_state.batch_mode = batch;
    EXPECT_EQ(error.message, "Value already exists. Node: Market");
    EXPECT_TRUE(error.node == second || error.node == m.market);
    EXPECT_EQ(shown, std::vector<std::string>{"Value already exists. Node: Market"});
}

// refuses it, and the error names no node.
TEST_F(GenerateCompileTest, ForgedMarkerInNodeDataIsRefused) {
    InvestModel m;
    ModelNode* bad = add_node(m.doc, kValueNode, "Bad", {});
    // Node data is NUL-terminated text, so a forged marker holds no zero byte.
    for (std::uint64_t forged : {std::uint64_t{0x0101010101010101}, std::uint64_t{0x7F7F7F7F01010101}}) {
        SCOPED_TRACE(forged);
        const SourceMarker f = make_source_marker(kMarkDeclaration, forged, 0x01010101, 0x02020202);
        std::string entry = "1";
        entry.append(reinterpret_cast<const char*>(f.bytes), 20);
        entry += "+ * 2";
        set_table(m.doc, bad, 1, {entry}, 1);
        ModelCompileError error;
        EXPECT_THROW(compile(m.doc, &error), JovError);
        EXPECT_EQ(scanner_globals.source_marker.reference(), forged);
        EXPECT_EQ(error.kind, 0);
        EXPECT_EQ(error.node, nullptr);
        EXPECT_EQ(error.tree_node, nullptr);
    }
}

TEST(GenerateMarkers, OnlyThisGenerationsTableEntriesOfTheRightKindResolve) {
    InvestModel m;
    m.doc.GenerateDefaultTree(false);
    GenerateOptions options;
    options.markers = true;
    const GeneratedProgram p = generate_program(m.doc, options);
    ASSERT_EQ(p.result, 1);
    ASSERT_FALSE(p.targets.empty());
    std::size_t node_at = p.targets.size(), tree_at = p.targets.size();
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        if (p.targets[i].node == m.profit) node_at = i;
        if (p.targets[i].tree_node && !p.targets[i].tree_node->first_child) tree_at = i;
    }
    ASSERT_LT(node_at, p.targets.size());
    ASSERT_LT(tree_at, p.targets.size());
    auto ref = [&](std::size_t i, std::uint32_t stamp) { return (std::uint64_t{stamp} << 32) | (i + 1); };
    const MarkerTarget* hit = resolve_marker(p, make_source_marker(kMarkNodeData, ref(node_at, p.stamp), 0, 2));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->node, m.profit);
    hit = resolve_marker(p, make_source_marker(kMarkGetPay, ref(tree_at, p.stamp), 0, 0));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->tree_node, m.doc.tree_last);
    // Refused: another stamp, an index past the table, index 0, a kind naming the other sort of
    // object, an unknown kind.
    EXPECT_EQ(resolve_marker(p, make_source_marker(kMarkNodeData, ref(node_at, p.stamp + 1), 0, 0)), nullptr);
    EXPECT_EQ(resolve_marker(p, make_source_marker(kMarkNodeData, ref(p.targets.size(), p.stamp), 0, 0)), nullptr);
    EXPECT_EQ(resolve_marker(p, make_source_marker(kMarkNodeData, std::uint64_t{p.stamp} << 32, 0, 0)), nullptr);
    EXPECT_EQ(resolve_marker(p, make_source_marker(kMarkGetPay, ref(node_at, p.stamp), 0, 0)), nullptr);
    EXPECT_EQ(resolve_marker(p, make_source_marker(kMarkNodeData, ref(tree_at, p.stamp), 0, 0)), nullptr);
    EXPECT_EQ(resolve_marker(p, make_source_marker(99, ref(node_at, p.stamp), 0, 0)), nullptr);
    // The markers in the text carry table references, never addresses.
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(m.profit);
    EXPECT_EQ(p.text.find(std::string(reinterpret_cast<const char*>(&address), 8)), std::string::npos);
}

// ---- Declaration order and generation errors

TEST(GenerateDeclarations, NodesAreDeclaredAfterTheNodesTheirDataNames) {
    CDrawDoc doc;
    ModelNode* b = add_node(doc, kValueNode, "B", {});
    ModelNode* a = add_node(doc, kValueNode, "A", {});
    set_table(doc, b, 1, {"2*A + max(A, 1)"}, 1);
    set_table(doc, a, 1, {"3"}, 1);
    const GeneratedProgram p = generate_program(doc);
    EXPECT_EQ(p.text, "value A=3;\r\nvalue B=2*A + max(A, 1);\r\n\r\n");
    (void)a;
}

TEST(GenerateDeclarations, CyclicDataIsReportedForEveryNodeWhenCollecting) {
    CDrawDoc doc;
    ModelNode* a = add_node(doc, kValueNode, "A", {});
    ModelNode* b = add_node(doc, kValueNode, "B", {});
    set_table(doc, a, 1, {"B+1"}, 1);
    set_table(doc, b, 1, {"A+1"}, 1);
    EXPECT_EQ(fixture::raised_error([&] { generate_program(doc); }), "Data definitions are cyclic.");
    GenerateOptions collect;
    collect.collect = true;
    const GeneratedProgram p = generate_program(doc, collect);
    EXPECT_TRUE(p.error_flag);
    EXPECT_EQ(p.error_log,
              "Data definitions are cyclic. Node: A.\r\nData definitions are cyclic. Node: B.\r\n");
}

TEST(GenerateChecks, ChanceNodesNeedProbabilities) {
    struct Case {
        const char* what;
        std::vector<std::string> probabilities;  // empty: no table
        bool passes;
    };
    // Batch mode answers the default-probabilities question with Yes, so a three-state node
    // without a table gets them; a two-state one (no defaults at a default count of 3) fails.
    const Case cases[] = {
        {"complete", {"0.2", "0.3", "0.5"}, true},
        {"last left blank", {"0.2", "0.3", ""}, true},
        {"a blank before the last", {"0.2", "", "0.5"}, false},
        {"spreadsheet reference alone", {"=Data!A1", "", ""}, true},
        {"no table, three states", {}, true},
        {"no table, two states", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDrawDoc doc;
        const bool two = std::string(c.what).find("two states") != std::string::npos;
        ModelNode* x = add_node(doc, kChanceNode, "X", two ? std::vector<std::string>{"a", "b"}
                                                           : std::vector<std::string>{"a", "b", "c"});
        if (!c.probabilities.empty()) set_table(doc, x, 0, c.probabilities, 3);
        LinkSource link{};
        x->link_source = &link;
        const std::string error = fixture::raised_error([&] { generate_program(doc); });
        EXPECT_EQ(error, c.passes ? "" : "All chance events must have probability data.");
        GenerateOptions skip;
        skip.skip_checks = true;
        EXPECT_EQ(fixture::raised_error([&] { generate_program(doc, skip); }), "");
    }
    // Collecting: a missing table is logged with the node's name; generation goes on.
    CDrawDoc doc;
    add_node(doc, kChanceNode, "Weather", {"a", "b"});
    GenerateOptions collect;
    collect.collect = true;
    const GeneratedProgram p = generate_program(doc, collect);
    EXPECT_TRUE(p.error_flag);
    EXPECT_EQ(p.error_log, "All chance events must have probability data. Node: Weather.\r\n");
    EXPECT_EQ(p.result, 1);
}

TEST(GenerateSequence, DiagramChainStatementsFollowTheRules) {
    // A minimised first objective; a controlled node names its default state (the first when
    // it has none).
    for (int def : {2, -1}) {
        SCOPED_TRACE(def);
        CDrawDoc doc;
        doc.model_options = 1;
        ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
        ModelNode* x = add_node(doc, kControlledNode, "X", {"p", "q", "r"});
        x->default_state = def;
        ModelNode* v = add_node(doc, kValueNode, "V", {});
        doc.NewArc(kArcValues, d, v);
        set_table(doc, v, 1, {"1", "2"}, 1);
        const GeneratedProgram p = generate_program(doc);
        const std::string tail = std::string("\r\nsequence:\r\n\r\nset X.") + (def == 2 ? "r" : "p") +
                                 " then\r\nmake a min decision about D then\r\nget V\r\n";
        ASSERT_GE(p.text.size(), tail.size());
        EXPECT_EQ(p.text.substr(p.text.size() - tail.size()), tail) << p.text;
    }
}

TEST(GenerateSequence, TreeWithTwoBranchesWritesAlignedToClauses) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    doc.GenerateDefaultTree(false);
    TreeNode* root = doc.tree_first;
    ASSERT_NE(root, nullptr);
    // Split the root's one child into two endpoints, one per state, with their gets.
    TreeNode* first = root->first_child;
    ASSERT_NE(first, nullptr);
    TreeNode* second = doc.NewTreeNode(0x1, 1);
    second->tree_kind = kTreeEndpoint;
    second->parent = root;
    second->branches[0] = 1;
    first->branch_count = 1;
    first->branches[0] = 0;
    first->next_sibling = second;
    second->prev_sibling = first;
    doc.AppendTreeNode(second);
    first->get_pay = pool_strdup_checked(doc.pool, "10", 2);
    const GeneratedProgram p = generate_program(doc);
    EXPECT_NE(p.text.find("\r\nsequence:\r\n\r\ndecide\r\n\tto D.a and get 10\r\n\tto D.b\r\n"),
              std::string::npos)
        << p.text;
    (void)d;
}

// ---- Text utilities

TEST(GenerateText, ObjectiveRewriting) {
    struct Case {
        const char* names;
        int count;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Profit\r\nCost", 2, "Profit-Cost|net value", "$1-$2"},
        {"Profit\r\nCost", 2, "Profit * pathprob", "$1*$0"},
        {"Profit", 1, "ProfitRate + Profit", "ProfitRate+$1"},
        {"Profit\r\nCost", 2, "Profit|a\r\nCost|b", "$1,$2"},
        {"Profit\r\nCost", 2, "{Profit|shown}", "{$1}"},
        {"Net Profit", 1, "Net_Profit / 2", "$1/2"},
    };
    for (const Case& c : cases) EXPECT_EQ(rewrite_objective_text(c.names, c.count, c.text), c.expected) << c.text;
}

TEST(GenerateText, CommentMarkersAreMangled) {
    EXPECT_EQ(mangle_comment_markers("a // b /* c */ d"), "a __ b __ c __ d");
    EXPECT_EQ(mangle_comment_markers("plain"), "plain");
}

TEST(GenerateText, LineBreaking) {
    std::string out;
    wrap_program_line(out, std::string(4093, 'x'));
    EXPECT_EQ(out, std::string(4093, 'x'));
    EXPECT_EQ(fixture::raised_error([] {
                  std::string o;
                  wrap_program_line(o, std::string(4094, 'x'));
              }),
              "Maximum line length exceeded.");
    // A long list breaks after the last ',' at position limit - 2 or before.
    out.clear();
    wrap_program_line(out, "aaa,bbb,ccc", 8);
    EXPECT_EQ(out, "aaa,\r\nbbb,\r\nccc");
    // ';' goes before ','; a separator past position limit - 2 does not hide an earlier one.
    out.clear();
    wrap_program_line(out, "ab;cd,ef", 6);
    EXPECT_EQ(out, "ab;\r\ncd,\r\nef");
    out.clear();
    wrap_program_line(out, "a,b+c-d,e", 8);
    EXPECT_EQ(out, "a,\r\nb+c-d,\r\ne");
}

TEST(GenerateText, DimensionsAndGetPaySplitting) {
    CDrawDoc doc;
    ModelNode* n = add_node(doc, kValueNode, "N", {});
    n->rows = 4;
    EXPECT_EQ(dimension_text(*n), "[4][1]");
    EXPECT_EQ(parse_get_pay_expression("a, max(b, c), d", -1), (std::vector<std::string>{"a", " max(b, c)", " d"}));
    EXPECT_EQ(parse_get_pay_expression("a,b", 1), (std::vector<std::string>{"a,b"}));
    EXPECT_EQ(parse_get_pay_expression("a,b,c", 2), (std::vector<std::string>{"a", "b,c", "c"}));
}

// A model of one value read from a workbook: its program calls no halt, so the run's check of
// the evaluation method asks nothing; a program that calls halt is still asked about it.
TEST_F(GenerateCompileTest, TheHaltQuestionIsAskedOnlyOfAProgramThatCallsHalt) {
    RecordingSheetLink link;
    SheetLink* saved = set_sheet_link(&link);
    CDrawDoc doc;
    LinkSource* l = add_link_source(doc, "book.xls", 1, 0);
    ModelNode* v = add_node(doc, kValueNode, "Price", {});
    v->link_source = l;
    set_table(doc, v, 1, {"=Data!B2"}, 1);
    doc.GenerateDefaultTree(false);
    std::vector<std::string> asked;
    host_.box = [&](const std::string& text, unsigned) {
        asked.push_back(text);
        return IDYES;
    };
    const int batch = std::exchange(error_state.batch_mode, 0);
    EXPECT_NE(compile(doc), 0);
    context.CheckFastSequence();  // the run's check of its evaluation method
    EXPECT_EQ(asked, std::vector<std::string>{}) << asked.front();

    fixture::compile_program_text(model,
                                  "value X = 1;\nsequence(1, objective = halt($1)):\nget X\n",
                                  "snippet", 1);
    ASSERT_TRUE(model.settings.halt_used);
    context.CheckFastSequence();  // the run's check of its evaluation method
    error_state.batch_mode = batch;
    set_sheet_link(saved);
    // The objective is not a plain reference, so the linearity question comes first.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].rfind("For Fast sequence evaluation to function properly, the conditions", 0), 0u);
}

}  // namespace
}  // namespace jov
