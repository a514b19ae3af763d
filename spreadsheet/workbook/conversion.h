// The conversion job: a workbook file read into the model, its names resolved, its references
// analysed and the program text generated.
//
// The job owns the order of the stages and the clean-up on every way out; the stages that live
// beside the model (the .xls reader, the defined names, the reference analysis, the generator)
// are reached through WorkbookStages, which their owner fills in. A stage left empty is skipped,
// except a reader: a workbook whose reader is missing is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "spreadsheet/workbook/workbook.h"

namespace jov {

struct WorkbookStages {
    // The .xls path: true when the file is a compound (structured-storage) file.
    std::function<bool(const std::string& path)> is_compound_file;
    // Reads the globals and measures the worksheets; returns total rows.
    std::function<std::int32_t(WorkbookModel&, const std::string& path)> read_xls_globals;
    // Reads the records of every worksheet (after the names are resolved).
    std::function<void(WorkbookModel&, std::int32_t total_rows)> read_xls_sheets;
    // Releases the open container and stream (also on errors).
    std::function<void(WorkbookModel&)> release_xls;
    // Classifies the defined names and makes their name records.
    std::function<void(WorkbookModel&, std::int32_t total_rows)> resolve_name_definitions;
    // The reference analysis, then the program-text generator (writes through the text writer).
    std::function<void(WorkbookModel&, std::int32_t total_rows)> analyse_workbook;
    std::function<void(WorkbookModel&, std::int32_t total_rows)> generate_program;
};

// The stages the program uses; each owner sets its members at start-up.
WorkbookStages& workbook_stages();

// True when the path ends in ".xlsx" or ".xlsm" (without regard to case).
bool is_open_xml_path(const std::string& path);

// Runs the job on the workbook at `path`: the program text (after the header text when one is
// given) is returned. Errors are raised as engine errors after the clean-up (the pool released,
// the capture ended, the container released). Shows the single-byte replacement warning when
// characters were replaced.
std::string run_workbook_conversion(WorkbookModel& m, const std::string& path,
                                    const char* header, const WorkbookStages& stages);

// Reads a workbook into the model only (no analysis, no generation): the steps of the job up to
// the cells. Returns total rows. Used by the job, the tools and the tests.
std::int32_t read_workbook_into_model(WorkbookModel& m, const std::string& path,
                                      const WorkbookStages& stages);

}  // namespace jov
