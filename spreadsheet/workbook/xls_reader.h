// The .xls reader: BIFF5/BIFF7 workbooks (stream "Book") and BIFF8 workbooks (stream
// "Workbook") in a compound file, read into the workbook model.
//
// The globals come first (sheets, shared strings, references to other workbooks with their
// cached values, defined names) and every worksheet is measured by its DIMENSIONS; after the
// names are resolved, each worksheet's records are read, the cell and formula records through
// the model's read_sheet_record. Shared strings and labels reach the model as UTF-8. Every
// structural fault raises engine error 61 "Invalid file format." and leaves nothing behind but
// the model's pool, which the job releases.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "spreadsheet/workbook/conversion.h"
#include "spreadsheet/workbook/workbook.h"

namespace jov {

// Rows a worksheet may have: 16,384 in BIFF5/BIFF7 and 65,536 in BIFF8.
inline constexpr std::uint32_t kXlsMaxRowsBiff5 = 0x4000;
inline constexpr std::uint32_t kXlsMaxRowsBiff8 = 0x10000;
inline constexpr std::int32_t kXlsMaxColumns = 256;
// Longest shared string (characters) and largest shared-string pool (bytes).
inline constexpr std::uint32_t kXlsMaxStringLength = 4095;
inline constexpr std::uint64_t kXlsMaxStringPool = 0x3FFFFFEC;

// True when the file starts with the compound-file signature.
bool is_xls_compound_file(const std::string& path);

// Opens the workbook at `path` and reads its globals into the model; returns total rows (the
// sum of the worksheets' row counts). The stream stays open for read_xls_sheets.
std::int32_t read_xls_globals(WorkbookModel& m, const std::string& path);
// The same from the file's bytes.
std::int32_t read_xls_globals_from_bytes(WorkbookModel& m, std::string_view bytes);

// Reads every worksheet's records into the model (the row buckets must exist).
void read_xls_sheets(WorkbookModel& m, std::int32_t total_rows);

// Releases the open stream (also after an error).
void release_xls(WorkbookModel& m);

// The whole read of an .xls workbook into the model: globals, row buckets, names, cells; the
// stream is released on every way out. Returns total rows.
std::int32_t read_xls_workbook(WorkbookModel& m, std::string_view bytes);

// The conversion job's .xls and name stages: this reader and the defined names.
class XlsWorkbookStages : public WorkbookStages {
public:
    bool IsCompoundFile(const std::string& path) override;
    std::int32_t ReadXlsGlobals(WorkbookModel& m, const std::string& path) override;
    void ReadXlsSheets(WorkbookModel& m, std::int32_t total_rows) override;
    void ReleaseXls(WorkbookModel& m) override;
    void ResolveNameDefinitions(WorkbookModel& m, std::int32_t total_rows) override;
};

}  // namespace jov
