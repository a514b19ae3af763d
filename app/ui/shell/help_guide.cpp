#include "app/ui/shell/help_guide.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace jov {

namespace {

constexpr char kContentsSection[] = "getting-started";

// The first row whose piece the topic holds names the section; the rows run from the most to
// the least particular.
struct TopicSection {
    const char* piece;
    const char* section;
};
constexpr TopicSection kTopicSections[] = {
    {"dev_getting_started", kContentsSection},
    {"POLICY", "the-policy-tree-and-policy-summary"},
    {"PROFILE", "reading-the-risk-profile"},
    {"RISKDIST", "reading-the-risk-profile"},
    {"FRACTDIST", "reading-the-risk-profile"},
    {"DIST_STATS", "reading-the-risk-profile"},
    {"TORNADO", "tornado-and-rainbow-diagrams"},
    {"CYCLONE", "tornado-and-rainbow-diagrams"},
    {"EVENTCMP", "tornado-and-rainbow-diagrams"},
    {"NOM_COMP", "tornado-and-rainbow-diagrams"},
    {"SENS", "tornado-and-rainbow-diagrams"},
    {"RAINBOW", "tornado-and-rainbow-diagrams"},
    {"PORTFOLIO", "portfolios"},
    {"BUBBLE", "portfolios"},
    {"XYTYPE", "portfolios"},
    {"BY_RATIO", "portfolios"},
    {"POTVAL", "portfolios"},
    {"VALRANGE", "portfolios"},
    {"OPTVAL", "portfolios"},
    {"EXCEL", "links-to-spreadsheets-and-databases"},
    {"SHEET", "links-to-spreadsheets-and-databases"},
    {"LINK", "links-to-spreadsheets-and-databases"},
    {"DATABASE", "links-to-spreadsheets-and-databases"},
    {"ODBC", "links-to-spreadsheets-and-databases"},
    {"_DB", "links-to-spreadsheets-and-databases"},
    {"GRID", "result-grids-and-endpoints"},
    {"ENDTYPE", "result-grids-and-endpoints"},
    {"ENDPOINT", "result-grids-and-endpoints"},
    {"FILTER", "result-grids-and-endpoints"},
    {"SORT", "result-grids-and-endpoints"},
    {"FT_", "fault-trees"},
    {"FAULT", "fault-trees"},
    {"CUTSET", "fault-trees"},
    {"TEXT_BLOCK", "writing-a-model"},
    {"TEXTTYPE", "writing-a-program"},
    {"PROGRAM", "writing-a-program"},
    {"EDIT_TEXT", "writing-a-program"},
    {"COMPILE", "writing-a-program"},
    {"RUN", "running-an-analysis"},
    {"ANALYSIS", "running-an-analysis"},
    {"VOIC", "running-an-analysis"},
    {"CONTEXT_MODEL", "writing-a-model"},
    {"INFL", "writing-a-model"},
    {"TREETYPE", "writing-a-model"},
    {"NODE", "writing-a-model"},
    {"OBJECTIVE", "writing-a-model"},
    {"UTILITY", "writing-a-model"},
    {"TOLERANCE", "writing-a-model"},
};

}  // namespace

std::string guide_section_of_topic(const std::string& topic) {
    for (const TopicSection& row : kTopicSections)
        if (topic.find(row.piece) != std::string::npos) return row.section;
    return kContentsSection;
}

std::vector<std::string> guide_sections() {
    std::vector<std::string> sections;
    for (const TopicSection& row : kTopicSections)
        if (std::find(sections.begin(), sections.end(), row.section) == sections.end())
            sections.emplace_back(row.section);
    return sections;
}

int guide_page_of_section(const std::string& topics_path, const std::string& section) {
    std::ifstream in(topics_path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.compare(0, tab, section) != 0 || tab != section.size()) continue;
        int page = 0;
        const char* first = line.data() + tab + 1;
        const char* last = line.data() + line.size();
        if (std::from_chars(first, last, page).ec == std::errc() && page >= 1) return page;
        return 1;
    }
    return 1;
}

}  // namespace jov
