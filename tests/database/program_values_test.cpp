// Values of a calculation program made into value nodes: the declarations read from the program
// text, then each chosen value as a driver or metric node with the data and shape its
// declaration gives, and a session-log line for each value whose data could not be taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "database/program_values.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "model/string_table.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

TEST(ProgramValues, DeclarationsAreReadWithTheirKindsShapesAndData) {
    const std::string program =
        "// costs\n"
        "value Rate = 0.07;\n"
        "integer const Count = 4;\n"
        "array Mix[2][2] = {0.1, 0.9; 0.2, 0.8};\n"
        "array Loose = {1, 2, 3};\n"
        "series Sales[12] = from 1 to 12: [$];\n"
        "chance Rain.{wet, dry} = {0.3};\n"
        "value (<Out) Profit = Rate * 2; /* a metric */\n"
        "value Noted = \"a;b\";\n"
        "sequence: get Profit\n"
        "value After = 1;\n";
    std::vector<std::string> entries;
    int compiled = 0;
    ASSERT_EQ(collect_program_values(program, entries, compiled), 1);
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "Rate|55|-1|-1|-1|0.07;|0", "Count|55|-1|-1|-1|4;|0",
                           "Mix|56|-1|2|2|{0.1, 0.9; 0.2, 0.8};|0", "Loose|56|-1|-1|-1|{1, 2, 3};|0",
                           "Sales|69|-1|-1|12|from 1 to 12: [$];|0", "Profit|55|-1|-1|-1|Rate * 2;|0",
                           "Noted|55|-1|-1|-1|\"a;b\";|0"}));
    // The data text may hold '|': the name is before the first bar, the flag after the last.
    const ProgramValue v = parse_program_value("A|56|-1|2|3|{x|y};|1", true);
    EXPECT_EQ(v.name, "A");
    EXPECT_EQ(v.kind, 56);
    EXPECT_EQ(v.rows, 2);
    EXPECT_EQ(v.cols, 3);
    EXPECT_EQ(v.text, "{x|y};");
    EXPECT_EQ(v.flag, 1);
    // Not compiled: the check and the sizes are not known.
    const ProgramValue u = parse_program_value("A|56|0|2|3|{1};|0", false);
    EXPECT_EQ(u.check, -1);
    EXPECT_EQ(u.rows, -1);
    EXPECT_EQ(u.cols, -1);
}

class ProgramValueNodes : public ::testing::Test {
protected:
    void SetUp() override {
        host.log_pane = [&](std::string_view text, const LogCharFormat*, int) { log += text; };
    }
    ModelNode* Add(ProgramValue v, bool metric = false) {
        const std::vector<ModelNode*> made = add_program_value_nodes(model, {v}, metric, incomplete);
        return made.empty() ? nullptr : made.front();
    }
    static std::vector<std::string> Data(const ModelNode& n) {
        std::vector<std::string> out;
        for (int i = 0; i < n.table_entries[1]; ++i) out.push_back(table_entry(n, 1, i));
        return out;
    }
    fixture::TestHost host;
    std::string log;
    CDrawDoc model;
    bool incomplete = false;
};

TEST_F(ProgramValueNodes, ValuesTakeTheirDataWhenItIsANumber) {
    struct Case {
        const char* text;
        int check;
        std::vector<std::string> data;
        bool logged;
    };
    const Case cases[] = {
        {"5;", 0, {"5"}, false},
        {" 1.5e3 ; ", -1, {"1.5e3"}, false},
        {"@true;", -1, {"@true"}, false},
        {"x+1;", -1, {}, true},
        {"x+1;", 0, {"x+1"}, false},  // not tested: taken as written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        ModelNode* n = Add({"Cost", kDeclaredValue, c.check, -1, -1, c.text, 0});
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(Data(*n), c.data);
        EXPECT_EQ(incomplete, c.logged);
        EXPECT_EQ(log, c.logged ? "Data not fully specified for: Cost.\r\n" : "");
        EXPECT_TRUE(n->flags & kNodeWorkbookDriver);
        EXPECT_STREQ(n->portfolio_name, "Cost");
        EXPECT_EQ(n->dimensions, 0);
    }
}

TEST_F(ProgramValueNodes, ArraysWithoutSizesTakeThemFromTheirText) {
    struct Case {
        const char* text;
        int rows, cols, dims;
        std::vector<std::string> data;
        const char* log;
    };
    const Case cases[] = {
        {"{1,2;3,4};", 2, 2, 2, {"1", "2", "3", "4"}, ""},
        {"{1,2,3};", 1, 3, 1, {"1", "2", "3"}, ""},
        {"{1;2;3};", 3, 1, 1, {"1", "2", "3"}, ""},
        {"{1,x;3,4};", 2, 2, 2, {"1", "", "3", "4"}, "Data not fully specified for: Mix.\r\n"},
        {"{1,2;3};", 0, 0, 0, {}, "Dimensions and data not specified for: Mix.\r\n"},
        {"{1,2,3}", 0, 0, 0, {}, "Dimensions and data not specified for: Mix.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        ModelNode* n = Add({"Mix", kDeclaredArray, -1, -1, -1, c.text, 0});
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->rows, c.rows);
        EXPECT_EQ(n->columns, c.cols);
        EXPECT_EQ(n->dimensions, c.dims);
        EXPECT_EQ(Data(*n), c.data);
        EXPECT_EQ(log, c.log);
    }
}

TEST_F(ProgramValueNodes, SeriesGetTheirPeriodsAndMetricsNeedNoData) {
    ModelNode* sales = Add({"Sales", kDeclaredSeries, -1, -1, 12, "from 1 to 12: [$];", 0});
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(Data(*sales), std::vector<std::string>{"0;11;"});
    EXPECT_EQ(sales->dimensions, 1);
    EXPECT_EQ(log, "Data not specified for: Sales.\r\n");

    log.clear();
    ModelNode* metric = Add({"Sales", kDeclaredSeries, -1, -1, 12, "from 1 to 12: [$];", 0}, true);
    EXPECT_EQ(Data(*metric), std::vector<std::string>{"0;11;"});
    EXPECT_TRUE(metric->flags & kNodeMetric);
    EXPECT_EQ(log, "");

    ModelNode* open = Add({"Open", kDeclaredSeries, -1, -1, -1, "x;", 0}, true);
    EXPECT_EQ(Data(*open), std::vector<std::string>{"0;0;"});
    EXPECT_EQ(log, "Interval not defined for: Open.\r\n");

    // A metric value computed by the program gets no data and logs nothing.
    log.clear();
    ModelNode* profit = Add({"Profit", kDeclaredValue, -1, -1, -1, "Rate*2;", 0}, true);
    EXPECT_TRUE(Data(*profit).empty());
    EXPECT_EQ(log, "");
    EXPECT_FALSE(incomplete);
}

}  // namespace
}  // namespace jov
