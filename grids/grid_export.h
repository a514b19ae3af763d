// The exports of a grid document. A report goes out sheet by sheet, as XML ("Jov_grid.dtd")
// or as one comma-separated table per sheet; an endpoint database as XML
// ("Jov_endpoint_database.dtd") or in the comma-separated endpoint import format. Lines end
// with CR LF; numbers use the C formats. GUI thread only; no Qt.
#pragma once

#include <string>

namespace jov {

class CGridDoc;

// Whether a path's extension is ".xml" (any case).
bool is_xml_path(const std::string& path);

// Writes sheet `sheet` of a report to `path`, or every sheet when `all_sheets`: XML into the one
// file, CSV into one file per sheet in the folder of `path`, each named by its sheet (with
// '\', '/', '*' and '?' made '_') and the path's extension. 1 when done; 0 when a file cannot
// be created ("Unable to open/create file for export. ..." shown).
int export_report(const CGridDoc& doc, int sheet, bool all_sheets, const std::string& path);

// The text of one sheet in CSV, and of the given sheets in XML.
std::string report_csv(const CGridDoc& doc, int sheet);
std::string report_xml(const CGridDoc& doc, int first_sheet, int last_sheet);

// Writes the endpoint database grid to `path`: XML when the path says so and `allow_xml`, else
// the comma-separated endpoint format with state names or (with its comment header) state
// numbers. 1 when written, 0 when the file cannot be created.
int export_endpoint_database(const CGridDoc& doc, const std::string& path, bool state_names,
                             bool allow_xml = true);
std::string endpoint_text(const CGridDoc& doc, bool state_names);
std::string endpoint_xml(const CGridDoc& doc);

// The report's name with the nine characters a file name cannot hold removed.
std::string proposed_export_name(const std::string& name);

}  // namespace jov
