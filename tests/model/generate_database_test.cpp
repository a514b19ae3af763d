// References into database arrays for "=[" data entries: the array names from the link source's
// fields, the workspace's table switches and the run, and the element lists and per-state
// rows, each expected text worked out by hand from the naming and layout rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "model/generate.h"
#include "tests/model/model_fixture.h"
#include "workspace/database_settings.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

// Takes a "=[" link through its stages in four tests: splitting the text into table and key,
// naming the array, expanding a reference to elements, and running generate_program on a small
// model. The first three tests are tables of cases that call one helper each, or two in this first
// one, with the case named by SCOPED_TRACE, so a failure can be placed at the lowest stage that
// shows it. Contexts are filled in by hand there; in the last test the settings reach the
// generator through the GenerationLinks overrides.
TEST(DatabaseLinkText, TableKeyAndDimensionsAreSplit) {
    struct Case {
        const char* text;
        // 1 when the key follows the bracket, as in "[Weather]=Rain[3]"; 2 when it stands inside
        // after a dot, as in "[Weather.Rain]"; 0 when the text is no usable link.
        int form;
        const char* table;
        const char* key;
    };
    const Case cases[] = {
        {"=[Weather]=Rain[3]", 1, "Weather", "Rain[3]"},
        {"=[Weather.Rain]", 2, "Weather", "Rain"},
        {"=[Weather]", 0, "", ""},
        {"=Sheet1!A1", 0, "", ""},
        {"=[]=Rain", 0, "", "Rain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string table, key;
        EXPECT_EQ(parse_database_link_text(c.text, table, key), c.form);
        // What table and key hold after form 0 is left open, so they are compared only for a
        // recognised link.
        if (c.form) {
            EXPECT_EQ(table, c.table);
            EXPECT_EQ(key, c.key);
        }
    }
    struct Id {
        const char* key;
        bool ok;
        const char* id;
        // A single bracket counts as columns, not rows: "Rain[3]" gives 0 and 3, while
        // "Rain[2][5]" gives 2 and 5. A key without brackets gives 0 and 0.
        int rows, columns;
    };
    const Id ids[] = {
        {"Rain", true, "Rain", 0, 0},      {"Rain[3]", true, "Rain", 0, 3},  {"Rain[2][5]", true, "Rain", 2, 5},
        {"Rain[x]", false, "Rain", 0, 0},  {"Rain[2][", false, "Rain", 0, 0}, {"[3]", false, "", 0, 0},
    };
    for (const Id& c : ids) {
        SCOPED_TRACE(c.key);
        std::string id;
        // Starting from -1 shows that a successful parse writes 0 for a dimension that is absent
        // instead of leaving the argument alone.
        int rows = -1, columns = -1;
        EXPECT_EQ(parse_database_link_node_id(c.key, id, rows, columns), c.ok);
        // The id is compared on failure too: "Rain[x]" is refused but still yields "Rain", and
        // "[3]" yields an empty id.
        EXPECT_EQ(id, c.id);
        if (c.ok) {
            EXPECT_EQ(rows, c.rows);
            EXPECT_EQ(columns, c.columns);
        }
    }
}

TEST(DatabaseArrayName, FieldsSwitchesAndRunDecideTheName) {
    DatabaseInfo info;
    // The switch vectors run parallel to this list. Costs stands second, so "first off" with {1,
    // 0} clears the first field of Costs and gives db_Unit_NA_Idx, while {0, 1} in "other table
    // off" leaves its name whole.
    info.tableNames = {"Other", "Costs"};
    struct Case {
        const char* what;
        const char* source;
        std::vector<std::int32_t> first, second;  // switches of Other, Costs
        bool list_info;
        bool append_table;
        // Drops both fields even when their switches are on, but not the table name: with
        // append_table also set the result is db_Costs_Unit.
        bool whole;
        const char* table;
        const char* id;
        // A field that is empty, N/A or switched off becomes NA as long as the other one remains,
        // which keeps its position readable; when neither remains, both are left out, as in
        // db_Unit.
        const char* name;
    };
    const Case cases[] = {
        {"both fields", "DSN|Rev|Idx", {1, 1}, {1, 1}, true, false, false, "Costs", "Unit", "db_Unit_Rev_Idx"},
        {"table name", "DSN|Rev|Idx", {1, 1}, {1, 1}, true, true, false, "Costs", "Unit", "db_Costs_Unit_Rev_Idx"},
        {"no fields", "DSN", {1, 1}, {1, 1}, true, false, false, "Costs", "Unit", "db_Unit"},
        {"empty fields", "DSN||", {1, 1}, {1, 1}, true, false, false, "Costs", "Unit", "db_Unit"},
        {"empty middle", "DSN||Idx", {1, 1}, {1, 1}, true, false, false, "Costs", "Unit", "db_Unit_NA_Idx"},
        {"N/A last", "DSN|Rev|N/A", {1, 1}, {1, 1}, true, false, false, "Costs", "Unit", "db_Unit_Rev_NA"},
        {"first off", "DSN|Rev|Idx", {1, 0}, {1, 1}, true, false, false, "Costs", "Unit", "db_Unit_NA_Idx"},
        {"second off", "DSN|Rev|Idx", {1, 1}, {0, 0}, true, false, false, "Costs", "Unit", "db_Unit_Rev_NA"},
        {"both off", "DSN|Rev|Idx", {1, 0}, {1, 0}, true, false, false, "Costs", "Unit", "db_Unit"},
        {"other table off", "DSN|Rev|Idx", {0, 1}, {0, 1}, true, false, false, "Costs", "Unit", "db_Unit_Rev_Idx"},
        {"unlisted table", "DSN|Rev|Idx", {0, 0}, {0, 0}, true, false, false, "Prices", "Unit", "db_Unit_Rev_Idx"},
        {"no settings", "DSN|Rev|Idx", {0, 0}, {0, 0}, false, false, false, "Costs", "Unit", "db_Unit_Rev_Idx"},
        {"unattended", "DSN|Rev|Idx", {1, 1}, {1, 1}, true, true, true, "Costs", "Unit", "db_Costs_Unit"},
        {"identifier", "DSN|Rev|Idx", {1, 1}, {1, 1}, true, false, false, "Costs", "Unit cost", "db_Unit_cost_Rev_Idx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        info.hasModelId = c.first;
        info.hasProjectId = c.second;
        DatabaseReferenceContext ctx;
        // Without settings the switches have no say: the "no settings" case has them all at 0 and
        // still expects both fields.
        ctx.info = c.list_info ? &info : nullptr;
        ctx.source_name = c.source;
        ctx.append_table_name = c.append_table;
        ctx.whole_source_names = c.whole;
        EXPECT_EQ(database_array_name(ctx, c.table, c.id), c.name);
    }
}

TEST(DatabaseReferenceText, ElementListsAndStateRowsFollowTheLayout) {
    struct Case {
        const char* what;
        int states;
        bool in_arcs;
        int dimensions;
        long probability_rows, value_rows;
        const char* link;
        bool probability;
        // Text already written, to which the references are appended. The distribution cases
        // expect no closing parenthesis, so that is left to the caller.
        std::string prefix;
        int rows, columns;
        // Passed by reference and moved on only by the distribution cases here: two parameters
        // written take it from 4 to 6. The other cases expect it unchanged.
        int counter_before;
        std::string text;
        int counter_after;
    };
    // Probability rows leave out the last state, so P[2][2] under a parent gives one element per
    // braced row, db_P[0][0] and db_P[1][0]. Values per state stop at the state count: W[2][2] has
    // four elements, but two states take only the first two. In arrays a comma parts columns and a
    // semicolon parts rows.
    const Case cases[] = {
        {"value node, one element", 0, false, 0, 1, 1, "=[T]=V", false, "", -1, -1, 7, "db_V", 7},
        {"three states, probabilities, last implied", 3, false, 0, 1, 1, "=[T]=P[3]", true, "", -1, -1, 0,
         "{db_P[0],db_P[1]}", 0},
        {"four states, probabilities", 4, false, 0, 1, 1, "=[T]=P[4]", true, "", -1, -1, 0,
         "{db_P[0],db_P[1],db_P[2]}", 0},
        {"two states under a two-state parent", 2, true, 0, 2, 1, "=[T]=P[2][2]", true, "", -1, -1, 0,
         "\r\n\t{db_P[0][0]},\r\n\t{db_P[1][0]}", 0},
        {"values per state", 2, false, 0, 1, 1, "=[T]=W[2]", false, "", -1, -1, 0, "db_W[0],\r\n\tdb_W[1]", 0},
        {"values per state, rows cut at the count", 2, false, 0, 1, 1, "=[T]=W[2][2]", false, "", -1, -1, 0,
         "db_W[0][0],\r\n\tdb_W[0][1]", 0},
        {"column array", 0, false, 1, 1, 1, "=[T]=A[3]", false, "", 3, 0, 0,
         "{db_A[0];\r\n\tdb_A[1];\r\n\tdb_A[2]}", 0},
        {"2-D array", 0, false, 2, 1, 1, "=[T]=M[2][2]", false, "", 2, 2, 0,
         "\r\n\t{db_M[0][0],db_M[0][1];\r\n\tdb_M[1][0],db_M[1][1]}", 0},
        {"distribution parameters run on", 3, false, 0, 1, 1, "=[T]=P[3]", false, "normal(", -1, 2, 4,
         "normal(db_P[1],db_P[2]", 6},
        {"distribution parameters in rows", 3, false, 0, 1, 1, "=[T]=P[2][3]", false, "normal(", -1, 2, 4,
         "normal(db_P[1][1],db_P[1][2]", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DatabaseReferenceContext ctx;
        ctx.source_name = "DSN";
        ctx.state_count = c.states;
        ctx.has_in_arcs = c.in_arcs;
        ctx.dimensions = c.dimensions;
        ctx.probability_rows = c.probability_rows;
        ctx.value_rows = c.value_rows;
        int counter = c.counter_before;
        EXPECT_EQ(database_reference_text(ctx, c.link, c.probability, c.prefix, c.rows, c.columns, counter), c.text);
        EXPECT_EQ(counter, c.counter_after);
    }
}

// Supplies the generator with settings the test can edit. DatabaseSettings hands out the address
// of the member, so the object has to outlive each generate_program call that uses it.
struct WorkspaceDatabase : GenerationLinks {
    DatabaseInfo info;
    bool project = false;
    const DatabaseInfo* DatabaseSettings(CDrawDoc&) override { return &info; }
    bool ProjectProgramChosen(CDrawDoc&) override { return project; }
};

TEST(DatabaseReferenceText, GeneratedDeclarationsReadTheDatabaseArrays) {
    CDrawDoc doc;
    LinkSource source{};
    source.flags = 0x1;
    // The field takes a non-const pointer, but a literal must never be written to or freed.
    source.name = const_cast<char*>("DSN|Rev|Idx");
    doc.link_sources = &source;
    ModelNode* rain = add_node(doc, kChanceNode, "Rain", {"low", "mid", "high"});
    rain->link_source = &source;
    // The link in the first cell speaks for the whole row: the braces expected below hold two
    // array elements and neither 0.3 nor 0.2.
    set_table(doc, rain, 0, {"=[Weather]=Rain[3]", "0.3", "0.2"}, 3);
    ModelNode* cost = add_node(doc, kValueNode, "Cost", {});
    cost->link_source = &source;
    set_table(doc, cost, 1, {"=[Prices]=Unit"}, 1);

    WorkspaceDatabase links;
    links.info.tableNames = {"Weather"};
    links.info.hasModelId = {1};
    links.info.hasProjectId = {0};
    GenerateOptions options;
    options.skip_checks = true;
    // Only the pointer is stored, so changing links.project later affects the second run without
    // touching options.
    options.links = &links;
    std::string text = generate_program(doc, options).text;
    // Rain: the probability row, the last state implied; Weather's second switch is off. Cost:
    // Prices is not listed, so both fields stay.
    EXPECT_NE(text.find("{db_Rain_Rev_NA[0],db_Rain_Rev_NA[1]}"), std::string::npos) << text;
    EXPECT_NE(text.find("db_Unit_Rev_Idx"), std::string::npos) << text;
    // The raw link text must not survive into the program.
    EXPECT_EQ(text.find("=[Weather]"), std::string::npos) << text;

    // The one database source of the model with an extracted project data program: the arrays
    // are named after the node ids alone.
    links.project = true;
    text = generate_program(doc, options).text;
    EXPECT_NE(text.find("{db_Rain[0],db_Rain[1]}"), std::string::npos) << text;
    EXPECT_NE(text.find("db_Unit"), std::string::npos) << text;
    // "db_Unit" is also the start of "db_Unit_Rev_Idx", so the find above would pass with the
    // fields still there; the trailing underscore here rules that out.
    EXPECT_EQ(text.find("db_Unit_"), std::string::npos) << text;
    // source is declared after doc and is destroyed first; without this reset doc would enter its
    // destructor pointing at a dead stack object.
    doc.link_sources = nullptr;
}

}  // namespace
}  // namespace jov
