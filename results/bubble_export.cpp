// The X-Y, bubble and ratio chart's export as XML or comma-separated text.
#include <cctype>

#include "results/bubble_document.h"
#include "results/graph_text.h"

namespace jov {

// Builds the export text in one string, as XML or as comma-separated text, from the chart kind,
// titles, attribute names and points; Export picks the form and writes it. Both forms walk the
// series in order and number them from 1. Two helper lambdas supply attribute names and project
// names, so the forms agree on them. The chart kind decides whether an alternative column and a
// third value appear. Point flags are not consulted, so hidden points are exported too.
std::string CBubbleDoc::ExportText(bool xml, int year) const {
    static const char* const kTitleTags[kGraphTitleCount] = {"top_title", "sub_title", "x_title",
                                                             "y_title"};
    const std::string chart = IsXY() ? "X-Y Chart" : "Bubble Chart";
    const bool alternatives = (chart_kind & kBubbleAlternativeRatio) != 0;
    // An index outside the name list, such as -1, gives an empty string, so the element or column
    // is still written, with no name.
    auto attribute = [&](int index) {
        return index >= 0 && static_cast<std::size_t>(index) < attribute_names.size()
                   ? attribute_names[static_cast<std::size_t>(index)]
                   : std::string();
    };
    auto project = [&](const BubblePoint& p) {
        if (!alternatives) return p.display_name;
        // In an alternatives chart the text before the first ": " counts as the project: "Mine:
        // Option A" gives "Mine". The alternative itself comes from its own member.
        const std::size_t cut = p.display_name.find(": ");
        return cut == std::string::npos ? p.display_name : p.display_name.substr(0, cut);
    };
    // In ratio charts the size member is exported under the fixed name Ratio, whatever
    // size_attribute says.
    const std::string z_name = IsRatio() ? "Ratio" : attribute(size_attribute);
    std::string t;
    if (xml) {
        std::string lower = chart;
        // The cast to unsigned char matters because tolower is undefined for negative char values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string root = chart_identifier(lower);
        t += xml_banner(chart, IsXY() ? "Jov_xy.dtd" : "Jov_bubble.dtd", year);
        t += xml_start(root);
        for (std::size_t i = 0; i < kGraphTitleCount; ++i)
            if (!titles[i].empty()) t += xml_element(kTitleTags[i], titles[i]);
        for (std::size_t s = 0; s < series.size(); ++s) {
            t += xml_start("series", static_cast<int>(s) + 1);
            int k = 0;
            for (const BubblePoint& p : series[s]) {
                t += xml_start("bubble", ++k);
                t += xml_element("project", project(p));
                if (alternatives) t += xml_element("alternative", p.alternative);
                t += xml_element("x_name", attribute(x_attribute));
                t += xml_element("x_value", export_number(p.x));
                t += xml_element("y_name", attribute(y_attribute));
                t += xml_element("y_value", export_number(p.y));
                if (!IsXY()) {
                    t += xml_element("z_name", z_name);
                    t += xml_element("z_value", export_number(p.size));
                }
                t += xml_end("bubble");
            }
            t += xml_end("series");
        }
        t += xml_end(root);
        return t;
    }
    // Ratio charts get a single line end here because a subtitle line follows, which brings the
    // blank line itself.
    t += chart + (IsRatio() ? ",\r\n" : ",\r\n\r\n");
    if (chart_kind & kBubbleRatio) t += "Productivity Ratio,\r\n\r\n";
    else if (alternatives) t += "Initial Decision Alternatives Productivity Ratio,\r\n\r\n";
    for (std::size_t i = 0; i < kGraphTitleCount; ++i)
        if (!titles[i].empty()) t += std::string(kTitleTags[i]) + "," + csv_field(titles[i]) + "\r\n";
    if (!IsXY()) {
        if (chart_kind & kBubbleRatio) t += "type,Ratio\r\n\r\n";
        else if (alternatives) t += "type,Initial Decision Alternatives Ratio\r\n";
    }
    const std::string x_name = csv_field(attribute(x_attribute));
    const std::string y_name = csv_field(attribute(y_attribute));
    if (IsXY())
        t += "Project," + x_name + "," + y_name + "\r\n";
    else if (chart_kind & kBubbleRatio)
        t += "Project," + x_name + "," + y_name + ",Ratio\r\n";
    else if (alternatives)
        t += "Project,alternative," + x_name + "," + y_name + ",Ratio\r\n";
    else
        t += "Project," + x_name + "," + y_name + "," + csv_field(attribute(size_attribute)) + "\r\n";
    for (std::size_t s = 0; s < series.size(); ++s) {
        t += "Series " + std::to_string(s + 1) + "\r\n";
        // The fields must keep the order of the heading row above: project, alternative if
        // present, X, Y, then size unless the chart is X-Y.
        for (const BubblePoint& p : series[s]) {
            t += csv_field(project(p));
            if (alternatives) t += "," + csv_field(p.alternative);
            t += "," + export_number(p.x) + "," + export_number(p.y);
            if (!IsXY()) t += "," + export_number(p.size);
            t += "\r\n";
        }
    }
    return t;
}

// The path is used twice: its extension selects XML or comma-separated text, and the result is
// written there. The year stays at its default of 0.
int CBubbleDoc::Export(const std::string& path) const {
    return write_export_file(path, ExportText(is_xml_export_path(path)));
}

}  // namespace jov
