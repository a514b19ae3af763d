/*
 * Turns the profile blocks computed for projects and the portfolio into chart documents, stored
 * data sets and a results table. A row is a list of cells: column 0 is the objective and measure i
 * is in column i + 1, so the code keeps adding or taking 1 between the two. PortfolioMeasures
 * numbers the measures as A plain attributes, then B given-success measures, then C per-status
 * ones, and the builders take means, names and axes by that number. Most builders fill a document
 * first and hand it to the workspace last; after that the workspace owns it and the returned
 * pointer is only borrowed.
 */
#include "results/portfolio_charts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "core/errors.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/risk_profile_charts.h"
#include "results/risk_profile_statistics.h"
#include "workspace/workspace.h"
#include "lang/code.h"

namespace jov {

namespace {

// Chart colour table entries of the value charts.
constexpr std::int32_t kColourEmptySegment = 34;
// These two entries colour the halves of a range bar and the next two the parts of an
// expected/potential bar. A segment without height takes the empty entry instead.
constexpr std::int32_t kColourP10ToP50 = 39;
constexpr std::int32_t kColourP50ToP90 = 40;
constexpr std::int32_t kColourEvSegment = 41;
constexpr std::int32_t kColourEvGivenSuccess = 42;
constexpr std::int32_t kColourEvMarker = 43;

// A column below 0, a column past the row's end and an empty block all give null, so callers have
// one test for "no data". The pointer leads into the row itself and is good only while the row
// stays unchanged.
const std::vector<std::uint8_t>* cell_profile(const PortfolioProfileRow& row, int column, bool ce = false) {
    if (column < 0 || static_cast<std::size_t>(column) >= row.size()) return nullptr;
    const std::vector<std::uint8_t>& b = ce ? row[static_cast<std::size_t>(column)].certain_equivalent
                                            : row[static_cast<std::size_t>(column)].expected_value;
    return b.empty() ? nullptr : &b;
}

// A missing cell gives 0.0, the same as a true mean of zero. A caller that must tell them apart
// asks cell_profile first, as the chart loops do.
double column_mean(const PortfolioProfileRow& row, int column) {
    const std::vector<std::uint8_t>* b = cell_profile(row, column);
    return b ? portfolio_profile_mean(*b) : 0.0;
}

// Whether attribute i counts for the mask: attribute 0 always counts as a given-success
// measure.
bool counts(const PortfolioMeasures& m, std::size_t i, std::uint32_t mask) {
    // A flag list shorter than the names reads as 0 for the rest. The test for attribute 0
    // compares the whole mask, so it does not make attribute 0 count for the per-status mask.
    const std::uint32_t f = i < m.attribute_flags.size() ? m.attribute_flags[i] : 0;
    return (f & mask) != 0 || (i == 0 && mask == kMeasureGivenSuccess);
}

// The m-th attribute name that counts for the mask; empty when there is none.
std::string flagged_name(const PortfolioMeasures& m, std::uint32_t mask, int which) {
    // `which` counts down over the matching attributes only. With attributes 0 and 2 matching and
    // `which` 1, attribute 0 lowers it to 0 and attribute 2 is returned.
    for (std::size_t i = 0; i < m.attribute_names.size(); ++i) {
        if (!counts(m, i, mask)) continue;
        if (which-- == 0) return m.attribute_names[i];
    }
    return {};
}

// Uses the same test and the same name list as flagged_name, so an index from 0 to this count less
// 1 finds an attribute there. Name relies on the two agreeing.
int count_flagged(const PortfolioMeasures& m, std::uint32_t mask) {
    int n = 0;
    for (std::size_t i = 0; i < m.attribute_names.size(); ++i)
        if (counts(m, i, mask)) ++n;
    return n;
}

// The bubble flag word of the decision alternatives ratio chart: markers by project.
constexpr std::uint32_t kAlternativesRatioOptions = 8221;

// The sign is turned round: an output scaling of 3 gives the factor 0.001, and -2 gives 100.
double scale_of(int output_scaling) { return std::pow(10.0, -output_scaling); }


// The order is fixed: model id, project number, row, then the category codes. The alternatives
// ratio chart inserts its own code at position 3 and depends on exactly three entries standing
// before the categories. A project that is not from the database has -1 for both ids.
std::vector<std::int32_t> project_codes(const PortfolioChartProject& p, int row) {
    std::vector<std::int32_t> codes;
    codes.push_back(p.database ? p.model_id : -1);
    codes.push_back(p.database ? std::atoi(p.project_ids.c_str()) : -1);
    codes.push_back(row);
    for (std::int32_t c : p.codes) codes.push_back(c);
    return codes;
}

}  // namespace

// Works out the three group sizes on which the numbering rests. With three names, attribute 1
// flagged for given success and attribute 2 per status, and two status rows, A is 3, B is 2
// because attribute 0 counts by itself, and C is 2 * 1 = 2: seven measures, 0 to 6.
PortfolioMeasures PortfolioMeasures::Of(const std::vector<std::string>& names,
                                        const std::vector<std::uint32_t>& flags,
                                        const std::vector<std::string>& status_rows) {
    PortfolioMeasures m;
    m.attribute_names = names;
    m.attribute_flags = flags;
    // Brings the flags to one per name: missing ones become 0 and surplus ones are dropped.
    m.attribute_flags.resize(names.size(), 0);
    m.status_rows = status_rows;
    m.A = static_cast<int>(names.size());
    m.B = count_flagged(m, kMeasureGivenSuccess);
    m.C = status_rows.empty() ? 0 : static_cast<int>(status_rows.size()) * count_flagged(m, kMeasurePerStatus);
    return m;
}

// Takes the measure number apart by group. With A 3, B 2 and two status rows with one per-status
// attribute, measure 3 is the first attribute "given success", and measure 6 leaves 6 - 3 - 2 = 1,
// the second status row. A number outside the measures gives an empty name.
std::string PortfolioMeasures::Name(int i) const {
    if (i < 0) return {};
    if (i < A) return static_cast<std::size_t>(i) < attribute_names.size() ? attribute_names[static_cast<std::size_t>(i)] : std::string();
    if (i < A + B) return flagged_name(*this, kMeasureGivenSuccess, i - A) + " given success";
    if (i < A + B + C) {
        const int w = count_flagged(*this, kMeasurePerStatus);
        if (w == 0) return {};
        // Status rows are the outer order and attributes the inner one: all per-status attributes
        // of the first row come before those of the second. The profile columns must be laid out
        // the same way, or names and values part.
        const int s = (i - A - B) / w;
        const int t = (i - A - B) % w;
        const std::string row = static_cast<std::size_t>(s) < status_rows.size() ? status_rows[static_cast<std::size_t>(s)] : std::string();
        return flagged_name(*this, kMeasurePerStatus, t) + " " + row;
    }
    return {};
}

// Gives a column, not a measure: attribute 2 flagged gives 3. The first flagged attribute wins.
// The -1 for none can be passed on to column_mean, which answers it with 0.0.
int PortfolioMeasures::SuccessColumn() const {
    for (std::size_t i = 0; i < attribute_flags.size() && static_cast<int>(i) < A; ++i)
        if (attribute_flags[i] & kMeasureSuccessProbability) return static_cast<int>(i) + 1;
    return -1;
}

// An empty block stops here, because its data pointer would lead to no profile.
double portfolio_profile_mean(const std::vector<std::uint8_t>& block) {
    return block.empty() ? 0.0 : risk_profile_mean(block.data());
}

// The way to read a measure that may be a given-success one. Those are divided by the success
// probability unless given_success_conditioned says that the profile already holds the conditional
// values; dividing these again would make them too large.
double portfolio_measure_value(const PortfolioMeasures& m, const PortfolioProfileRow& row, int measure) {
    if (m.GivenSuccess(measure) && !m.given_success_conditioned)
        return given_success_mean(row, measure + 1, m.SuccessColumn());
    return column_mean(row, measure + 1);
}

double given_success_mean(const PortfolioProfileRow& row, int column, int success_column) {
    const double p = column_mean(row, success_column);
    return p == 0.0 ? 0.0 : column_mean(row, column) / p;
}

std::string portfolio_percentile_name(const std::string& prefix, double level, const std::string& suffix) {
    // The level is a fraction typed as a whole percent: the cut allows for the rounding of
    // percent / 100 (0.57 times 100 is a hair below 57).
    const int p = static_cast<int>(std::floor(level * 100.0 + 1e-9));
    // The last digit chooses the ending, except from 10 to 20, where it is "th" throughout: 21
    // gives "21st", 42 gives "42nd", 11 gives "11th" and 90 gives "90th".
    const int last = p % 10;
    const char* ordinal = "th";
    if (!(last == 0 || last > 3 || (p >= 10 && p <= 20))) ordinal = last == 1 ? "st" : last == 2 ? "nd" : "rd";
    return prefix + std::to_string(p) + ordinal + " Percentile" + suffix;
}

// ---- EV and CE data sets -------------------------------------------------------------------

std::vector<CDistribDoc*> report_ev_ce(CJovDoc& workspace, const std::vector<PortfolioProfileRow>& rows,
                                       const std::vector<std::string>& row_names,
                                       const std::vector<std::int32_t>& row_keys, int n,
                                       const PortfolioMeasures& measures, bool portfolio_only,
                                       int project_selection, bool include_portfolio,
                                       int portfolio_selection, bool certain_equivalents,
                                       const PortfolioChartSettings& settings) {
    std::vector<CDistribDoc*> made;
    DistribList& list = workspace.distribList;
    // Columns 1 to last_column are the measures. Column 0, the objective, is not reported here.
    const int last_column = measures.A + measures.B + measures.C;
    // Rows 0 to n - 1 are projects and row n is the portfolio. With portfolio_only the loop starts
    // at n, so it has nothing to do unless include_portfolio is set too.
    const int end = include_portfolio ? n + 1 : n;
    for (int r = portfolio_only ? n : 0; r < end; ++r) {
        if (static_cast<std::size_t>(r) >= rows.size()) break;
        // The selection chooses the columns: 0 takes column 1 alone, 1 takes all, 2 takes all from
        // column 2 on, and 3 or more takes the single column one below it, so 4 gives column 3.
        const int e = r == n ? portfolio_selection : project_selection;
        int first = 1, last = 1;
        if (e == 1) last = last_column;
        else if (e == 2) first = 2, last = last_column;
        else if (e >= 3) first = last = e - 1;
        const std::string row_name = static_cast<std::size_t>(r) < row_names.size() ? row_names[static_cast<std::size_t>(r)] : std::string();
        // A project without a key of its own falls back to its row number. The key is part of what
        // Find looks for, so it has to be the same from one report to the next for the old data
        // set to be found.
        const std::int32_t key = r == n ? kPortfolioRowKey
                                        : static_cast<std::size_t>(r) < row_keys.size() ? row_keys[static_cast<std::size_t>(r)] : r;
        for (int k = first; k <= last; ++k) {
            const std::vector<std::uint8_t>* ev = cell_profile(rows[static_cast<std::size_t>(r)], k);
            // A cell without data is passed over before the lookup, so this step changes neither a
            // data set stored earlier for it nor the chart of that set.
            if (ev == nullptr) continue;
            const std::string measure = measures.Name(k - 1);
            // The chart of the column already open under the portfolio's key shows the data set
            // this report replaces: it is pointed at the new one.
            CDistribDoc* chart = nullptr;
            // Kind 13 holds the EV data sets and kind 14 the CE ones, otherwise under the same
            // keys. Both lookups and the search for the chart come before AddCopy, because a chart
            // is recognised by the address of the data it shows, and that must still be the old
            // set's address.
            const int old = list.Find(settings.portfolio_key, 13, k - 1, key);
            const int old_ce = list.Find(settings.portfolio_key, 14, k - 1, key);
            const std::uint8_t* old_data = old >= 0 ? list.GetData(old) : nullptr;
            const std::uint8_t* old_ce_data = old_ce >= 0 ? list.GetData(old_ce) : nullptr;
            if (old_data != nullptr)
                for (const auto& d : workspace.documents()) {
                    // Only a plain distribution chart whose first slot shows the old EV data
                    // qualifies. Percentile charts and charts of other portfolios are passed over.
                    auto* c = dynamic_cast<CDistribDoc*>(d.get());
                    if (c != nullptr && !c->IsPercentileChart() && c->main_model_key == settings.portfolio_key &&
                        c->slots[0].data == old_data) {
                        chart = c;
                        break;
                    }
                }
            // A CE slot left pointing at a replaced data set is emptied first.
            if (chart != nullptr && old_ce_data != nullptr && chart->slots[1].data == old_ce_data)
                chart->SetProfileSlot(1, 0, "", nullptr, 0, 0);
            // The data set is named after the measure and the row, as in "NPV (EV): Alpha". The
            // chart then takes its name and data from the list entry, not from the caller's block.
            const int index = list.AddCopy(ev->data(), measure + " (EV): " + row_name, settings.run_time,
                                           settings.portfolio_key, 13, k - 1, key, -1);
            if (chart != nullptr) {
                chart->SetProfileSlot(0, risk_profile_slot_kind(workspace, index, false), list.GetName(index),
                                      list.GetData(index), k - 1, 0);
            } else if (r == n) {
                // The portfolio row gets a chart of its own; a project row only its data set.
                chart = create_risk_profile_doc(workspace, list.GetData(index), list.GetName(index), nullptr,
                                                false, 0, "", false, true);
                // A chart that could not be made ends the report with an error instead of leaving
                // the portfolio row without one.
                if (chart == nullptr) raise_engine_error(kErrInsufficientResources);
                chart->objective_index = settings.project_entry_flag;
            }
            // A chart that is already listed is not listed again.
            if (chart != nullptr && std::find(made.begin(), made.end(), chart) == made.end()) made.push_back(chart);
            // Without certain equivalents the work on this column ends here, so the title and
            // change time below are set only when a CE profile has joined the chart.
            if (!certain_equivalents) continue;
            const std::vector<std::uint8_t>* ce = cell_profile(rows[static_cast<std::size_t>(r)], k, true);
            if (ce == nullptr) continue;
            const int ce_index = list.AddCopy(ce->data(), measure + " (CE): " + row_name, settings.run_time,
                                              settings.portfolio_key, 14, k - 1, key, -1);
            // The CE data set is kept in the list even when no chart shows it, as for a project
            // row that had no open chart.
            if (chart == nullptr) continue;
            chart->SetProfileSlot(1, 1, list.GetName(ce_index), list.GetData(ce_index), 0, 0);
            chart->title = workspace.GetDefaultSubDocName(chart, measure + " EV/CE: " + row_name, false);
            chart->change_time = stored_now();
        }
    }
    return made;
}

// ---- Percentile charts -----------------------------------------------------------------------

std::vector<CDistribDoc*> build_portfolio_percentile_charts(
    CJovDoc& workspace, const std::vector<PortfolioPercentileRow>& rows,
    const std::vector<std::string>& row_names, int n, bool include_projects, bool include_total,
    bool certain_equivalents, const std::vector<double>& levels,
    const std::vector<std::int32_t>& level_flags, bool show_ev_ce_only,
    const std::vector<std::string>& alternative_names, const PortfolioChartSettings& settings) {
    std::vector<CDistribDoc*> made;
    // An n of 0 stands for a time series: one row, row 0, whatever the two include flags say.
    // Otherwise rows 0 to n - 1 are projects and row n the total.
    const bool time_series = n == 0;
    const int first = time_series ? 0 : include_projects ? 0 : n;
    const int end = time_series ? 1 : include_total ? n + 1 : n;
    // A group of lines has one line per level and a last one for the expected value or certain
    // equivalent, so L + 1 in all. G is the number of groups; a single alternative is treated like
    // none.
    const std::size_t L = levels.size();
    const std::size_t G = alternative_names.size() > 1 ? alternative_names.size() : 1;
    for (int r = first; r < end && static_cast<std::size_t>(r) < rows.size(); ++r) {
        const std::string row_name = static_cast<std::size_t>(r) < row_names.size() ? row_names[static_cast<std::size_t>(r)] : std::string();
        // Starts empty for each row, so a CE chart takes its scale from the EV chart of the same
        // row.
        CDistribDoc* ev_chart = nullptr;
        // The EV pass has to come first, because the CE chart copies its ranges.
        for (int pass = 0; pass < (certain_equivalents ? 2 : 1); ++pass) {
            const bool ce = pass == 1;
            const std::vector<std::vector<std::uint8_t>>& lines = ce ? rows[static_cast<std::size_t>(r)].ce : rows[static_cast<std::size_t>(r)].ev;
            auto doc = make_document<CDistribDoc>(&workspace);
            doc->main_model_key = settings.portfolio_key;
            doc->objective_index = settings.project_entry_flag;
            if (!show_ev_ce_only) doc->display_flags16 |= 0x10;
            doc->mode_flags |= kModePercentile;
            if (G > 1) doc->mode_flags |= kModeGrouped;
            doc->display_flags |= kGraphSeriesLines | kDistribCustomised;
            if (settings.output_scaling != 0) {
                doc->display_flags |= kGraphYScaled;
                doc->value_scale = scale_of(settings.output_scaling);
            }
            doc->legend_position = 4;
            // Lines beyond the G * (L + 1) expected ones are ignored, and a row with fewer lines
            // gets fewer series, so the loops below stay within `lines`.
            const std::size_t series = std::min(lines.size(), G * (L + 1));
            doc->series_count = static_cast<std::int32_t>(series);
            doc->styles.assign(series, SeriesStyle{});
            std::string prefix;
            if (!time_series) prefix = ce ? "CE Portfolio " : certain_equivalents ? "EV Portfolio " : "Portfolio ";
            for (std::size_t i = 0; i < series; ++i) {
                const std::size_t g = i / (L + 1);
                const std::size_t s = i % (L + 1);
                if (G > 1) doc->styles[i].group = static_cast<std::int32_t>(g);
                const std::string suffix = G > 1 && g < alternative_names.size() ? " (" + alternative_names[g] + ")" : "";
                // The lines run from the last level to the first. For levels 0.1, 0.5 and 0.9,
                // place 0 is named from levels[2] as the 90th percentile, place 2 as the 10th, and
                // place 3 is the expected value.
                const std::string name = s < L ? portfolio_percentile_name(prefix, levels[L - 1 - s], suffix)
                                               : prefix + (ce ? "Certain Equivalent" : "Expected Value") + suffix;
                // The lines go into the document's private list, so the workspace's shared
                // distribution list is not touched. Kind 9 marks EV lines and 10 CE lines.
                doc->private_list.Add(lines[i], name, settings.run_time, settings.portfolio_key, ce ? 10 : 9, 0,
                                      static_cast<std::int32_t>(i), -1, true);
            }
            doc->SetPortfolioMode(ce, false, 0);
            for (std::size_t i = 0; i < series; ++i) {
                const std::size_t s = i % (L + 1);
                ProfileSlot& slot = doc->slots[i];
                // The level flags need the same reversed index as the names; otherwise a flag
                // meant for the 10th percentile would land on the 90th.
                if (s < L && L - 1 - s < level_flags.size()) slot.flags |= level_flags[L - 1 - s];
                // The closing line of a group takes flag 1. With show_ev_ce_only the percentile
                // lines stay in the document and are merely marked hidden.
                if (s == L) slot.flags |= 1;
                else if (show_ev_ce_only) slot.flags |= kSlotHidden;
            }
            // Each band's pair is named once, on its higher member: "10th - 90th Percentile".
            for (std::size_t g = 0; g < G; ++g) {
                std::vector<std::size_t> band;
                // Gathers the group's slots that are marked as band ends. The bound on `series`
                // matters when the row had fewer lines than expected. Only an exact pair is
                // renamed.
                for (std::size_t s = 0; s < L; ++s)
                    if (g * (L + 1) + s < series && (doc->slots[g * (L + 1) + s].flags & kSlotBand)) band.push_back(g * (L + 1) + s);
                if (band.size() != 2) continue;
                const auto end_of = [&](std::size_t i) {
                    std::string e = doc->private_list.GetName(static_cast<int>(i));
                    e = e.substr(0, e.find(" Percentile"));
                    e.erase(std::remove(e.begin(), e.end(), ' '), e.end());
                    return e;
                };
                const std::string suffix = G > 1 && g < alternative_names.size() ? " (" + alternative_names[g] + ")" : "";
                // With ascending levels band[0] is the higher percentile, since the lines run
                // downwards. That is why band[1] is written first.
                doc->private_list.SetName(static_cast<int>(band[0]),
                                          end_of(band[1]) + " - " + end_of(band[0]) + " Percentile" + suffix);
            }
            // From here on `doc` is moved from and empty, and the document is reached through
            // `chart`.
            auto& chart = static_cast<CDistribDoc&>(workspace.AddDocument(std::move(doc)));
            std::string base;
            if (time_series) base = certain_equivalents ? std::string("Percentile Chart") + (ce ? " (CE)" : " (EV)") : "";
            else base = row_name + (ce ? " (CE)" : certain_equivalents ? " (EV)" : "");
            chart.title = workspace.GetDefaultSubDocName(&chart, base, false);
            chart.CalcDataRange(nullptr, nullptr);
            // The CE chart takes over the EV chart's data ranges and scales, so the two charts of
            // a row can be compared by eye. An EV chart uses its own.
            const CDistribDoc& scale_from = ce && ev_chart ? *ev_chart : chart;
            for (int i = 0; i < 2; ++i) {
                chart.x_data_range[i] = chart.x_scale[i] = scale_from.x_data_range[i];
                chart.y_data_range[i] = chart.y_scale[i] = scale_from.y_data_range[i];
            }
            if (!ce) ev_chart = &chart;
            made.push_back(&chart);
        }
    }
    return made;
}

// ---- Ratio, X-Y and bubble charts -----------------------------------------------------------

CBubbleDoc* build_portfolio_ratio_chart(CJovDoc& workspace, const std::vector<PortfolioProfileRow>& rows,
                                        const PortfolioMeasures& m,
                                        const std::vector<PortfolioChartProject>& projects,
                                        std::uint32_t kind, const PortfolioChartSettings& settings) {
    // Bit 1 asks for the ratio chart and bit 4 for the X-Y chart. A kind with any of the three low
    // bits set draws markers, and one with none of them draws sized bubbles.
    const bool ratio = (kind & 1) != 0;
    const bool xy = (kind & 4) != 0;
    const bool sizeless = (kind & 7) != 0;
    auto doc = make_document<CBubbleDoc>(&workspace);
    doc->main_model_key = settings.portfolio_key;
    doc->objective_index = settings.project_entry_flag;
    doc->chart_options = 28 | (sizeless ? kBubbleMarkers : kBubbleByProject);
    const int attributes = m.A + m.B + m.C;
    // Each axis shows a measure the portfolio has: one past the measures falls back to the
    // first. The bubble chart plots the success probability up (the third attribute of the
    // default attributes) and the first given-success measure across, which without a success
    // probability is the first attribute itself.
    const auto within = [attributes](int measure) { return measure < attributes ? measure : 0; };
    // Turns the column into a measure number, so "no success attribute" becomes -2. The tests
    // below therefore ask for the sign and not for -1.
    const int success = m.SuccessColumn() - 1;
    // With A 3, the success probability as attribute 2 and one given-success measure, a bubble
    // chart gets x = 3, y = 2 and size 1. A ratio chart gets x = 1 and y = 0, and an X-Y chart x =
    // 0 and y = 1.
    const int x = ratio ? within(1) : xy || success < 0 ? 0 : within(m.A);
    const int y = ratio ? 0 : xy ? within(1) : success >= 0 ? success : within(2);
    // A plain bubble chart plots a probability up, as percentages with "ProbsAsPercents".
    if (!sizeless && y == success) {
        doc->display_flags |= kGraphYProbability;
        if (settings.probs_as_percents) doc->display_flags |= kGraphYPercent;
    }
    if (ratio) doc->display_flags |= kGraphSeriesLines;
    doc->chart_kind = kind;
    const std::vector<std::string> series_names{ratio ? "Ratio Data" : xy ? "XY Data" : "Bubble Data"};
    doc->InitSeries(1, &series_names);

    doc->attribute_count = attributes;
    doc->attribute_names.clear();
    for (int i = 0; i < attributes; ++i) doc->attribute_names.push_back(m.Name(i));
    doc->SetAxes(x, y, ratio ? -1 : within(1));
    // The titles are read from the axes the document now has, so SetAxes has to come first.
    doc->SetTitle(m.Name(doc->x_attribute), kXTitle);
    doc->SetTitle(m.Name(doc->y_attribute), kYTitle);

    bool any = false;
    for (std::size_t l = 0; l < projects.size() && l < rows.size(); ++l) {
        const PortfolioChartProject& p = projects[l];
        // Projects and rows go by the same index, so a project left out here does not shift the
        // ones after it. Column 1, the first measure, decides whether there is data.
        if (p.skipped || cell_profile(rows[l], 1) == nullptr) continue;
        std::uint32_t flags = kPointSeriesStyle;
        // A ratio with a negative part is hidden but still added. It therefore counts for `any`,
        // and a chart can consist of hidden points only.
        if (ratio && (column_mean(rows[l], 1) < 0.0 || column_mean(rows[l], 2) < 0.0)) flags |= kPointHidden;
        std::vector<double> values;
        // A point carries all measures in the order of attribute_names, because the axes refer to
        // them by number.
        for (int i = 0; i < attributes; ++i) values.push_back(portfolio_measure_value(m, rows[l], i));
        doc->AddPoint(0, p.name, p.name, values, project_codes(p, static_cast<int>(l)), flags, "", -1, -1, -1);
        any = true;
    }
    // The document has not been added yet, so giving up leaves the workspace as it was.
    if (!any) return nullptr;
    if (settings.output_scaling != 0) {
        // The ratio chart has amounts on both axes and scales both. The others scale the x axis
        // and the bubble size and leave y alone, since it may be a probability.
        if (!ratio) {
            doc->display_flags |= kGraphXScaled;
            doc->chart_options |= kBubbleSizeScaled;
        } else {
            doc->display_flags |= kGraphXScaled | kGraphYScaled;
        }
        doc->value_scale = scale_of(settings.output_scaling);
    }
    doc->second_model_key = settings.source_key;
    if (settings.source_key != 0) doc->chart_kind |= kBubbleUpdatable;
    if (doc->display_flags & kGraphYProbability) {
        // A probability axis is fixed to run from 0 to 1 instead of following the data.
        doc->y_automatic = 0;
        doc->y_scale[0] = 0.0;
        doc->y_scale[1] = 1.0;
        doc->y_scale[2] = 0.05;
    }
    auto& chart = static_cast<CBubbleDoc&>(workspace.AddDocument(std::move(doc)));
    const std::string base = ratio ? "Productivity Ratio" : "Risk/Reward Chart";
    chart.title = workspace.GetDefaultSubDocName(&chart, xy ? std::string("X-Y Chart") : base, false);
    chart.CalcDataRange(nullptr, nullptr);
    return &chart;
}

CBubbleDoc* build_portfolio_alternatives_ratio_chart(CJovDoc& workspace,
                                                     const std::vector<PortfolioAlternativeRows>& alternatives,
                                                     const PortfolioMeasures& m,
                                                     const std::vector<PortfolioChartProject>& projects,
                                                     const PortfolioChartSettings& settings) {
    auto doc = make_document<CBubbleDoc>(&workspace);
    doc->main_model_key = settings.portfolio_key;
    doc->objective_index = settings.project_entry_flag;
    doc->second_model_key = settings.source_key;
    doc->chart_kind = kBubbleAlternativeRatio | (settings.source_key != 0 ? kBubbleUpdatable : 0);
    doc->chart_options = kAlternativesRatioOptions;
    doc->display_flags |= kGraphSeriesLines;
    if (settings.output_scaling != 0) {
        doc->display_flags |= kGraphXScaled | kGraphYScaled;
        doc->value_scale = scale_of(settings.output_scaling);
    }
    const std::vector<std::string> series_names{"Ratio Data"};
    doc->InitSeries(1, &series_names);
    const int attributes = m.A + m.B + m.C;
    doc->attribute_count = attributes;
    doc->attribute_names.clear();
    for (int i = 0; i < attributes; ++i) doc->attribute_names.push_back(m.Name(i));
    // Measure 1 goes across and measure 0 up, so the slope of a line from the origin is the ratio.
    // There is no size measure.
    doc->SetAxes(1, 0, -1);
    doc->SetTitle(m.Name(1), kXTitle);
    doc->SetTitle(m.Name(0), kYTitle);

    bool any = false;
    for (std::size_t i = 0; i < projects.size() && i < alternatives.size(); ++i) {
        const PortfolioChartProject& p = projects[i];
        const PortfolioAlternativeRows& own = alternatives[i];
        if (p.skipped) continue;
        const std::size_t count = own.rows.size();
        // The best alternative: the largest ratio above 0 of its measure 0 to its measure 1.
        int best = -1;
        // The best pair starts at 0, 0. When no ratio is above 0, `best` stays -1, and the
        // alternatives with no negative measure are then plotted with their full values.
        double best_ratio = 0.0, xb = 0.0, yb = 0.0;
        for (std::size_t a = 0; a < count; ++a) {
            // Here x is measure 0 and y is measure 1, the other way round from the chart's axes.
            const double x = column_mean(own.rows[a], 1), y = column_mean(own.rows[a], 2);
            const double ratio = y != 0.0 ? x / y : 0.0;
            // The strict comparison keeps the first of several equal ratios. An alternative whose
            // measure 1 is 0 has ratio 0 and cannot become the best.
            if (ratio > best_ratio) {
                best_ratio = ratio;
                best = static_cast<int>(a);
                xb = x;
                yb = y;
            }
        }
        for (std::size_t a = 0; a < count; ++a) {
            const PortfolioProfileRow& row = own.rows[a];
            const double x = column_mean(row, 1), y = column_mean(row, 2);
            // Only alternatives that reach the best one in both measures are plotted, as steps
            // beyond it. The best one passes its own test. The negated form also drops values that
            // are not numbers.
            if (!(x >= xb && y >= yb)) continue;
            const bool is_best = static_cast<int>(a) == best;
            std::vector<double> values;
            for (int k = 0; k < attributes; ++k) values.push_back(portfolio_measure_value(m, row, k));
            // The best alternative shows its own values, the others what they add to it. With the
            // best at 30 and 10, an alternative at 50 and 30 is plotted as 20 and 20.
            if (!values.empty()) values[0] = is_best ? x : x - xb;
            if (values.size() > 1) values[1] = is_best ? y : y - yb;
            // The full values follow behind the measures, past attribute_count: 50 and 30 in that
            // example, and 0 and 0 for the best alternative.
            values.push_back(is_best ? 0.0 : x);
            values.push_back(is_best ? 0.0 : y);
            std::vector<std::int32_t> codes = project_codes(p, static_cast<int>(i));
            // The alternative's number goes between the row and the category codes, which moves
            // the categories one place on compared with the other ratio charts.
            codes.insert(codes.begin() + 3, static_cast<std::int32_t>(a));
            const std::string alternative = a < own.names.size() ? own.names[a] : std::string();
            // A project with a single alternative is labelled by its name alone.
            const std::string label = count == 1 ? p.name : p.name + ": " + alternative;
            doc->AddPoint(0, label, label, values, codes, kPointSeriesStyle | (is_best ? kPointNotIncremental : 0),
                          count == 1 ? p.name : alternative, -1, -1, -1);
            any = true;
        }
    }
    if (!any) return nullptr;
    auto& chart = static_cast<CBubbleDoc&>(workspace.AddDocument(std::move(doc)));
    chart.title = workspace.GetDefaultSubDocName(&chart, "Decision Alternatives Ratio", false);
    chart.CalcDataRange(nullptr, nullptr);
    return &chart;
}

// ---- Value charts ----------------------------------------------------------------------------

ValueSegments expected_potential_segments(double ev, double gs) {
    // The three bounds rise from low to high and cut the bar into two segments that meet at the
    // middle one. given_success_first tells that the lower segment belongs to the given-success
    // value.
    ValueSegments v;
    const auto set = [&v](double a, double b, double c, bool gs_first) {
        v.bounds[0] = a;
        v.bounds[1] = b;
        v.bounds[2] = c;
        v.given_success_first = gs_first;
    };
    // With both values on one side of zero, the bar runs from zero to the farther value and is cut
    // at the nearer one: 12 and 30 give 0, 12, 30. With opposite signs it is cut at zero: -5 and
    // 20 give -5, 0, 20.
    if (ev >= 0 && gs >= 0 && gs >= ev) set(0, ev, gs, false);
    else if (ev >= 0 && gs >= 0) set(0, gs, ev, true);
    else if (ev < 0 && gs <= 0 && gs >= ev) set(ev, gs, 0, false);
    else if (ev < 0 && gs < 0) set(gs, ev, 0, true);
    else if (ev <= 0 && gs > 0) set(ev, 0, gs, false);
    else set(gs, 0, ev, true);
    return v;
}

// Draws one bar per project in a single series, either P10 to P50 to P90 with a mean marker, or
// the expected value stacked with the value given success. Unlike the other builders it adds the
// document to the workspace before filling it, so it has to close it again when no bar results.
CBarGraphDoc* build_portfolio_value_chart(CJovDoc& workspace, const std::vector<PortfolioProfileRow>& rows,
                                          const PortfolioMeasures& m,
                                          const std::vector<PortfolioChartProject>& projects,
                                          bool potential, std::uint32_t display_flags,
                                          const PortfolioChartSettings& settings) {
    const bool range = !potential;
    auto owned = make_document<CBarGraphDoc>(&workspace);
    auto& doc = static_cast<CBarGraphDoc&>(workspace.AddDocument(std::move(owned)));
    const std::uint32_t kind = range ? kBarKindProjectValueRange : kBarKindExpectedPotential;
    // Bit 0x400 of the display flags decides the state and the two SetupChart arguments that go
    // with it, so the three have to change together.
    const std::uint32_t state = (display_flags & 0x400) ? kBarStateHasBases : 0;
    doc.SetupChart(kind, state, range ? "Project Value Range" : "Expected/Potential Value", 0,
                   (display_flags & 0x400) ? 1 : 0, (display_flags & 0x400) ? 0.0 : -1.0, -1.0,
                   settings.portfolio_key, settings.source_key, settings.project_entry_flag, -1, 0, false, false);
    if (settings.output_scaling != 0) {
        doc.display_flags |= kGraphYScaled;
        doc.value_scale = scale_of(settings.output_scaling);
    }
    const std::string attribute0 = m.Name(0);
    doc.SetTitle("Projects", kXTitle);
    doc.SetTitle(range ? attribute0 : attribute0 + " and " + attribute0 + " given success", kYTitle);
    BarSeries& series = doc.AddSeries(1, -1, -1, range ? "Value Range" : "EV and EV given success",
                                      range ? (2 | 4) : (1 | 4));
    // Counts the bars made and serves as the next bar's position. Skipped projects leave no gap in
    // it, while `i` goes on naming the project's row.
    int bars = 0;
    for (std::size_t i = 0; i < projects.size() && i < rows.size(); ++i) {
        const PortfolioChartProject& p = projects[i];
        const std::vector<std::uint8_t>* objective = cell_profile(rows[i], 0);
        if (p.skipped || objective == nullptr) continue;
        BarItem bar = doc.NewBar(series, range ? 3 : 2, bars, static_cast<std::int32_t>(i), p.name,
                                 range ? 1 : 2, "");
        double bounds[3];
        const char* labels[2];
        std::string owned_labels[2];
        std::int32_t colours[2];
        std::int32_t ids[2] = {0, 1};
        std::uint32_t extra[2] = {0, 2};
        bool from_top[2];
        if (range) {
            std::vector<double> p10_50_90;
            risk_profile_percentiles(objective->data(), {0.1, 0.5, 0.9}, p10_50_90);
            // Makes sure there are three values to copy into `bounds`, with 0.0 for those not
            // delivered.
            p10_50_90.resize(3, 0.0);
            std::copy(p10_50_90.begin(), p10_50_90.end(), bounds);
            labels[0] = "P10 to P50";
            labels[1] = "P50 to P90";
            colours[0] = kColourP10ToP50;
            colours[1] = kColourP50ToP90;
            // The third value given for a segment is thus the outer end of the bar: P10 for the
            // lower half and P90 for the upper one.
            from_top[0] = false;
            from_top[1] = true;
        } else {
            const double ev = portfolio_profile_mean(*objective);
            // Measure A is the first given-success measure, which belongs to attribute 0. The
            // expected value comes from the objective column instead of a measure.
            const double gs = portfolio_measure_value(m, rows[i], m.A);
            const ValueSegments v = expected_potential_segments(ev, gs);
            std::copy(v.bounds, v.bounds + 3, bounds);
            // The labels are passed as plain pointers, so the strings behind them must live until
            // the SetBarPoint calls of this round are done.
            owned_labels[0] = attribute0;
            owned_labels[1] = attribute0 + " given success";
            const int evs = v.given_success_first ? 1 : 0;  // the EV segment's position
            labels[evs] = owned_labels[0].c_str();
            labels[1 - evs] = owned_labels[1].c_str();
            colours[evs] = kColourEvSegment;
            colours[1 - evs] = kColourEvGivenSuccess;
            // The ids follow the meaning and not the place: 0 is the expected value and 1 the
            // given-success value, whichever lies lower.
            ids[evs] = 0;
            ids[1 - evs] = 1;
            extra[evs] = ev < 0 ? 0x100002 : 3;
            extra[1 - evs] = 2;
            // The choice makes the third value of a segment the very value it stands for. For 0,
            // 12, 30 both use their top, 12 and 30; for -10, -4, 0 both use their bottom, -10 and
            // -4; for -5, 0, 20 the lower uses its bottom and the upper its top.
            const bool up = bounds[0] >= 0 && bounds[2] >= 0;
            const bool down = bounds[0] < 0 && bounds[2] <= 0 && bounds[1] < 0;
            from_top[0] = up ? true : down ? false : false;
            from_top[1] = up ? true : down ? false : true;
        }
        for (int j = 0; j < 2; ++j) {
            const double low = bounds[j];
            const double high = bounds[j + 1];
            std::uint32_t flags = 8 | (range ? (j == 1 ? 2u : 0u) : extra[j]);
            flags |= from_top[j] ? 0x200 : 0x100;
            // Equal bounds, as when both values are the same, give a segment without height. It is
            // still set, so the bar keeps its number of points, but in the empty colour.
            doc.SetBarPoint(bar, j, ids[j], high, low, from_top[j] ? high : low, flags,
                            low == high ? kColourEmptySegment : colours[j], labels[j], 0.0, -1, -1);
        }
        if (range) {
            // The mean is the third point, with its high and low ends equal, so it marks a
            // position and takes up no height.
            const double mean = portfolio_profile_mean(*objective);
            doc.SetBarPoint(bar, 2, 2, mean, mean, mean, 0x40009, kColourEvMarker, attribute0, 0.0, -1, -1);
        }
        doc.InsertBar(series, std::move(bar));
        ++bars;
    }
    // The document is already in the workspace, so it must be closed there; returning null alone
    // would leave an empty chart open.
    if (bars == 0) {
        workspace.CloseDocument(&doc);
        return nullptr;
    }
    if (settings.source_key != 0) doc.kind |= kBarKindFromReport;
    doc.CalcDataRange(nullptr, nullptr);
    return &doc;
}

// ---- Results table ---------------------------------------------------------------------------

PortfolioResults portfolio_results_table(const std::vector<PortfolioProfileRow>& rows, int projects,
                                         const PortfolioMeasures& m,
                                         const std::vector<PortfolioChartProject>& names,
                                         const std::vector<std::string>& category_names,
                                         const std::vector<std::vector<std::string>>& category_labels) {
    // One column per measure and a last one for the productivity ratio. The table has one row more
    // than there are projects, for the portfolio.
    const int columns = m.A + m.B + m.C + 1;
    const int sets = static_cast<int>(category_names.size());
    PortfolioResults t(projects + 1, columns, sets);
    for (int i = 0; i < m.A + m.B + m.C; ++i) t.column_names[static_cast<std::size_t>(i)] = m.Name(i);
    t.column_names[static_cast<std::size_t>(columns - 1)] = "Productivity Ratio";
    t.set_names = category_names;
    t.set_labels = category_labels;
    // Gives each category set a label list, empty where the caller passed none, and drops surplus
    // lists.
    t.set_labels.resize(static_cast<std::size_t>(sets));
    const double missing = not_available_value();
    for (int i = 0; i <= projects && static_cast<std::size_t>(i) < rows.size(); ++i) {
        const auto ui = static_cast<std::size_t>(i);
        std::vector<double>& v = t.rows[ui];
        t.project_names[ui] = i < projects ? (ui < names.size() ? names[ui].name : std::string()) : "Portfolio";
        if (i < projects && ui < names.size()) {
            // The three integers match the first three entries of project_codes. The portfolio row
            // is not given any and keeps what the table was made with.
            t.integers[0][ui] = names[ui].database ? names[ui].model_id : -1;
            t.integers[1][ui] = names[ui].database ? std::atoi(names[ui].project_ids.c_str()) : -1;
            t.integers[2][ui] = i;
            // At most 12 category codes are taken over, even when there are more sets.
            for (int k = 0; k < sets && k < 12; ++k) t.categories[ui][static_cast<std::size_t>(k)] = names[ui].codes[static_cast<std::size_t>(k)];
        }
        // Without objective data only the first value is marked as missing. The name and codes are
        // already set, and the other values stay as the table was made.
        if (cell_profile(rows[ui], 0) == nullptr) {
            v[0] = missing;
            continue;
        }
        for (int c = 0; c < m.A; ++c) v[static_cast<std::size_t>(c)] = column_mean(rows[ui], c + 1);
        // Given-success columns go through portfolio_measure_value for the division by the success
        // probability. The groups before and after are plain means.
        for (int c = m.A; c < m.A + m.B; ++c) v[static_cast<std::size_t>(c)] = portfolio_measure_value(m, rows[ui], c);
        for (int c = m.A + m.B; c < m.A + m.B + m.C; ++c) v[static_cast<std::size_t>(c)] = column_mean(rows[ui], c + 1);
        // The ratio is attribute 0 over attribute 1: 30 and 12 give 2.5. It is 0.0 when there is
        // no second attribute or its mean is 0. The portfolio's ratio comes from its own two
        // means, not from those of the projects.
        const double second = m.A > 1 ? v[1] : 0.0;
        v[static_cast<std::size_t>(columns - 1)] = second == 0.0 ? 0.0 : v[0] / second;
    }
    return t;
}

}  // namespace jov
