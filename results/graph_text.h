// Text pieces shared by the chart documents, exports and reports: numbers in the C locale, the XML banner
// and the export file itself. GUI thread only.
#pragma once

#include <string>
#include <string_view>

namespace jov {

// "%.*lf" of the value in the C locale, whatever the user's locale.
std::string fixed_text(double value, int places);
// "%.12lf", the exports' number form.
inline std::string export_number(double value) { return fixed_text(value, 12); }

// CJovApp::FormatNumber. Fills `format` with the value: "%.*lf" (or "%.*f") takes the value with
// `decimals` decimals, "%%" gives "%"; every other character, other conversions included, is
// copied as it stands, so a format taken from stored data can ask for nothing else. Then
// trailing zeros are dropped (at most `decimals` of them, and the decimal point when all go),
// "-0" becomes "0", and a "%" at the end stays: 12.5 with "%.*lf" and 2 decimals gives "12.5".
// Always in the C locale.
std::string format_number(const std::string& format, int decimals, double value);

// The identifier form of a chart name: leading blanks skipped, a first character that is not a
// letter becomes 'N', other characters outside letters, digits and '_' become '_', trailing
// blanks dropped, at most 256 characters.
std::string chart_identifier(std::string_view text);

// The nine head lines of an XML export, each ended by CR LF: the declaration, a comment frame
// 68 characters wide with the product and version, description and copyright lines, and
// "<!DOCTYPE root SYSTEM "dtd">" with the chart name made an identifier after lower-casing.
// `year` 0 takes the current year.
std::string xml_banner(const std::string& chart_name, const std::string& dtd, int year = 0);

// The text as XML character data or attribute value: '&', '<', '>', '"' and '\'' become their
// entity references; every other byte (UTF-8 sequences included) is kept as it is.
std::string xml_escape(std::string_view text);
// The export's element lines, each ended by CR LF: "<tag>text</tag>" with the text escaped,
// "<tag>" or "<tag ID="id">" with the attribute escaped, and "</tag>".
std::string xml_element(std::string_view tag, std::string_view text);
std::string xml_start(std::string_view tag);
std::string xml_start(std::string_view tag, std::string_view id);
std::string xml_start(std::string_view tag, int id);
std::string xml_end(std::string_view tag);

// One field of a comma-separated line: as it is, or, when it holds a comma, a double quote, CR
// or LF, in double quotes with each double quote doubled, so that a reader finds the field whole.
std::string csv_field(std::string_view text);

// True when the path's extension is ".xml" in any case.
bool is_xml_export_path(const std::string& path);

// Writes an export's text to the file (replacing it whole). On failure shows "Unable to
// open/create file for export. It may be open in another application." and returns 0; else 1.
int write_export_file(const std::string& path, std::string_view text);

}  // namespace jov
