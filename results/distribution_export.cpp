// The distribution document's statistics table and its export as XML or comma-separated text.
#include <cmath>

#include "core/log.h"
#include "core/number_display.h"
#include "results/distribution_document.h"
#include "results/graph_text.h"
#include "results/risk_profile_statistics.h"

namespace jov {

namespace {

// A chart no view has measured yet takes this plot length for its rounded bins.
constexpr double kDefaultPlotLength = 500.0;

// The decimal places fill the star in the format, so with two places 3.14159 becomes 3.14.
std::string value_cell(double v) {
    return format_number("%.*lf", number_display.decimal_places, v);
}

}  // namespace

// ---- Statistics ---------------------------------------------------------------------------------

std::string CDistribDoc::StatisticsText(bool file) const {
    // Data rows put this separator after each cell, the last included, while heading cells put it
    // in front.
    const std::string s = file ? "," : "\t";
    std::string text = file ? "Distribution Statistics\r\n"
                            : "\r\n\r\n** Distribution Statistics **\r\n\r\n";
    text += "Distribution";
    for (const char* cell : {"Mean", "Median", "Min", "Max", "Variance", "StdDev", "Skew", "Kurtosis"})
        text += s + cell;
    // Levels are fractions, so 0.25 gives the heading P25.
    for (double level : percentile_levels)
        text += s + "P" + std::to_string(static_cast<int>(100.0 * level));
    text += "\r\n";
    const DistribList& list = ListOfSlot();
    for (const ProfileSlot& slot : slots) {
        // Empty and hidden slots add no row.
        if (!slot.data || (slot.flags & kSlotHidden)) continue;
        const std::uint8_t* p = slot.data;
        // The name is found through the data pointer. A profile that the list does not hold gives
        // a negative index, and its row is still written, with an empty name.
        const int index = list.IndexOfData(p);
        const std::string name = index >= 0 ? list.GetName(index) : std::string();
        // Just the file form goes through csv_field; the log form takes the name as it is.
        text += (file ? csv_field(name) : name) + s;
        for (double v : {risk_profile_mean(p), risk_profile_median(p), risk_profile_min(p),
                         risk_profile_max(p), risk_profile_variance(p), risk_profile_std_dev(p),
                         risk_profile_skewness(p), risk_profile_kurtosis(p)})
            text += value_cell(v) + s;
        std::vector<double> values;
        // These are the same levels that made the P headings, in the same order, which keeps
        // values and headings in step.
        risk_profile_percentiles(p, percentile_levels, values);
        for (double v : values) text += value_cell(v) + s;
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}

// The path matters for the file form alone; the log branch ignores it.
void CDistribDoc::WriteStatistics(bool file, const std::string& path) {
    const std::string text = StatisticsText(file);
    if (file)
        write_export_file(path, text);
    else
        session_log_write(text);
}

// ---- Export -------------------------------------------------------------------------------------

int CDistribDoc::Export(const std::string& path) {
    // The path alone picks the format. ExportText may return an empty string, which is still
    // handed on to be written.
    return write_export_file(path, ExportText(is_xml_export_path(path)));
}

std::string CDistribDoc::ExportText(bool xml, int year) {
    const bool percentile = IsPercentileChart();
    // Runs before anything below reads the slots. Its result stops a risk profile chart that has
    // no data, while a percentile chart goes on and still gets its headings.
    const bool has_data = DropMissingProfiles();
    if (!percentile && !has_data) return {};
    const bool histogram = (mode_flags & kModeHistogram) != 0;
    const std::string chart = percentile ? "Percentile Chart" : "Risk Profile Chart";
    const std::string series_word = percentile ? "series" : "distribution";
    const std::string point_word = percentile ? "data_point" : "interval";
    // Risk profile intervals whose probability is not above this are left out of the interval
    // listings.
    const double tolerance = number_display.zero_threshold;
    // Holds slot numbers, not positions: with slot 1 hidden it becomes 0, 2, and the series are
    // numbered 1 and 3.
    std::vector<int> exported;
    for (int i = 0; i < kProfileSlotCount; ++i) {
        const ProfileSlot& s = slots[static_cast<std::size_t>(i)];
        if (s.data && !(s.flags & kSlotHidden)) exported.push_back(i);
    }
    // The caller must pass a slot that has data and a k below count(slot). Taking slots from
    // exported meets the first condition.
    auto interval = [&](int slot, std::uint32_t k) {
        return read_profile_interval(slots[static_cast<std::size_t>(slot)].data, k);
    };
    auto count = [&](int slot) { return slots[static_cast<std::size_t>(slot)].Count(); };
    // The order must match the indexes of titles, since both are read with the same i.
    static const char* const kTitleTags[kGraphTitleCount] = {"top_title", "sub_title", "x_title",
                                                             "y_title"};
    std::string t;

    if (xml) {
        const std::string root = chart_identifier(percentile ? "percentile_chart" : "risk_profile_chart");
        t += xml_banner(chart, percentile ? "Jov_percentiles.dtd" : "Jov_risk_profile.dtd", year);
        t += xml_start(root);
        for (std::size_t i = 0; i < kGraphTitleCount; ++i)
            if (!titles[i].empty()) t += xml_element(kTitleTags[i], titles[i]);
        for (int s : exported) {
            t += xml_start(series_word, s + 1);
            const std::string title_text = SeriesTitle(s);
            if (!title_text.empty()) t += xml_element("title", title_text);
            if (!percentile)
                t += xml_element(
                    "ev_ce",
                    export_number(read_profile_header(slots[static_cast<std::size_t>(s)].header.data())
                                      .expected_value));
            // Counts the points written rather than the intervals read, so numbering has no gaps
            // where an interval is skipped.
            int k = 0;
            double cumulative = 0.0;
            for (std::uint32_t j = 0; j < count(s); ++j) {
                const ProfileInterval v = interval(s, j);
                // In a percentile chart the probability field carries the y value, so small and
                // negative values are kept. The negated comparison also drops a value that is not
                // a number.
                if (!percentile && !(v.probability > tolerance)) continue;
                t += xml_start(point_word, ++k);
                if (percentile) {
                    // The period is the midpoint of the interval, cut to a whole number.
                    t += xml_element("x_value", std::to_string(static_cast<int>(v.Mid())));
                    t += xml_element("y_value", export_number(v.probability));
                } else {
                    // Added before it is written, so cumprob includes the current interval: 0.2,
                    // 0.5 and 0.3 give 0.2, 0.7 and 1.
                    cumulative += v.probability;
                    t += xml_element("min", export_number(v.low));
                    t += xml_element("max", export_number(v.high));
                    t += xml_element("prob", export_number(v.probability));
                    t += xml_element("cumprob", export_number(cumulative));
                }
                t += xml_end(point_word);
            }
            t += xml_end(series_word);
        }
        t += xml_end(root);
        return t;
    }

    if (!percentile)
        t += std::string(histogram ? "Frequency Histrogram" : "Cumulative") + " " + chart;
    else
        t += chart;
    t += "\r\n\r\n";
    for (std::size_t i = 0; i < kGraphTitleCount; ++i)
        if (!titles[i].empty()) t += std::string(kTitleTags[i]) + "," + csv_field(titles[i]) + "\r\n";
    t += "\r\n";
    std::string columns;
    for (int s : exported) {
        const std::string title_text = SeriesTitle(s);
        // Each title brings its own leading comma, so the list can follow any first column. An
        // untitled series in slot 2 of a risk profile chart is called "distribution 3".
        columns += "," + csv_field(title_text.empty() ? series_word + " " + std::to_string(s + 1)
                                                       : title_text);
    }
    // A histogram row starts with two x cells, the other forms with one.
    const std::string header =
        (percentile ? "Time Period" : histogram ? "X lower,X upper" : "X value") + columns + "\r\n";
    auto commas = [](int n) { return std::string(static_cast<std::size_t>(n), ','); };

    if (percentile) {
        t += header;
        const std::uint32_t periods = count(0);
        for (std::uint32_t j = 0; j < periods; ++j) {
            for (int s : exported) {
                // A series shorter than that of slot 0 is filled up with zeros, so that each row
                // keeps the same number of cells. With 5 periods against 8, its last three rows
                // hold 0.
                const ProfileInterval v = j < count(s) ? interval(s, j) : ProfileInterval{0, 0, 0};
                if (s == 0) t += std::to_string(static_cast<int>(v.Mid())) + ",";
                t += export_number(v.probability) + ",";
            }
            t += "\r\n";
        }
        return t;
    }

    t += columns + "\r\n";
    t += "EV / CE value,";
    for (const ProfileSlot& s : slots)
        if (s.kind != 0)
            t += export_number(read_profile_header(s.header.data()).expected_value) + ",";
    t += "\r\n\r\n";
    t += histogram ? "Interval minimum; maximum and probability table"
                   : "Interval minimum; maximum and cumulative probability table";
    t += "\r\n";
    t += header;
    const std::string midpoint_title = "Interval midpoint and probability of interval table";

    if (!histogram) {
        for (int s : exported) {
            double cumulative = 0.0;
            for (std::uint32_t j = 0; j < count(s); ++j) {
                const ProfileInterval v = interval(s, j);
                if (!(v.probability > tolerance)) continue;
                // Each interval gives two points, the sum before it and the sum after it.
                // Intervals 0 to 10 with 0.4 and 10 to 20 with 0.6 give 0:0, 10:0.4, 10:0.4 and
                // 20:1.
                t += export_number(v.low) + "," + commas(s) + export_number(cumulative) + "\r\n";
                cumulative += v.probability;
                t += export_number(v.high) + "," + commas(s) + export_number(cumulative) + "\r\n";
            }
        }
        t += "\r\n" + midpoint_title + "\r\n" + header;
        for (int s : exported)
            for (std::uint32_t j = 0; j < count(s); ++j) {
                const ProfileInterval v = interval(s, j);
                if (!(v.probability > tolerance)) continue;
                // This table carries the interval's own probability, not the running sum.
                t += export_number(v.Mid()) + "," + commas(s) + export_number(v.probability) + "\r\n";
            }
        return t;
    }

    // Histogram: every slot over the same bins.
    int x_spread = 0, y_spread = 0;
    // Comes before SetRange reads x_data_range. The two spreads it fills in are not used
    // afterwards.
    CalcDataRange(&x_spread, &y_spread);
    std::vector<IntervalBins> bins;
    for (int s : exported) {
        if (count(s) == 0) continue;
        // The reference holds only until the next emplace_back, which may move the bins.
        IntervalBins& b = bins.emplace_back();
        // The arguments are the same for each slot, so row r means the same interval in all the
        // bins. The rows lambda relies on this when it takes its row count and x cells from the
        // first one.
        b.SetRange(x_data_range[0], x_data_range[1], x_automatic ? 4 : x_minor_count,
                   plot_length > 0 ? plot_length : kDefaultPlotLength,
                   x_automatic != 0, x_scale[2]);
        b.SetSlot(&slots[static_cast<std::size_t>(s)]);
        b.FreeValues();
        b.AllocValues();
        b.Rewind();
    }
    auto rows = [&](bool midpoints) {
        if (bins.empty()) return;
        // The first table leaves the bins at their end, so the second needs them set back to the
        // start.
        for (auto& b : bins) b.Rewind();
        for (std::int32_t r = 0; r < bins[0].count; ++r) {
            for (std::size_t i = 0; i < bins.size(); ++i) {
                double low = 0, high = 0, value = 0;
                if (!bins[i].Next(low, high, value)) continue;
                if (i == 0) {
                    // Only the first bins write the x cells: for 10 to 20 that is "10,20," in the
                    // first table and "15," in the midpoint table.
                    if (midpoints)
                        t += export_number((low + high) / 2.0) + ",";
                    else
                        t += export_number(low) + "," + export_number(high) + ",";
                }
                t += export_number(value) + ",";
            }
            t += "\r\n";
        }
    };
    rows(false);
    t += "\r\n" + midpoint_title + "\r\n";
    // The shared header cannot serve here: it names two x columns, and midpoint rows have one.
    t += "X value" + columns + "\r\n";
    rows(true);
    return t;
}

}  // namespace jov
