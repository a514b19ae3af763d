/*
 * Joins the separate conversion steps into runnable jobs. The global convert_options are first
 * turned into the model's own options; the workbook is then read, analysed and generated, in that
 * order, because each step works on what the last one left in the model. ConversionStages offers
 * the last two steps as overrides, while convert_workbook_file calls them directly and returns the
 * texts.
 */
#include "core/errors.h"
#include "core/log.h"
#include "engine/host.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/workbook/conversion.h"
#include "spreadsheet/workbook/xls_reader.h"

namespace jov {

WorkbookOptions workbook_options_from_convert_options() {
    WorkbookOptions o;
    o.lower_case = convert_options.lower_case != 0;
    o.keep_column_widths = convert_options.display_procedure != 0;
    o.only_used = convert_options.ignore_unreferenced != 0;
    o.no_series = convert_options.suppress_series != 0;
    o.no_warnings = convert_options.suppress_warnings != 0;
    // Inverted: zero replaces what is not implemented exactly when the @na option is off.
    o.replace_with_zero = convert_options.replace_with_na == 0;
    o.sheet_prefix = convert_options.always_prefix != 0;
    // The profile value read at start-up: names marked as macro functions or commands are
    // taken as ordinary names without asking.
    o.fix_macro_names = engine_host.engine_host_settings.fix_excel_macro_names != 0;
    return o;
}

void ConversionStages::AnalyseWorkbook(WorkbookModel& m, std::int32_t total_rows) {
    analyse_workbook(m, total_rows);
}

void ConversionStages::GenerateProgram(WorkbookModel& m, std::int32_t total_rows) {
    WorkbookProgram g;
    generate_program_text(m, total_rows, g);
    // Only the program goes to the text writer; the display text is kept in the member and
    // replaces that of the job before.
    text_out_write(g.program);
    display_program = std::move(g.display);
}

WorkbookProgram convert_workbook_file(const std::string& path, const std::string& time_text) {
    WorkbookModel m;
    m.options = workbook_options_from_convert_options();
    WorkbookProgram result;
    // The header must be in place first, since the generator appends to result.program.
    result.program = convert_header_text(convert_options);
    XlsWorkbookStages stages;
    const std::int32_t total_rows = read_workbook_into_model(m, path, stages);
    analyse_workbook(m, total_rows);
    generate_program_text(m, total_rows, result, time_text);
    if (m.unicode_replaced)
        show_warning(
            "Some Unicode characters in strings could not be represented in the single-byte "
            "character set used by Jov. These characters have been replaced with the character "
            "'?'. If these characters are involved in expression evaluation, they may produce "
            "incorrect results.");
    return result;
}

}  // namespace jov
