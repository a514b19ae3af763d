// The exports of grid documents, against texts written out by hand, and the cells as the
// document and the grid show them.
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "grids/grid_display.h"
#include "grids/grid_export.h"
#include "platform/files.h"
#include "tests/grids/grid_fixture.h"

namespace jov {
namespace {

class GridExportTest : public GridFixture {
protected:
    // One heading row and column, two data rows, two data columns: an integer 7, a text with a
    // comma, a number and a label cell; the second data row hidden by the user.
    CGridDoc& Small(const std::string& name = "Sheet") {
        CGridDoc& g = NewGrid();
        // The counts are data rows, heading rows, data columns and heading columns. Cells are
        // addressed with the headings counted in, so the first data cell is at row 1, column 1.
        g.AddSheet(name, 2, 1, 2, 1);
        g.SetCellText(0, 0, 0, "Name");
        g.SetCellText(0, 0, 1, "Count, total");
        g.SetCellText(0, 0, 2, "Kind");
        g.SetCellText(0, 1, 0, "first");
        g.SetCellText(0, 2, 0, "second");
        g.SetCellNumber(0, 1, 1, 7.0, kCellInteger);
        g.SetCellText(0, 2, 1, "a, b");
        g.SetCellNumber(0, 1, 2, 0.125, 0);
        // The cell holds a label's index within its column, counted from 0: 1 selects the second
        // label appended below, "high, very".
        g.SetCellNumber(0, 2, 2, 1, kCellInteger | kCellColumnLabel);
        g.AppendColumnLabel(0, 2, "low");
        g.AppendColumnLabel(0, 2, "high, very");
        g.Sheet(0).row_states[2] = kRowHidden;
        return g;
    }
};

TEST_F(GridExportTest, ReportCsvWritesEveryCellFollowedByAComma) {
    CGridDoc& g = Small();
    // Commas inside a cell turn into semicolons, since nothing is quoted and a comma ends each
    // cell. The integer 7 has no decimals, 0.125 is padded to twelve, and the label cell is
    // written as its label.
    EXPECT_EQ(report_csv(g, 0),
              "Name,Count; total,Kind,\r\n"
              "first,7,0.125000000000,\r\n"
              "second,a; b,high; very,\r\n");
    // An excluded row is left out; a hidden one is not.
    g.Sheet(0).row_states[1] = kRowExcluded;
    EXPECT_EQ(report_csv(g, 0), "Name,Count; total,Kind,\r\nsecond,a; b,high; very,\r\n");
}

TEST_F(GridExportTest, ReportXmlOfOneSheetOfThree) {
    CGridDoc& g = Small("One");
    g.AddSheet("Two", 1, 1, 1, 0);
    g.SetCellText(1, 0, 0, "H");
    g.SetCellNumber(1, 1, 0, 2.5, 0);
    g.AddSheet("Three", 0, 0, 0, 0);
    const std::string xml = report_xml(g, 1, 1);
    const std::size_t body = xml.find("<report>\r\n");
    // Fatal, because substr would throw for a position of npos.
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(xml.substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_NE(xml.find("<!DOCTYPE report SYSTEM \"Jov_grid.dtd\">\r\n"), std::string::npos);
    // Sheet index 1 gets ID 2, since IDs count from 1; data rows are numbered from 1 again, apart
    // from the heading rows.
    EXPECT_EQ(xml.substr(body),
              "<report>\r\n"
              "<sheet ID=\"2\">\r\n<label>'Two'</label>\r\n"
              "<top_left>\r\n<top_left_row ID=\"1\">\r\n</top_left_row>\r\n</top_left>\r\n"
              "<fixed_row ID=\"1\">\r\n<fixed_row_col ID=\"1\">\r\n<label>'H'</label>\r\n</fixed_row_col>\r\n</fixed_row>\r\n"
              "<row ID=\"1\">\r\n<col ID=\"1\">\r\n<value>2.500000000000</value>\r\n</col>\r\n</row>\r\n"
              "</sheet>\r\n"
              "</report>\r\n");
    // Texts and labels are put in single quotes here and keep their commas, unlike in the CSV
    // form; numbers stay unquoted.
    const std::string first = report_xml(g, 0, 0);
    EXPECT_NE(first.find("<value>7</value>"), std::string::npos);
    EXPECT_NE(first.find("<value>'a, b'</value>"), std::string::npos);
    EXPECT_NE(first.find("<value>'high, very'</value>"), std::string::npos);
}

TEST_F(GridExportTest, AllSheetsToCsvMakeOneFilePerSheet) {
    CGridDoc& g = Small("a/b:c");
    g.AddSheet("plain", 0, 1, 1, 0);
    g.SetCellText(1, 0, 0, "x");
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("jov-grid-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The star in the path is replaced by each sheet's name. The slash in "a/b:c" becomes an
    // underscore, as it would otherwise name a subfolder, while the colon stays.
    EXPECT_EQ(export_report(g, 0, true, (folder / "*.csv").string()), 1);
    std::string text;
    EXPECT_EQ(read_whole_file((folder / "a_b:c.csv").string(), text), 0);
    EXPECT_EQ(text, report_csv(g, 0));
    EXPECT_EQ(read_whole_file((folder / "plain.csv").string(), text), 0);
    EXPECT_EQ(text, "x,\r\n");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(proposed_export_name("Report: what? <now>"), "Report what now");
}

// An endpoint grid of one event A.{lo, hi} and a single attribute: the columns are the
// endpoint number, A, Probability and Objective_Function.
TEST_F(GridExportTest, EndpointFilesOfASingleAttribute) {
    CGridDoc& g = NewGrid();
    g.AddSheet("Endpoints", 2, 1, 3, 1);
    g.doc_flags = kGridEndpointDatabase;
    g.SetCellText(0, 0, 0, "Endpoint");
    g.SetCellText(0, 0, 1, "A");
    g.SetCellText(0, 0, 2, "Probability");
    g.SetCellText(0, 0, 3, "Objective_Function");
    g.AppendColumnLabel(0, 1, "lo");
    g.AppendColumnLabel(0, 1, "hi");
    g.SetCellNumber(0, 1, 0, 0, kCellInteger);
    g.SetCellNumber(0, 2, 0, 1, kCellInteger);
    g.SetCellNumber(0, 1, 1, 1, kCellInteger | kCellColumnLabel | kCellLeft);
    g.SetCellNumber(0, 2, 1, 0, kCellInteger | kCellColumnLabel | kCellLeft);
    g.SetCellNumber(0, 1, 2, 0.25, kCellProbability);
    g.SetCellNumber(0, 2, 2, -1, kCellProbability);
    // The bit is added to those already set, so this stays a probability cell; it is exported as
    // nothing between two commas, not as -1.
    g.Sheet(0).flags[g.Sheet(0).At(2, 2)] |= kCellEmpty;
    g.SetCellNumber(0, 1, 3, 12.5, 0);
    g.SetCellNumber(0, 2, 3, -3, 0);
    // With false the states are written as numbers, with true as labels: the first endpoint's line
    // starts with 1 here and with hi further down.
    const std::string numbers = endpoint_text(g, false);
    const std::string tail =
        "Number of endpoints,2\r\nNumber of events,1\r\nNumber of attributes,1\r\n// Event List\r\n"
        "A,lo,hi\r\n// Endpoint Data\r\nA,Probability,Objective_Function\r\n"
        "1,0.250000000000,12.500000000000\r\n"
        "0,,-3.000000000000\r\n";
    // Guards the subtraction below, which would wrap round for a text shorter than the tail.
    ASSERT_GE(numbers.size(), tail.size());
    EXPECT_EQ(numbers.substr(numbers.size() - tail.size()), tail);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(numbers.rfind("// This file is in Jov endpoint import format.", 0), 0u);
    EXPECT_EQ(endpoint_text(g, true).rfind("Number of endpoints,2\r\n", 0), 0u);
    EXPECT_NE(endpoint_text(g, true).find("\r\nhi,0.250000000000,12.500000000000\r\n"), std::string::npos);
    const std::string xml = endpoint_xml(g);
    EXPECT_NE(xml.find("<endpoint_database>\r\n<num_atts>1</num_atts>\r\n<event ID=\"1\">\r\n<name>A</name>\r\n"
                       "<state ID=\"1\">\r\n<label>lo</label>\r\n</state>\r\n<state ID=\"2\">\r\n<label>hi</label>\r\n"
                       "</state>\r\n</event>\r\n"),
              std::string::npos);
    // State IDs count from 1, but state_num carries the cell's own index, so hi is listed with ID
    // 2 and referred to as 1. The grid has no attribute column here, and att_val equals the
    // objective function's 12.5.
    EXPECT_NE(xml.find("<endpoint ID=\"1\">\r\n<event_state ID=\"1\">\r\n<event_num>1</event_num>\r\n"
                       "<state_num>1</state_num>\r\n</event_state>\r\n<attribute ID=\"1\">\r\n<att_num>1</att_num>\r\n"
                       "<att_val>12.500000000000</att_val>\r\n</attribute>\r\n<probability>0.250000000000</probability>\r\n"
                       "<objective_function>12.500000000000</objective_function>\r\n</endpoint>\r\n"),
              std::string::npos);
}

// Cells as the grid shows them, for the display settings set here.
TEST_F(GridExportTest, CellsShowTheirNumberFormats) {
    number_display.decimal_places = 3;
    number_display.probability_decimal_places = 2;
    CGridDoc& g = NewGrid();
    g.AddSheet("S", 1, 0, 6, 0);
    g.SetCellNumber(0, 0, 0, 12.0, kCellInteger);
    g.SetCellNumber(0, 0, 1, 0.5, kCellGrouped);
    g.SetCellNumber(0, 0, 2, 0.5, 0);
    g.SetCellNumber(0, 0, 3, 0.25, kCellPercent | kCellProbability);
    g.SetCellNumber(0, 0, 4, 0.25, kCellPercent | kCellProbability | kCellGrouped);
    // The scale acts on the cell flagged kCellScaled, where 0.002 becomes 2; the plain 0.5 in
    // column 2 stays as it is.
    g.value_scale = 1000;
    g.SetCellNumber(0, 0, 5, 0.002, kCellScaled);
    EXPECT_EQ(grid_cell_display_text(g, 0, 0, 0), "12");
    // Grouped cells show no trailing zeros, 0.5 and 25%, where the ungrouped ones fill up to the
    // set places, 0.500 and 25.00%.
    EXPECT_EQ(grid_cell_display_text(g, 0, 0, 1), "0.5");
    EXPECT_EQ(grid_cell_display_text(g, 0, 0, 2), "0.500");
    EXPECT_EQ(grid_cell_display_text(g, 0, 0, 3), "25.00%");
    EXPECT_EQ(grid_cell_display_text(g, 0, 0, 4), "25%");
    EXPECT_EQ(grid_cell_display_text(g, 0, 0, 5), "2.000");
}

TEST_F(GridExportTest, CellTextsOfTheDocument) {
    CGridDoc& g = NewGrid();
    EXPECT_EQ(g.GetSheetCount(), 0);
    g.AddSheet("S", 1, 0, 3, 0);
    g.SetCellNumber(0, 0, 0, 3.0, kCellInteger);
    int n = -1;
    EXPECT_EQ(g.GetCellText(0, 0, 0), "3");
    // With a place for the number given, the integer goes there and the text comes back empty.
    EXPECT_EQ(g.GetCellText(0, 0, 0, nullptr, &n), "");
    EXPECT_EQ(n, 3);
    g.SetCellNumber(0, 0, 1, 1.0, kCellColumnLabel);
    // No label was appended to this column, so the cell falls back to its number with six
    // decimals.
    EXPECT_EQ(g.GetCellText(0, 0, 1), "1.000000");
    g.SetCellText(0, 0, 2, "a\r\nb\rc\nd");
    // A carriage return followed by a line feed makes one space, not two; either of them alone
    // makes one as well.
    EXPECT_EQ(g.GetCellText(0, 0, 2), "a b c d");
    g.SetCellText(0, 0, 2, std::string(5000, 'x'));
    // A long text is cut to 4092 characters plus three dots, 4095 in all.
    EXPECT_EQ(g.GetCellText(0, 0, 2), std::string(4092, 'x') + "...");
    // Writing a text into a number cell keeps its integer bit.
    g.SetCellText(0, 0, 0, "now text");
    EXPECT_EQ(g.CellFlags(0, 0, 0), kCellInteger | kCellText);
    // Labels of a later sheet start after every row of the earlier ones.
    CGridDoc& two = NewGrid();
    two.AddSheet("A", 2, 1, 1, 0);
    two.AddSheet("B", 4, 1, 1, 0);
    two.AppendRowLabel(0, 2, "a2");
    two.AppendRowLabel(1, 0, "b0");
    two.AppendRowLabel(0, 0, "a0");
    // Labels are kept in row order, not in the order appended. Sheet A has 3 rows, heading
    // included, so its rows 0 and 2 come first and row 0 of B ranks as row 3.
    EXPECT_EQ(two.row_labels, (std::vector<std::string>{"a0", "a2", "b0"}));
    EXPECT_EQ(two.GetRowLabel(1, 0, 0), "b0");
    EXPECT_EQ(two.GetRowLabel(0, 2, 0), "a2");
    EXPECT_EQ(two.GetRowLabel(0, 2, 1), "");
}

}  // namespace
}  // namespace jov
