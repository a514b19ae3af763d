// A whole conversion on arbitrary bytes taken as an .xls workbook: whatever the reader accepts
// goes through the reference analysis and the generator, which must refuse it with an error or
// write a program, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/workbook/xls_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    jov::error_state.batch_mode = 1;
    jov::default_convert_options();
    jov::WorkbookModel m;
    m.options = jov::workbook_options_from_convert_options();
    m.warnings_displayed = false;
    try {
        const std::int32_t rows =
            jov::read_xls_workbook(m, std::string_view(reinterpret_cast<const char*>(data), size));
        jov::analyse_workbook(m, rows);
        jov::WorkbookProgram program;
        jov::generate_program_text(m, rows, program, "fuzz");
    } catch (const jov::JovError&) {
    }
    return 0;
}
