// Workbook conversion after reading: the reference analysis that decides how each cell and
// range is expressed, and the generator that writes the program (and, with the display option,
// the command program that prints the sheets).
#pragma once

#include <cstdint>
#include <string>

#include "spreadsheet/workbook/workbook.h"
#include "spreadsheet/workbook/xls_reader.h"

namespace jov {

// Cell flags the analysis sets.
inline constexpr std::uint16_t kCellInRange = 0x02;        // inside the range of a marked name
inline constexpr std::uint16_t kCellExternalArea = 0x100;  // refers to another workbook's area
inline constexpr std::uint16_t kCellGroupHead = 0x2000;
inline constexpr std::uint16_t kCellColumnRelative = 0x4000;
// Name flags the analysis sets.
inline constexpr std::uint16_t kNameFormulaName = 0x04;
inline constexpr std::uint16_t kNameExternalArea = 0x100;
inline constexpr std::uint16_t kNameGroupArray = 0x200;
inline constexpr std::uint16_t kNameGroupArrayWide = 0x400;
inline constexpr std::uint16_t kNameSeries = 0x8000;
// States of the analysis.
inline constexpr std::uint16_t kStateRangeMarked = 0x80;
inline constexpr std::uint16_t kStateRangeSeries = 0x100;

// Links, flags and names every cell and range as the generator needs them.
void analyse_workbook(WorkbookModel& m, std::int32_t total_rows);

// What a conversion wrote.
struct WorkbookProgram {
    std::string program;  // the program text (after the header the caller wrote)
    std::string display;  // the display command program, when the display option is on
    std::string cycle_cell;  // the first cell left out by a reference cycle, or empty
};

// Writes the program of the analysed model, appending to `out.program`. The time line uses
// `time_text` when it is not empty (tests fix it), else the current local time.
void generate_program_text(WorkbookModel& m, std::int32_t total_rows, WorkbookProgram& out,
                           const std::string& time_text = {});

// The workbook options by role that follow from the conversion options.
WorkbookOptions workbook_options_from_convert_options();

// The conversion job's stages as the program runs them: the .xls reader and the names, the
// analysis and the generator, which writes the program through the text writer and keeps the
// display program.
class ConversionStages : public XlsWorkbookStages {
public:
    void AnalyseWorkbook(WorkbookModel& m, std::int32_t total_rows) override;
    void GenerateProgram(WorkbookModel& m, std::int32_t total_rows) override;

    std::string display_program;  // the last job's display command program
};

// Reads, analyses and generates in one go: the header line, then the program.
WorkbookProgram convert_workbook_file(const std::string& path, const std::string& time_text = {});

}  // namespace jov
