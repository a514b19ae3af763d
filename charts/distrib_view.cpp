/*
 * Draws the risk profiles of a distribution document as cumulative curves, decumulative curves or
 * a histogram. LoadOptions copies the document's flag bits into the view's members; a display
 * command flips a member, writes the bit back and rebuilds the chart. The rebuild leads to
 * CreateSeries, which picks one of two builders and, for curves, adds the expected value lines.
 * The builders work in the document's units and scale by XFactor and YFactor only when points and
 * axis limits are stored. CreateSeries checks the document, and its helpers rely on that.
 */
#include "charts/distrib_view.h"

#include <QMenu>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "charts/distrib_stats_dialog.h"
#include "core/command_ids.h"
#include "core/cumulative.h"
#include "core/number_display.h"
#include "framework/file_dialog.h"
#include "framework/shell.h"
#include "results/distribution_document.h"
#include "results/graph_text.h"
#include "results/risk_profile_statistics.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// These titles are also compared with the current one: RebuildChart swaps a title only when it
// equals one of them, so a title the user wrote is kept.
constexpr char kCumulativeTitle[] = "Cumulative Probability";
constexpr char kDecumulativeTitle[] = "Probability of Exceeding";
constexpr char kHistogramTitle[] = "Probability";
// The seven marker shapes cycle over the slots.
constexpr int kMarkerShapes = 7;

const DistribList* list_of(const CDistribDoc& d) {
    return d.IsPercentileChart() ? &d.private_list : d.WorkspaceList();
}

// The profile name of a slot, or empty when its profile is not in the chart's list.
bool slot_name(const CDistribDoc& d, int slot, QString& name) {
    const ProfileSlot& s = d.slots[static_cast<std::size_t>(slot)];
    const DistribList* list = list_of(d);
    // On failure the name is left as the caller passed it.
    if (list == nullptr || s.data == nullptr) return false;
    const int index = list->IndexOfData(s.data);
    if (index < 0) return false;
    name = QString::fromStdString(list->GetName(index));
    return true;
}

QString percentile_label(double level, double x) {
    return QStringLiteral("P%1: %2")
        .arg(static_cast<int>(100.0 * level))
        .arg(QString::fromStdString(format_number("%.*lf", number_display.decimal_places, x)));
}

}  // namespace

// Gives a range of almost no width some room, in steps of the power of ten at or below the
// maximum's size. 250 to 250 has a step of 100 and becomes 200 to 300; 0 to 0 has a step of 1 and
// becomes -1 to 1.
void expand_degenerate_range(double& minimum, double& maximum) {
    const double tol = number_display.zero_threshold;
    if (maximum - minimum > tol) return;
    const double e = std::fabs(maximum) < tol ? 0.0 : std::log10(std::fabs(maximum));
    const double u = std::pow(10.0, std::floor(e));
    // The small offset moves a value that lies right on a step off it, so 300 to 300 becomes 200
    // to 400 instead of staying without width.
    minimum = std::floor((minimum - 1e-6) / u) * u;
    maximum = std::ceil((maximum + 1e-6) / u) * u;
}

std::vector<CurvePoint> cumulative_curve(const std::uint8_t* block, bool decumulative,
                                         const std::vector<double>& levels, double x_minimum,
                                         double x_maximum) {
    std::vector<CurvePoint> out;
    if (block == nullptr) return out;
    const ProfileHeader h = read_profile_header(block);
    const bool has_levels = !levels.empty();
    const int count = static_cast<int>(levels.size());
    // A falling curve meets the highest level first, so its labels are searched from the end of
    // the list.
    int index = decumulative ? count - 1 : 0;
    // Labels follow the rule the statistics and the run log use for percentiles: the
    // probability taken so far reaches a level up to rounding. A decumulative curve at 1 - S
    // has fallen to a level L once S reaches 1 - L.
    CumulativeProbability taken;
    const auto crossed = [&](int i) {
        const double level = levels[static_cast<std::size_t>(i)];
        return taken.Reaches(decumulative ? 1.0 - level : level);
    };
    const auto running = [&] { return decumulative ? 1.0 - taken.Sum() : taken.Sum(); };
    // With several intervals the falling curve starts at 1 on the left edge of the range; the
    // rising one is carried on to the right edge after the loop.
    if (decumulative && h.count > 1) out.push_back({x_minimum, 1.0, -1.0});
    for (std::uint32_t i = 0; i < h.count; ++i) {
        const ProfileInterval v = read_profile_interval(block, i);
        out.push_back({v.low, running(), -1.0});
        taken.Add(v.probability);
        double level = -1.0;
        if (decumulative) {
            // An interval gets one label at most: the first level it reaches. Others reached in
            // the same interval are skipped, so levels 0.1 and 0.2 with a first interval of 0.25
            // show only 0.1 on a rising curve.
            if (has_levels && index >= 0 && crossed(index)) {
                level = levels[static_cast<std::size_t>(index)];
                while (index >= 0 && crossed(index)) --index;
            }
        } else if (has_levels && index < count && crossed(index)) {
            level = levels[static_cast<std::size_t>(index)];
            while (index < count && crossed(index)) ++index;
        }
        out.push_back({v.high, running(), level});
    }
    if (!decumulative && h.count > 1) out.push_back({x_maximum, running(), -1.0});
    return out;
}

CJovDistribView::CJovDistribView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                                 QWidget* parent)
    : CJovChartView(document, shell, host, parent) {}

// Only a result of 1 from Export counts as success.
bool CJovDistribView::ExportData(const std::string& path) {
    CDistribDoc* d = GetDistribDoc();
    return d != nullptr && d->Export(path) == 1;
}

// Null when the document is of another kind. Command handlers test for that; the series builders
// run only after CreateSeries has done so.
CDistribDoc* CJovDistribView::GetDistribDoc() const { return dynamic_cast<CDistribDoc*>(GetGraphDoc()); }

// The bits read here are the ones OnDisplayCommand writes, so a change to one needs the same
// change in the other.
void CJovDistribView::LoadOptions() {
    CJovChartView::LoadOptions();
    CDistribDoc* d = GetDistribDoc();
    if (d == nullptr) return;
    const std::uint16_t f = d->display_flags16;
    evCeLinesShown = (f & 0x8) != 0;
    evCeValuesShown = (f & 0x80) != 0;
    histogram = (d->mode_flags & kModeHistogram) != 0;
    // The stored bit means no fill, the opposite of the member.
    colourFill = (f & kDistribNoFill) == 0;
    markersShown = (d->mode_flags & kModeMarkers) != 0;
    decumulative = (f & kDistribDecumulative) != 0;
    dashedLines = (f & 0x4) != 0;
    // A histogram has no percentile labels. The bit itself stays set, so they return with the
    // curves.
    dataLabelsShown = (f & 0x2) != 0 && !histogram;
    LoadAxisLines(f, kDistribAxisLines);
    if (d->GetTitle(kYTitle).empty()) {
        d->SetTitle(histogram ? kHistogramTitle : kCumulativeTitle, kYTitle);
        d->Touch();
        displayFlags |= kViewYTitle;
    }
}

// Keeps a standard Y title in step with the display when one of the two commands changes it. The
// member has been flipped by then, so its value tells which title is due. This comes before the
// base class rebuilds the chart.
void CJovDistribView::RebuildChart(int reason) {
    CDistribDoc* d = GetDistribDoc();
    if (d != nullptr) {
        const std::string& title = d->GetTitle(kYTitle);
        if (reason == kCommandDecumulative) {
            if (title == kCumulativeTitle && decumulative) d->SetTitle(kDecumulativeTitle, kYTitle);
            else if (title == kDecumulativeTitle && !decumulative) d->SetTitle(kCumulativeTitle, kYTitle);
        } else if (reason == kCommandHistogram) {
            if (title == kCumulativeTitle && histogram) d->SetTitle(kHistogramTitle, kYTitle);
            else if (title == kHistogramTitle && !histogram) d->SetTitle(kCumulativeTitle, kYTitle);
        }
    }
    CJovChartView::RebuildChart(reason);
}

// Sets up the look of one profile's series and leaves its points to the caller. A slot without a
// style entry gets the default weight and marker size and keeps the default label place.
fw::ChartSeries CJovDistribView::NewProfileSeries(int slot) const {
    const CDistribDoc& d = *GetDistribDoc();
    const ProfileSlot& s = d.slots[static_cast<std::size_t>(slot)];
    fw::ChartSeries series;
    slot_name(d, slot, series.name);
    const SeriesStyle* style = static_cast<std::size_t>(slot) < d.styles.size() ? &d.styles[static_cast<std::size_t>(slot)] : nullptr;
    const int weight = style ? style->line_weight : -1;
    series.marker_size = style && style->marker_size >= 0 ? style->marker_size : 6;
    series.colour = (s.flags & kSlotOwnColour) ? static_cast<std::uint32_t>(s.colour)
                                               : d.default_colours[static_cast<std::size_t>(slot % kProfileSlotCount)];
    // A colour stored without an alpha part would be fully transparent, so it is made opaque:
    // 0x00204060 becomes 0xFF204060.
    if ((series.colour & 0xFF000000u) == 0) series.colour |= 0xFF000000u;
    series.marker_shape = slot % kMarkerShapes;
    series.markers = markersShown;
    series.dashed = dashedLines;
    // A label place the user gave the profile; otherwise the labels keep the default place.
    if (style != nullptr && style->label_angle >= 0) {
        int connector = 0;
        d.GetSeriesStyle(slot, &connector, &series.label_angle, &series.label_distance);
        series.label_line = connector != 0;
    }
    // Fill goes before lines, and with neither the profile is drawn as points. A weight outside 1
    // to 100 falls back to 1 for the outline of an area and 2 for a line.
    if (colourFill) {
        series.kind = fw::SeriesKind::Area;
        series.line_width = weight >= 1 && weight <= 100 ? weight : 1;
        series.line_visible = showLines;
        // On a reversed Y axis the fill runs towards the axis maximum.
        series.fill_to_max = yReversed;
    } else if (showLines) {
        series.kind = fw::SeriesKind::Line;
        series.line_width = weight >= 1 && weight <= 100 ? weight : 2;
    } else {
        series.kind = fw::SeriesKind::Points;
    }
    return series;
}

bool CJovDistribView::CreateSeries(fw::ChartModel& model) {
    CDistribDoc* d = GetDistribDoc();
    if (d == nullptr) return false;
    if (histogram)
        BuildHistogramSeries(model);
    else
        BuildCumulativeSeries(model);
    // With no profile to draw there is no chart, and neither zoom nor lines are set up.
    if (model.series.empty()) return false;
    if (!histogram) {
        // The curves can be zoomed; the histogram cannot.
        allowZoom = true;
        // Comes after the series, because each line takes its colour from one of them.
        AddEvCeLines(model);
    }
    return true;
}

void CJovDistribView::BuildCumulativeSeries(fw::ChartModel& model) {
    CDistribDoc& d = *GetDistribDoc();
    int xs = 0;
    int ys = 0;
    d.CalcDataRange(&xs, &ys);
    double minimum = d.x_data_range[0];
    double maximum = d.x_data_range[1];
    // A single certain outcome would leave the X axis without width.
    expand_degenerate_range(minimum, maximum);
    const DistribList* list = list_of(d);
    const double xf = XFactor();
    const double yf = YFactor();
    for (int slot = 0; slot < kProfileSlotCount; ++slot) {
        const ProfileSlot& s = d.slots[static_cast<std::size_t>(slot)];
        // Passes over empty and hidden slots, profiles without intervals and those the chart's
        // list does not hold. The histogram applies the same test.
        if (s.data == nullptr || (s.flags & kSlotHidden) || s.Count() == 0 || list == nullptr ||
            list->IndexOfData(s.data) < 0)
            continue;
        fw::ChartSeries series = NewProfileSeries(slot);
        // The limits are passed unscaled like the profile's own values; the factors are applied to
        // each finished point.
        for (const CurvePoint& c : cumulative_curve(s.data, decumulative, d.percentile_levels, minimum, maximum)) {
            fw::ChartDataPoint p{xf * c.x, yf * c.y, 0.0, {}, false, 0, 0};
            if (c.level >= 0.0) {
                // The text is set even while labels are off, and only its visibility follows the
                // option. The value shown is the scaled one, as on the axis.
                p.label = percentile_label(c.level, xf * c.x);
                p.label_visible = dataLabelsShown;
            }
            series.points.push_back(std::move(p));
        }
        model.series.push_back(std::move(series));
    }
    model.x.minimum = xf * minimum;
    model.x.maximum = xf * maximum;
    model.x.major = xMajorStep;
    model.x.decimals = -1;
    // Probability always takes the whole axis in ten steps: with a factor of 100 it runs from 0 to
    // 100 in tens.
    model.y.minimum = 0.0;
    model.y.maximum = yf;
    model.y.major = yf / 10.0;
}

void CJovDistribView::BuildHistogramSeries(fw::ChartModel& model) {
    CDistribDoc& d = *GetDistribDoc();
    int xs = 0;
    int ys = 0;
    d.CalcDataRange(&xs, &ys);
    double minimum = d.x_data_range[0];
    double maximum = d.x_data_range[1];
    expand_degenerate_range(minimum, maximum);
    // A bin is one minor division of the X axis; the plot width rounds the step.
    const double length = std::max(1, Canvas()->width() - 22);
    d.plot_length = length;
    const DistribList* list = list_of(d);
    const double xf = XFactor();
    const double yf = YFactor();
    double top = 0.0;
    // The two start at opposite ends so that the first profile's bins replace them. Without a
    // profile the axis limits below come out as the plain data range.
    double first_low = maximum;
    double last_high = minimum;
    IntervalBins bins;
    for (int slot = 0; slot < kProfileSlotCount; ++slot) {
        const ProfileSlot& s = d.slots[static_cast<std::size_t>(slot)];
        if (s.data == nullptr || (s.flags & kSlotHidden) || s.Count() == 0 || list == nullptr ||
            list->IndexOfData(s.data) < 0)
            continue;
        fw::ChartSeries series = NewProfileSeries(slot);
        // xMajorStep is in axis units, while the range is in the document's, so the step is
        // divided by the factor first.
        bins.SetRange(minimum, maximum, xMinorCount, length, (displayFlags & kViewXAuto) != 0, xMajorStep / xf);
        bins.SetSlot(&s);
        // One bins object serves every slot, so its values are set up anew for each profile before
        // the walk begins.
        bins.FreeValues();
        bins.AllocValues();
        bins.Rewind();
        double low = 0.0;
        double high = 0.0;
        double p = 0.0;
        bool first = true;
        while (bins.Next(low, high, p)) {
            // Traces the bars as one outline: a start on the baseline, then up, across and down
            // again for each bin. Bins 0 to 10 with 0.2 and 10 to 20 with 0.3 give (0, 0), (0,
            // 0.2), (10, 0.2), (10, 0), (10, 0.3), (20, 0.3), (20, 0).
            if (first) series.points.push_back({xf * low, 0.0, 0.0, {}, false, 0, 0});
            first = false;
            series.points.push_back({xf * low, yf * p, 0.0, {}, false, 0, 0});
            series.points.push_back({xf * high, yf * p, 0.0, {}, false, 0, 0});
            series.points.push_back({xf * high, 0.0, 0.0, {}, false, 0, 0});
            top = std::max(top, yf * p);
        }
        first_low = std::min(first_low, bins.start);
        last_high = std::max(last_high, bins.start + bins.count * bins.width);
        model.series.push_back(std::move(series));
    }
    // Bins may begin before the data or end after it; the axis is widened to show the outer ones
    // whole.
    model.x.minimum = xf * std::min(minimum, first_low);
    model.x.maximum = xf * std::max(maximum, last_high);
    model.x.major = xMajorStep;
    model.y.minimum = 0.0;
    // Leaves a tenth of the highest bar free above it, so a top of 0.3 gives 0.33. If no bar has
    // any height, the axis takes the full probability scale.
    model.y.maximum = top > 0.0 ? top * 1.1 : yf;
    // Every other twentieth of the height: ten ticks or so.
    model.y.major = 2.0 * automatic_major_step(0.0, model.y.maximum, 1.0);
}

void CJovDistribView::AddEvCeLines(fw::ChartModel& model) const {
    if (!evCeLinesShown) return;
    const CDistribDoc& d = *GetDistribDoc();
    int j = 0;
    for (int slot = 0; slot < kProfileSlotCount; ++slot) {
        const ProfileSlot& s = d.slots[static_cast<std::size_t>(slot)];
        if (s.data == nullptr || (s.flags & kSlotHidden) || s.Count() == 0) continue;
        const SeriesStyle* style = static_cast<std::size_t>(slot) < d.styles.size() ? &d.styles[static_cast<std::size_t>(slot)] : nullptr;
        const std::int32_t flags = style ? style->flags : 0;
        fw::ConstantLine line;
        line.on_x = true;
        line.value = XFactor() * read_profile_header(s.header.data()).expected_value;
        // j counts the lines added so far and picks the series at that position; past the last
        // series the line is black.
        line.colour = j < static_cast<int>(model.series.size()) ? model.series[static_cast<std::size_t>(j)].colour : fw::kChartBlack;
        // Bit 0x2 wins over 0x1 when both are set. A profile without a style has no bits, which
        // means alignment 0, text on the left and text in the line's colour.
        line.align = (flags & 0x2) ? 2 : (flags & 0x1) ? 1 : 0;
        line.text_left = (flags & 0x4) == 0;
        if (evCeValuesShown)
            line.text = QString::fromStdString(
                format_number(xPercent ? "%.*lf%%" : "%.*lf", number_display.decimal_places, line.value));
        line.text_colour = (flags & 0x8) ? fw::kChartBlack : line.colour;
        model.lines.push_back(std::move(line));
        ++j;
    }
}

// The table is built on the first call and shared by all views of this class. It is constructed on
// top of the base chart's commands.
const fw::CommandTable& CJovDistribView::Commands() const {
    static const fw::CommandTable table = [] {
        fw::CommandTable t(&CJovChartView::ChartCommands());
        for (int id : {kCommandColorFill, kCommandDecumulative, kCommandMarkers, kCommandHistogram,
                       kCommandEvCeLines, kCommandEvCeValues, kCommandLines, kCommandDashedLines,
                       kCommandShowLabels}) {
            // A range of one id is used because OnDisplayCommand needs the id to know which option
            // to flip.
            t.OnRange(id, id, &CJovDistribView::OnDisplayCommand);
            t.OnUpdate(id, &CJovDistribView::OnUpdateDisplayCommand);
        }
        t.On(kCommandDistributionStatistics, &CJovDistribView::OnStatistics);
        t.OnUpdate(kCommandDistributionStatistics, &CJovDistribView::OnUpdateStatistics);
        t.On(kCommandExportStatistics, &CJovDistribView::OnExportStatistics);
        t.OnUpdate(kCommandExportStatistics, &CJovDistribView::OnUpdateStatistics);
        t.On(kCommandLabelSettings, &CJovDistribView::OnLabelSettings);
        t.OnUpdate(kCommandLabelSettings, &CJovDistribView::OnUpdateStatistics);
        t.On(kCommandReduceDistribution, &CJovDistribView::OnReduce);
        t.OnUpdate(kCommandReduceDistribution, &CJovDistribView::OnUpdateStatistics);
        return t;
    }();
    return table;
}

void CJovDistribView::StoreAxisLines() {
    if (CDistribDoc* d = GetDistribDoc())
        d->display_flags16 = static_cast<std::uint16_t>(WithAxisLines(d->display_flags16, kDistribAxisLines));
}

// Marks the document as customised before the base class does its part.
void CJovDistribView::Customised() {
    if (CDistribDoc* d = GetDistribDoc()) d->display_flags16 |= kDistribCustomised;
    CJovChartView::Customised();
}

// Flips one option, mirrors it into the document, then marks the chart as customised and rebuilds
// it. The flip must come first, since RebuildChart and the builders read the members.
void CJovDistribView::OnDisplayCommand(int id) {
    CDistribDoc* d = GetDistribDoc();
    if (d == nullptr) return;
    const auto flag16 = [d](std::uint16_t bit, bool on) {
        d->display_flags16 = static_cast<std::uint16_t>(on ? d->display_flags16 | bit : d->display_flags16 & ~bit);
    };
    const auto mode = [d](std::uint16_t bit, bool on) {
        d->mode_flags = static_cast<std::uint16_t>(on ? d->mode_flags | bit : d->mode_flags & ~bit);
    };
    switch (id) {
    case kCommandColorFill:
        colourFill = !colourFill;
        flag16(kDistribNoFill, !colourFill);
        break;
    case kCommandDecumulative:
        decumulative = !decumulative;
        flag16(kDistribDecumulative, decumulative);
        break;
    case kCommandMarkers:
        markersShown = !markersShown;
        mode(kModeMarkers, markersShown);
        break;
    case kCommandHistogram:
        histogram = !histogram;
        mode(kModeHistogram, histogram);
        // Entering the histogram hides the labels without touching their bit, so leaving it can
        // bring back the user's choice.
        dataLabelsShown = histogram ? false : (d->display_flags16 & 0x2) != 0;
        break;
    case kCommandEvCeLines:
        evCeLinesShown = !evCeLinesShown;
        flag16(0x8, evCeLinesShown);
        break;
    case kCommandEvCeValues:
        evCeValuesShown = !evCeValuesShown;
        flag16(0x80, evCeValuesShown);
        break;
    case kCommandLines:
        showLines = !showLines;
        // This option is kept in display_flags, not in the two 16-bit words the lambdas write.
        d->display_flags = showLines ? d->display_flags | kGraphSeriesLines : d->display_flags & ~kGraphSeriesLines;
        break;
    case kCommandDashedLines:
        dashedLines = !dashedLines;
        flag16(0x4, dashedLines);
        break;
    case kCommandShowLabels:
        dataLabelsShown = !dataLabelsShown;
        flag16(0x2, dataLabelsShown);
        break;
    // An unknown id leaves the document unmarked and the chart as it is.
    default: return;
    }
    Customised();
    RebuildChart(id);
}

void CJovDistribView::OnUpdateDisplayCommand(fw::CommandState& state) {
    if (!HasSeries()) {
        state.Enable(false);
        return;
    }
    switch (state.id) {
    case kCommandColorFill: state.SetCheck(colourFill); break;
    case kCommandDecumulative:
        // Decumulative and histogram exclude each other: each command is disabled while the other
        // display is on.
        state.Enable(!histogram);
        state.SetCheck(decumulative);
        break;
    case kCommandMarkers:
        state.Enable(colourFill || showLines);
        state.SetCheck(markersShown);
        break;
    case kCommandHistogram:
        state.Enable(!decumulative);
        state.SetCheck(histogram);
        break;
    case kCommandEvCeLines:
        state.Enable(!histogram);
        state.SetCheck(evCeLinesShown);
        break;
    case kCommandEvCeValues:
        // The values are the texts of the lines, so without lines there is nothing to switch.
        state.Enable(evCeLinesShown && !histogram);
        state.SetCheck(evCeValuesShown);
        break;
    case kCommandLines:
        // Lines can be switched only while a fill or, on a curve, markers also show the profile.
        state.Enable(colourFill || (markersShown && !histogram));
        state.SetCheck(showLines);
        break;
    case kCommandDashedLines:
        state.Enable(!colourFill);
        state.SetCheck(dashedLines);
        break;
    case kCommandShowLabels:
        state.Enable(!histogram);
        state.SetCheck(dataLabelsShown);
        break;
    default: break;
    }
}

// Shared by statistics, export, label settings and reduction; a percentile chart offers none of
// them.
void CJovDistribView::OnUpdateStatistics(fw::CommandState& state) {
    const CDistribDoc* d = GetDistribDoc();
    state.Enable(HasSeries() && d != nullptr && !d->IsPercentileChart());
}

int CJovDistribView::RunStatisticsDialog() {
    CDistribDoc* d = GetDistribDoc();
    if (d == nullptr) return 0;
    CDistribStatsDlg dialog(*d, false, this);
    dialog.exec();
    // Runs however the dialog was closed, so the statistics are written after Cancel too.
    d->WriteStatistics(false);
    return dialog.PercentileState();
}

void CJovDistribView::OnStatistics() {
    // Any state but 0 means the percentiles were touched, so the labels have to be built again.
    if (RunStatisticsDialog() != 0) {
        Customised();
        RebuildChart(kCommandDistributionStatistics);
    }
}

void CJovDistribView::OnExportStatistics() {
    CDistribDoc* d = GetDistribDoc();
    if (d == nullptr) return;
    // The suggested name is the document's title, or Statistics.csv when it has none.
    fw::CJovFileDialog dialog(false, ".csv", (d->title.empty() ? std::string("Statistics") : d->title) + ".csv",
                              true, "CSV Files (*.csv)|*.csv|", "Export Statistics");
    if (dialog.DoModal() != 1) return;
    d->WriteStatistics(true, dialog.PathName());
}

void CJovDistribView::OnLabelSettings() {
    CDistribDoc* d = GetDistribDoc();
    if (d == nullptr) return;
    CDistribStatsDlg dialog(*d, true, this);
    // OK is enough here, without asking for the state, because in percentile mode the dialog
    // stores the levels on every OK.
    if (dialog.exec() == QDialog::Accepted) {
        Customised();
        RebuildChart(kCommandLabelSettings);
    }
}

void CJovDistribView::OnReduce() { Host().ReduceDistribution(); }

void CJovDistribView::OnHover(bool inside, QPointF values, const fw::ChartHit&) {
    // Clears the text so that the last reading does not stay once the pointer leaves the plot. A
    // histogram shows no reading at all.
    if (histogram || !inside) {
        Shell().SetStatusText(QString());
        return;
    }
    const std::string x = fixed_text(values.x(), number_display.decimal_places);
    const std::string y = fixed_text(values.y(), number_display.probability_decimal_places);
    Shell().SetStatusText(QString::fromStdString("X: " + x + "; Y: " + y + (yPercent ? "%" : "")));
}

void CJovDistribView::OnContextMenu(const fw::ChartHit&, QPoint global) {
    if (GetDistribDoc() == nullptr) return;
    QMenu menu(this);
    QAction* stats = menu.addAction(QStringLiteral("&Statistics"));
    menu.addSeparator();
    QAction* reduce = menu.addAction(QStringLiteral("&Reduce Distribution..."));
    QAction* chosen = menu.exec(global);
    // Closing the menu without a choice returns null, which matches neither action.
    if (chosen == stats)
        OnStatistics();
    else if (chosen == reduce)
        OnReduce();
}

// The base class handles the new size first, then the histogram takes its bins from the canvas
// width. Curve points do not depend on the width, so curves need no rebuild here.
void CJovDistribView::resizeEvent(QResizeEvent* event) {
    CJovChartView::resizeEvent(event);
    // The bins follow the plot width.
    if (histogram) RebuildChart(-1);
}

}  // namespace jov
