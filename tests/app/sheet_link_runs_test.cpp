// Runs of a linked model in the program, one after another, against the stand-in relay: every
// run writes its drivers, recalculates and reads its metric, the next run after the workbook
// changed reads the new metric, and after every run the cells the link wrote are put back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/errors.h"
#include "core/number_display.h"
#include "engine/run_context.h"
#include "runs/prepare.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "tests/spreadsheet/link/stand_in_relay.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using relay::RelayArg;
using relay::RelayMessage;

std::size_t count_of(const std::vector<test::Recorded>& all, std::string_view command)
{
    std::size_t n = 0;
    for (const test::Recorded& r : all) n += r.message.command == command ? 1 : 0;
    return n;
}

class SheetLinkRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override
    {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
    }
    void TearDown() override
    {
        // The link was installed with access to the workspaces, so it is removed before the
        // workspace closes.
        uninstall_sheet_link();
        close_workspace();
    }

    std::string log;
    CJovDoc* workspace = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    // Works on the log string declared above, which is therefore constructed before the capture
    // and destroyed after it.
    fixture::SessionLogCapture log_capture_{log};
};

TEST_F(SheetLinkRuns, EachRunWritesDriversReadsTheMetricAndPutsTheCellsBack)
{
    // The relay's handler captures this by reference, so a store in the loop changes its next
    // reply; being atomic, it may be read from another thread meanwhile.
    std::atomic<double> metric{25.0};
    test::StandInRelay relay([&](const RelayMessage& r, int) {
        // The command is tested first, so the third argument is looked up only for range reads.
        // Reads of other cells fall through to the default answer.
        if (r.command == relay::kCmdReadRange && r.args.at(2).text == "B3")
            return test::reply(r.command, {RelayArg::real(metric.load())});
        // Gives every formula read the same text, which serves as the user's original cell
        // content.
        if (r.command == relay::kCmdReadFormulas) return test::reply(r.command, {RelayArg::str("2")});
        return test::default_answer(r);
    });
    install_sheet_link(relay.endpoint(), SheetLinkOptions{}, test_workspaces());
    CEditTextDoc& program = workspace->AddProgram("linked");
    program.SetText("decision D.{a, b};\n"
                    "value Bonus given D = 0, -1;\n"
                    "excel(\"/w/book.xlsx\", \"Inputs!B1\", \"[CALCULATE.NOW()]\") value Price = 5;\n"
                    "excel(\"/w/book.xlsx\", \"Inputs!B2\", \"[CALCULATE.NOW()]\") value Volume = 7;\n"
                    "excel(\"/w/book.xlsx\", \"Inputs!B3\", \"[CALCULATE.NOW()]\") value Profit;\n"
                    "value Pay = Profit + Bonus;\n"
                    "sequence:\n"
                    "decide on D then get Pay\n");
    workspace->SetMainModel(&program);

    // Nothing here computes B3 from 5 and 7; the relay's number is Profit. Bonus is 0 for a and -1
    // for b, so a wins and the result equals the metric: 31 against 30 in the second pass.
    const double expected[] = {25.0, 31.0, 12.5};
    for (double value : expected) {
        SCOPED_TRACE(value);
        metric = value;
        log.clear();
        // What the desktop program does before each run command.
        if (sheet_link_model_is_linked(program.run_contexts[0].compiled_model)) program.compiled_time = 0;
        const std::size_t writes_before = count_of(relay.requests(), "WriteExcelRange");
        const std::size_t restores_before = count_of(relay.requests(), "WriteExcelFormulas");
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        // Comes before the requests are fetched below, so that any writes it sends are counted.
        restore_spreadsheet_after_run();
        char line[64];
        // One decimal is enough to show all three values exactly, such as 12.5.
        std::snprintf(line, sizeof line, "Expected value = %.1f", value);
        EXPECT_NE(log.find(line), std::string::npos) << log;
        const auto all = relay.requests();
        // Both drivers written, both put back.
        EXPECT_EQ(count_of(all, "WriteExcelRange") - writes_before, 2u);
        // One write for B1 and one for B2. With two per pass, the third pass sees 6 in total less
        // the 4 counted before it.
        EXPECT_EQ(count_of(all, "WriteExcelFormulas") - restores_before, 2u);
    }
}

}  // namespace
}  // namespace jov
