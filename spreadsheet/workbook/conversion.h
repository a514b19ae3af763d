// The conversion job: a workbook file read into the model, its names resolved, its references
// analysed and the program text generated.
//
// The job owns the order of the stages and the clean-up on every way out; the stages that live
// beside the model (the .xls reader, the defined names, the reference analysis, the generator)
// are reached through the WorkbookStages the caller passes in. A stage the set does not override
// is skipped, except a reader: a workbook whose reader is missing is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spreadsheet/workbook/workbook.h"

namespace jov {

class WorkbookStages {
public:
    virtual ~WorkbookStages() = default;
    // The .xls path: true when the file is a compound (structured-storage) file. Without an
    // .xls reader every .xls file is refused.
    virtual bool IsCompoundFile(const std::string& /*path*/) { return false; }
    // Reads the globals and measures the worksheets; returns total rows.
    virtual std::int32_t ReadXlsGlobals(WorkbookModel&, const std::string& /*path*/) { return 0; }
    // Reads the records of every worksheet (after the names are resolved).
    virtual void ReadXlsSheets(WorkbookModel&, std::int32_t /*total_rows*/) {}
    // Releases the open container and stream (also on errors).
    virtual void ReleaseXls(WorkbookModel&) {}
    // Classifies the defined names and makes their name records.
    virtual void ResolveNameDefinitions(WorkbookModel&, std::int32_t /*total_rows*/) {}
    // The reference analysis, then the program-text generator (writes through the text writer).
    virtual void AnalyseWorkbook(WorkbookModel&, std::int32_t /*total_rows*/) {}
    virtual void GenerateProgram(WorkbookModel&, std::int32_t /*total_rows*/) {}
};

// True when the path ends in ".xlsx" or ".xlsm" (without regard to case).
bool is_open_xml_path(const std::string& path);

// Runs the job on the workbook at `path`: the program text (after the header text when one is
// given) is returned. Errors are raised as engine errors after the clean-up (the pool released,
// the capture ended, the container released). Shows the single-byte replacement warning when
// characters were replaced.
std::string run_workbook_conversion(WorkbookModel& m, const std::string& path,
                                    const char* header, WorkbookStages& stages);

// Reads a workbook into the model only (no analysis, no generation): the steps of the job up to
// the cells. Returns total rows. Used by the job, the tools and the tests.
std::int32_t read_workbook_into_model(WorkbookModel& m, const std::string& path,
                                      WorkbookStages& stages);

// The same for an .xlsx package held in memory.
std::int32_t read_open_xml_bytes_into_model(WorkbookModel& m, std::vector<std::uint8_t> bytes);

}  // namespace jov
