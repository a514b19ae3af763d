// A whole conversion of an .xlsx workbook: the package reader, the reference analysis and the
// generator on arbitrary bytes, taken (by the first byte) as a whole package or as the first
// worksheet of a small valid package whose other sheet and names (some without "$", moving
// with the cell that uses them) refer to it. Whatever the reader accepts must be refused with
// an error or give a program, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "fuzz/stored_zip.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/workbook/conversion.h"

namespace {

const char* kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"S\" r:id=\"a\"/><sheet name=\"T 2\" r:id=\"b\"/></sheets><definedNames>"
    "<definedName name=\"N\">S!$A$1</definedName><definedName name=\"R\">S!$A$1:$B$3</definedName>"
    "<definedName name=\"L\" localSheetId=\"1\">N*2</definedName>"
    "<definedName name=\"D\">S!B2</definedName><definedName name=\"W\">S!A1:B1</definedName>"
    "</definedNames></workbook>";
const char* kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"a\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"b\" Type=\"x/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
    "<Relationship Id=\"s\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
const char* kStrings =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si>"
    "<si><t>b</t></si></sst>";
const char* kSheet2 =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
    "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1+S!A1*N</f></c><c r=\"C1\"><f>SUM(R)+L</f></c>"
    "</row><row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><f>IF(B1&gt;2,S!B2,A2)</f></c></row>"
    "<row r=\"3\"><c r=\"A3\"><f>SUM(W)+D</f></c><c r=\"B3\"><f>SUM(W)+D</f></c>"
    "<c r=\"C3\"><f>SUM(W)+D</f></c></row>"
    "</sheetData></worksheet>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    jov::error_state.batch_mode = 1;
    jov::error_state.log_mode = 0;
    jov::default_convert_options();
    jov::WorkbookModel m;
    m.options = jov::workbook_options_from_convert_options();
    m.warnings_displayed = false;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (data[0] % 2 == 1) {
        const std::string sheet(bytes.begin(), bytes.end());
        bytes = jov::fuzz::stored_zip({{"xl/workbook.xml", kWorkbook},
                                       {"xl/_rels/workbook.xml.rels", kRels},
                                       {"xl/sharedStrings.xml", kStrings},
                                       {"xl/worksheets/sheet1.xml", sheet},
                                       {"xl/worksheets/sheet2.xml", kSheet2}});
    }
    try {
        const std::int32_t rows = jov::read_open_xml_bytes_into_model(m, std::move(bytes));
        jov::analyse_workbook(m, rows);
        jov::WorkbookProgram program;
        jov::generate_program_text(m, rows, program, "fuzz");
    } catch (const jov::JovError&) {
    }
    return 0;
}
