// The relay's side of the spreadsheet: one LibreOffice Calc reached through UNO, either started
// by the relay (headless, on a private pipe, with its own profile) or one the user already runs.
// Every call answers from the objects of the open workbooks, which are kept: looking a workbook,
// sheet or range up again costs a round trip to Calc each time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jov::sheetrelay {

struct CellValue {
    enum Kind { Empty, Number, Text, Error };
    Kind kind = Empty;
    double number = 0.0;
    std::string text;
    // For an error: the spreadsheet error value (2007 for #DIV/0!, 2042 for #N/A, ...).
    std::int32_t error = 0;

    static CellValue of(double v) { CellValue c; c.kind = Number; c.number = v; return c; }
    static CellValue of_text(std::string v) { CellValue c; c.kind = Text; c.text = std::move(v); return c; }
};

// Calc's formula error codes as the error values a spreadsheet link reports.
std::int32_t error_value_of_calc_error(std::int32_t calc_error);

// A defined name that refers to a range of its own workbook.
struct NamedRangeInfo {
    std::string name;       // a sheet's own name as "Sheet!Name"
    std::string refers_to;  // "=Sheet!$B$2:$D$4"
    bool has_formula = false;
    std::int32_t count = 0, rows = 0, columns = 0;
};

struct CalcOptions {
    // The office's program folder (holds soffice and fundamentalrc).
    std::string program_dir;
    // The program started for Calc; empty: program_dir + "/soffice".
    std::string program;
    // Attach to a running office at this UNO connection ("pipe,name=x" or
    // "socket,host=localhost,port=2002") instead of starting one.
    std::string attach;
    // Folder for the private pipe's office profile when the relay starts the office.
    std::string profile_dir;
};

class CalcSession {
public:
    CalcSession();
    ~CalcSession();
    CalcSession(const CalcSession&) = delete;
    CalcSession& operator=(const CalcSession&) = delete;

    // Starts or attaches. False with `error` set when Calc cannot be reached; the session
    // keeps the options, and ensure_running tries again.
    bool start(const CalcOptions& options, std::string& error);
    // True while the session holds a Calc that answers (as far as the relay last saw).
    bool running() const;
    // Makes sure Calc is there: a Calc the relay started that has ended (or a bridge that
    // has gone down) is started again, and the workbooks the relay had open are opened again.
    // False with `error` set when it cannot be started.
    bool ensure_running(std::string& error);
    // Starts Calc from another program: a folder holding soffice, or the program itself (through
    // any links). An empty text keeps the program. Ends a Calc the relay started before.
    bool restart_with(const std::string& program, std::string& error);
    // How many times Calc has been started or attached to; a new one has none of the old
    // one's unsaved cells.
    std::uint64_t launches() const;
    // The last reason Calc could not be reached.
    const std::string& start_error() const { return start_error_; }
    // Closes the workbooks the relay opened in a Calc it started, and ends that Calc and every
    // process it started.
    void shutdown();

    // A workbook that is not open yet is opened; one opened read-only takes changes but is
    // never saved over its file (save_workbook and close_workbook with save fail). A workbook
    // the relay loaded whose file has been written since (by another program) is loaded again,
    // unsaved changes and all given up; one the user has open in their own Calc is kept.
    bool open_workbook(const std::string& path, bool read_only = false);
    bool is_open(const std::string& path);
    // With `only_loaded_here`, a workbook the relay did not load itself (one the user has open)
    // and one that is not open are left alone, and that counts as done.
    bool close_workbook(const std::string& path, bool save, bool only_loaded_here = false);
    bool save_workbook(const std::string& path);
    // Saves a copy of the workbook under another path and keeps working on the original.
    bool save_copy(const std::string& path, const std::string& copy_path);
    // The full paths (or titles, for workbooks never saved) of every open workbook.
    std::vector<std::string> open_workbooks();
    bool sheet_names(const std::string& path, std::vector<std::string>& names);
    // Adds a sheet at the end unless one of that name exists; `hidden` hides it. The sheet
    // that was active stays active.
    bool add_sheet(const std::string& path, const std::string& name, bool hidden);
    // Whether the sheet that holds the range is protected against changes.
    bool range_protected(const std::string& path, const std::string& sheet, const std::string& range);
    bool sheet_hidden(const std::string& path, const std::string& name, bool& hidden);

    // A range is "A1", "B2:D4", a range name, or (with an empty sheet) "Sheet1!A1".
    bool shape(const std::string& path, const std::string& sheet, const std::string& range,
               std::int32_t& rows, std::int32_t& columns);
    // Values row by row; with a row count of 0 or more, only those rows from `first_row` (and
    // `rows` is that count).
    bool read(const std::string& path, const std::string& sheet, const std::string& range,
              std::vector<CellValue>& values, std::int32_t& rows, std::int32_t& columns,
              std::int32_t first_row = 0, std::int32_t row_count = -1);
    // One value fills the whole range; otherwise one value per cell, row by row.
    bool write(const std::string& path, const std::string& sheet, const std::string& range,
               const std::vector<CellValue>& values);
    bool read_formulas(const std::string& path, const std::string& sheet, const std::string& range,
                       std::vector<std::string>& formulas, std::int32_t first_row = 0,
                       std::int32_t row_count = -1);
    bool write_formulas(const std::string& path, const std::string& sheet, const std::string& range,
                        const std::vector<std::string>& formulas);
    bool write_array_formula(const std::string& path, const std::string& sheet,
                             const std::string& range, const std::string& formula);
    bool range_names(const std::string& path, std::vector<std::string>& names);
    // The workbook's names and each sheet's own names that refer to one range of the workbook;
    // names of constants, formulas and other workbooks are left out.
    bool named_ranges(const std::string& path, std::vector<NamedRangeInfo>& out);
    bool activate(const std::string& path, const std::string& range);
    // Shows the workbook's range to the user: in the user's own Calc when the relay is attached
    // to it, else in a visible office the relay starts on the X display `display` (kept for the
    // next one, ended with the session). False with `error` set when it cannot.
    bool show(const std::string& path, const std::string& range, const std::string& display,
              const std::string& xauthority, std::string& error);

    // Recalculates every open workbook.
    bool calculate_all();
    // 3 automatic, 1 manual (2, semi-automatic, counts as automatic).
    std::int32_t calc_mode() const { return calc_mode_; }
    void set_calc_mode(std::int32_t mode);
    bool screen_updating() const { return screen_updating_; }
    void set_screen_updating(bool on);
    const std::string& status_text() const { return status_text_; }
    void set_status_text(const std::string& text);

    // Runs a Basic macro of a workbook: "Library.Module.Name", "Module.Name" or "Name", with an
    // optional "Book.ods!" in front. False with `error` set when it cannot be run.
    bool run_macro(const std::string& path, const std::string& name,
                   const std::vector<CellValue>& args, CellValue& result, std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::int32_t calc_mode_ = 3;
    bool screen_updating_ = true;
    std::string status_text_;
    std::string start_error_;
};

// The program and folder for a path the user gave: a folder holding soffice, or a program file
// (through any links). A path that does not exist is kept as the program, so that the error
// names what was given.
CalcOptions office_location(const std::string& path);

}  // namespace jov::sheetrelay
