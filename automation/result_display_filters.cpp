// The result object's display filters: DisplayProjects shows or hides the bars, points or grid
// rows of listed project IDs, DisplayCategories those of the portfolio elements with given
// category codes. Their refusals are raised without becoming LastError.
#include "automation/object_support.h"

#include <algorithm>
#include <cstdint>

#include "grids/grid_doc.h"
#include "portfolio/portfolio.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace {

[[noreturn]] void refuse(const std::string& text) { fail(text, false); }

bool contains(const std::vector<std::int32_t>& ids, std::int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The project ID of a bubble point: the second of its codes; -1 when it has none.
std::int32_t point_project(const BubblePoint& point) { return point.codes.size() > 1 ? point.codes[1] : -1; }

// A changed chart or grid: its change time, the workspace marked changed, the views told.
void changed(CJovSubDoc& doc) {
    if (auto* bar = dynamic_cast<CBarGraphDoc*>(&doc)) {
        bar->Touch();
        if (bar_chart_views().redraw) bar_chart_views().redraw(*bar);
    } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(&doc)) {
        bubble->CalcDataRange(nullptr, nullptr);
        bubble->Touch();
    }
    if (doc.workspace != nullptr) doc.workspace->NoteDocumentChange();
}

// One element of the portfolio with what the filters compare: its database IDs, or for an
// element of any other group its name and source text (file name and extension of its first
// source).
struct ElementView {
    const PortfolioElement* element;
    bool database;
    std::vector<std::int32_t> ids;
    std::string source_text;
};

// The elements of the portfolio of the workspace that holds `doc` (none outside a workspace).
std::vector<ElementView> portfolio_elements(const CJovSubDoc& doc) {
    std::vector<ElementView> out;
    if (doc.workspace == nullptr) return out;
    Portfolio& p = portfolio_of(*doc.workspace);
    for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g))
        for (PortfolioElement* e = p.FirstElement(g); e != nullptr; e = p.NextElement(e, false)) {
            ElementView v{e, Portfolio::IsDatabaseGroup(g), {}, e->Source1.file + e->Source1.ext};
            element_project_ids(p, *e, v.ids, 1);
            out.push_back(std::move(v));
        }
    return out;
}

// Whether a chart item titled `label` (a bubble point also by its project ID) belongs to the
// element: an element of a database group by one of its IDs (a bar by the label of one of its
// IDs), any other element by its name or its source text.
bool item_matches(const ElementView& v, const std::string& label, const std::int32_t* project) {
    if (!v.database) return !label.empty() && (label == v.element->Name || label == v.source_text);
    if (project != nullptr) return contains(v.ids, *project);
    for (std::int32_t id : v.ids)
        if (project_label(*v.element, id) == label) return true;
    return false;
}

}  // namespace

// A comma-separated list of integers as DisplayProjects and DisplayCategories take it: at most
// length / 2 + 1 items of at most 16 characters, each read as a decimal integer (leading blanks
// skipped, up to the first other character, none reading as 0) that must be 0 or more.
bool parse_id_list(const std::string& text, std::vector<int>& out) {
    out.clear();
    const std::size_t max_items = text.size() / 2 + 1;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.size() > 16 || out.size() + 1 > max_items) return false;
        std::size_t i = 0;
        while (i < item.size() && (item[i] == ' ' || item[i] == '\t')) ++i;
        bool negative = false;
        if (i < item.size() && (item[i] == '-' || item[i] == '+')) negative = item[i++] == '-';
        long long value = 0;
        for (; i < item.size() && item[i] >= '0' && item[i] <= '9'; ++i) value = value * 10 + (item[i] - '0');
        if (negative && value != 0) return false;
        if (value > INT32_MAX) return false;
        out.push_back(static_cast<int>(value));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

void display_projects(CJovSubDoc& doc, const std::string& projects, int new_value) {
    if (new_value != 0 && new_value != 1) refuse("Value for CJovResult::DisplayProject must be 0 or 1.");
    if (!projects.empty() && (projects.front() == ',' || projects.back() == ','))
        refuse("Input string for CJovResult::DisplayProject cannot start or end with ','");
    std::vector<int> listed;
    if (!projects.empty() && !parse_id_list(projects, listed))
        refuse("Error parsing passed comma-separated string in DisplayProjects. Please verify the parameters are correct.");
    const bool show = new_value == 1;
    // A listed (matched) item is shown with 1 and hidden with 0; any other item the opposite.
    auto hidden = [&](bool matched) { return matched != show; };

    if (auto* bar = dynamic_cast<CBarGraphDoc*>(&doc)) {
        std::vector<std::string> labels;
        if (!listed.empty())
            for (const ElementView& v : portfolio_elements(doc))
                for (int id : listed)
                    if (contains(v.ids, id)) labels.push_back(project_label(*v.element, id));
        auto labelled = [&](const std::string& title) {
            return std::find(labels.begin(), labels.end(), title) != labels.end();
        };
        const bool by_bar = (bar->kind & kBarKindReportByColumn) != 0;
        for (BarSeries& s : bar->series) {
            const bool series_listed = labelled(s.title);
            for (BarItem& b : s.bars) {
                const bool hide = listed.empty() ? !show : hidden(by_bar ? labelled(b.title) : series_listed);
                b.flags = hide ? (b.flags | kBarHidden) : (b.flags & ~kBarHidden);
            }
        }
        changed(doc);
        return;
    }
    if (auto* bubble = dynamic_cast<CBubbleDoc*>(&doc)) {
        for (auto& points : bubble->series)
            for (BubblePoint& point : points) {
                const bool hide = listed.empty() ? !show : hidden(std::find(listed.begin(), listed.end(),
                                                                            point_project(point)) != listed.end());
                point.flags = hide ? (point.flags | kPointHidden) : (point.flags & ~kPointHidden);
            }
        changed(doc);
        return;
    }
    if (auto* grid = dynamic_cast<CGridDoc*>(&doc)) {
        // Hiding every row leaves nothing to filter by: the grid keeps what it shows.
        if (listed.empty() && !show)
            refuse("DisplayProjects needs one or more project IDs to hide rows of a grid.");
        std::vector<std::string>& filter = grid->displayed_projects;
        filter.clear();
        for (int id : listed)
            for (const ElementView& v : portfolio_elements(doc))
                if (contains(v.ids, id) == show) filter.push_back(project_label(*v.element, id));
        changed(doc);
        return;
    }
    refuse("Incorrect report type.");
}

void display_categories(CJovSubDoc& doc, const std::string& types, const std::string& cats, int new_value) {
    if (new_value != 0 && new_value != 1) refuse("Display value for CJovResult::DisplayCategories must be 0 or 1.");
    if (types.empty() || cats.empty())
        refuse("CJovResult::DisplayCategories must have one or more comma separated category codes/types");
    for (const std::string* t : {&types, &cats})
        if (t->front() == ',' || t->back() == ',')
            refuse("Input strings for CJovResult::DisplayCategories cannot start or end with ','");
    std::vector<int> type_list, code_list;
    if (!parse_id_list(types, type_list) || !parse_id_list(cats, code_list))
        refuse("Error parsing parameters for DisplayCategories. Please validate parameters passed.");
    if (type_list.size() != code_list.size())
        refuse("Input strings for CJovResult::DisplayCategories must be of equal length");
    const bool show = new_value == 1;

    // The elements of the category: those with some pair's code (a type outside the 12
    // category types names no category). The selection is the category with 1 and the other
    // elements with 0; the grid shows the selection's rows.
    std::vector<ElementView> category, others;
    for (ElementView& v : portfolio_elements(doc)) {
        bool matches = false;
        for (std::size_t k = 0; k < type_list.size() && !matches; ++k)
            matches = type_list[k] < kCategoryTypeCount &&
                      v.element->CategoryCodes[static_cast<std::size_t>(type_list[k])] == code_list[k];
        (matches ? category : others).push_back(std::move(v));
    }
    const std::vector<ElementView>& selected = show ? category : others;
    if (selected.empty()) refuse("No portfolio elements could be found with the parameters given.");
    // On charts the items of the category are shown with 1 and hidden with 0, every other item
    // the opposite. (Hiding the items of the selection with 0 would hide all but the category,
    // the same as showing it.)
    auto in_category = [&](const std::string& label, const std::int32_t* project) {
        for (const ElementView& v : category)
            if (item_matches(v, label, project)) return true;
        return false;
    };

    if (auto* bubble = dynamic_cast<CBubbleDoc*>(&doc)) {
        for (auto& points : bubble->series)
            for (BubblePoint& point : points) {
                const std::int32_t project = point_project(point);
                const bool hide = in_category(point.label, &project) != show;
                point.flags = hide ? (point.flags | kPointHidden) : (point.flags & ~kPointHidden);
            }
        changed(doc);
        return;
    }
    if (auto* bar = dynamic_cast<CBarGraphDoc*>(&doc)) {
        // Bars are shown and hidden by their titles, so that the chart keeps one bar shown.
        std::vector<std::string> titles;
        for (const BarSeries& s : bar->series)
            for (const BarItem& b : s.bars)
                if (std::find(titles.begin(), titles.end(), b.title) == titles.end()) titles.push_back(b.title);
        for (const std::string& title : titles) bar->SetHidden(title, false, in_category(title, nullptr) != show);
        changed(doc);
        return;
    }
    if (auto* grid = dynamic_cast<CGridDoc*>(&doc)) {
        std::vector<std::string>& filter = grid->displayed_projects;
        filter.clear();
        for (const ElementView& v : selected) {
            if (!v.database) {
                filter.push_back(v.source_text);
                continue;
            }
            for (std::int32_t id : v.ids) filter.push_back(project_label(*v.element, id));
        }
        changed(doc);
        return;
    }
    refuse("Incorrect JovResult for CJovResult::DisplayCategories");
}

}  // namespace jov::automation
