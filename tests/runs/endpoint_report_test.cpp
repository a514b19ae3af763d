// The endpoint report: endpoints read from a comma-separated file into a compiled program's
// database, laid out as the endpoint display shows them, each cell worked out by hand from the
// file's lines and the number display in force.
#include "runs/endpoint_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/number_display.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "model/draw_doc.h"
#include "runs/prepare.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;
using Cells = std::vector<std::string>;

class EndpointReportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }

    void SetUp() override {
        workspace_ = &open_new_workspace();
        host_.box = [this](const std::string& text, unsigned) {
            shown_.push_back(text);
            return 1;
        };
        saved_display_ = number_display;
        number_display.decimal_places = 2;
        number_display.zero_threshold = 1e-9;
        number_display.probabilities_as_percents = 0;
        number_display.probability_decimal_places = 3;
        path_ = fs::temp_directory_path() / ("jov-endpoint-report-" + std::to_string(::getpid()) + ".csv");
    }
    void TearDown() override {
        number_display = saved_display_;
        std::error_code ignored;
        fs::remove(path_, ignored);
        close_workspace();
    }

    // A driver program over events A {lo, hi} and B {x, y, z}, compiled into its first run
    // context, whose database then reads `lines` as an endpoint file.
    CEditTextDoc& Program(const std::string& sequence, const std::vector<std::string>& lines) {
        CEditTextDoc& p = workspace_->AddProgram("Deal");
        p.SetText("chance A.{lo, hi} = {0.5};\nchance B.{x, y, z} = {0.2, 0.3};\n"
                  "value V given A, B = 1, 2, 3, 4, 5, 6;\n" +
                  sequence + "\n");
        workspace_->SetMainModel(&p);
        EXPECT_TRUE(prepare_program_compile(p, true, p.run_contexts[0]));
        std::ofstream out(path_, std::ios::binary);
        for (const std::string& l : lines) out << l << "\r\n";
        out.close();
        EXPECT_EQ(p.run_contexts[0].endpoint_database.ImportText(path_.string(), false, true), 1)
            << log_;
        return p;
    }

    CJovDoc* workspace_ = nullptr;
    std::vector<std::string> shown_;
    fixture::TestHost host_;
    NumberDisplaySettings saved_display_{};
    fs::path path_;

    std::string log_;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log_};
};

TEST_F(EndpointReportTest, OneAttributeShowsStatesProbabilityAndValue) {
    CEditTextDoc& p = Program("sequence: gamble on A then gamble on B then get V",
                              {"Number of endpoints,3", "Number of events,2",
                               "Number of attributes,1", "A,lo,hi", "B,x,y,z",
                               "// Endpoint Data", "A,B,Probability,Attribute1", "0,2,0.25,10", "1,0,0.125,0.000000000001",
                               "1,,0.625,-2.5"});
    EndpointDatabase& db = p.run_contexts[0].endpoint_database;
    ASSERT_EQ(db.endpoint_count, 3u);
    db.origin_flags &= ~kEndpointsImported;  // as recorded by a run

    EndpointReport report = endpoint_report(p);
    EXPECT_EQ(report.title, "Endpoint Database");
    EXPECT_EQ(report.header, (Cells{"Endpoint", "A", "B", "Probability", "Objective_Function"}));
    // Sorted by the states: (lo, z), then (hi, none) before (hi, x). Two decimals, trailing
    // zeros dropped; a value below the zero threshold shows as 0.
    const Rows plain = {{"0", "lo", "z", "0.25", "10"},
                        {"1", "hi", "", "0.625", "-2.5"},
                        {"2", "hi", "x", "0.125", "0"}};
    EXPECT_EQ(report.rows, plain);
    EXPECT_EQ(endpoint_report_text(report),
              "Endpoint\tA\tB\tProbability\tObjective_Function\r\n"
              "0\tlo\tz\t0.25\t10\r\n1\thi\t\t0.625\t-2.5\r\n2\thi\tx\t0.125\t0\r\n");

    // Probabilities as percentages; numbering from the database's first endpoint number.
    number_display.probabilities_as_percents = 1;
    number_display.probability_decimal_places = 1;
    db.range_first = 7;
    report = endpoint_report(p);
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(report.rows[0], (Cells{"7", "lo", "z", "25%", "10"}));
    EXPECT_EQ(report.rows[1], (Cells{"8", "hi", "", "62.5%", "-2.5"}));
    EXPECT_EQ(report.rows[2], (Cells{"9", "hi", "x", "12.5%", "0"}));

    // Imported endpoints carry no probability; a program with objective functions leaves
    // the objective column to the rollback.
    db.origin_flags |= kEndpointsImported;
    int stand_in = 0;
    void* saved = p.run_contexts[0].compiled_model->objective_function;
    p.run_contexts[0].compiled_model->objective_function = &stand_in;
    report = endpoint_report(p);
    p.run_contexts[0].compiled_model->objective_function = saved;
    EXPECT_EQ(report.title, "Imported Endpoint Database");
    EXPECT_EQ(report.rows[1], (Cells{"8", "hi", "", "-1", ""}));
}

TEST_F(EndpointReportTest, SeveralAttributesGetColumnsNamedByTheModel) {
    CEditTextDoc& p = Program(
        "sequence( attributes = 3 ): gamble on A then gamble on B then get V, 2, 3",
        {"Number of endpoints,2", "Number of events,2", "Number of attributes,3", "A,lo,hi",
         "B,x,y,z", "// Endpoint Data", "A,B,Attribute1,Attribute2,Attribute3,Probability", "0,1,10,1.5,-3,0.4,",
         "1,2,20,0.25,7,0.6,"});
    ASSERT_EQ(p.run_contexts[0].endpoint_database.attribute_count, 3u);
    p.run_contexts[0].endpoint_database.origin_flags &= ~kEndpointsImported;
    const Rows rows = {{"0", "lo", "y", "10", "1.5", "-3", "0.4", "10"},
                       {"1", "hi", "z", "20", "0.25", "7", "0.6", "20"}};
    EndpointReport report = endpoint_report(p);
    EXPECT_EQ(report.header, (Cells{"Endpoint", "A", "B", "Attribute1", "Attribute2",
                                    "Attribute3", "Probability", "Objective_Function"}));
    EXPECT_EQ(report.rows, rows);

    // A model names its attributes: its lines in identifier form, then numbered names.
    auto& model = static_cast<CDrawDoc&>(workspace_->AddDocument(std::make_unique<CDrawDoc>()));
    model.attribute_names = "Net gain\r\n2nd cost";
    model.run_contexts[0].endpoint_database.TakeRecordsOf(p.run_contexts[0].endpoint_database);
    model.run_contexts[0].endpoint_database.origin_flags = 0;
    report = endpoint_report(model);
    EXPECT_EQ(report.header, (Cells{"Endpoint", "A", "B", "Net_gain", "Nnd_cost", "Attribute3",
                                    "Probability", "Objective_Function"}));
    EXPECT_EQ(report.rows, rows);
}

}  // namespace
}  // namespace jov
