// Text pieces shared by the chart exports and reports: numbers in the C locale, the XML banner
// and the export file itself. GUI thread only.
#pragma once

#include <string>
#include <string_view>

namespace jov {

// "%.*lf" of the value in the C locale, whatever the user's locale.
std::string fixed_text(double value, int places);
// "%.12lf", the exports' number form.
inline std::string export_number(double value) { return fixed_text(value, 12); }

// The identifier form of a chart name: leading blanks skipped, a first character that is not a
// letter becomes 'N', other characters outside letters, digits and '_' become '_', trailing
// blanks dropped, at most 256 characters.
std::string chart_identifier(std::string_view text);

// The head of an XML export: the declaration, a 65-character comment frame with the product,
// description and year lines, and "<!DOCTYPE root SYSTEM "dtd">" with the chart name made an
// identifier after lower-casing. `year` 0 takes the current year.
std::string xml_banner(const std::string& chart_name, const std::string& dtd, int year = 0);

// True when the path's extension is ".xml" in any case.
bool is_xml_export_path(const std::string& path);

// Writes an export's text to the file (replacing it whole). On failure shows "Unable to
// open/create file for export. It may be open in another application." and returns 0; else 1.
int write_export_file(const std::string& path, std::string_view text);

}  // namespace jov
