// The X-Y, bubble and ratio chart's export as XML or comma-separated text.
#include <cctype>

#include "results/bubble_document.h"
#include "results/graph_text.h"

namespace jov {

std::string CBubbleDoc::ExportText(bool xml, int year) const {
    static const char* const kTitleTags[kGraphTitleCount] = {"top_title", "sub_title", "x_title",
                                                             "y_title"};
    const std::string chart = IsXY() ? "X-Y Chart" : "Bubble Chart";
    const bool alternatives = (chart_kind & kBubbleAlternativeRatio) != 0;
    auto attribute = [&](int index) {
        return index >= 0 && static_cast<std::size_t>(index) < attribute_names.size()
                   ? attribute_names[static_cast<std::size_t>(index)]
                   : std::string();
    };
    auto project = [&](const BubblePoint& p) {
        if (!alternatives) return p.display_name;
        const std::size_t cut = p.display_name.find(": ");
        return cut == std::string::npos ? p.display_name : p.display_name.substr(0, cut);
    };
    const std::string z_name = IsRatio() ? "Ratio" : attribute(size_attribute);
    std::string t;
    if (xml) {
        std::string lower = chart;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string root = chart_identifier(lower);
        t += xml_banner(chart, IsXY() ? "Jov_xy.dtd" : "Jov_bubble.dtd", year);
        t += "<" + root + ">\r\n";
        for (std::size_t i = 0; i < kGraphTitleCount; ++i)
            if (!titles[i].empty())
                t += std::string("<") + kTitleTags[i] + ">" + titles[i] + "</" + kTitleTags[i] + ">\r\n";
        for (std::size_t s = 0; s < series.size(); ++s) {
            t += "<series ID=\"" + std::to_string(s + 1) + "\">\r\n";
            int k = 0;
            for (const BubblePoint& p : series[s]) {
                t += "<bubble ID=\"" + std::to_string(++k) + "\">\r\n";
                t += "<project>" + project(p) + "</project>\r\n";
                if (alternatives) t += "<alternative>" + p.alternative + "</alternative>\r\n";
                t += "<x_name>" + attribute(x_attribute) + "</x_name>\r\n";
                t += "<x_value>" + export_number(p.x) + "</x_value>\r\n";
                t += "<y_name>" + attribute(y_attribute) + "</y_name>\r\n";
                t += "<y_value>" + export_number(p.y) + "</y_value>\r\n";
                if (!IsXY()) {
                    t += "<z_name>" + z_name + "</z_name>\r\n";
                    t += "<z_value>" + export_number(p.size) + "</z_value>\r\n";
                }
                t += "</bubble>\r\n";
            }
            t += "</series>\r\n";
        }
        t += "</" + root + ">\r\n";
        return t;
    }
    t += chart + (IsRatio() ? ",\r\n" : ",\r\n\r\n");
    if (chart_kind & kBubbleRatio) t += "Productivity Ratio,\r\n\r\n";
    else if (alternatives) t += "Initial Decision Alternatives Productivity Ratio,\r\n\r\n";
    for (std::size_t i = 0; i < kGraphTitleCount; ++i)
        if (!titles[i].empty()) t += std::string(kTitleTags[i]) + "," + titles[i] + "\r\n";
    if (!IsXY()) {
        if (chart_kind & kBubbleRatio) t += "type,Ratio\r\n\r\n";
        else if (alternatives) t += "type,Initial Decision Alternatives Ratio\r\n";
    }
    if (IsXY())
        t += "Project," + attribute(x_attribute) + "," + attribute(y_attribute) + "\r\n";
    else if (chart_kind & kBubbleRatio)
        t += "Project," + attribute(x_attribute) + "," + attribute(y_attribute) + ",Ratio\r\n";
    else if (alternatives)
        t += "Project,alternative," + attribute(x_attribute) + "," + attribute(y_attribute) + ",Ratio\r\n";
    else
        t += "Project," + attribute(x_attribute) + "," + attribute(y_attribute) + "," +
             attribute(size_attribute) + "\r\n";
    for (std::size_t s = 0; s < series.size(); ++s) {
        t += "Series " + std::to_string(s + 1) + "\r\n";
        for (const BubblePoint& p : series[s]) {
            t += project(p);
            if (alternatives) t += "," + p.alternative;
            t += "," + export_number(p.x) + "," + export_number(p.y);
            if (!IsXY()) t += "," + export_number(p.size);
            t += "\r\n";
        }
    }
    return t;
}

int CBubbleDoc::Export(const std::string& path) const {
    return write_export_file(path, ExportText(is_xml_export_path(path)));
}

}  // namespace jov
