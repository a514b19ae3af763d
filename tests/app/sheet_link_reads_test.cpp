// Linked models that read from a workbook, run in batch mode against the real relay and a real
// headless Calc, each expected value worked out by hand from the workbook made here: a channel
// that only reads, metric series and arrays, metrics computed in the workbook from a driver that
// depends on an event (also on another sheet), and the program generated from a drawn model
// whose initialization link reads a sheet with a text label in A1.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "links/link_sources.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "model/records.h"
#include "model/string_table.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "spreadsheet/link/relay_client.h"
#include "tests/app/sheet_link_fixture.h"
#include "tests/platform/temp_folder.h"

namespace jov {
namespace {

using testing::TempFolder;
using namespace sheet_link_test;

// The drivers' and the metrics' cells. Inputs: A1 a text label, B1 the price (10 as saved),
// B2 the revenue =B1*30-200, B4 the constant 42, B9:F9 a row of constants and formulas,
// B10:F10 the price times 1 to 5. Other: B1 twice the price.
constexpr double kRow9[5] = {7, 15, 7 + 15, 1, (7 + 15) * 2};

void make_workbook(const std::string& path)
{
    const std::string script = "import openpyxl\n"
                               "wb = openpyxl.Workbook()\n"
                               "ws = wb.active\n"
                               "ws.title = 'Inputs'\n"
                               "ws['A1'] = 'Price and revenue'\n"
                               "ws['B1'] = 10\n"
                               "ws['B2'] = '=B1*30-200'\n"
                               "ws['B4'] = 42\n"
                               "ws['B9'] = 7\n"
                               "ws['C9'] = 15\n"
                               "ws['D9'] = '=B9+C9'\n"
                               "ws['E9'] = 1\n"
                               "ws['F9'] = '=D9*2'\n"
                               "for k, col in enumerate('BCDEF'):\n"
                               "    ws[col + '10'] = '=$B$1*%d' % (k + 1)\n"
                               "other = wb.create_sheet('Other')\n"
                               "other['B1'] = '=Inputs!B1*2'\n"
                               "wb.save('" + path + "')\n";
    const std::string script_path = path + ".py";
    ASSERT_EQ(write_file_atomic(script_path, script), 0);
    const std::string command = "/usr/bin/python3 " + script_path;
    ASSERT_EQ(std::system(command.c_str()), 0) << "openpyxl could not write the workbook";
}

// The expected value the log reports, NaN when there is none.
double expected_value(const std::string& log)
{
    const std::string key = "\r\nExpected value = ";
    const std::size_t at = log.find(key);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(log.c_str() + at + key.size(), nullptr);
}

// The program generated from a drawn model of one value node, Price, initialized from Inputs!B4
// of the workbook: the generator adds its read of Inputs!A1, which holds a text label.
std::string drawn_model_program(const std::string& book)
{
    CDrawDoc doc;
    doc.title = "Drawn";
    ModelNode* price = doc.AddNode(kValueNode, "Price");
    price->link_source = find_or_add_link_source(doc, nullptr, nullptr, book, -1, -1, 1, nullptr, false, true);
    EXPECT_TRUE(store_string_table(doc.pool, *price, 1, {"=Inputs!B4"}, 1));
    const GeneratedProgram p = generate_program(doc);
    EXPECT_EQ(p.result, 1);
    EXPECT_NE(p.text.find("\"Inputs!A1\") value Link_1_Dummy;"), std::string::npos) << p.text;
    return p.text;
}

class SheetLinkReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        make_workbook(book);
    }

    TempFolder folder;
    const std::string runtime = folder.path() + "/run";
    const std::string book = folder.path() + "/book.xlsx";
};

TEST_F(SheetLinkReads, LinkedReadsGiveCalcsNumbers)
{
    const OwnRelay calc(runtime);
    ASSERT_FALSE(HasFailure());
    const std::string link = "excel(\"" + book + "\", \"";
    // Demand high or low with even odds sets the price 12 or 5; the decision adds 0 or -1.
    const std::string demand = "chance Demand.{high, low} = {0.5};\n" + link +
                               "Inputs!B1\") value Price given Demand = 12, 5;\n";
    const std::string bonus = "decision D.{a, b};\nvalue Bonus given D = 0, -1;\n";
    auto revenue = [](double price) { return price * 30 - 200; };
    const double weighted_row = kRow9[0] + 10 * kRow9[1] + 100 * kRow9[2] + 1000 * kRow9[3] + 10000 * kRow9[4];

    struct Case {
        const char* what;
        std::string program;
        double expected;
    };
    const Case cases[] = {
        {"a channel without drivers reads", link + "Inputs!B4\") value P3;\nsequence:\nget P3\n", 42},
        {"a channel without drivers reads after recalculating",
         link + "Inputs!B4\", \"[CALCULATE.NOW()]\") value P3;\nsequence:\nget P3\n", 42},
        {"a metric series reads its row",
         link + "Inputs!B9:F9\") series Row = from 1 to 5:;\n"
                "value Total = Row[1] + Row[2]*10 + Row[3]*100 + Row[4]*1000 + Row[5]*10000;\n"
                "sequence:\nget Total\n",
         weighted_row},
        {"a metric array reads its row",
         link + "Inputs!B9:F9\") array Row[1][5];\n"
                "value Total = Row[0][0] + Row[0][1]*10 + Row[0][2]*100 + Row[0][3]*1000 + Row[0][4]*10000;\n"
                "sequence:\nget Total\n",
         weighted_row},
        {"a metric series follows its driver per state",
         demand + link + "Inputs!B10:F10\") series Row = from 1 to 5:;\n"
                         "value Total = Row[1] + Row[5]*10;\nsequence:\ngamble on Demand then get Total\n",
         0.5 * (12 + 12 * 5 * 10) + 0.5 * (5 + 5 * 5 * 10)},
        {"a metric read after a decision follows its driver per state",
         demand + link + "Inputs!B2\") value Revenue;\n" + bonus +
             "sequence:\ngamble on Demand then decide on D then get Revenue + Bonus\n",
         0.5 * revenue(12) + 0.5 * revenue(5)},
        {"a value computed from the metric follows the driver per state",
         demand + link + "Inputs!B2\") value Revenue;\n" + bonus +
             "value Pay = Revenue + Bonus;\nsequence:\ndecide on D then gamble on Demand then get Pay\n",
         0.5 * revenue(12) + 0.5 * revenue(5)},
        {"a metric on another sheet writes the workbook's drivers first",
         demand + link + "Other!B1\") value Twice;\nsequence:\ngamble on Demand then get Twice\n",
         0.5 * 24 + 0.5 * 10},
        {"the program of a drawn model reads a sheet with a label in A1", drawn_model_program(book), 42},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = "model" + std::to_string(++n) + ".jov";
        ASSERT_EQ(write_file_atomic(folder.path() + "/" + file, c.program), 0);
        const BatchRun r = run_jov(folder.path(), runtime, file);
        EXPECT_EQ(r.status, 0) << r.log << r.err << c.program;
        EXPECT_NEAR(expected_value(r.log), c.expected, 1e-9) << r.log << c.program;
    }
}

}  // namespace
}  // namespace jov
