/*
 * Turns the sheets of a grid document into CSV or XML text held in memory, then writes that text
 * to disk. The two export functions pick the form from the path and their arguments, call the
 * builder for it and pass the result to write_out, which reports failure to the user. The builders
 * only read the document and return a string, so they can be called without touching a file.
 * Report builders pass over excluded rows and those the project filter leaves out, while the
 * endpoint builders write all data rows of sheet 0, whatever their state.
 */
#include "grids/grid_export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "core/errors.h"
#include "grids/grid_doc.h"
#include "platform/files.h"
#include "results/bar_export.h"
#include "results/graph_text.h"

namespace jov {

namespace {

constexpr char kCannotCreate[] =
    "Unable to open/create file for export. It may be open in another application.";

// The twelve comment lines of the endpoint import format.
constexpr const char* kEndpointHeader[] = {
    "// This file is in Jov endpoint import format. Comment lines may be included provided they begin with a double slash.",
    "// Blank lines are ignored. Data must be comma separated and in plain text.",
    "//",
    "// The first three non-blank/non-comment lines must be the number of endpoints; the number of events and the number of",
    "// attributes in that order.",
    "//",
    "// The list of events must follow with the event name first on the line and then the state names. Event and state names",
    "// must be proper Jov identifiers (i.e. underscores in place of spaces/punctuation).",
    "//",
    "// Endpoint data must follow the event list. The beginning of the endpoint data must be marked by a line that contains",
    "// the phrase Endpoint Data. The first non-blank/non-comment line following that marker must contain the names of the",
    "// events to indicate the order of the columns. The probability column must be included but may be left blank.",
};

// The buffer holds any finite double: the largest has 309 digits before the point, and with a
// sign, the point, 12 decimals and the terminator that makes 324 characters.
std::string fixed12(double v) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.12lf", v);
    return buffer;
}

int truncated(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

// A data cell's value as the exports write it; `quote` puts texts and labels between single
// quotes (XML), otherwise every comma of them becomes a semicolon (CSV).
std::string value_text(const CGridDoc& d, int s, int r, int c, bool quote) {
    const std::uint32_t f = d.CellFlags(s, r, c);
    // An empty cell yields nothing at all, without the quotes, so in XML it differs from a text
    // cell holding an empty text, which yields two quotes.
    if (f & kCellEmpty) return {};
    std::string text;
    // A label cell stores an index into the label list of its row or column, counted from 0, not
    // the text itself. This test comes before the text and number branches, so the index is never
    // written out as a plain number. When both label bits are set, the row's list is used.
    if (f & (kCellRowLabel | kCellColumnLabel)) {
        const int k = truncated(d.CellValue(s, r, c));
        const bool rows = (f & kCellRowLabel) != 0;
        const int count = rows ? d.RowLabelCount(s, r) : d.ColumnLabelCount(s, c);
        // An index outside the list is treated like an empty cell: no text and no quotes.
        if (k < 0 || k >= count) return {};
        text = rows ? d.GetRowLabel(s, r, k) : d.GetColumnLabel(s, c, k);
    } else if (f & kCellText) {
        text = d.CellTextRef(s, r, c);
    } else if (f & kCellInteger) {
        return std::to_string(truncated(d.CellValue(s, r, c)));
    } else {
        return fixed12(d.CellValue(s, r, c));
    }
    // Numbers have already returned above, so quoting and comma replacement apply to texts and
    // labels alone.
    if (quote) return "'" + text + "'";
    for (char& ch : text)
        if (ch == ',') ch = ';';
    return text;
}

void numbered(std::string& out, const char* tag, int id) {
    out += "<" + std::string(tag) + " ID=\"" + std::to_string(id) + "\">\r\n";
}
void end_tag(std::string& out, const char* tag) { out += "</" + std::string(tag) + ">\r\n"; }
void label(std::string& out, const std::string& text) { out += "<label>'" + text + "'</label>\r\n"; }

std::string banner(const char* name, const char* dtd) {
    // The year comes from a replaceable function; while none is set, the banner gets year 0.
    const int year = xml_banner_year() ? xml_banner_year()() : 0;
    return xml_banner(name, dtd, year);
}

bool write_out(const std::string& path, const std::string& text) {
    if (write_file_atomic(path, text) != 0) {
        show_warning(kCannotCreate);
        return false;
    }
    return true;
}

// The events of an endpoint grid: the consecutive columns from column 1 whose first data cell
// carries a state label.
int endpoint_events(const CGridDoc& d) {
    const GridSheet& sh = d.Sheet(0);
    // Without data rows the row at index fixed_rows does not exist, and reading its flags would
    // run past the cell array. Such a grid therefore counts as having no events.
    if (sh.data_rows == 0) return 0;
    int e = 0;
    while (1 + e < sh.Cols() && (d.CellFlags(0, sh.fixed_rows, 1 + e) & kCellColumnLabel)) ++e;
    return e;
}

}  // namespace

bool is_xml_path(const std::string& path) {
    // The extension includes its dot, so ".xml" has four characters and other lengths are rejected
    // early. The cast to unsigned char below is needed because tolower is undefined for negative
    // char values.
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext.size() != 4) return false;
    std::string lower;
    for (char c : ext) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == ".xml";
}

// The characters are dropped rather than replaced, so "P/L: 2*3" becomes "PL 23", and a name made
// up solely of them comes back empty.
std::string proposed_export_name(const std::string& name) {
    std::string out;
    for (char c : name)
        if (std::string_view("/\\\"?*:|<>").find(c) == std::string_view::npos) out += c;
    return out;
}

namespace {

// Whether the grid's project filter leaves a data row out: while the filter lists labels, only
// the rows whose first cell is a text among them are exported.
bool filtered_out(const CGridDoc& d, int s, int r) {
    // An empty list means no filter, not that nothing matches, so all rows pass.
    if (d.displayed_projects.empty()) return false;
    // The column count is tested first because a sheet without columns has no cell 0 to read. A
    // first cell that is not a text can match no listed label, so its row is left out.
    if (d.Sheet(s).Cols() == 0 || !(d.CellFlags(s, r, 0) & kCellText)) return true;
    const std::string& text = d.CellTextRef(s, r, 0);
    return text.empty() ||
           std::find(d.displayed_projects.begin(), d.displayed_projects.end(), text) == d.displayed_projects.end();
}

}  // namespace

std::string report_csv(const CGridDoc& d, int s) {
    const GridSheet& sh = d.Sheet(s);
    std::string out;
    for (int r = 0; r < sh.Rows(); ++r) {
        // Heading rows are exempt from both tests. Rows that are merely hidden (-1) are still
        // exported; just the excluded state drops a row here.
        if (r >= sh.fixed_rows && (sh.row_states[static_cast<std::size_t>(r)] == kRowExcluded || filtered_out(d, s, r)))
            continue;
        for (int c = 0; c < sh.Cols(); ++c) {
            if (r < sh.fixed_rows) {
                // Heading cells go through GetCellText, so a number there takes its default format
                // instead of the 12 decimals used for data cells. Commas become semicolons, since
                // fields are not quoted and a comma would split the column in two.
                std::string t = d.GetCellText(s, r, c);
                for (char& ch : t)
                    if (ch == ',') ch = ';';
                out += t;
            } else {
                out += value_text(d, s, r, c, false);
            }
            // The comma follows each cell, the last one included, so a row of three cells a, b and
            // c reads "a,b,c,".
            out += ',';
        }
        out += "\r\n";
    }
    return out;
}

std::string report_xml(const CGridDoc& d, int first, int last) {
    std::string out = banner("Report", "Jov_grid.dtd");
    out += "<report>\r\n";
    for (int s = first; s <= last; ++s) {
        const GridSheet& sh = d.Sheet(s);
        // The ID is the sheet's position in the document counted from 1, not its position in the
        // export: writing just the sheet at index 2 gives ID 3.
        numbered(out, "sheet", s + 1);
        label(out, sh.name);
        out += "<top_left>\r\n";
        for (int r = 0; r < sh.fixed_rows; ++r) {
            numbered(out, "top_left_row", r + 1);
            for (int c = 0; c < sh.fixed_cols; ++c) {
                numbered(out, "top_left_col", c + 1);
                label(out, d.GetCellText(s, r, c));
                end_tag(out, "top_left_col");
            }
            end_tag(out, "top_left_row");
        }
        end_tag(out, "top_left");
        for (int r = 0; r < sh.fixed_rows; ++r) {
            numbered(out, "fixed_row", r + 1);
            for (int j = 0; j < sh.data_cols; ++j) {
                numbered(out, "fixed_row_col", j + 1);
                label(out, d.GetCellText(s, r, sh.fixed_cols + j));
                end_tag(out, "fixed_row_col");
            }
            end_tag(out, "fixed_row");
        }
        for (int c = 0; c < sh.fixed_cols; ++c) {
            numbered(out, "fixed_col", c + 1);
            for (int i = 0; i < sh.data_rows; ++i) {
                if (filtered_out(d, s, sh.fixed_rows + i)) continue;
                // The ID is the data row's position in the sheet, with skipped rows counted, so it
                // matches the ID of the "row" element written for the same row further down. If
                // row 2 of 3 is filtered out, the IDs are 1 and 3 in both places.
                numbered(out, "fixed_col_row", i + 1);
                label(out, d.GetCellText(s, sh.fixed_rows + i, c));
                end_tag(out, "fixed_col_row");
            }
            end_tag(out, "fixed_col");
        }
        for (int i = 0; i < sh.data_rows; ++i) {
            const int r = sh.fixed_rows + i;
            if (sh.row_states[static_cast<std::size_t>(r)] == kRowExcluded || filtered_out(d, s, r)) continue;
            numbered(out, "row", i + 1);
            for (int j = 0; j < sh.data_cols; ++j) {
                numbered(out, "col", j + 1);
                out += "<value>" + value_text(d, s, r, sh.fixed_cols + j, true) + "</value>\r\n";
                end_tag(out, "col");
            }
            end_tag(out, "row");
        }
        end_tag(out, "sheet");
    }
    end_tag(out, "report");
    return out;
}

int export_report(const CGridDoc& d, int sheet, bool all_sheets, const std::string& path) {
    const int count = d.GetSheetCount();
    // A document without sheets, or a sheet index out of range, returns 0 without a warning; the
    // message appears just for a failed write.
    if (count == 0) return 0;
    if (!all_sheets && (sheet < 0 || sheet >= count)) return 0;
    const int first = all_sheets ? 0 : sheet;
    const int last = all_sheets ? count - 1 : sheet;
    // XML is settled before the loop because it holds all chosen sheets in one file, whereas CSV
    // needs a file per sheet.
    if (is_xml_path(path)) return write_out(path, report_xml(d, first, last)) ? 1 : 0;
    const std::filesystem::path target(path);
    for (int s = first; s <= last; ++s) {
        std::string file = path;
        // The file name in the path is replaced and its folder and extension are kept: exporting
        // to "out/run.csv" with a sheet named "A/B" writes "out/A_B.csv". Without the replacement
        // the slash would be taken as a folder.
        if (all_sheets) {
            std::string name = d.Sheet(s).name;
            for (char& c : name)
                if (c == '\\' || c == '/' || c == '*' || c == '?') c = '_';
            file = (target.parent_path() / (name + target.extension().string())).string();
        }
        // The first failure ends the export; files of earlier sheets stay on disk.
        if (!write_out(file, report_csv(d, s))) return 0;
    }
    return 1;
}

std::string endpoint_text(const CGridDoc& d, bool state_names) {
    const GridSheet& sh = d.Sheet(0);
    const int events = endpoint_events(d);
    // The grid is laid out as one fixed column, the events, the attributes, then probability and
    // objective value as the last two columns. With 7 data columns and 3 events, 7 - 3 - 2 leaves
    // 2 attributes.
    const int attributes = sh.data_cols - events - 2;
    std::string out;
    if (!state_names)
        for (const char* line : kEndpointHeader) out += std::string(line) + "\r\n";
    out += "Number of endpoints," + std::to_string(sh.data_rows) + "\r\n";
    out += "Number of events," + std::to_string(events) + "\r\n";
    out += "Number of attributes," + std::to_string(attributes > 0 ? attributes : 1) + "\r\n";
    out += "// Event List\r\n";
    for (int e = 0; e < events; ++e) {
        out += d.GetCellText(0, 0, 1 + e) + ",";
        const int n = d.ColumnLabelCount(0, 1 + e);
        // The separator goes between states but not after the last, so event Rain with states No
        // and Yes gives "Rain,No,Yes".
        for (int k = 0; k < n; ++k) out += d.GetColumnLabel(0, 1 + e, k) + (k + 1 < n ? "," : "");
        out += "\r\n";
    }
    // The phrase in this line is the marker that the import format requires before the data, so it
    // is part of the format even though it looks like a comment.
    out += "// Endpoint Data\r\n";
    for (int h = 0; h < sh.data_cols; ++h) out += (h ? "," : "") + d.GetCellText(0, 0, h + 1);
    out += "\r\n";
    for (int l = 0; l < sh.data_rows; ++l) {
        const int r = sh.fixed_rows + l;
        for (int h = 0; h < sh.data_cols; ++h) {
            const int c = h + 1;
            const std::uint32_t f = d.CellFlags(0, r, c);
            const bool last = h + 1 == sh.data_cols;
            // An empty cell still writes its comma, which keeps the cells after it in their
            // columns.
            if (f & kCellEmpty) {
                out += ",";
            } else if (h < events) {
                const int k = truncated(d.CellValue(0, r, c));
                // State numbers are written as stored, counting from 0, so a cell holding 1 gives
                // "1" or the event's second state name. The comma is unconditional because the
                // probability and objective columns still follow the events.
                out += (state_names ? d.GetColumnLabel(0, c, k) : std::to_string(k)) + ",";
            } else {
                out += fixed12(d.CellValue(0, r, c)) + (last ? "" : ",");
            }
        }
        out += "\r\n";
    }
    return out;
}

std::string endpoint_xml(const CGridDoc& d) {
    const GridSheet& sh = d.Sheet(0);
    const int events = endpoint_events(d);
    const int attributes = sh.data_cols - events - 2;
    std::string out = banner("Endpoint Database", "Jov_endpoint_database.dtd");
    out += "<endpoint_database>\r\n";
    out += "<num_atts>" + std::to_string(attributes > 0 ? attributes : 1) + "</num_atts>\r\n";
    for (int e = 0; e < events; ++e) {
        numbered(out, "event", e + 1);
        out += "<name>" + d.GetCellText(0, 0, 1 + e) + "</name>\r\n";
        for (int k = 0; k < d.ColumnLabelCount(0, 1 + e); ++k) {
            numbered(out, "state", k + 1);
            out += "<label>" + d.GetColumnLabel(0, 1 + e, k) + "</label>\r\n";
            end_tag(out, "state");
        }
        end_tag(out, "event");
    }
    for (int l = 0; l < sh.data_rows; ++l) {
        const int r = sh.fixed_rows + l;
        out += "<endpoint ID=\"" + std::to_string(l + 1) + "\">\r\n";
        for (int h = 0; h < sh.data_cols; ++h) {
            const int c = h + 1;
            if (d.CellFlags(0, r, c) & kCellEmpty) continue;
            const double v = d.CellValue(0, r, c);
            // Attribute IDs restart at 1 after the events: with 3 events, the column at h = 3 gets
            // ID 1. For event columns the result is zero or negative and is not used.
            const std::string id = std::to_string(h + 1 - events);
            if (h < events) {
                // The event number counts from 1, but the state number is the stored index from 0,
                // so state_num 0 refers to the state listed above with ID 1.
                out += "<event_state ID=\"" + std::to_string(h + 1) + "\">\r\n<event_num>" +
                       std::to_string(h + 1) + "</event_num>\r\n<state_num>" +
                       std::to_string(truncated(v)) + "</state_num>\r\n</event_state>\r\n";
            } else if (attributes > 0 && h < events + attributes) {
                out += "<attribute ID=\"" + id + "\">\r\n<att_num>" + id + "</att_num>\r\n<att_val>" +
                       fixed12(v) + "</att_val>\r\n</attribute>\r\n";
            } else if (h == sh.data_cols - 2) {
                // The probability column is the last but one. Without attribute columns nothing is
                // written here, because the probability must follow the attribute element that the
                // last column produces; the final branch writes it then.
                if (attributes > 0) out += "<probability>" + fixed12(v) + "</probability>\r\n";
            } else if (attributes > 0) {
                out += "<objective_function>" + fixed12(v) + "</objective_function>\r\n";
            } else {
                // A grid without attribute columns is declared as having one attribute, so the
                // objective value is written twice, as attribute 1 and as the objective function.
                // The probability is fetched from the column before and placed between them, as an
                // empty element when its cell is empty.
                const bool has_p = !(d.CellFlags(0, r, c - 1) & kCellEmpty);
                out += "<attribute ID=\"1\">\r\n<att_num>1</att_num>\r\n<att_val>" + fixed12(v) +
                       "</att_val>\r\n</attribute>\r\n";
                out += "<probability>" + (has_p ? fixed12(d.CellValue(0, r, c - 1)) : std::string()) +
                       "</probability>\r\n";
                out += "<objective_function>" + fixed12(v) + "</objective_function>\r\n";
            }
        }
        out += "</endpoint>\r\n";
    }
    end_tag(out, "endpoint_database");
    return out;
}

int export_endpoint_database(const CGridDoc& d, const std::string& path, bool state_names,
                             bool allow_xml) {
    // Both endpoint builders read sheet 0 without checking that it exists, so a document without
    // sheets has to be turned away here; no warning is shown.
    if (d.GetSheetCount() == 0) return 0;
    const std::string text = allow_xml && is_xml_path(path) ? endpoint_xml(d) : endpoint_text(d, state_names);
    return write_out(path, text) ? 1 : 0;
}

}  // namespace jov
