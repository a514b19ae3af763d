// The SERIES tab's commands of every chart view. Each acts on the selected series or point of
// the active chart, writes the change into the chart document (so it is saved with the
// workspace) and rebuilds or restyles the chart; each update rule keeps its control disabled
// where the command has nothing to act on.
#include "charts/chart_series_commands.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "charts/bar_data_page.h"
#include "charts/chart_view.h"
#include "charts/distrib_view.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "framework/ribbon_model.h"
#include "framework/shell.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/graph_document.h"
#include "results/sensitivity_document.h"
#include "workspace/workspace.h"

namespace jov {

// Copies the characters of text that occur in allowed, in their order, so "12 pt" filtered by
// digits gives "12". The zero character is ruled out by hand because strchr also finds the
// terminating zero of allowed and would let it through.
std::string filter_chars(const std::string& text, const char* allowed) {
    std::string out;
    for (char c : text)
        if (c != '\0' && std::strchr(allowed, c) != nullptr) out += c;
    return out;
}

namespace {

// A percentile chart draws its series' lines (which have a weight) only while Lines is on.
bool percentile_lines_drawn(const CDistribDoc& d) {
    return !d.IsPercentileChart() || (d.display_flags & kGraphSeriesLines) != 0;
}

// With no sign or decimal point among the kept characters, "-45" is read as 45 and "2.5" as 25.
constexpr char kDigits[] = "0123456789";
// Bar chart kinds that sort their series by a bar or their bars within a series.
constexpr std::uint32_t kSortByBarKinds = 0x11BFA;
// Bar chart kinds whose points stand for document series (initial alternatives, value of
// information, partial derivatives).
constexpr std::uint32_t kSeriesPointKinds = 0x260;
// Bar chart kinds whose single point is selected at the first click.
constexpr std::uint32_t kPointFirstKinds = kBarKindOptionValues;

// A control that the shell does not have is passed over, so callers can set their boxes without
// checking for each one.
void set_box_text(fw::Shell& shell, int id, const std::string& text) {
    if (fw::RibbonControl* c = shell.Control(id)) c->text = text;
}

// Gives an empty string when the control is missing, which the commands treat like an empty box: a
// rename is ignored and a number is refused.
std::string box_text(fw::Shell& shell, int id) {
    const fw::RibbonControl* c = shell.Control(id);
    return c != nullptr ? c->text : std::string();
}

std::string number_text(int n) { return std::to_string(n); }

// A null document gives false, because dynamic_cast of a null pointer yields null. Several callers
// pass the document unchecked and rely on this.
bool is_risk_profile(const CGraphDoc* d) {
    const auto* distrib = dynamic_cast<const CDistribDoc*>(d);
    return distrib != nullptr && (distrib->mode_flags & (kModePercentile | kModeHistogram)) == 0;
}

// The style record of series `index` of the document, made when the document has none yet.
SeriesStyle* style_of(CGraphDoc& d, int index) {
    // GetSlotOfSeries and similar lookups can hand over a negative index for a series without a
    // slot, so that case ends here with null.
    if (index < 0) return nullptr;
    // Styles are created only while the list is empty. A list that already has entries is not
    // extended, and an index beyond its end gives null, which callers must check.
    if (d.styles.empty()) {
        // A risk profile chart has a style per slot, its labels with connectors, as when read.
        if (dynamic_cast<CDistribDoc*>(&d) != nullptr && !static_cast<CDistribDoc&>(d).IsPercentileChart()) {
            // The count is set to the number of slots before the reset because these styles are
            // indexed by slot, not by the position of a series in the chart.
            d.series_count = kProfileSlotCount;
            SeriesStyle pattern;
            pattern.label_connector = 1;
            d.ResetSeriesStyles(&pattern);
        } else if (index < d.series_count) {
            d.ResetSeriesStyles(nullptr);
        }
    }
    if (static_cast<std::size_t>(index) >= d.styles.size()) return nullptr;
    return &d.styles[static_cast<std::size_t>(index)];
}

// A bar chart counts as sorted either by a direction bit, for series ordered by a bar, or by a
// selected series, within which the bars are ordered.
bool bar_sorted(const CBarGraphDoc& bar) {
    return (bar.state & (kBarStateSortAscending | kBarStateSortDescending | kBarStateSeriesSelected)) != 0;
}

// The direction of a sorted chart: that of the series sorted within, else of the sort by a bar.
bool bar_ascending(CBarGraphDoc& bar) {
    // The direction bits win when one is set. Otherwise the flag of the active series decides, and
    // a chart without an active series counts as descending.
    if (bar.state & (kBarStateSortAscending | kBarStateSortDescending)) return (bar.state & kBarStateSortAscending) != 0;
    const BarSeries* active = bar.GetActiveSeries(false);
    return active != nullptr && (active->flags & kSeriesAscending) != 0;
}

// The style a rainbow keeps for policy `number` (its series share it), made when the document
// has none for it yet.
SeriesStyle* policy_style_of(CSensDoc& d, int number) {
    if (number < 0) return nullptr;
    // The list is made long enough for the wanted number and for all policies. With 5 policies,
    // number 2 asks for 5 records and number 6 asks for 7.
    const std::size_t wanted = std::max(static_cast<std::size_t>(number) + 1, d.policies.size());
    if (d.styles.size() < wanted) {
        // Resizing can move the records in memory, so a style pointer obtained earlier must not be
        // used after this call. series_count is kept equal to the list's length.
        d.styles.resize(wanted);
        d.series_count = static_cast<std::int32_t>(wanted);
    }
    return &d.styles[static_cast<std::size_t>(number)];
}

// The policy number a rainbow's chart series stands for, or -1.
int series_tag(const fw::ChartModel& chart, int series) {
    return series >= 0 && static_cast<std::size_t>(series) < chart.series.size() ? chart.series[static_cast<std::size_t>(series)].tag
                                                                                 : -1;
}

// The style record of series `index`, or null when the document has none for it.
const SeriesStyle* find_style(const CGraphDoc& d, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < d.styles.size() ? &d.styles[static_cast<std::size_t>(index)] : nullptr;
}

}  // namespace

// ---- The selection ----------------------------------------------------------------------

int CJovChartView::SelectionKind() const {
    // Turns the hit into the codes the commands branch on: 10 for a series, 11 for a point, 12 for
    // a series' labels, 13 for a constant line. A constant line carries its index in hit.point, so
    // that field is tested for it instead of hit.series. Incomplete hits give -1.
    const fw::ChartHit& hit = Chart().selection;
    switch (hit.part) {
    case fw::ChartPart::Series: return hit.series >= 0 ? 10 : -1;
    case fw::ChartPart::Point: return hit.series >= 0 && hit.point >= 0 ? 11 : -1;
    case fw::ChartPart::ConstantLine: return hit.point >= 0 ? 13 : -1;
    case fw::ChartPart::Labels: return hit.series >= 0 ? 12 : -1;
    default: return -1;
    }
}

// For a point this is the index within its series, so code that needs the series of a selected
// point must read selection.series instead.
int CJovChartView::SelectionIndex() const {
    const fw::ChartHit& hit = Chart().selection;
    switch (SelectionKind()) {
    case 10:
    case 12: return hit.series;
    case 11:
    case 13: return hit.point;
    default: return -1;
    }
}

// Gives the name by which bar and policy commands find the selected item in the document. It is
// empty for labels, constant lines and indexes beyond the chart's current contents, and
// HideSelection stops on an empty text.
std::string CJovChartView::SelectionText() const {
    const fw::ChartHit& hit = Chart().selection;
    const int kind = SelectionKind();
    if (kind != 10 && kind != 11) return {};
    if (static_cast<std::size_t>(hit.series) >= Chart().series.size()) return {};
    const fw::ChartSeries& s = Chart().series[static_cast<std::size_t>(hit.series)];
    if (kind == 10) return s.name.toStdString();
    if (static_cast<std::size_t>(hit.point) >= s.points.size()) return {};
    const fw::ChartDataPoint& p = s.points[static_cast<std::size_t>(hit.point)];
    // A bar's point is named by its category.
    if (dynamic_cast<const CBarGraphDoc*>(GetGraphDoc()) != nullptr) {
        // The category is found from the point's x position rounded to the nearest whole number,
        // not from its place in the series. An x of 1.9 or 2.3 gives category 2, the third one.
        const long c = std::lround(p.x);
        if (c >= 0 && static_cast<std::size_t>(c) < Chart().x.categories.size())
            return Chart().x.categories[static_cast<std::size_t>(c)].toStdString();
        return {};
    }
    return p.label.toStdString();
}

namespace {

// The bubble point behind chart point `point` of series `series` (its first point for -1).
BubblePoint* bubble_point(CBubbleDoc& d, const fw::ChartModel& chart, int series, int point, double xf, double yf) {
    // The document's point is looked up by its coordinates, not by index: chart values are divided
    // by the display factors, so both must be nonzero. Null comes back for a series index out of
    // range or a point beyond the end, including the first point of an empty series.
    if (series < 0 || static_cast<std::size_t>(series) >= chart.series.size()) return nullptr;
    const fw::ChartSeries& s = chart.series[static_cast<std::size_t>(series)];
    const std::size_t i = point < 0 ? 0 : static_cast<std::size_t>(point);
    if (i >= s.points.size()) return nullptr;
    const fw::ChartDataPoint& p = s.points[i];
    double size = -1.0;
    if (d.IsBubble()) {
        // The 0x10000 option takes precedence over 0x8000. With 0x8000 alone the drawn size is 100
        // times the stored one, so a y2 of 25 is searched for as 0.25. In a chart without bubbles
        // the size stays at -1.
        const double f = (d.chart_options & 0x10000) != 0 ? 1.0 : (d.chart_options & 0x8000) != 0 ? 100.0 : 1.0;
        size = p.y2 / f;
    }
    return d.FindPointAt(p.x / xf, p.y / yf, size);
}

}  // namespace

// Narrows a click to what may be selected in this kind of chart, then loads the view's label
// place, line weight, marker size and alignment for it. RefreshSeriesControls and the Apply
// methods work from those members, so they must match the returned hit.
fw::ChartHit CJovChartView::SeriesClick(const fw::ChartHit& hit) {
    fw::ChartHit kept = hit;
    CGraphDoc* d = GetGraphDoc();
    if (hit.part == fw::ChartPart::Point && d != nullptr) {
        if (auto* bar = dynamic_cast<CBarGraphDoc*>(d)) {
            // The series first; a point of the series already selected is selected alone.
            const bool same_series = (previousHit_.part == fw::ChartPart::Series || previousHit_.part == fw::ChartPart::Point) &&
                                     previousHit_.series == hit.series;
            // A first click on bar 3 of series 1 selects series 1; a second click on that bar
            // finds series 1 in previousHit_ and keeps the point. A click in another series starts
            // again with the whole series.
            if ((bar->kind & kPointFirstKinds) == 0 && !same_series) kept = {fw::ChartPart::Series, hit.series, -1};
        } else if (dynamic_cast<CDistribDoc*>(d) != nullptr || dynamic_cast<CSensDoc*>(d) != nullptr) {
            // Distribution and rainbow charts keep their settings per slot or policy, so a click
            // on a point there selects the series however often it is repeated.
            kept = {fw::ChartPart::Series, hit.series, -1};
        } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(d); bubble != nullptr && !bubble->IsBubble()) {
            kept = {fw::ChartPart::Series, hit.series, -1};
        }
    }
    previousHit_ = kept;
    // In these three members -1 means that the selection has no such setting, and the matching box
    // is then left empty. Label angle, distance and connector are not reset, so they hold their
    // last values until a style is read below.
    lineWeight = -1;
    markerSize = -1;
    evCeLabelAlignment = -1;
    if (kept.part == fw::ChartPart::Labels) {
        // The labels of the series: the label place of the series (a risk profile's slot, the
        // marked point of a bubble series), no line weight or marker size.
        if (d == nullptr || kept.series < 0) return kept;
        if (auto* distrib = dynamic_cast<CDistribDoc*>(d)) {
            const int slot = distrib->GetSlotOfSeries(kept.series);
            if (is_risk_profile(d) && slot >= 0) {
                // The document works with an int while the view holds a bool, hence the local
                // copy. Starting it from the current flag means the flag stays as it is if the
                // call writes nothing.
                int connector = labelLineShown ? 1 : 0;
                distrib->GetSeriesStyle(slot, &connector, &labelAngle, &labelDistance);
                labelLineShown = connector != 0;
            }
        } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(d)) {
            if (BubblePoint* p = bubble_point(*bubble, Chart(), kept.series, -1, XFactor(), YFactor())) {
                int connector = 0;
                bubble->GetPointLabelStyle(1, &connector, &labelAngle, &labelDistance, p);
                labelLineShown = connector != 0;
            }
        }
        return kept;
    }
    if (d == nullptr || kept.series < 0) {
        // A selected constant line has its index in kept.point, and that index is turned into a
        // slot just like a series index. The alignment is raised to at least 0 because -1 would
        // read as not applicable.
        if (kept.part == fw::ChartPart::ConstantLine)
            if (auto* distrib = dynamic_cast<CDistribDoc*>(d))
                if (const int slot = distrib->GetSlotOfSeries(kept.point); slot >= 0)
                    evCeLabelAlignment = std::max(0, distrib->GetEvCeLabelAlignment(slot));
        return kept;
    }
    // The label place, line weight and marker size of the series the selection stands for.
    int style_index = -1;
    // For a distribution the style index is the slot, which can differ from the position in the
    // chart when some slots are not drawn.
    if (auto* distrib = dynamic_cast<CDistribDoc*>(d)) {
        style_index = distrib->GetSlotOfSeries(kept.series);
        if (is_risk_profile(d) && style_index >= 0) {
            int connector = labelLineShown ? 1 : 0;
            distrib->GetSeriesStyle(style_index, &connector, &labelAngle, &labelDistance);
            labelLineShown = connector != 0;
        }
        if (style_index >= 0) evCeLabelAlignment = std::max(0, distrib->GetEvCeLabelAlignment(style_index));
        // Without separate series there is no line weight to show, so the method returns with
        // lineWeight still -1 and fills in the marker size alone.
        if (!distrib->HasSeparateSeries()) {
            const SeriesStyle* s = find_style(*d, style_index);
            const std::size_t i = static_cast<std::size_t>(kept.series);
            // A stored size below 1 counts as unset and the size drawn in the chart is shown
            // instead. With 0 stored and 7 drawn, the box shows 7.
            markerSize = s != nullptr && s->marker_size >= 1 ? s->marker_size
                         : i < Chart().series.size()          ? Chart().series[i].marker_size
                                                              : -1;
            return kept;
        }
    } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(d)) {
        if (BubblePoint* p = bubble_point(*bubble, Chart(), kept.series, kept.point, XFactor(), YFactor())) {
            int connector = 0;
            // The first argument tells whether the style is wanted for the series as a whole (1)
            // or for this one point (0).
            bubble->GetPointLabelStyle(kept.part == fw::ChartPart::Series ? 1 : 0, &connector, &labelAngle, &labelDistance, p);
            labelLineShown = connector != 0;
            style_index = bubble->SeriesOfPoint(p);
        }
    } else if (auto* sens = dynamic_cast<CSensDoc*>(d)) {
        // A rainbow keeps one style per policy.
        style_index = series_tag(Chart(), kept.series);
        // The result is dropped on purpose: the call makes sure the style list reaches this policy
        // before find_style reads it below.
        policy_style_of(*sens, style_index);
    }
    if (style_index >= 0) {
        const SeriesStyle* s = find_style(*d, style_index);
        const std::size_t i = static_cast<std::size_t>(kept.series);
        const fw::ChartSeries* shown = i < Chart().series.size() ? &Chart().series[i] : nullptr;
        // The stored weight is used from 1 upwards, else the width the chart draws with, cut to a
        // whole number. If neither exists the value stays -1 and the box is empty.
        lineWeight = s != nullptr && s->line_weight >= 1 ? s->line_weight : shown != nullptr ? static_cast<int>(shown->line_width) : -1;
        markerSize = s != nullptr && s->marker_size >= 1 ? s->marker_size : shown != nullptr ? shown->marker_size : -1;
    }
    return kept;
}

// Writes the current selection and the values cached by SeriesClick into the ribbon. Boxes that do
// not apply are cleared, so no value of an earlier selection is left standing. It changes the
// controls, not the document.
void CJovChartView::RefreshSeriesControls() {
    CGraphDoc* d = GetGraphDoc();
    const int kind = SelectionKind();
    const bool series_or_point = kind == 10 || kind == 11;
    if (fw::RibbonControl* hide = shell_.Control(kCommandHidePoint)) {
        const auto* bar = dynamic_cast<const CBarGraphDoc*>(d);
        hide->caption = bar == nullptr ? "Hide" : (bar->kind & (kBarKindInitialAlternatives | kBarKindVoic)) ? "Hide Bars" : "Hide Bar";
    }
    set_box_text(shell_, kCommandPointTitle, series_or_point ? SelectionText() : std::string());
    const bool labelled = (series_or_point || kind == 12) && (is_risk_profile(d) || dynamic_cast<const CBubbleDoc*>(d) != nullptr);
    set_box_text(shell_, kCommandLabelAngle, labelled ? number_text(labelAngle) : std::string());
    set_box_text(shell_, kCommandLabelDistance,
                 labelled ? number_text(labelDistance) : std::string());
    set_box_text(
        shell_, kCommandLineWeight,
        series_or_point && lineWeight >= 0 && dynamic_cast<const CBarGraphDoc*>(d) == nullptr
            ? number_text(lineWeight)
            : std::string());
    set_box_text(shell_, kCommandMarkerSize,
                 series_or_point && markerSize >= 0 ? number_text(markerSize) : std::string());
    if (fw::RibbonControl* align = shell_.Control(kCommandEvCeLabelAlignment)) {
        // The alignment items are the same for all charts and are added once, unlike the sort
        // boxes below. Their order gives the index held in evCeLabelAlignment: ApplyEvCeLabel uses
        // 1 for top and 2 for center, so the list and that method must change together.
        if (align->entries.empty())
            for (const char* item : kEvCeAlignmentItems) align->Add(item);
        const auto* distrib = dynamic_cast<const CJovDistribView*>(this);
        const bool shown = distrib != nullptr && distrib->evCeLinesShown && distrib->evCeValuesShown &&
                           (kind == 10 || kind == 11 || kind == 13) && evCeLabelAlignment >= 0;
        align->Select(shown ? evCeLabelAlignment : -1);
        if (!shown) align->text.clear();
    }
    // The sort boxes of bar charts.
    fw::RibbonControl* using_box = shell_.Control(kRibbonSortUsing);
    fw::RibbonControl* type_box = shell_.Control(kRibbonSortType);
    // Both sort boxes are emptied and refilled at each refresh because their entries depend on the
    // kind and state of the chart. The comma keeps both calls under the one if.
    if (using_box != nullptr) using_box->Reset(), using_box->text.clear();
    if (type_box != nullptr) type_box->Reset(), type_box->text.clear();
    if (auto* bar = dynamic_cast<CBarGraphDoc*>(d)) {
        const std::uint32_t f = bar->kind;
        const std::uint32_t s = bar->state;
        const bool by_series_kind = (f & kSortByBarKinds) == 0 || (f & kBarKindInitialAlternatives) != 0;
        if (using_box != nullptr) {
            // The data of an entry is what ApplySortChoice later reads. For these first two kinds
            // it is a state bit or 0; for the others it is a series id or a bar id, depending on
            // the state.
            if (f & kBarKindVoic) {
                using_box->Add("Information", 0);
                using_box->Add("Control", kBarStateSortByControl);
                using_box->Select((s & kBarStateSortByControl) ? 1 : 0);
            } else if (f & kBarKindPartialDerivatives) {
                using_box->Add("Partial Derivative", 0);
                using_box->Add("Maximum Impact", 0x8000);
                using_box->Select((s & 0x8000) ? 1 : 0);
            } else if (by_series_kind) {
                if (s & kBarStateSeriesSelected) {
                    const BarSeries* active = bar->GetActiveSeries(false);
                    // While bars are sorted within a series, the choice is among series, those for
                    // certainty equivalents when these are shown and those for expected values
                    // otherwise.
                    const std::uint32_t want = (s & kBarStateShowCe) ? kSeriesCe : kSeriesEv;
                    // The loop must go by reference, since the active series is recognised by its
                    // address; a copy would never match. Two series with equal titles are
                    // therefore still told apart.
                    for (const BarSeries& x : bar->series)
                        if (x.flags & want) {
                            const int at = using_box->Add(x.title, x.id);
                            if (&x == active) using_box->Select(at);
                        }
                } else if (BarSeries* keyed = bar->FindSeriesByFlag(kSeriesEv, false)) {
                    // When no series is selected, the choice is among the bars of the keyed
                    // series, and the one the chart is sorted by is preselected if there is one.
                    const BarItem* key = CBarGraphDoc::FindSortBar(keyed);
                    for (const BarItem& b : keyed->bars) {
                        const int at = using_box->Add(b.title, b.id);
                        if (&b == key) using_box->Select(at);
                    }
                }
            }
        }
        if (type_box != nullptr && by_series_kind) {
            // The selections below use positions 0 and 1, so these two entries must stay in this
            // order. An unsorted chart gets the entries with none selected.
            type_box->Add("Bars within Series", kSortBarsWithinSeries);
            type_box->Add("Series by a Bar", kSortSeriesByBar);
            if (s & kBarStateSeriesSelected)
                type_box->Select(0);
            else if (s & (kBarStateSortAscending | kBarStateSortDescending))
                type_box->Select(1);
        }
    }
    shell_.ShowSelectors();
}

// ---- Commands -----------------------------------------------------------------------------

void CJovChartView::AddSeriesCommands(fw::CommandTable& t) {
    // Ids are registered one at a time, so they need not be consecutive. A new command must be
    // added to this list and to the switches of both OnSeriesCommand and OnUpdateSeriesCommand,
    // whose default branches do nothing.
    for (int id : {kCommandInitDecOnly, kCommandUnhideItems, kCommandHidePoint, kCommandPointTitle,
                   kCommandLineWeight, kCommandMarkerSize, kCommandLabelAngle, kCommandLabelDistance,
                   kCommandShowLabelLine, kCommandEvCeLabelAlignment, kCommandEvCeRight, kCommandEvCeBlack,
                   kCommandSortSeries, kCommandSortAscendingSeries, kRibbonSortUsing, kRibbonSortType}) {
        t.OnRange(id, id, &CJovChartView::OnSeriesCommand);
        t.OnUpdate(id, &CJovChartView::OnUpdateSeriesCommand);
    }
}

// Sends each command to its method, passing the text of the control with the same id where one is
// typed. The methods check that text themselves.
void CJovChartView::OnSeriesCommand(int id) {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    switch (id) {
    case kCommandHidePoint: HideSelection(); break;
    case kCommandUnhideItems: UnhideItems(); break;
    case kCommandPointTitle:
        RenameSelection(box_text(shell_, id));
        break;
    case kCommandLabelAngle:
    case kCommandLabelDistance:
        ApplyLabelPlacement(id, box_text(shell_, id));
        break;
    case kCommandShowLabelLine: ApplyLabelPlacement(id, {}); break;
    case kCommandLineWeight:
    case kCommandMarkerSize:
        ApplyStyleSize(id, box_text(shell_, id));
        break;
    case kCommandEvCeLabelAlignment:
    case kCommandEvCeRight:
    case kCommandEvCeBlack:
        ApplyEvCeLabel(id, box_text(shell_, id));
        break;
    case kCommandSortSeries:
    case kCommandSortAscendingSeries: ApplySort(id); break;
    case kRibbonSortUsing:
    case kRibbonSortType: ApplySortChoice(id); break;
    case kCommandInitDecOnly:
        if (auto* sens = dynamic_cast<CSensDoc*>(d)) {
            sens->rainbow_flags ^= kRainbowInitialOnly;
            // Policies are renumbered before the rebuild because the chart's series refer to them
            // by number through their tags. Rebuilding first would draw tags from the old
            // numbering.
            sens->NumberPolicies();
            Customised();
            RebuildChart(id);
        }
        break;
    default: break;
    }
    // Runs after refused commands too, so a box holding rejected or ignored text goes back to the
    // value in force.
    RefreshSeriesControls();
}

// Without a document or any series all these commands are disabled. Otherwise each case sets its
// own state from the selection, the kind of document and what is being shown.
void CJovChartView::OnUpdateSeriesCommand(fw::CommandState& state) {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr || !HasSeries()) {
        state.Enable(false);
        return;
    }
    const int kind = SelectionKind();
    const bool series_or_point = kind == 10 || kind == 11;
    auto* bar = dynamic_cast<CBarGraphDoc*>(d);
    auto* distrib = dynamic_cast<CDistribDoc*>(d);
    auto* bubble = dynamic_cast<CBubbleDoc*>(d);
    auto* sens = dynamic_cast<CSensDoc*>(d);
    // True implies that bar is not null. The sort cases below dereference bar only behind this
    // flag, so it must stay the first operand there.
    const bool sorted = bar != nullptr && bar_sorted(*bar);
    switch (state.id) {
    case kCommandHidePoint:
        // A tornado's series are its policy colours, not items of the document.
        state.EnableOr(series_or_point && sens == nullptr && !SelectionText().empty() &&
                           !(kind == 10 && bar != nullptr && bar->IsTornado() && (bar->kind & kBarKindInitialAlternatives) == 0),
                       QStringLiteral("Select a series or a point first."));
        state.SetCheck(false);
        break;
    case kCommandPointTitle:
        state.EnableOr(series_or_point && (sens == nullptr || series_tag(Chart(), Chart().selection.series) >= 0),
                       QStringLiteral("Select a series or a point first."));
        break;
    case kCommandUnhideItems: {
        // The same calls fill the list in UnhideItems, so the command is enabled exactly when that
        // list would have entries. A rainbow gets no list and the command stays disabled.
        std::vector<std::string> names;
        if (bar != nullptr) {
            bar->GetHiddenItems(names, (bar->kind & kSeriesPointKinds) != 0);
        } else if (distrib != nullptr) {
            std::vector<int> slots;
            distrib->GetSeriesNames(names, slots);
        } else if (bubble != nullptr) {
            std::vector<BubblePoint*> points;
            bubble->GetHiddenItems(names, points);
        }
        state.EnableOr(!names.empty(), QStringLiteral("Nothing of this chart is hidden."));
        break;
    }
    case kCommandLabelAngle:
    case kCommandLabelDistance:
    case kCommandShowLabelLine:
        // The labels themselves count as a selection here, besides a series or a point, because
        // the settings belong to them.
        state.Enable(dataLabelsShown && (series_or_point || kind == 12) && (bubble != nullptr || is_risk_profile(d)));
        if (state.id == kCommandShowLabelLine) state.SetCheck(labelLineShown);
        break;
    // Bars have no line, nor do points drawn as bubbles, and a distribution needs separate series
    // with their lines drawn. ApplyStyleSize tests the same conditions again, so the two places
    // must be changed together.
    case kCommandLineWeight:
        // A rainbow's policies have a weight while their lines are shown.
        state.Enable(series_or_point && bar == nullptr && (sens == nullptr || (sens->display_flags & kGraphSeriesLines) != 0) &&
                     (bubble == nullptr || !bubble->IsBubble()) && (distrib == nullptr || distrib->HasSeparateSeries()) &&
                     (distrib == nullptr || percentile_lines_drawn(*distrib)));
        break;
    case kCommandMarkerSize:
        // A rainbow's markers: those of a one-way rainbow while markers are shown.
        state.Enable(series_or_point && bar == nullptr &&
                     (sens == nullptr || (!sens->IsTwoWay() && (sens->rainbow_flags & kRainbowMarkers) != 0)));
        break;
    case kCommandEvCeLabelAlignment:
    case kCommandEvCeRight:
    case kCommandEvCeBlack: {
        const auto* view = dynamic_cast<const CJovDistribView*>(this);
        // The series index comes from a different field for each selection: SelectionIndex for a
        // series or a constant line, selection.series for a point, where SelectionIndex would give
        // the point's own number.
        const int slot = distrib != nullptr ? distrib->GetSlotOfSeries(SelectionKind() == 10 ? SelectionIndex() : SelectionKind() == 11 ? Chart().selection.series : SelectionIndex()) : -1;
        state.Enable(view != nullptr && view->evCeValuesShown && (kind == 10 || kind == 11 || kind == 13) && slot >= 0);
        if (state.id != kCommandEvCeLabelAlignment) {
            const SeriesStyle* s = distrib != nullptr && slot >= 0 && static_cast<std::size_t>(slot) < distrib->styles.size()
                                       ? &distrib->styles[static_cast<std::size_t>(slot)]
                                       : nullptr;
            // Bit 0x4 belongs to the right command and 0x8 to the black command; ApplyEvCeLabel
            // toggles the same two bits.
            state.SetCheck(s != nullptr && (s->flags & (state.id == kCommandEvCeRight ? 0x4 : 0x8)) != 0);
        }
        break;
    }
    case kCommandSortSeries:
        state.Enable(bar != nullptr);
        state.SetCheck(sorted);
        break;
    case kCommandSortAscendingSeries:
        state.Enable(sorted);
        // For an unsorted chart the mark shows the direction kept in the view, which the next sort
        // will use.
        state.SetCheck(sorted ? bar_ascending(*bar) : sortAscending);
        break;
    case kRibbonSortType:
        state.Enable(sorted && ((bar->kind & kSortByBarKinds) == 0 || (bar->kind & kBarKindInitialAlternatives) != 0));
        break;
    case kRibbonSortUsing:
        // The mask is wider than for the sort type: value of information and partial derivative
        // charts offer a choice of what to sort by, but none between the two ways of sorting.
        state.Enable(sorted && ((bar->kind & kSortByBarKinds) == 0 || (bar->kind & kSeriesPointKinds) != 0));
        break;
    case kCommandInitDecOnly:
        state.Enable(sens != nullptr);
        state.SetCheck(sens != nullptr && (sens->rainbow_flags & kRainbowInitialOnly) != 0);
        break;
    default: break;
    }
}

// Puts a selection back after a rebuild if its indexes still exist in the new chart. If not, the
// selection and previousHit_ are left alone. Only ranges are checked, so the caller must know that
// the index still stands for the same item.
void CJovChartView::ReselectAfterRebuild(const fw::ChartHit& hit) {
    const fw::ChartModel& m = Chart();
    bool valid = false;
    if (hit.part == fw::ChartPart::Series)
        valid = hit.series >= 0 && static_cast<std::size_t>(hit.series) < m.series.size();
    else if (hit.part == fw::ChartPart::Point || hit.part == fw::ChartPart::Labels)
        valid = hit.series >= 0 && static_cast<std::size_t>(hit.series) < m.series.size() && hit.point >= 0 &&
                static_cast<std::size_t>(hit.point) < m.series[static_cast<std::size_t>(hit.series)].points.size();
    else if (hit.part == fw::ChartPart::ConstantLine)
        valid = hit.point >= 0 && static_cast<std::size_t>(hit.point) < m.lines.size();
    if (!valid) return;
    Canvas()->Select(hit);
    // Recording the hit lets the next click on the same series of a bar chart go straight to a
    // point, as if the rebuild had not happened.
    previousHit_ = hit;
}

// Finds the item by name in a bar chart, by slot in a distribution and by coordinates in a bubble
// chart. In a distribution a selected point hides its whole series.
void CJovChartView::HideSelection() {
    const int kind = SelectionKind();
    const std::string text = SelectionText();
    if ((kind != 10 && kind != 11) || text.empty()) return;
    CGraphDoc* d = GetGraphDoc();
    const fw::ChartHit hit = Chart().selection;
    bool changed = false;
    if (auto* bar = dynamic_cast<CBarGraphDoc*>(d)) {
        // A point names a bar, or the series it stands for; a series of a chart of value bars
        // is one of the document's.
        const bool by_series = kind == 11 ? (bar->kind & kSeriesPointKinds) != 0 : !bar->IsTornado();
        changed = bar->SetHidden(text, by_series, true);
    } else if (auto* distrib = dynamic_cast<CDistribDoc*>(d)) {
        changed = distrib->SetSeriesHidden(distrib->GetSlotOfSeries(hit.series), true);
    } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(d)) {
        if (BubblePoint* p = bubble_point(*bubble, Chart(), hit.series, kind == 11 ? hit.point : -1, XFactor(), YFactor()))
            changed = bubble->SetPointHidden(kind == 10 ? 1 : 0, 1, p) != 0;
    }
    // If the document reports no change, the chart is neither marked as customised nor rebuilt.
    if (!changed) return;
    Customised();
    // Items after the hidden one move up, so the old indexes no longer fit. Clearing the hit makes
    // the next click start with a whole series, and the selection is not restored.
    previousHit_ = {};
    LoadOptions();
    RebuildChart(kCommandHidePoint);
}

void CJovChartView::UnhideItems() {
    CGraphDoc* d = GetGraphDoc();
    auto* bar = dynamic_cast<CBarGraphDoc*>(d);
    auto* distrib = dynamic_cast<CDistribDoc*>(d);
    auto* bubble = dynamic_cast<CBubbleDoc*>(d);
    std::vector<std::string> names;
    std::vector<int> slots;
    // These are pointers to points of the document and are held while the user chooses, so the
    // points must not be replaced until the loop below has run.
    std::vector<BubblePoint*> points;
    int whole_series = 0;
    const bool by_series = bar != nullptr && (bar->kind & kSeriesPointKinds) != 0;
    if (bar != nullptr)
        bar->GetHiddenItems(names, by_series);
    else if (distrib != nullptr)
        distrib->GetSeriesNames(names, slots);
    else if (bubble != nullptr)
        whole_series = bubble->GetHiddenItems(names, points);
    else
        return;
    std::vector<int> chosen;
    // The indexes returned in chosen refer to names, and slots or points run parallel to it, so
    // none of the lists may be reordered or filtered in between.
    if (names.empty() || !host_.ChooseItems(this, "Unhide", names, {}, true, chosen)) return;
    for (int i : chosen) {
        if (i < 0 || static_cast<std::size_t>(i) >= names.size()) continue;
        const std::size_t k = static_cast<std::size_t>(i);
        if (bar != nullptr)
            bar->SetHidden(names[k], by_series, false);
        else if (distrib != nullptr && k < slots.size())
            distrib->SetSeriesHidden(slots[k], false);
        else if (bubble != nullptr && k < points.size())
            bubble->SetPointHidden(whole_series, 0, points[k]);
    }
    Customised();
    previousHit_ = {};
    LoadOptions();
    RebuildChart(kCommandUnhideItems);
}

// Checks the typed name for duplicates, renames the item in the document, then rebuilds and
// selects the same place again. A distribution, bubble or rainbow item that cannot be found puts
// the old name back in the box.
void CJovChartView::RenameSelection(const std::string& typed) {
    const int kind = SelectionKind();
    if (kind != 10 && kind != 11) return;
    const std::string old_text = SelectionText();
    // This is a copy, not a reference, because RebuildChart can change the chart's selection and
    // the hit is needed again afterwards.
    const fw::ChartHit hit = Chart().selection;
    if (typed.empty() || typed == old_text) return;
    CGraphDoc* d = GetGraphDoc();
    auto* bar = dynamic_cast<CBarGraphDoc*>(d);
    auto* bubble = dynamic_cast<CBubbleDoc*>(d);
    const auto refuse = [&](const std::string& message) {
        show_warning(message);
        set_box_text(shell_, kCommandPointTitle, old_text);
    };
    // Duplicate names are refused: among the points' names for a point, among the other
    // series for a series.
    const fw::ChartModel& m = Chart();
    // Names are compared exactly, so "Base" and "base" may exist side by side. The selected point
    // itself is included in the search, which does no harm because an unchanged name has already
    // returned above.
    for (std::size_t i = 0; i < m.series.size(); ++i) {
        if (kind == 11) {
            bool taken = false;
            if (bar != nullptr)
                taken = std::any_of(m.x.categories.begin(), m.x.categories.end(),
                                    [&](const QString& c) { return c.toStdString() == typed; });
            else
                for (const fw::ChartDataPoint& p : m.series[i].points) taken = taken || p.label.toStdString() == typed;
            if (taken) {
                char text[512];
                std::snprintf(text, sizeof text, "%s already exists. Duplicate %s not allowed.",
                              bubble != nullptr ? "Bubble label" : "Bar name", bubble != nullptr ? "labels" : "names");
                refuse(text);
                return;
            }
        } else if (static_cast<int>(i) != hit.series && m.series[i].name.toStdString() == typed) {
            refuse("Series name already exists. Duplicate names not allowed.");
            return;
        }
    }
    if (bar != nullptr) {
        if (!bar->HasStackedBars() || (bar->kind & kBarKindInitialAlternatives) || kind == 11) {
            // Chart and document can use the words the other way round. In initial alternatives
            // and value of information charts a chart point is a document series and a chart
            // series is a bar; elsewhere a point is renamed as a series only for kinds outside
            // kSortByBarKinds.
            bool rename_series;
            if (bar->kind & (kBarKindInitialAlternatives | kBarKindVoic))
                rename_series = kind == 11;
            else
                rename_series = kind == 11 && (bar->kind & kSortByBarKinds) == 0;
            if (rename_series)
                bar->RenameSeries(old_text, typed);
            else
                bar->RenameBar(old_text, typed);
        } else if (!bar->IsTornado()) {
            bar->RenamePoint(hit.series, typed);
        } else {
            // A tornado's series are its low-setting, nominal and high-setting points, named by
            // those points' own labels.
            const std::uint32_t ends = kPointLowSetting | kPointHighSetting;
            // Series 0 passes the low bit and series 2 the high bit, both with false. Any other
            // series passes both bits with true, which stands for the nominal points between the
            // two ends.
            const std::uint32_t bits = hit.series == 0 ? kPointLowSetting : hit.series == 2 ? kPointHighSetting : ends;
            bar->RenamePointsByFlag(bits, bits == ends, typed);
        }
        bar->Touch();
    } else if (auto* distrib = dynamic_cast<CDistribDoc*>(d)) {
        const int slot = distrib->GetSlotOfSeries(hit.series);
        const bool percentile = distrib->IsPercentileChart();
        // A percentile chart names its series in a list of its own, while a risk profile takes
        // them from the workspace's list, so renaming there reaches beyond this chart.
        DistribList* list = percentile ? &distrib->private_list : distrib->WorkspaceList();
        const ProfileSlot* s = slot >= 0 && slot < kProfileSlotCount ? &distrib->slots[static_cast<std::size_t>(slot)] : nullptr;
        // The list position is found through the slot's data, not its number. A slot out of range,
        // a missing list or unknown data all give a negative element and the name is left as it
        // was.
        const int element = s != nullptr && list != nullptr ? list->IndexOfData(s->data) : -1;
        if (element < 0) {
            set_box_text(shell_, kCommandPointTitle, old_text);
            return;
        }
        // The old name is copied before SetName overwrites it, because the workspace lookup below
        // still needs it.
        const std::string old_name = list->GetName(element);
        list->SetName(element, typed);
        if (!percentile) {
            // The slot keeps the named profile from now on, as do the other charts of it.
            distrib->slots[static_cast<std::size_t>(slot)].kind = 1;
            if (CJovDoc* workspace = distrib->workspace) {
                workspace->FindRiskProfileDoc(s->data, old_name, false, false);
                workspace->MarkRiskProfileSeries(distrib, s->data, true);
            }
        }
        distrib->Touch();
    } else if (bubble != nullptr) {
        if (bubble->RenameItem(kind == 10 ? 1 : 0, old_text, typed) == nullptr && kind == 11) {
            set_box_text(shell_, kCommandPointTitle, old_text);
            return;
        }
        bubble->Touch();
    } else if (auto* sens = dynamic_cast<CSensDoc*>(d)) {
        // The policy the series stands for takes the name (every series of it shows it).
        SensPolicy* policy = sens->FindPolicyById(series_tag(m, hit.series));
        if (policy == nullptr) {
            set_box_text(shell_, kCommandPointTitle, old_text);
            return;
        }
        sens->SetPolicyLabel(*policy, typed);
        sens->Touch();
    } else {
        return;
    }
    Customised();
    RebuildChart(-1);
    ReselectAfterRebuild(hit);
}

// Toggles the connector or takes a typed angle or distance, stores all three settings together in
// the document and rebuilds the chart. It applies to risk profiles and bubble documents.
void CJovChartView::ApplyLabelPlacement(int id, const std::string& typed) {
    const int kind = SelectionKind();
    CGraphDoc* d = GetGraphDoc();
    auto* bubble = dynamic_cast<CBubbleDoc*>(d);
    auto* distrib = dynamic_cast<CDistribDoc*>(d);
    if ((kind != 10 && kind != 11 && kind != 12) || (bubble == nullptr && !is_risk_profile(d))) return;
    const fw::ChartHit hit = Chart().selection;
    if (id == kCommandShowLabelLine) {
        labelLineShown = !labelLineShown;
    } else {
        const std::string digits = filter_chars(typed, kDigits);
        // The reference lets one path serve both boxes: what is assigned to current lands in the
        // view's labelAngle or labelDistance, which are written to the document further down.
        int& current = id == kCommandLabelAngle ? labelAngle : labelDistance;
        // std::stoi throws on an empty string and on overflow. Six digits reach at most 999999,
        // which fits an int, so both cases are turned away first.
        if (digits.empty() || digits.size() > 6) {
            set_box_text(shell_, id, number_text(current));
            return;
        }
        const int n = std::stoi(digits);
        if (n == current) {
            set_box_text(shell_, id, number_text(current));
            return;
        }
        // Angles wrap around and distances are capped: 725 becomes 5 degrees, while a distance of
        // 900 becomes 500.
        current = id == kCommandLabelAngle ? n % 360 : std::min(n, 500);
    }
    // The document keeps the place: the slot's style of a risk profile, the point's (or the
    // series' marked point's) style of a bubble chart.
    if (distrib != nullptr) {
        const int slot = distrib->GetSlotOfSeries(hit.series);
        // Called mainly so that the slot's style record exists before SetSeriesStyle writes to it;
        // null means there is no slot to write to.
        if (style_of(*d, slot) == nullptr) return;
        distrib->SetSeriesStyle(slot, labelLineShown ? 1 : 0, labelAngle, labelDistance);
    } else if (BubblePoint* p = bubble_point(*bubble, Chart(), hit.series, kind == 11 ? hit.point : -1, XFactor(), YFactor())) {
        // For a series or its labels the setting belongs to the marked point of the series. If
        // none is marked, the first point found above is used.
        if (kind == 10 || kind == 12) {
            const int series = bubble->SeriesOfPoint(p);
            if (BubblePoint* marked = bubble->FindMarkedPoint(series)) p = marked;
        }
        bubble->SetPointLabelStyle(*p, labelLineShown ? 1 : 0, labelAngle, labelDistance);
        bubble->Touch();
    } else {
        return;
    }
    Customised();
    RebuildChart(id);
    ReselectAfterRebuild(hit);
}

// Stores a line weight or marker size in the series' style and changes the drawn series directly,
// without a rebuild. Refused input or a selection without that setting puts the previous value
// back in the box.
void CJovChartView::ApplyStyleSize(int id, const std::string& typed) {
    const int kind = SelectionKind();
    CGraphDoc* d = GetGraphDoc();
    int& current = id == kCommandLineWeight ? lineWeight : markerSize;
    const auto restore = [&] {
        set_box_text(shell_, id, current >= 0 ? number_text(current) : std::string());
    };
    if ((kind != 10 && kind != 11) || d == nullptr || dynamic_cast<CBarGraphDoc*>(d) != nullptr) return restore();
    auto* sens = dynamic_cast<CSensDoc*>(d);
    if (sens != nullptr && ((id == kCommandLineWeight && (sens->display_flags & kGraphSeriesLines) == 0) ||
                            (id == kCommandMarkerSize && (sens->IsTwoWay() || (sens->rainbow_flags & kRainbowMarkers) == 0))))
        return restore();
    const std::string digits = filter_chars(typed, kDigits);
    // More than three digits count as 0 and are refused by the next line, which also keeps
    // std::stoi from overflowing. So 100 is accepted, while 101 and 1000 are refused, not cut down
    // to the limit.
    const int n = digits.empty() || digits.size() > 3 ? 0 : std::stoi(digits);
    if (n < 1 || n > 100 || n == current) return restore();
    const fw::ChartHit hit = Chart().selection;
    int index = -1;
    if (auto* distrib = dynamic_cast<CDistribDoc*>(d)) {
        if (id == kCommandLineWeight && (!distrib->HasSeparateSeries() || !percentile_lines_drawn(*distrib))) return restore();
        index = distrib->GetSlotOfSeries(hit.series);
    } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(d)) {
        if (id == kCommandLineWeight && bubble->IsBubble()) return restore();
        index = bubble->SeriesOfPoint(bubble_point(*bubble, Chart(), hit.series, kind == 11 ? hit.point : -1, XFactor(), YFactor()));
    } else if (sens != nullptr) {
        index = series_tag(Chart(), hit.series);
    }
    // The meaning of index depends on the document: a policy number for a rainbow, a slot for a
    // distribution, a series number for a bubble chart. The pointer leads into the style list and
    // is used before anything can resize it.
    SeriesStyle* style = sens != nullptr ? policy_style_of(*sens, index) : style_of(*d, index);
    if (style == nullptr) return restore();
    // The view's value changes only after a style has been found, so every restore above still
    // shows the old one.
    current = n;
    (id == kCommandLineWeight ? style->line_weight : style->marker_size) = n;
    // The chart's series changes at once.
    fw::ChartModel& m = Canvas()->Model();
    if (hit.series >= 0 && static_cast<std::size_t>(hit.series) < m.series.size()) {
        // In a rainbow every series with this tag changes. If series 0 and 3 both carry tag 2,
        // setting a width on one sets it on both; in other documents only the selected series
        // changes.
        const int tag = m.series[static_cast<std::size_t>(hit.series)].tag;
        for (std::size_t i = 0; i < m.series.size(); ++i) {
            // A rainbow policy's other series change with it.
            if (i != static_cast<std::size_t>(hit.series) && (sens == nullptr || m.series[i].tag != tag)) continue;
            fw::ChartSeries& s = m.series[i];
            if (id == kCommandLineWeight)
                s.line_width = n;
            else
                s.marker_size = n;
        }
        // Repainting is enough because the series and points stay the same, so the selection needs
        // no restoring.
        Canvas()->update();
    }
    Customised();
}

void CJovChartView::ApplyEvCeLabel(int id, const std::string& typed) {
    auto* distrib = dynamic_cast<CDistribDoc*>(GetGraphDoc());
    const int kind = SelectionKind();
    if (distrib == nullptr || (kind != 10 && kind != 11 && kind != 13)) return;
    const fw::ChartHit hit = Chart().selection;
    // A constant line keeps its index in hit.point, and the slot is looked up from that.
    const int series = kind == 13 ? hit.point : hit.series;
    const int slot = distrib->GetSlotOfSeries(series);
    SeriesStyle* style = style_of(*distrib, slot);
    if (style == nullptr) return;
    // Kept to tell whether the command changed anything. Choosing the alignment already in force
    // leaves the flags equal, and no rebuild follows.
    const std::int32_t before = style->flags;
    if (id == kCommandEvCeRight) {
        style->flags ^= 0x4;
    } else if (id == kCommandEvCeBlack) {
        style->flags ^= 0x8;
    } else {
        std::string upper = typed;
        // Upper case makes the match below ignore how the text was typed. The cast to unsigned
        // char is required because toupper is undefined for negative character values.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Both alignment bits are cleared first so that top (0x2) and center (0x1) exclude each
        // other, while the other flags stay. Flags of 0x5 with "Top" become 0x4 and then 0x6. Text
        // containing neither word leaves both bits clear, which is alignment 0.
        style->flags &= ~0x3;
        if (upper.find("TOP") != std::string::npos) {
            style->flags |= 0x2;
            evCeLabelAlignment = 1;
        } else if (upper.find("CENTER") != std::string::npos) {
            style->flags |= 0x1;
            evCeLabelAlignment = 2;
        } else {
            evCeLabelAlignment = 0;
        }
    }
    if (style->flags == before) return;
    Customised();
    RebuildChart(id);
    ReselectAfterRebuild(hit);
}

// Turns sorting on or off, or reverses its direction, then applies the result through one of two
// ways: bars within a selected series, or series ordered by a bar.
void CJovChartView::ApplySort(int id) {
    auto* bar = dynamic_cast<CBarGraphDoc*>(GetGraphDoc());
    if (bar == nullptr) return;
    const std::uint32_t directions = kBarStateSortAscending | kBarStateSortDescending;
    bool sorted = bar_sorted(*bar);
    // The direction is read from the document before it is toggled, so the command reverses what
    // the chart shows and not an older value kept in the view.
    if (sorted) sortAscending = bar_ascending(*bar);
    if (id == kCommandSortSeries)
        sorted = !sorted;
    else
        sortAscending = !sortAscending;
    // The bars within a series: where a series is chosen for it, or where the chart has no sort
    // by a bar yet and sorts that way (charts of one series, the tornado of one series among
    // them, have no other order to give).
    const bool series_kind = (bar->kind & kSortByBarKinds) == 0 || (bar->kind & kBarKindInitialAlternatives) != 0 ||
                             bar->CountShownSeries() == 1;
    if ((bar->state & kBarStateSeriesSelected) || ((bar->state & directions) == 0 && series_kind)) {
        BarSeries* active = bar->GetActiveSeries(true);
        // The second argument is 1 for ascending, 2 for descending and 0 for none. Switching the
        // sort off passes a null series with 0.
        bar->SelectSeries(sorted ? active : nullptr, sorted && active != nullptr ? (sortAscending ? 1 : 2) : 0);
    } else {
        std::int32_t key = 0;
        if (bar->kind & kBarKindVoic) {
            // The key joins two choices: 1 for sorting by control, plus 2 when the chart has two
            // values and shows certainty equivalents. Control with certainty equivalents gives 3,
            // information without them gives 0. ApplySortChoice builds the key in the same way and
            // must stay in step.
            key = ((bar->state & kBarStateSortByControl) ? 1 : 0) + (bar->two_value && (bar->state & kBarStateShowCe) ? 2 : 0);
        } else if (bar->kind & kBarKindPartialDerivatives) {
            key = (bar->state & 0x8000) ? 1 : 0;
        } else if (BarSeries* keyed = bar->FindSeriesByFlag(kSeriesEv, false)) {
            const BarItem* b = CBarGraphDoc::FindSortBar(keyed);
            key = b != nullptr ? b->id : 0;
        }
        // A key of -1 with direction 0 removes the sort by a bar.
        bar->SortSeriesByBar(sorted ? key : -1, sorted ? (sortAscending ? kBarStateSortAscending : kBarStateSortDescending) : 0);
    }
    bar->Touch();
    Customised();
    // ReselectAfterRebuild is not called here, since after sorting an old index can stand for a
    // different series or bar.
    RebuildChart(id);
}

// Applies the entry picked in one of the sort boxes. Its data was set by RefreshSeriesControls and
// is read here according to the chart's kind and state, so both methods must agree on what it
// means. A box without a valid current entry is ignored.
void CJovChartView::ApplySortChoice(int id) {
    auto* bar = dynamic_cast<CBarGraphDoc*>(GetGraphDoc());
    const fw::RibbonControl* box = shell_.Control(id);
    if (bar == nullptr || box == nullptr || box->current < 0 || static_cast<std::size_t>(box->current) >= box->entries.size())
        return;
    const long long data = box->entries[static_cast<std::size_t>(box->current)].data;
    const std::uint32_t directions = kBarStateSortAscending | kBarStateSortDescending;
    if (bar_sorted(*bar)) sortAscending = bar_ascending(*bar);
    // The direction is fixed before the calls below, which clear one way of sorting before setting
    // the other, so switching between them keeps it.
    const bool ascending = sortAscending;
    if (id == kRibbonSortType) {
        if ((bar->kind & kSortByBarKinds) != 0 && (bar->kind & kBarKindInitialAlternatives) == 0) return;
        // An entry with neither direction bit in its data asks for bars within a series. The sort
        // by a bar is removed first and then the series is selected; the other branch does the
        // reverse, so the two do not remain set together.
        if ((data & directions) == 0) {
            bar->SortSeriesByBar(-1, 0);
            BarSeries* active = bar->FindSeriesByFlag(bar->two_value && (bar->state & kBarStateShowCe) ? kSeriesCe : kSeriesEv, false);
            bar->SelectSeries(active, active != nullptr ? (ascending ? 1 : 2) : 0);
        } else {
            bar->SelectSeries(nullptr, 0);
            BarSeries* keyed = bar->FindSeriesByFlag(kSeriesEv, false);
            const BarItem* b = keyed != nullptr ? CBarGraphDoc::FindSortBar(keyed) : nullptr;
            // If no bar is marked as the sort key yet, the first bar of the series is taken, so
            // the switch still has something to sort by.
            if (b == nullptr && keyed != nullptr && !keyed->bars.empty()) b = &keyed->bars.front();
            bar->SortSeriesByBar(b != nullptr ? b->id : 0, ascending ? kBarStateSortAscending : kBarStateSortDescending);
        }
    } else {
        if ((bar->kind & kSortByBarKinds) != 0 && (bar->kind & kSeriesPointKinds) == 0) return;
        // In this state the box lists series, so the data is a series id. In the branch below it
        // is a bar id or a state bit.
        if (bar->state & kBarStateSeriesSelected) {
            BarSeries* chosen = bar->FindSeriesById(static_cast<std::int32_t>(data), false);
            bar->SelectSeries(chosen, chosen != nullptr ? (ascending ? 1 : 2) : 0);
        } else {
            std::int32_t key = static_cast<std::int32_t>(data);
            if (bar->kind & kBarKindVoic) {
                // The state bit is set or cleared first because the key on the next line is
                // computed from it, not from the entry.
                bar->state = data == kBarStateSortByControl ? bar->state | kBarStateSortByControl : bar->state & ~kBarStateSortByControl;
                key = ((bar->state & kBarStateSortByControl) ? 1 : 0) + (bar->two_value && (bar->state & kBarStateShowCe) ? 2 : 0);
            } else if (bar->kind & kBarKindPartialDerivatives) {
                bar->state = data == 0x8000 ? bar->state | 0x8000u : bar->state & ~0x8000u;
                key = (bar->state & 0x8000) ? 1 : 0;
            }
            bar->SortSeriesByBar(key, ascending ? kBarStateSortAscending : kBarStateSortDescending);
        }
    }
    bar->Touch();
    Customised();
    RebuildChart(id);
}

}  // namespace jov

namespace jov {

namespace {

// Swaps the red and blue bytes and drops the alpha byte: 0xFF112233 becomes 0x332211.
std::uint32_t rgb_from_argb(std::uint32_t argb) {
    return ((argb >> 16) & 0xFFu) | (argb & 0xFF00u) | ((argb & 0xFFu) << 16);
}

}  // namespace

// False means that the selection is not a series or a point. True with an empty colour means that
// the item has no colour of its own, so callers must look at both results.
bool CJovChartView::SelectedColour(std::optional<std::uint32_t>& colour) {
    colour.reset();
    const int kind = SelectionKind();
    if (kind != 10 && kind != 11) return false;
    const fw::ChartHit hit = Chart().selection;
    CGraphDoc* d = GetGraphDoc();
    if (auto* distrib = dynamic_cast<CDistribDoc*>(d)) {
        const int slot = distrib->GetSlotOfSeries(hit.series);
        // Distributions store their colour as ARGB and need converting. The other documents
        // already hold the order used here and are just cut to 24 bits.
        if (slot >= 0 && (distrib->slots[static_cast<std::size_t>(slot)].flags & kSlotOwnColour))
            colour = rgb_from_argb(static_cast<std::uint32_t>(distrib->slots[static_cast<std::size_t>(slot)].colour));
    } else if (auto* bar = dynamic_cast<CBarGraphDoc*>(d)) {
        // For a whole series the colour of its first point stands for all of it.
        if (const BarRef* ref = BarRefAt(hit.series, kind == 11 ? hit.point : 0)) {
            const CBarGraphDoc::FoundPoint f = bar->FindPointByNames(ref->series, ref->bar, ref->low, ref->high, false, DBL_MAX);
            if (f.point != nullptr && (f.point->flags & kPointOwnColour))
                colour = static_cast<std::uint32_t>(f.point->colour) & 0xFFFFFFu;
        }
    } else if (auto* sens = dynamic_cast<CSensDoc*>(d)) {
        const int tag = static_cast<std::size_t>(hit.series) < Chart().series.size()
                            ? Chart().series[static_cast<std::size_t>(hit.series)].tag
                            : -1;
        if (const SensPolicy* p = tag >= 0 ? sens->FindPolicyById(tag) : nullptr; p != nullptr && (p->flags & 1u))
            colour = static_cast<std::uint32_t>(p->own_colour) & 0xFFFFFFu;
    } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(d)) {
        if (const BubblePoint* p = bubble_point(*bubble, Chart(), hit.series, kind == 11 ? hit.point : -1, XFactor(), YFactor());
            p != nullptr && (p->flags & kBubblePointOwnColour))
            colour = static_cast<std::uint32_t>(p->colour) & 0xFFFFFFu;
    }
    return true;
}

// An empty colour removes the item's own colour. False is returned when nothing was changed, and
// then no rebuild takes place.
bool CJovChartView::SetSelectionColour(std::optional<std::uint32_t> colour) {
    const int kind = SelectionKind();
    if (kind != 10 && kind != 11) return false;
    const fw::ChartHit hit = Chart().selection;
    const bool reset = !colour.has_value();
    // On a reset the colour passed on is 0, and the separate reset argument tells the documents to
    // disregard it.
    const std::uint32_t rgb = colour.value_or(0) & 0xFFFFFFu;
    CGraphDoc* d = GetGraphDoc();
    bool changed = false;
    if (auto* distrib = dynamic_cast<CDistribDoc*>(d)) {
        changed = distrib->SetSeriesColourOverride(reset, static_cast<std::int32_t>(argb_from_rgb(static_cast<std::int32_t>(rgb))), hit.series);
    } else if (auto* bar = dynamic_cast<CBarGraphDoc*>(d)) {
        // A whole series takes the colour through its first point that is not a mere mark.
        if (kind == 10 && (bar->kind & kBarKindInitialAlternatives)) return false;
        const BarRef* ref = nullptr;
        if (kind == 11) {
            ref = BarRefAt(hit.series, hit.point);
        } else {
            // The loop ends when BarRefAt returns null past the last point. A point whose low and
            // high differ by less than the zero threshold is skipped; if all are, ref stays null
            // and the method returns false.
            for (int i = 0; const BarRef* r = BarRefAt(hit.series, i); ++i)
                if (std::fabs(r->high - r->low) >= number_display.zero_threshold) {
                    ref = r;
                    break;
                }
        }
        if (ref == nullptr) return false;
        changed = bar->SetPointColour(reset, static_cast<std::int32_t>(rgb), ref->series, ref->bar, ref->low, ref->high);
    } else if (auto* sens = dynamic_cast<CSensDoc*>(d)) {
        changed = sens->SetPolicyColour(reset ? 1 : 0, static_cast<std::int32_t>(rgb), SelectionText()) != 0;
    } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(d)) {
        constexpr std::uint32_t kOwnCodes = 0x841;
        if (kind == 10 && (bubble->chart_options & kOwnCodes)) return false;
        // A single point colours its whole series when the chart kind has bit 0x4 and none of the
        // kOwnCodes options is set. With one of those options a point is coloured alone, and a
        // whole series has already been refused above.
        const bool whole = kind == 10 || ((bubble->chart_kind & 0x4) && !(bubble->chart_options & kOwnCodes));
        if (BubblePoint* p = bubble_point(*bubble, Chart(), hit.series, kind == 11 ? hit.point : -1, XFactor(), YFactor())) {
            bubble->SetPointColour(whole ? 1 : 0, reset ? 1 : 0, static_cast<std::int32_t>(rgb), p);
            changed = true;
        }
    }
    if (!changed) return false;
    Customised();
    RebuildChart(-1);
    ReselectAfterRebuild(hit);
    // This method is not run through OnSeriesCommand, which refreshes the controls after its
    // commands, so it has to do that itself.
    RefreshSeriesControls();
    UpdateRibbon();
    return true;
}

}  // namespace jov
