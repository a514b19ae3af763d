// Feeds arbitrary bytes to the .xlsx reader in three ways, chosen by the first byte: the bytes
// as a whole package; the bytes as the worksheet part of a small valid package (so that the XML,
// cell and formula paths are reached past the zip layer); the bytes as the text of a formula.
// The only outcome allowed besides a model is the error facility's JovError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "fuzz/stored_zip.h"
#include "spreadsheet/workbook/conversion.h"
#include "spreadsheet/workbook/xlsx_formula.h"

namespace {

using namespace jov;

const char* kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"S\" r:id=\"a\"/><sheet name=\"T 2\" r:id=\"b\"/></sheets><definedNames>"
    "<definedName name=\"N\">S!$A$1</definedName><definedName name=\"L\" localSheetId=\"1\">N*2</definedName>"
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
    "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1+S!A1</f></c></row></sheetData></worksheet>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    WorkbookModel m;
    try {
        switch (data[0] % 3) {
        case 0:
            read_open_xml_bytes_into_model(m, std::move(bytes));
            break;
        case 1: {
            std::string sheet(bytes.begin(), bytes.end());
            read_open_xml_bytes_into_model(
                m, fuzz::stored_zip({{"xl/workbook.xml", kWorkbook},
                               {"xl/_rels/workbook.xml.rels", kRels},
                               {"xl/sharedStrings.xml", kStrings},
                               {"xl/worksheets/sheet1.xml", sheet},
                               {"xl/worksheets/sheet2.xml", kSheet2}}));
            break;
        }
        default: {
            m.format_level = kLevelOpenXml;
            add_sheet_record(m, "S", 0, 0, 0);
            add_sheet_record(m, "T 2", 0, 0, 0);
            build_sheet_array(m);
            m.external_display = {"[1]X"};
            FormulaSite site;
            site.sheet_base = 0;
            site.row = 3;
            site.column = 2;
            site.shared = (size & 1) != 0;
            CompiledFormula f;
            xlsx_compile_formula(m, site, std::string(bytes.begin(), bytes.end()), f);
            break;
        }
        }
    } catch (const JovError&) {
    }
    return 0;
}
