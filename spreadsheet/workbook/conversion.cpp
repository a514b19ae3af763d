// The conversion job: the stages in order, each status shown and logged, and the clean-up on
// every way out.
#include "spreadsheet/workbook/conversion.h"

#include <algorithm>
#include <cctype>

#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"
#include "core/textbuf.h"
#include "spreadsheet/workbook/xlsx_reader.h"

namespace jov {

namespace {

constexpr std::uint32_t kCaptureInitial = 1048576;
constexpr std::uint32_t kCaptureGrowth = 524800;

void status(const char* log_text, const char* window_text) { conversion_status(log_text, window_text); }

std::string lower(std::string s) {
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Ends the open capture, releases the container and the pool on every way out.
struct JobGuard {
    WorkbookModel& m;
    WorkbookStages& stages;
    // Captures counted here were open before the job and belong to the caller, so they stay open.
    int captures_before;
    bool capturing = false;
    bool xls_open = false;
    // ReleaseXls works on the model, so it has to run before the reset. The loop also ends
    // captures that a stage left open on top of the job's own.
    ~JobGuard() {
        if (xls_open) stages.ReleaseXls(m);
        while (capturing && text_sink.text_capture_count > captures_before) text_capture_end();
        m.reset();
    }
};

// The stages up to the names; returns total rows and leaves the package open for the cells.
std::int32_t read_globals(WorkbookModel& m, const std::string& path, WorkbookStages& stages,
                          XlsxPackage& package, JobGuard* guard) {
    if (is_open_xml_path(path)) {
        status("Extracting", "Extracting...");
        package.open_file(m, path);
        status("Getting sheets", "Getting sheets...");
        return xlsx_read_workbook(m, package);
    }
    if (!stages.IsCompoundFile(path)) raise_engine_error(kErrInvalidFileFormat);
    // Set before the read, so that a failure halfway through ReadXlsGlobals still releases the
    // container.
    if (guard) guard->xls_open = true;
    return stages.ReadXlsGlobals(m, path);
}

void resolve(WorkbookModel& m, WorkbookStages& stages, std::int32_t total_rows) {
    if (m.names_resolved) return;
    stages.ResolveNameDefinitions(m, total_rows);
    m.names_resolved = true;
}

std::int32_t read_cells(WorkbookModel& m, const std::string& path, WorkbookStages& stages,
                        JobGuard* guard) {
    m.path = path;
    // The record buffer comes from the model's pool and is given back with it, so nothing frees it
    // here.
    m.record = static_cast<std::uint8_t*>(model_alloc(m, kRecordBufferSize));
    XlsxPackage package;
    std::int32_t total_rows = read_globals(m, path, stages, package, guard);
    // The buckets are sized by the row total, so the globals must have been read first.
    allocate_row_buckets(m, total_rows);
    m.current_sheet = m.sheets_head;
    // The model resolves the names through the job's stages at the first formula, for as long
    // as the cells are read.
    struct Forget {
        WorkbookModel& m;
        // The callback holds a reference to stages, which the model must not keep after this
        // function ends, whether by return or by exception.
        ~Forget() { m.resolve_names = nullptr; }
    } forget{m};
    m.resolve_names = [&stages](WorkbookModel& model, std::int32_t rows) {
        if (!model.names_resolved) stages.ResolveNameDefinitions(model, rows);
    };
    resolve(m, stages, total_rows);
    // Levels up to kLevelBiff8 are .xls files, read through the stages; higher levels are read
    // from the package, which is still open in this scope.
    if (m.format_level <= kLevelBiff8) {
        stages.ReadXlsSheets(m, total_rows);
    } else {
        status("Parsing cells", "Parsing cells...");
        pump_state.theRunStatus.SetRange(total_rows, 0);
        xlsx_read_all_sheets(m, package, total_rows);
    }
    m.current_sheet = nullptr;
    resolve(m, stages, total_rows);
    return total_rows;
}

}  // namespace

bool is_open_xml_path(const std::string& path) {
    std::size_t dot = path.rfind('.');
    std::size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a directory: "/a.xlsx/book" is refused, while
    // "/a.b/BOOK.XLSM" counts as Open XML.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = lower(path.substr(dot));
    return ext == ".xlsx" || ext == ".xlsm";
}

std::int32_t read_workbook_into_model(WorkbookModel& m, const std::string& path,
                                      WorkbookStages& stages) {
    // The caller sets the options before the call; they are put aside and restored so that the
    // reset cannot lose them.
    WorkbookOptions options = m.options;
    m.reset();
    m.options = options;
    try {
        // No guard is passed, so this function releases an .xls container itself, after success
        // and again in the handler for failures. The model is left filled for the caller.
        std::int32_t total = raising_memory_errors([&] { return read_cells(m, path, stages, nullptr); });
        if (m.format_level <= kLevelBiff8) stages.ReleaseXls(m);
        return total;
    } catch (...) {
        if (m.format_level <= kLevelBiff8 && m.format_level > 0) stages.ReleaseXls(m);
        throw;
    }
}

std::int32_t read_open_xml_bytes_into_model(WorkbookModel& m, std::vector<std::uint8_t> bytes) {
    WorkbookOptions options = m.options;
    m.reset();
    m.options = options;
    return raising_memory_errors([&] {
        m.record = static_cast<std::uint8_t*>(model_alloc(m, kRecordBufferSize));
        XlsxPackage package;
        package.open_bytes(m, std::move(bytes));
        std::int32_t total_rows = xlsx_read_workbook(m, package);
        allocate_row_buckets(m, total_rows);
        // There are no stages here to resolve the names, so they are marked as done before the
        // cells are read.
        m.names_resolved = true;
        xlsx_read_all_sheets(m, package, total_rows);
        return total_rows;
    });
}

std::string run_workbook_conversion(WorkbookModel& m, const std::string& path, const char* header,
                                    WorkbookStages& stages) {
    WorkbookOptions options = m.options;
    m.reset();
    m.options = options;
    m.fix_message_shown = false;
    // The count is taken before text_capture_begin; otherwise the job's own capture would look
    // like one of the caller's and stay open.
    JobGuard guard{m, stages, text_sink.text_capture_count};
    text_capture_begin(kCaptureInitial, kCaptureGrowth);
    // Set only once the capture exists: if text_capture_begin throws, the guard has nothing to
    // end.
    guard.capturing = true;
    text_out_reset_column();
    if (header) text_out_string(header);
    // Containers that run out of memory end the job as "Insufficient memory.".
    std::int32_t total_rows = raising_memory_errors([&] { return read_cells(m, path, stages, &guard); });
    // The container is not needed once the cells are in the model. Clearing the flag keeps the
    // guard from releasing it a second time.
    if (guard.xls_open) {
        stages.ReleaseXls(m);
        guard.xls_open = false;
    }
    // Cleared here so that the warning below reports only what the analysis and the generator
    // replace; replacements noted while reading do not count.
    m.unicode_replaced = false;
    status("Building output", "Building output...");
    raising_memory_errors([&] {
        stages.AnalyseWorkbook(m, total_rows);
        stages.GenerateProgram(m, total_rows);
    });
    if (m.unicode_replaced)
        show_warning(
            "Some Unicode characters in strings could not be represented in the single-byte "
            "character set used by Jov. These characters have been replaced with the character "
            "'?'. If these characters are involved in expression evaluation, they may produce "
            "incorrect results.");
    std::string text;
    // The text is copied out because the guard ends the capture on return, and with it the use of
    // this buffer. Without a mapped view the result is empty.
    if (MappedFileBuffer* b = text_sink.text_capture_buffer; b && b->view)
        text.assign(b->view, b->used);
    return text;
}

}  // namespace jov
