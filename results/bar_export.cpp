// The XML and CSV exports of the bar chart kinds: one writer per kind, each writing the whole
// file through the text output sink piece by piece (so that the sink's line continuation
// applies), lines ended by CR LF, numbers in fixed notation with 12 decimals in the C locale,
// texts escaped in XML and quoted where needed in CSV (graph_text.h).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "core/util.h"
#include "platform/files.h"
#include "results/bar_export.h"
#include "results/bar_graph_doc.h"
#include "results/graph_text.h"

namespace jov {

namespace {

void put(const std::string& text) { text_out_write(text); }
// The text and its CR LF go to the sink in one call, so a line is finished as soon as this
// returns.
void line(const std::string& text) { text_out_write(text + "\r\n"); }
std::string num(double v) { return fixed_text(v, 12); }

void leaf(const char* tag, const std::string& content) { put(xml_element(tag, content)); }
void open_tag(const char* tag) { put(xml_start(tag)); }
void open_tag(const char* tag, int id) { put(xml_start(tag, id)); }
void close_tag(const char* tag) { put(xml_end(tag)); }

// The export's head lines, one sink line each.
void write_banner(const std::string& chart_name, const std::string& dtd) {
    // The slot may still be empty, and calling an empty std::function throws, so it is tested
    // first; without a year function the banner gets year 0.
    const int year = xml_banner_year() ? xml_banner_year()() : 0;
    const std::string text = jov::xml_banner(chart_name, dtd, year);
    // Cuts the banner at each CR LF and drops the pair, because line() adds it again.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        line(text.substr(at, end - at));
        at = end + 2;
    }
}

// Indexed like the document's titles: entry i is the tag of titles[i]. An order of {0, 1, 3, 2}
// therefore writes y_title before x_title.
const char* const kTitleTags[4] = {"top_title", "sub_title", "x_title", "y_title"};

// The titles in the given order: XML leaves or CSV lines; empty ones only when `always`.
void write_titles(const CBarGraphDoc& d, bool xml, std::initializer_list<int> order,
                  bool always = false) {
    for (int i : order) {
        const std::string& t = d.titles[i];
        if (t.empty() && !always) continue;
        if (xml)
            leaf(kTitleTags[i], t);
        else
            line(std::string(kTitleTags[i]) + "," + csv_field(t));
    }
}

// Opens the file as the output of the text sink for the length of one export, with the sink's
// capture off; puts everything back on every way out.
class ExportOutput {
public:
    // The initialisers copy the sink's four fields before the body overwrites them. The column
    // starts at 0 because the new file begins with an empty line, whatever was last written to the
    // previous output.
    explicit ExportOutput(int fd, const std::string& path)
        : saved_fd_(text_sink.text_out_file),
          saved_name_(text_sink.text_out_file_name),
          saved_capture_(text_sink.text_capture_count),
          saved_column_(text_sink.text_out_column) {
        text_sink.text_out_file = fd;
        text_sink.text_out_file_name = path;
        text_sink.text_capture_count = 0;
        text_sink.text_out_column = 0;
    }
    // Also runs when a writer throws: unwinding restores the sink before the handler in Export is
    // entered. The descriptor is not closed here, since it belongs to the AtomicFileWriter.
    ~ExportOutput() {
        text_sink.text_out_file = saved_fd_;
        text_sink.text_out_file_name = saved_name_;
        text_sink.text_capture_count = saved_capture_;
        text_sink.text_out_column = saved_column_;
    }
    // A copy would put the saved fields back a second time, possibly over an output opened since.
    ExportOutput(const ExportOutput&) = delete;
    ExportOutput& operator=(const ExportOutput&) = delete;

private:
    int saved_fd_;
    std::string saved_name_;
    int saved_capture_;
    int saved_column_;
};

const BarPoint* first_with(const BarItem& b, std::uint32_t bits) { return b.FindPointByFlag(bits, false); }
const BarPoint* first_nominal(const BarItem& b) {
    return b.FindPointByFlag(kPointLowSetting | kPointHighSetting, true);
}

// The value of a single-value bar. A bar drawn from zero spans min(v, 0) to max(v, 0), so its
// high end is 0 for a negative value: a point that carries its result writes that instead.
double single_value(const BarItem& b) {
    // A bar without points counts as 0, so its place among the exported values is still filled.
    if (b.points.empty()) return 0.0;
    const BarPoint& p = b.points.front();
    // For a result of -3 the bar spans -3 to 0, so high alone would export 0; the result flag
    // makes it -3.
    return (p.flags & kPointResult) != 0 ? p.result : p.high;
}

}  // namespace

// Holds the function that supplies the banner's year. The static is created empty on the first
// call and returned by reference, so assigning to the result installs the function for later
// exports.
std::function<int()>& xml_banner_year() {
    static std::function<int()> year;
    return year;
}

// ---- Export -----------------------------------------------------------------------------------

bool CBarGraphDoc::Export(const std::string& path) {
    // Written beside the file and renamed over it once whole: an export that fails (a full
    // disk) leaves the file it would have replaced as it was.
    AtomicFileWriter file;
    if (file.Open(path) != 0) {
        show_warning("Unable to open/create file for export. It may be open in another application.");
        return false;
    }
    // The path alone picks the format; each writer gets the answer as its `xml` argument and
    // otherwise writes CSV.
    const bool xml = is_xml_export_path(path);
    try {
        // Lives only inside the try block, so the sink no longer points at this descriptor when
        // Commit is called below.
        ExportOutput output(file.fd(), path);
        // The kinds are bits tested in this order, and the first match wins for a chart with
        // several of them set. The mask 0x1002a matches when at least one of its four bits is set;
        // a kind that matches nothing is written as a plain bar chart.
        if (kind & kBarKindInitialAlternatives)
            WriteInitialAlternativesTornado(xml);
        else if (kind & 0x1002a)
            WriteTornado(xml);
        else if (kind & kBarKindEventTornado)
            WriteEventTornado(xml);
        else if (kind & kBarKindVoic)
            WriteVoic(xml);
        else if (kind & (kBarKindValueCorrelations | kBarKindOptionValues))
            WriteValueBars(xml);
        else if (kind & kBarKindPartialDerivatives)
            WritePartialDerivatives(xml);
        else
            WriteBarChart(xml);
    } catch (const JovError&) {
        // The writer stops at the error (shown where it was raised); the old file stays.
        return false;
    }
    // Reached only after the writer returned normally, so a partly written file is never
    // committed.
    if (const int error = file.Commit(); error != 0) {
        // The error raised for a failed commit is caught again at once: the caller learns of it
        // through the false result, not through an exception.
        try {
            raise_write_error(path, error);
        } catch (const JovError&) {
            // Shown by the error path; the old file stays.
        }
        return false;
    }
    return true;
}

// ---- Bar chart --------------------------------------------------------------------------------

void CBarGraphDoc::WriteBarChart(bool xml) {
    // Stays empty for other kinds: XML then gets an empty chart_type, while CSV falls back to the
    // plain heading "Bar Chart".
    const std::string type = (kind & kBarKindProjectValueRange)   ? "Project Value Range"
                             : (kind & kBarKindExpectedPotential) ? "Expected and Potential Value"
                                                                  : "";
    const BarItem* first = !series.empty() && !series.front().bars.empty() ? &series.front().bars.front() : nullptr;
    // The first bar of the first series stands for the whole chart here. One point per bar gives
    // kA, a table of single values; one series, or at most one bar per series, gives kB, a row of
    // points per bar; the rest is kC. Two series of three bars with two points each are kC.
    // Without a first bar, kA is ruled out.
    enum { kA, kB, kC } layout = first && first->points.size() == 1               ? kA
                                 : series.size() == 1 || GetMaxBarCount() <= 1 ? kB
                                                                                 : kC;
    // Writes one point of a multi-point bar. The value appears only when the point carries a
    // result, whereas min and max are written for each point.
    auto point_xml = [](const BarPoint& p, int id) {
        open_tag("point", id);
        if (!p.label.empty()) leaf("point_title", p.label);
        if (p.flags & kPointResult) leaf("value", num(p.result));
        leaf("min", num(p.low));
        leaf("max", num(p.high));
        close_tag("point");
    };
    if (xml) {
        write_banner("Bar Chart", "Jov_bar.dtd");
        open_tag("bar_chart");
        leaf("chart_type", type);
        write_titles(*this, true, {0, 1, 2, 3});
        // `count` numbers bars across all series, because kB turns each bar into a series element
        // of its own; `si` numbers the real series for the other layouts.
        int count = 0, si = 0;
        for (const BarSeries& s : series) {
            ++si;
            if (layout == kB) {
                for (const BarItem& b : s.bars) {
                    open_tag("series", ++count);
                    // With a single series its title would be the same for all bars, so the bar's
                    // title tells them apart. With several series of one bar each, the series
                    // title does that.
                    const std::string& t = series.size() == 1 ? b.title : s.title;
                    if (!t.empty()) leaf("series_title", t);
                    int pi = 0;
                    for (const BarPoint& p : b.points) point_xml(p, ++pi);
                    close_tag("series");
                }
                continue;
            }
            open_tag("series", si);
            if (!s.title.empty()) leaf("series_title", s.title);
            int bi = 0;
            for (const BarItem& b : s.bars) {
                ++bi;
                // In kA the bar level is dropped: the bar itself becomes the point, with its title
                // and single value.
                if (layout == kA) {
                    open_tag("point", bi);
                    if (!b.title.empty()) leaf("point_title", b.title);
                    leaf("value", num(single_value(b)));
                    close_tag("point");
                    continue;
                }
                open_tag("bar", bi);
                if (!b.title.empty()) leaf("bar_title", b.title);
                int pi = 0;
                for (const BarPoint& p : b.points) point_xml(p, ++pi);
                close_tag("bar");
            }
            close_tag("series");
        }
        close_tag("bar_chart");
        return;
    }
    line(type.empty() ? "Bar Chart" : type + " Bar Chart");
    line("");
    write_titles(*this, false, {0, 1, 2, 3});
    // Leaves the first header cell empty, above the column of row titles.
    put(",");
    // The columns are the points when the first bar has several, so the labels head them;
    // otherwise the columns are the bars, headed by the titles of the first series' bars.
    if (first && first->points.size() > 1) {
        for (const GraphLabel& l : labels) put(csv_field(l.text) + ",");
    } else if (!series.empty()) {
        for (const BarItem& b : series.front().bars) put(csv_field(b.title) + ",");
    }
    line("");
    // One row per series and one column per bar. The header came from the first series, so the
    // other series must hold their bars in the same order to line up with it.
    if (layout == kA) {
        for (const BarSeries& s : series) {
            put(csv_field(s.title) + ",");
            for (const BarItem& b : s.bars) put(num(single_value(b)) + ",");
            line("");
        }
    } else if (layout == kB) {
        for (const BarSeries& s : series)
            for (const BarItem& b : s.bars) {
                put(csv_field(series.size() == 1 ? b.title : s.title) + ",");
                // CSV carries just the results here; the min and max of the XML form are left out.
                for (const BarPoint& p : b.points) put(num(p.result) + ",");
                line("");
            }
    } else {
        // kC spreads everything over three lines: series titles, bar titles and results. Each
        // title is followed by one comma per point below it, so it stands over the first of its
        // columns. With two series of two bars of three points, the second series title starts at
        // the seventh of twelve columns.
        for (const BarSeries& s : series) {
            put(csv_field(s.title));
            for (const BarItem& b : s.bars)
                for (std::size_t i = 0; i < b.points.size(); ++i) put(",");
        }
        line("");
        for (const BarSeries& s : series)
            for (const BarItem& b : s.bars) {
                put(csv_field(b.title));
                for (std::size_t i = 0; i < b.points.size(); ++i) put(",");
            }
        line("");
        for (const BarSeries& s : series)
            for (const BarItem& b : s.bars)
                for (const BarPoint& p : b.points) put(num(p.result) + ",");
        line("");
    }
}

// ---- Value correlations and option values -----------------------------------------------------

void CBarGraphDoc::WriteValueBars(bool xml) {
    // The two kinds share the XML form and differ there only in the chart type. In CSV a
    // correlation has one number, the result, and an option value has two, low and high.
    const bool correlations = kind & kBarKindValueCorrelations;
    const std::string type = correlations ? "Value Correlations" : "Option Values";
    if (xml) {
        write_banner("Bar Chart", "Jov_bar.dtd");
        open_tag("bar_chart");
        leaf("chart_type", type);
        write_titles(*this, true, {0, 1, 2, 3});
        int si = 0;
        for (const BarSeries& s : series) {
            open_tag("series", ++si);
            if (!s.title.empty()) leaf("series_title", s.title);
            int bi = 0;
            for (const BarItem& b : s.bars) {
                open_tag("point", ++bi);
                leaf("point_title", b.title);
                // A bar without points still gets its element with the title, but no numbers.
                if (!b.points.empty()) {
                    const BarPoint& p = b.points.front();
                    if (p.flags & kPointResult) leaf("value", num(p.result));
                    leaf("min", num(p.low));
                    leaf("max", num(p.high));
                }
                close_tag("point");
            }
            close_tag("series");
        }
        close_tag("bar_chart");
        return;
    }
    line(type + " Bar Chart");
    line("");
    write_titles(*this, false, {0, 1, 2, 3});
    line(correlations ? "Variable,Correlation" : "Decision,Min,Max");
    for (const BarSeries& s : series)
        for (const BarItem& b : s.bars) {
            // Stands in for the point of a bar that has none, so its line keeps the same number of
            // fields as the others. The reference binds to it or to the bar's own point without a
            // copy.
            const BarPoint blank;
            const BarPoint& p = b.points.empty() ? blank : b.points.front();
            put(csv_field(b.title) + ",");
            if (correlations) {
                put(num(p.result));
            } else {
                put(num(p.low) + ",");
                put(num(p.high));
            }
            line("");
        }
}

// ---- Tornados ---------------------------------------------------------------------------------

namespace {

// The policy tables of a point and its twin as XML, with or without the certain equivalents.
void write_policy_decisions(const CBarGraphDoc& d, const BarPoint& p, const BarPoint* twin,
                            bool with_ce) {
    // A negative key means that the point has no policy table; nothing is written then, nor when
    // the key is not found.
    if (p.value_table_key < 0) return;
    const PolicyValueTable* table = d.FindValueTable(p.value_table_key);
    if (!table) return;
    // Stays null without a twin or when the twin's table is not found; the certain equivalents are
    // then written as 0 rather than left out.
    const PolicyValueTable* twin_table = twin ? d.FindValueTable(twin->value_table_key) : nullptr;
    for (std::size_t i = 0; i < d.decisions.size(); ++i) {
        open_tag("pol_decision", static_cast<int>(i) + 1);
        leaf("dec_name", name_record_text(d.decisions[i].name));
        for (std::size_t a = 0; a < d.decisions[i].alternatives.size(); ++a) {
            open_tag("pol_state", static_cast<int>(a) + 1);
            leaf("state_name", name_record_text(d.decisions[i].alternatives[a]));
            // Reads entry [decision][alternative] of a table and gives 0 where the table is
            // shorter than the document's list of decisions or alternatives, so each alternative
            // still gets its number.
            auto at = [&](const std::vector<std::vector<double>>& set) {
                return i < set.size() && a < set[i].size() ? set[i][a] : 0.0;
            };
            leaf("ev_pol_dep_prob", num(at(table->ev)));
            // The certain equivalents come from the twin's table, the expected values above from
            // the point's own.
            if (with_ce) leaf("ce_pol_dep_prob", num(twin_table ? at(twin_table->ce) : 0.0));
            close_tag("pol_state");
        }
        close_tag("pol_decision");
    }
}

// The two flags are independent, so a point may write its value, its state, both or neither.
// States are stored from 0 and exported from 1: input_state 0 becomes state_num 1.
void write_value_and_state(const BarPoint& p) {
    if (p.flags & kPointInputValue) leaf("value", num(p.input_value));
    if (p.flags & kPointInputState) {
        open_tag("input_state");
        leaf("state_num", std::to_string(p.input_state + 1));
        leaf("state_name", p.label);
        close_tag("input_state");
    }
}

// One CSV line of a tornado bar from Min to High, then the two policy-change fields.
void write_tornado_fields(const CBarGraphDoc& d, const BarItem& b, int which,
                          std::int32_t nominal_key, bool may_compare) {
    // The start values lie at the opposite ends of the range, so the first counted point replaces
    // both. Second nominal points are passed over and do not affect Min or Max.
    double lo = kLargestFloat, hi = -kLargestFloat;
    for (const BarPoint& p : b.points) {
        if (p.flags & kPointSecondNominal) continue;
        lo = std::min(lo, p.low);
        hi = std::max(hi, p.high);
    }
    put(num(lo) + ",");
    // The difference is asked of the bar and not formed from lo and hi.
    put(num(b.GetValueRange()) + ",");
    put(num(hi) + ",");
    const BarPoint* low = first_with(b, kPointLowSetting);
    const BarPoint* high = first_with(b, kPointHighSetting);
    // A setting without a point, or whose point has no result, leaves an empty field, so the later
    // columns keep their places.
    for (const BarPoint* p : {low, first_nominal(b), high})
        put(p && (p->flags & kPointResult) ? num(p->result) + "," : std::string(","));
    const PolicyValueTable* nominal = d.FindValueTable(nominal_key);
    const PolicyValueTable* lt = low && low->value_table_key >= 0 ? d.FindValueTable(low->value_table_key) : nullptr;
    const PolicyValueTable* ht = high && high->value_table_key >= 0 ? d.FindValueTable(high->value_table_key) : nullptr;
    // The columns ask whether the policy changed, while CompareValueTables answers whether the
    // tables agree, hence FALSE for a true answer. Unless the caller allows the comparison and all
    // three tables exist, both columns read NA, even if one side could have been compared.
    if (may_compare && nominal && lt && ht) {
        put(d.CompareValueTables(*lt, *nominal, which, 0) ? "FALSE," : "TRUE,");
        line(d.CompareValueTables(*ht, *nominal, which, 0) ? "FALSE" : "TRUE");
    } else {
        line("NA,NA");
    }
}

}  // namespace

// XML writes one series and takes the certain equivalents from its twin point by point, whereas
// CSV writes the two series as separate tables. The CSV part selects series in the document while
// it writes and sets the selection again at the end; the XML part changes nothing.
void CBarGraphDoc::WriteTornado(bool xml) {
    const bool base_case = kind & kBarKindBaseCaseTornado;
    const std::string type = base_case                              ? "Base Case"
                             : (kind & kBarKindProbabilisticBaseCase) ? "Probabilistic Base Case"
                                                                      : "Value";
    // A base case or a chart with one kind of value has its bars in the first series; otherwise
    // the expected value series is looked up by flag. The result may be null: XML then has no
    // series and CSV only the table's header.
    BarSeries* written = base_case || !two_value ? (series.empty() ? nullptr : &series.front())
                                                 : FindSeriesByFlag(kSeriesEv, false);
    BarSeries* ce_series = two_value ? FindSeriesByFlag(kSeriesCe, false) : nullptr;
    if (xml) {
        write_banner("Tornado", "Jov_tornado.dtd");
        open_tag("tornado");
        leaf("tornado_type", type);
        write_titles(*this, true, {0, 1, 3, 2});
        const bool with_ce = two_value && !base_case;
        if (written) {
            int bi = 0;
            for (const BarItem& b : written->bars) {
                open_tag("series", ++bi);
                if (!b.title.empty()) leaf("title", b.title);
                leaf("variable", b.label);
                // Bars are paired by id, not by position, so the pairing holds even if the two
                // series are ordered differently.
                const BarItem* twin = ce_series ? FindBarById(ce_series, b.id, false) : nullptr;
                int n = 0;
                for (std::size_t i = 0; i < b.points.size(); ++i) {
                    const BarPoint& p = b.points[i];
                    if (p.flags & kPointSecondNominal) continue;
                    // The twin point is found by the raw index i, which also counts second nominal
                    // points, while n numbers only the points written. If point 1 of three is a
                    // second nominal, point 2 is exported as number 2 but still pairs with twin
                    // point 2.
                    const BarPoint* tp = twin && i < twin->points.size() ? &twin->points[i] : nullptr;
                    open_tag("data_point", ++n);
                    write_value_and_state(p);
                    open_tag("policy");
                    leaf("expected_value", num(p.result));
                    if (with_ce) leaf("certain_equivalent", num(tp ? tp->result : 0.0));
                    write_policy_decisions(*this, p, tp, two_value);
                    close_tag("policy");
                    close_tag("data_point");
                }
                close_tag("series");
            }
        }
        close_tag("tornado");
        return;
    }
    line(type + " Tornado");
    line("");
    write_titles(*this, false, {0, 1, 3, 2});
    line("");
    const char* header = "Variable,Min,Difference,Max,Low,Nominal,High,Low Policy Change,High Policy Change";
    // The active series and its sort flags are read before write_set runs, because write_set calls
    // SelectSeries on each series it writes. Read later, they would describe the export's own
    // selection.
    BarSeries* previous = GetActiveSeries(false);
    const std::uint32_t noted = previous ? previous->flags & (kSeriesAscending | kSeriesDescending) : 0;
    auto write_set = [&](BarSeries* s, int which) {
        line(header);
        if (!s) return;
        SelectSeries(s, 1);
        for (const BarItem& b : s->bars) {
            put(csv_field(b.title.empty() ? b.label : b.title) + ",");
            // Key 0 is the nominal table here. The comparison is allowed only when
            // first_non_nominal_key is 1, that is, when key 0 is the only nominal one.
            write_tornado_fields(*this, b, which, 0, first_non_nominal_key == 1);
        }
    };
    line(base_case ? "Results" : "Expected Value Results");
    write_set(written, 1);
    if (two_value && ce_series) {
        line("");
        line("Certain Equivalent Results");
        write_set(ce_series, 0);
    }
    if (previous) {
        // The series to show again is worked out from the document's state, not taken from
        // `previous`: the certain equivalent series if the state shows it, else the expected value
        // series, or the first series when there is one kind of value.
        BarSeries* shown = two_value && (state & kBarStateShowCe) ? ce_series
                           : two_value                           ? FindSeriesByFlag(kSeriesEv, false)
                           : series.empty()                      ? nullptr
                                                                 : &series.front();
        // Mode 2 is used if the noted flags included descending, and mode 1 in all other cases,
        // also when neither sort flag was set.
        SelectSeries(shown, (noted & kSeriesDescending) ? 2 : 1);
    } else {
        SelectSeries(nullptr, 1);
    }
}

// Here a series is a variable and its bars are the initial alternatives, bar i belonging to
// labels[i]. XML merges the bars of a variable into one series element; CSV writes a line for each
// bar.
void CBarGraphDoc::WriteInitialAlternativesTornado(bool xml) {
    const std::string type = "Initial Decision Alternatives";
    // A bar beyond the labels gets an empty name instead of reading past the end.
    auto alternative = [&](std::size_t i) {
        return i < labels.size() ? labels[i].text : std::string();
    };
    if (xml) {
        write_banner("Tornado", "Jov_tornado.dtd");
        open_tag("tornado");
        leaf("tornado_type", type);
        write_titles(*this, true, {0, 1, 3, 2});
        int si = 0;
        for (const BarSeries& s : series) {
            open_tag("series", ++si);
            leaf("title", s.title);
            std::size_t bi = 0;
            for (const BarItem& b : s.bars) {
                // The bars of a series share their variable, so its name is written once, from the
                // first bar.
                if (bi == 0) leaf("variable", b.label);
                int n = 0;
                for (const BarPoint& p : b.points) {
                    if (p.flags & kPointSecondNominal) continue;
                    // Numbers run on through the bars of a series, three to a bar: the first bar
                    // has 1 to 3, the second 4 to 6. They stay unique as long as a bar writes at
                    // most three points.
                    open_tag("data_point", ++n + 3 * static_cast<int>(bi));
                    write_value_and_state(p);
                    open_tag("policy");
                    leaf("init_alt", alternative(bi));
                    leaf("expected_value", num(p.result));
                    write_policy_decisions(*this, p, nullptr, false);
                    close_tag("policy");
                    close_tag("data_point");
                }
                ++bi;
            }
            close_tag("series");
        }
        close_tag("tornado");
        return;
    }
    line(type + " Tornado");
    line("");
    write_titles(*this, false, {0, 1, 3, 2});
    line("");
    line("Results");
    line("Variable,Initial Alternative,Min,Difference,Max,Low,Nominal,High,Low Policy Change,High Policy Change");
    for (const BarSeries& s : series) {
        std::int32_t bi = 0;
        for (const BarItem& b : s.bars) {
            put(csv_field(s.title) + ",");
            put(csv_field(alternative(static_cast<std::size_t>(bi))) + ",");
            // Each alternative is compared with its own nominal table, whose key is the bar's
            // index. With first_non_nominal_key 3, bars 0 to 2 are compared and bar 3 reads NA,NA,
            // since key 3 is no longer a nominal table.
            write_tornado_fields(*this, b, 1, bi, bi < first_non_nominal_key);
            ++bi;
        }
    }
}

// XML groups by percentile, with all variables under each; CSV has one line per variable with the
// three percentiles side by side. Both read the bars through `percentile`.
void CBarGraphDoc::WriteEventTornado(bool xml) {
    const std::string type = event_tornado_type == 0    ? "deterministic"
                             : event_tornado_type == 64 ? "probabilistic"
                                                        : "combination";
    BarSeries* ev = FindSeriesByFlag(kSeriesEv, false);
    BarSeries* ce = two_value ? FindSeriesByFlag(kSeriesCe, false) : nullptr;
    // Two adjoining points hold the three percentiles: the first runs from the 10th to the 50th,
    // and the second ends at the 90th. Points of 2 to 5 and 5 to 9 give 2, 5 and 9. A missing bar
    // or point gives 0.
    auto percentile = [](const BarItem* b, int which) {
        if (!b || b->points.empty()) return 0.0;
        if (which == 0) return b->points[0].low;
        if (which == 1) return b->points[0].high;
        return b->points.size() > 1 ? b->points[1].high : 0.0;
    };
    if (xml) {
        write_banner("Event Tornado", "Jov_event_tornado.dtd");
        open_tag("event_tornado");
        write_titles(*this, true, {0, 1, 3, 2});
        leaf("type", type);
        const char* names[3] = {"10th percentile", "50th percentile", "90th percentile"};
        for (int k = 0; k < 3; ++k) {
            open_tag("series", k + 1);
            leaf("title", names[k]);
            if (ev) {
                int bi = 0;
                for (const BarItem& b : ev->bars) {
                    leaf("variable", b.title);
                    open_tag("data_point", ++bi);
                    leaf("expected_value", num(percentile(&b, k)));
                    if (two_value)
                        leaf("certain_equivalent", num(percentile(ce ? FindBarById(ce, b.id, false) : nullptr, k)));
                    close_tag("data_point");
                }
            }
            close_tag("series");
        }
        close_tag("event_tornado");
        return;
    }
    line("Event Tornado");
    line("");
    write_titles(*this, false, {0, 1, 3, 2});
    line("type," + type);
    line("");
    const char* header = "Variable,10th percentile,50th percentile,90th percentile";
    auto write_bars = [&](const BarSeries* s) {
        line(header);
        if (!s) return;
        for (const BarItem& b : s->bars) {
            put(csv_field(b.title) + ",");
            put(num(percentile(&b, 0)) + ",");
            put(num(percentile(&b, 1)) + ",");
            line(num(percentile(&b, 2)));
        }
    };
    line("Expected Value Results");
    write_bars(ev);
    if (two_value) {
        // Only the certain equivalent part changes the selection, so the active series and its
        // sort flags are noted here, just before it, and used below to select a series again.
        BarSeries* previous = GetActiveSeries(false);
        const std::uint32_t noted = previous ? previous->flags & (kSeriesAscending | kSeriesDescending) : 0;
        if (ce) SelectSeries(ce, 2);
        line("");
        line("Certain Equivalent Results");
        write_bars(ce);
        if (previous)
            SelectSeries((state & kBarStateShowCe) ? ce : ev, (noted & kSeriesDescending) ? 2 : 1);
        else
            SelectSeries(nullptr, 1);
    }
}

// ---- Value of information and control ---------------------------------------------------------

void CBarGraphDoc::WriteVoic(bool xml) {
    // A series is one variable, and its bar ids tell the values apart: 0 and 1 are the expected
    // values of information and control, 2 and 3 the certain equivalents of the same two. A bar
    // that is absent or has no points gives 0.
    auto bar_value = [](BarSeries& s, int id) {
        const BarItem* b = FindBarById(&s, id, false);
        return b && !b->points.empty() ? b->points.front().result : 0.0;
    };
    const double base_ev = ev_bases.empty() ? 0.0 : ev_bases.front();
    const double base_ce = ce_bases.empty() ? 0.0 : ce_bases.front();
    if (xml) {
        write_banner("VOIC Chart", "Jov_voic.dtd");
        open_tag("voic_chart");
        write_titles(*this, true, {0, 1, 3, 2});
        leaf("base_expected_value", num(base_ev));
        if (two_value) leaf("base_certain_equivalent", num(base_ce));
        const char* names[2] = {"Information", "Control"};
        // k serves as both the index of the name and the bar id; adding 2 reaches the certain
        // equivalent of the same kind.
        for (int k = 0; k < 2; ++k) {
            open_tag("series", k + 1);
            leaf("title", names[k]);
            int si = 0;
            for (BarSeries& s : series) {
                open_tag("data_point", ++si);
                leaf("variable", s.title);
                leaf("expected_value", num(bar_value(s, k)));
                if (two_value) leaf("certain_equivalent", num(bar_value(s, k + 2)));
                close_tag("data_point");
            }
            close_tag("series");
        }
        close_tag("voic_chart");
        return;
    }
    line("VOIC Chart");
    line("");
    write_titles(*this, false, {0, 1, 3, 2});
    line("");
    // `first` is the bar id of the information column, and control is the next id: 0 reads bars 0
    // and 1, 2 reads bars 2 and 3.
    auto write_set = [&](int first) {
        line("Variable,Information,Control");
        for (BarSeries& s : series) {
            put(csv_field(s.title) + ",");
            put(num(bar_value(s, first)) + ",");
            put(num(bar_value(s, first + 1)) + ",");
            line("");
        }
    };
    line("Expected Value Results");
    line("base_expected_value," + num(base_ev));
    write_set(0);
    if (two_value) {
        line("");
        line("Certain Equivalent Results");
        line("base_certain_equivalent," + num(base_ce));
        write_set(2);
    }
}

// ---- Partial derivatives ----------------------------------------------------------------------

void CBarGraphDoc::WritePartialDerivatives(bool xml) {
    auto bar_of = [](BarSeries& s, int id) -> const BarPoint* {
        const BarItem* b = FindBarById(&s, id, false);
        return b && !b->points.empty() ? &b->points.front() : nullptr;
    };
    // Both formats walk this list, which stops at series_count even if `series` holds more
    // entries. The pointers refer into `series`, so it must not grow or shrink while they are in
    // use.
    std::vector<BarSeries*> walked;
    for (BarSeries& s : series) {
        if (static_cast<std::int32_t>(walked.size()) >= series_count) break;
        walked.push_back(&s);
    }
    // Maps the three exported columns onto two bars: k 0 is the result of bar 0, k 1 the result of
    // bar 1, and k 2 the input value of bar 0, exported as the probability. A missing bar gives 0.
    auto value = [&](BarSeries& s, int k) {
        const BarPoint* p = bar_of(s, k == 1 ? 1 : 0);
        if (!p) return 0.0;
        return k == 2 ? p->input_value : p->result;
    };
    if (xml) {
        write_banner("Partial Derivative Chart", "Jov_pderiv.dtd");
        open_tag("partial_derivative_chart");
        // Unlike the other charts, this one writes its titles even when they are empty, and it
        // leaves out y_title.
        write_titles(*this, true, {0, 1, 2}, true);
        const char* names[3] = {"Partial Derivative", "Maximum Impact", "Probability"};
        for (int k = 0; k < 3; ++k) {
            open_tag("series", k + 1);
            leaf("title", names[k]);
            int si = 0;
            for (BarSeries* s : walked) {
                open_tag("data_point", ++si);
                leaf("variable", s->title);
                leaf("value", num(value(*s, k)));
                close_tag("data_point");
            }
            close_tag("series");
        }
        close_tag("partial_derivative_chart");
        return;
    }
    line("Partial Derivative Chart");
    line("");
    write_titles(*this, false, {0, 1, 2}, true);
    line("");
    line("Variable,Partial Derivative,Maximum Impact,Probability");
    for (BarSeries* s : walked) {
        put(csv_field(s->title) + ",");
        put(num(value(*s, 0)) + ",");
        put(num(value(*s, 1)) + ",");
        line(num(value(*s, 2)));
    }
}

}  // namespace jov
