// The .xlsx/.xlsm reader: the package (a zip read into memory) and its XML parts into the
// workbook model, record by record in the wide form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/workbook/workbook.h"

namespace jov {

// Bounds on what a package may make the reader take into memory.
inline constexpr std::uint64_t kMaxPackageFile = 1ull << 30;   // the .xlsx file itself
inline constexpr std::uint64_t kMaxPartBytes = 1ull << 30;     // one uncompressed part
inline constexpr std::uint64_t kMaxPackageBytes = 4ull << 30;  // all parts read together

// A zip package held in memory. Parts are found by name without regard to case.
class XlsxPackage {
public:
    XlsxPackage();
    ~XlsxPackage();
    XlsxPackage(const XlsxPackage&) = delete;
    XlsxPackage& operator=(const XlsxPackage&) = delete;

    // Reads the file whole (a file error when it cannot be read); "Invalid file format." when it
    // is not a zip or is larger than kMaxPackageFile.
    void open_file(WorkbookModel& m, const std::string& path);
    void open_bytes(WorkbookModel& m, std::vector<std::uint8_t> bytes);

    // Lowers the bounds on one part and on all parts together (tests of the bounds).
    void set_limits(std::uint64_t part_bytes, std::uint64_t package_bytes);

    bool has(const std::string& part) const;
    // The uncompressed bytes of a part; "Invalid file format." when missing, larger than the
    // bounds, or when the bytes do not match what the directory declares.
    std::vector<std::uint8_t> read(WorkbookModel& m, const std::string& part);
    // The same bytes with the same checks, handed to `sink` piece by piece as they are inflated
    // (never the whole part in memory). The sink returns false to stop: the rest of the part is
    // then neither inflated nor checked. A last call with no bytes marks the end of the part.
    void read_pieces(WorkbookModel& m, const std::string& part,
                     const std::function<bool(const char*, std::size_t)>& sink);

    // Where the reader found the workbook's parts (kept between the two passes).
    struct SheetPart {
        SheetRecord* sheet;
        std::string part;  // empty for sheets that are not worksheets
        std::shared_ptr<void> cells;  // the cells read with the extent, when they were kept
    };
    struct Layout {
        std::string workbook_part;
        std::vector<SheetPart> sheets;
    };
    Layout& layout();

private:
    void open_text(WorkbookModel& m, std::string bytes);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads the workbook part (sheets, dimensions, references to other workbooks with their cached
// values), the shared strings and the defined names. Returns the total row count of all
// worksheets.
std::int32_t xlsx_read_workbook(WorkbookModel& m, XlsxPackage& package);
// Reads the cells of every worksheet; the row buckets must exist.
void xlsx_read_all_sheets(WorkbookModel& m, XlsxPackage& package, std::int32_t total_rows);

}  // namespace jov
