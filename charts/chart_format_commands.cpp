// The FORMAT tab's controls of a chart view that carry a value: the legend's placement, order
// and columns, the axis scale (automatic or manual limits, major step, minor ticks), the
// appearance and palette, and the direction of the shading bands. Each writes the changed
// option into the document at once, so the workspace keeps it, and rebuilds the chart.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "charts/chart_view.h"
#include "core/command_ids.h"
#include "core/number_display.h"
#include "framework/fonts.h"
#include "framework/shell.h"
#include "framework/edit_string_dlg.h"
#include "results/bar_graph_doc.h"
#include "results/distribution_document.h"
#include "results/graph_document.h"

namespace jov {

namespace {

// With no sign or point in this set, a count typed as "-3" is read as 3.
constexpr std::string_view kIntegerChars = "0123456789";
// Unit signs and separators fall out of the text, so "1,000" becomes "1000" and "50%" becomes
// "50".
constexpr std::string_view kNumberChars = "0123456789.+-Ee";

// The legend placement combo's entries, by placement.
constexpr const char* kPlacementTop = "Top";
constexpr const char* kPlacementBottom = "Bottom";
constexpr const char* kPlacementLeft = "Left";
constexpr const char* kPlacementRight = "Right";
constexpr const char* kOrderLeftToRight = "L to R";
constexpr const char* kOrderTopToBottom = "T to B";
// These two are display texts. OnAppearance goes by the combo's entry number, with 0 for gray.
constexpr const char* kAppearanceGray = "Gray";
constexpr const char* kAppearanceNature = "Nature";

// Keeps the allowed characters in their order and drops the rest. The result is empty when none is
// allowed, which callers take as no input.
std::string keep_only(const std::string& text, std::string_view allowed) {
    std::string out;
    for (char c : text)
        if (allowed.find(c) != std::string_view::npos) out += c;
    return out;
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The number at the start of a filtered text; none when it reads no number or overflows.
std::optional<double> read_number(const std::string& text) {
    // from_chars takes a leading minus but not a leading plus, so one plus is removed first.
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    // from_chars ignores the locale, so the point is the decimal sign everywhere. It stops at the
    // first character that does not fit: "12-5" reads as 12.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (error != std::errc() || end == s.data() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Reads the digits as an int. Empty text and a value beyond int, such as 99999999999, both give no
// value instead of a wrong count.
std::optional<int> read_count(const std::string& digits) {
    int n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end == digits.data()) return std::nullopt;
    return n;
}

// Ten significant digits hide binary rounding: 0.30000000000000004 is shown as 0.3. Sign, digits,
// point and exponent fit well within the buffer.
std::string number_text(double v) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.10g", v);
    return buffer;
}

// Both limits must differ from their own marker. A single given limit counts as no scale.
bool is_set(double minimum, double maximum) {
    return minimum != CJovChartView::kUnsetAxisMin && maximum != CJovChartView::kUnsetAxisMax;
}

}  // namespace

// Binds each control to its handler. The two limit boxes use one-id ranges because OnAxisLimit
// needs the id to tell which limit was edited.
void CJovChartView::AddFormatCommands(fw::CommandTable& t) {
    t.On(kCommandLegendPlacement, &CJovChartView::OnLegendPlacement);
    t.On(kCommandLegendOrder, &CJovChartView::OnLegendOrder);
    t.On(kCommandLegendColumns, &CJovChartView::OnLegendColumns);
    t.On(kCommandAxisAuto, &CJovChartView::OnAxisAuto);
    t.OnRange(kRibbonAxisMin, kRibbonAxisMin, &CJovChartView::OnAxisLimit);
    t.OnRange(kRibbonAxisMax, kRibbonAxisMax, &CJovChartView::OnAxisLimit);
    t.On(kRibbonAxisMajor, &CJovChartView::OnAxisMajorUnit);
    t.On(kRibbonAxisMinor, &CJovChartView::OnAxisMinorCount);
    t.On(kCommandAppearance, &CJovChartView::OnAppearance);
    t.On(kPaletteGallery, &CJovChartView::OnPaletteGallery);
    t.On(kCommandVerticalBars, &CJovChartView::OnVerticalShading);
    t.On(kCommandAxisPercent, &CJovChartView::OnAxisPercent);
    // All these controls share one update handler, which switches on the id. A control bound above
    // also needs its id here and a case in OnUpdateFormatControl, or its state is not kept up to
    // date.
    for (int id : {kCommandLegendPlacement, kCommandLegendOrder, kCommandLegendColumns, kCommandAxisAuto,
                   kRibbonAxisMin, kRibbonAxisMax, kRibbonAxisMajor, kRibbonAxisMinor, kCommandAppearance,
                   kPaletteGallery, kCommandVerticalBars, kCommandAxisPercent})
        t.OnUpdate(id, &CJovChartView::OnUpdateFormatControl);
}

// Gives 1 for X, 2 for Y and 0 for any other selection. A category axis counts here, unlike in
// SelectedNumericAxis.
int CJovChartView::SelectedAxis() const {
    const fw::ChartPart part = Chart().selection.part;
    return part == fw::ChartPart::XAxis ? 1 : part == fw::ChartPart::YAxis ? 2 : 0;
}

// Brings the document's title in line with its display bit. Hiding moves the text to keptTitles_
// and empties the document's copy; showing puts the kept text back unless the document already has
// one.
void CJovChartView::ApplyTitle(int index) {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr || index < 0 || index > kYTitle) return;
    // Title `index` is shown by bit `index` of displayFlags, so the title numbers and the low
    // display bits must stay in the same order.
    const std::uint32_t bit = 1u << index;
    std::string& kept = keptTitles_[static_cast<std::size_t>(index)];
    if (!(displayFlags & bit)) {
        // The text is kept only when there is one, so hiding a title twice does not wipe what the
        // first time saved.
        if (!d->GetTitle(index).empty()) kept = d->GetTitle(index);
        d->SetTitle(std::string(), index);
    } else if (d->GetTitle(index).empty() && !kept.empty()) {
        d->SetTitle(kept, index);
    }
    // A title shown without a text of its own shows its placeholder until it is edited.
    Customised();
}

// Does not look at the display bit: the caller gets a text even for a hidden title. The
// placeholder array is indexed by title number and needs an entry for each one up to kYTitle.
std::string CJovChartView::TitleText(int index) const {
    static const char* const kPlaceholders[] = {"Chart Title", "Chart Subtitle", "Axis title", "Axis title"};
    const CGraphDoc* d = GetGraphDoc();
    if (d == nullptr || index < 0 || index > kYTitle) return {};
    const std::string& title = d->GetTitle(index);
    return title.empty() ? kPlaceholders[index] : title;
}

// Edits a title in place: finds which one was hit, opens an editor over it in the drawn font and
// stores the accepted text in the document. Cancelling or leaving the text empty changes nothing,
// so a title cannot be removed this way.
void CJovChartView::EditTitle(const fw::ChartHit& hit, QPoint at) {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    // The chart title, the subtitle, or the title of the axis picked (the X axis lies up the
    // left side of a rotated chart).
    const int index = hit.part == fw::ChartPart::Title      ? kChartTitle
                      : hit.part == fw::ChartPart::Subtitle ? kSubTitle
                      : hit.part == fw::ChartPart::XAxis    ? kXTitle
                      : hit.part == fw::ChartPart::YAxis    ? kYTitle
                                                            : -1;
    if (index < 0) return;
    // Indexed by title number, so the order must match that of the title constants.
    static const int kRoles[] = {fw::kTextTitle, fw::kTextSubtitle, fw::kTextXTitle, fw::kTextYTitle};
    const QString text = index == kChartTitle ? Chart().title
                         : index == kSubTitle ? Chart().subtitle
                         : index == kXTitle   ? Chart().x.title
                                              : Chart().y.title;
    if (text.isEmpty()) return;
    // The editor lies over the text, centred on the click, a little wider and taller.
    CEditStringDlg editor(this);
    // Taking the font the chart draws this role in makes the measured width and height match the
    // text on screen.
    editor.font = fw::chart_role_font(canvas_->font(), kRoles[index], Chart().fonts[kRoles[index]]);
    const QFontMetrics metrics(editor.font);
    const int w = metrics.horizontalAdvance(text);
    const int h = metrics.height();
    const QPoint centre = canvas_->mapToGlobal(at);
    // A text 100 wide and 16 high clicked at (400, 300) gives corners (340, 290) and (460, 310):
    // 10 extra on each side, 2 above and below.
    editor.rectangle = QRect(QPoint(centre.x() - w / 2 - 10, centre.y() - h / 2 - 2),
                             QPoint(centre.x() + w / 2 + 10, centre.y() + h / 2 + 2));
    editor.text = text;
    if (editor.exec() != QDialog::Accepted || editor.text.isEmpty()) return;
    d->SetTitle(editor.text.toStdString(), index);
    // The new text replaces the one saved when the title was last hidden, so the saved copy is
    // dropped and the display bit is set.
    keptTitles_[static_cast<std::size_t>(index)].clear();
    displayFlags |= 1u << index;
    Customised();
    RebuildChart(-1);
    UpdateRibbon();
}

// An axis with categories has no numeric scale and gives 0, which makes the scale handlers return
// without a change.
int CJovChartView::SelectedNumericAxis() const {
    const fw::ChartHit& hit = Chart().selection;
    if (hit.part == fw::ChartPart::XAxis && Chart().x.categories.empty()) return 1;
    if (hit.part == fw::ChartPart::YAxis && Chart().y.categories.empty()) return 2;
    return 0;
}

// Carries the scale options into the chart model. The document holds limits in its own units and
// the view holds them times the factor: with a factor of 100, a stored 0.25 is 25 in the view, and
// StoreAxes divides it back. An automatic axis keeps the model's own limits.
void CJovChartView::FormatAxes(fw::ChartModel& model) {
    const CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    // The references let the loop below write straight into the model and the view's fields. The
    // step is a copy because it is just read here.
    struct Axis {
        fw::ChartAxis& axis;
        bool automatic;
        const double* data;
        const double* scale;
        int document_minor;
        double factor;
        double& minimum;
        double& maximum;
        double step;
        int& minor;
        int auto_minor;
    };
    Axis axes[2] = {
        {model.x, (displayFlags & kViewXAuto) != 0, d->x_data_range, d->x_scale, d->x_minor_count, XFactor(),
         xAxisMin, xAxisMax, xMajorStep, xMinorCount, xAutoMinorCount},
        {model.y, (displayFlags & kViewYAuto) != 0, d->y_data_range, d->y_scale, d->y_minor_count, YFactor(),
         yAxisMin, yAxisMax, yMajorStep, yMinorCount, yAutoMinorCount},
    };
    for (Axis& a : axes) {
        if (!a.axis.categories.empty()) {
            // Categories have no values between them to mark, so minor ticks are switched off.
            a.axis.minor_count = 0;
            continue;
        }
        if (a.automatic) {
            // The view offers the data's range as the limits a manual scale starts from.
            if (a.data[0] != 0.0 || a.data[1] != 0.0) {
                // A data range of 0 to 0 is taken as no range, and the view's earlier limits then
                // stay.
                a.minimum = a.factor * a.data[0];
                a.maximum = a.factor * a.data[1];
            }
            a.minor = a.auto_minor;
            continue;
        }
        // The document's scale overwrites the view's limits here, so a limit changed in the view
        // must go through StoreAxes before this runs, or the change is lost.
        a.minimum = a.factor * a.scale[0];
        a.maximum = a.factor * a.scale[1];
        a.minor = a.document_minor;
        // A manual scale that was never given two limits keeps the range the view chose.
        if (!(std::fabs(a.maximum - a.minimum) > number_display.zero_threshold) || !std::isfinite(a.minimum) ||
            !std::isfinite(a.maximum))
            continue;
        a.axis.minimum = a.minimum;
        a.axis.maximum = a.maximum;
        // The step comes from the view, not from the document's scale. Zero or less leaves the
        // major step already in the model.
        if (a.step > 0.0) a.axis.major = a.step;
        // A negative count is drawn as none, while the view's own field keeps the value as stored.
        a.axis.minor_count = std::max(a.minor, 0);
    }
}

// Writes the view's scale options for both axes into the document, undoing the factor that
// FormatAxes applies. Handlers call it after changing the view's fields and before rebuilding.
void CJovChartView::StoreAxes() {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    const auto store = [](bool numeric, bool automatic, std::int32_t& doc_automatic, double scale[3],
                          std::int32_t& doc_minor, double factor, double minimum, double maximum, double step,
                          int minor) {
        // A category axis leaves the document's scale untouched.
        if (!numeric) return;
        doc_automatic = automatic ? 1 : 0;
        // Going automatic records just the flag. The last manual limits stay in the document.
        if (automatic) return;
        scale[0] = minimum / factor;
        scale[1] = maximum / factor;
        scale[2] = step / factor;
        doc_minor = minor;
    };
    store(Chart().x.categories.empty(), (displayFlags & kViewXAuto) != 0, d->x_automatic, d->x_scale,
          d->x_minor_count, XFactor(), xAxisMin, xAxisMax, xMajorStep, xMinorCount);
    store(Chart().y.categories.empty(), (displayFlags & kViewYAuto) != 0, d->y_automatic, d->y_scale,
          d->y_minor_count, YFactor(), yAxisMin, yAxisMax, yMajorStep, yMinorCount);
    Customised();
}

// Copies the legend option changed by `command` from the view to the document. Set the view's
// fields first, since the document takes its values from them.
void CJovChartView::ApplyLegend(int command) {
    // A legend on the left or at the bottom never lies inside the plot.
    if (legendPlacement == 2 || legendPlacement == 3) displayFlags &= ~kViewLegendInside;
    CGraphDoc* d = GetGraphDoc();
    // A command below 1 stops here, after the inside flag was corrected in the view and before the
    // document is touched.
    if (command < 1 || d == nullptr) return;
    const bool shown = (displayFlags & kViewLegend) != 0;
    // Sets or clears one document bit to match one view bit. The two flag sets are numbered
    // separately, so both masks are given.
    const auto copy = [&](std::uint32_t view_bit, std::uint32_t doc_bit) {
        d->display_flags = (displayFlags & view_bit) ? d->display_flags | doc_bit : d->display_flags & ~doc_bit;
    };
    if (!shown) {
        // A position of -1 marks a hidden legend, whichever command led here.
        d->legend_position = -1;
    } else {
        // Showing the legend shares the placement case because the -1 written while hidden has to
        // be replaced by a real position.
        switch (command) {
        case kCommandShowLegendBox:
        case kCommandLegendPlacement: d->legend_position = legendPlacement; break;
        case kCommandLegendCentered: copy(kViewLegendCentred, kGraphLegendCentred); break;
        case kCommandLegendInside: copy(kViewLegendInside, kGraphLegendInside); break;
        case kCommandLegendOrder: copy(kViewLegendLeftToRight, kGraphLegendLeftToRight); break;
        case kCommandLegendColumns: d->legend_columns = legendColumns; break;
        default: break;
        }
    }
    if (auto* bar = dynamic_cast<CBarGraphDoc*>(d))
        bar->state = shown ? bar->state | kBarStateLegend : bar->state & ~kBarStateLegend;
    Customised();
}

// Rebuilds the chart, then selects the picked axis again before the ribbon is filled. The order
// matters: ShowRibbonValues reads the selected axis, and without one the scale boxes would go
// blank.
void CJovChartView::RebuildKeepingAxis(int command) {
    // A copy, not a reference, so the rebuild cannot change it.
    const fw::ChartHit hit = Chart().selection;
    RebuildChart(command);
    if (hit.part == fw::ChartPart::XAxis || hit.part == fw::ChartPart::YAxis) canvas_->Select(hit);
    ShowRibbonValues();
    UpdateRibbon();
}

// Fills the ribbon's boxes from the view's fields. Handlers also call it after refusing an entry,
// which puts the value in force back in place of the typed text.
void CJovChartView::ShowRibbonValues() {
    shell_.ShowSelectorText(kCommandLegendPlacement, legendPlacement == 0   ? kPlacementTop
                                                     : legendPlacement == 2 ? kPlacementBottom
                                                     : legendPlacement == 3 ? kPlacementLeft
                                                                            : kPlacementRight);
    shell_.ShowSelectorText(kCommandLegendOrder, (displayFlags & kViewLegendLeftToRight)
                                                     ? kOrderLeftToRight
                                                     : kOrderTopToBottom);
    // Zero columns are shown as an empty box, and OnLegendColumns reads an empty box back as 0.
    shell_.ShowSelectorText(kCommandLegendColumns,
                            legendColumns != 0 ? std::to_string(legendColumns) : std::string());
    shell_.ShowSelectorText(kCommandAppearance,
                            natureAppearance ? kAppearanceNature : kAppearanceGray);
    const int axis = SelectedNumericAxis();
    // With no numeric axis picked these read the Y values, but `limits` is then false and the
    // boxes stay empty.
    const double minimum = axis == 1 ? xAxisMin : yAxisMin;
    const double maximum = axis == 1 ? xAxisMax : yAxisMax;
    const bool limits = axis != 0 && is_set(minimum, maximum);
    shell_.ShowSelectorText(kRibbonAxisMin, limits ? number_text(minimum) : std::string());
    shell_.ShowSelectorText(kRibbonAxisMax, limits ? number_text(maximum) : std::string());
    shell_.ShowSelectorText(kRibbonAxisMajor, axis != 0
                                                  ? number_text(axis == 1 ? xMajorStep : yMajorStep)
                                                  : std::string());
    shell_.ShowSelectorText(
        kRibbonAxisMinor,
        axis != 0 ? std::to_string(axis == 1 ? xMinorCount : yMinorCount) : std::string());
    const CGraphDoc* d = GetGraphDoc();
    // The gallery entry is left as it is when no palette is in use or the document names none.
    if (usePalette && d != nullptr && d->palette_index >= 0)
        shell_.ShowSelectorEntry(kPaletteGallery, d->palette_index);
}

// Finds the placement word anywhere in the combo's text, in either case. The codes are 0 top, 2
// bottom, 3 left and 4 right, the same ones ShowRibbonValues turns back into text.
void CJovChartView::OnLegendPlacement() {
    const std::string text = upper(shell_.SelectorText(kCommandLegendPlacement));
    const auto has = [&text](const char* word) { return text.find(upper(word)) != std::string::npos; };
    if (has(kPlacementLeft)) {
        legendPlacement = 3;
    } else if (has(kPlacementTop)) {
        legendPlacement = 0;
    } else if (has(kPlacementBottom)) {
        legendPlacement = 2;
    } else {
        legendPlacement = 4;
        // A text naming none of the four places hides the legend, and ApplyLegend then stores -1
        // as its position.
        if (!has(kPlacementRight)) displayFlags &= ~kViewLegend;
    }
    ApplyLegend(kCommandLegendPlacement);
    RebuildKeepingAxis(kCommandLegendPlacement);
}

// Any text without the left-to-right entry means top to bottom.
void CJovChartView::OnLegendOrder() {
    if (upper(shell_.SelectorText(kCommandLegendOrder)).find(upper(kOrderLeftToRight)) !=
        std::string::npos)
        displayFlags |= kViewLegendLeftToRight;
    else
        displayFlags &= ~kViewLegendLeftToRight;
    ApplyLegend(kCommandLegendOrder);
    RebuildKeepingAxis(kCommandLegendOrder);
}

// An empty box means 0 columns and "3 columns" means 3. Text without digits, or a number too
// large, gives no value, and the box returns to the count in force.
void CJovChartView::OnLegendColumns() {
    const CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    const std::string text = shell_.SelectorText(kCommandLegendColumns);
    std::optional<int> n = 0;
    if (!text.empty()) {
        const std::string digits = keep_only(text, kIntegerChars);
        n = digits.empty() ? std::nullopt : read_count(digits);
    }
    // An unchanged count skips the rebuild and just has its box tidied.
    if (n && *n != d->legend_columns) {
        legendColumns = *n;
        ApplyLegend(kCommandLegendColumns);
        RebuildKeepingAxis(kCommandLegendColumns);
        // Zero goes on to the last step, so that a typed "0" is replaced by an empty box.
        if (*n != 0) return;
    }
    shell_.ShowSelectorText(kCommandLegendColumns,
                            legendColumns != 0 ? std::to_string(legendColumns) : std::string());
}

// Switches the picked axis between automatic and manual. Going manual, the limits and step are
// completed before StoreAxes, which writes them to the document only for a manual axis.
void CJovChartView::OnAxisAuto() {
    const int axis = SelectedNumericAxis();
    if (axis == 0) return;
    const std::uint32_t bit = axis == 1 ? kViewXAuto : kViewYAuto;
    displayFlags ^= bit;
    if (!(displayFlags & bit)) {
        // A manual scale starts from what is shown when the view has no limits of its own.
        const fw::ChartAxis& shown = axis == 1 ? Chart().x : Chart().y;
        double& minimum = axis == 1 ? xAxisMin : yAxisMin;
        double& maximum = axis == 1 ? xAxisMax : yAxisMax;
        double& step = axis == 1 ? xMajorStep : yMajorStep;
        // While automatic, FormatAxes puts the data's range in these limits, so the shown limits
        // step in when that range was missing or too narrow to draw.
        if (!is_set(minimum, maximum) || !(std::fabs(maximum - minimum) > number_display.zero_threshold)) {
            minimum = shown.minimum;
            maximum = shown.maximum;
        }
        if (!(step > 0.0)) step = shown.major;
    }
    StoreAxes();
    RebuildKeepingAxis(kCommandAxisAuto);
}

// Serves both limit boxes. The new value must differ from the other limit by more than the zero
// threshold: with a maximum of 10, a minimum of 10 is refused and the box shows the old value
// again.
void CJovChartView::OnAxisLimit(int id) {
    const int axis = SelectedNumericAxis();
    if (axis == 0) return;
    const std::optional<double> v = read_number(keep_only(shell_.SelectorText(id), kNumberChars));
    double& minimum = axis == 1 ? xAxisMin : yAxisMin;
    double& maximum = axis == 1 ? xAxisMax : yAxisMax;
    const double other = id == kRibbonAxisMin ? maximum : minimum;
    if (v && std::fabs(*v - other) > number_display.zero_threshold) {
        (id == kRibbonAxisMin ? minimum : maximum) = *v;
        // Storing comes before rebuilding because FormatAxes reads the limits of a manual axis
        // from the document.
        StoreAxes();
        RebuildKeepingAxis(id);
        return;
    }
    ShowRibbonValues();
}

// Takes a step above the zero threshold. Zero, negative or unreadable input leaves the step alone
// and restores the box.
void CJovChartView::OnAxisMajorUnit() {
    const int axis = SelectedNumericAxis();
    if (axis == 0) return;
    const std::optional<double> v =
        read_number(keep_only(shell_.SelectorText(kRibbonAxisMajor), kNumberChars));
    if (v && *v > number_display.zero_threshold) {
        (axis == 1 ? xMajorStep : yMajorStep) = *v;
        StoreAxes();
        RebuildKeepingAxis(kRibbonAxisMajor);
        return;
    }
    ShowRibbonValues();
}

// Zero is a valid count here and turns the minor ticks off. An entry without digits restores the
// box.
void CJovChartView::OnAxisMinorCount() {
    const int axis = SelectedNumericAxis();
    if (axis == 0) return;
    const std::string digits = keep_only(shell_.SelectorText(kRibbonAxisMinor), kIntegerChars);
    if (const std::optional<int> n = digits.empty() ? std::nullopt : read_count(digits)) {
        (axis == 1 ? xMinorCount : yMinorCount) = *n;
        StoreAxes();
        RebuildKeepingAxis(kRibbonAxisMinor);
        return;
    }
    ShowRibbonValues();
}

void CJovChartView::OnAppearance() {
    const int entry = shell_.SelectorEntry(kCommandAppearance);
    // A negative entry means nothing is chosen. Choosing the appearance already in use loads
    // nothing and just refreshes the boxes.
    if (entry >= 0 && (entry != 0) != natureAppearance) {
        natureAppearance = entry != 0;
        LoadAppearance(natureAppearance ? std::string() : std::string(kGrayAppearanceFile), true);
        RebuildKeepingAxis(kCommandAppearance);
        return;
    }
    ShowRibbonValues();
}

void CJovChartView::OnPaletteGallery() {
    const int entry = shell_.SelectorEntry(kPaletteGallery);
    if (entry < 0) return;
    const std::string path = host_.PalettePath(entry);
    LoadPalette(entry, path, true);
    RebuildKeepingAxis(kPaletteGallery);
}

// Swaps the direction of the shading bands, in the view's flags and the document's together. It
// does nothing when no bands are shown.
void CJovChartView::OnVerticalShading() {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr || !(displayFlags & (kViewHorizontalShading | kViewVerticalShading))) return;
    // Exactly one direction: the other one.
    const bool was_vertical = (displayFlags & kViewVerticalShading) != 0;
    // Both bits are cleared before one is set, so the two directions cannot end up on together;
    // `was_vertical` has to be read before this.
    displayFlags &= ~(kViewHorizontalShading | kViewVerticalShading);
    displayFlags |= was_vertical ? kViewHorizontalShading : kViewVerticalShading;
    d->display_flags &= ~(kGraphVerticalBands | kGraphHorizontalBands);
    d->display_flags |= was_vertical ? kGraphHorizontalBands : kGraphVerticalBands;
    Customised();
    RebuildKeepingAxis(kCommandVerticalBars);
}

// The cast gives null for a missing document and for other kinds of chart, so these have no scaled
// axis.
bool CJovChartView::DrawsScaledAxis(int axis) const {
    // The risk profile charts draw both axes scaled, the percentile charts their value axis.
    const auto* d = dynamic_cast<const CDistribDoc*>(GetGraphDoc());
    return d != nullptr && (axis == 2 || (axis == 1 && !d->IsPercentileChart()));
}

// Switches the picked axis between plain numbers and percent: a step of 0.05 becomes 5, and
// switching back gives 0.05 again. StoreAxes is not called, since the view's limits are still in
// the old units at this point.
void CJovChartView::OnAxisPercent() {
    CGraphDoc* d = GetGraphDoc();
    const int axis = SelectedNumericAxis();
    if (d == nullptr || axis == 0 || !DrawsScaledAxis(axis) || (axis == 1 ? xScaled : yScaled)) return;
    bool& percent = axis == 1 ? xPercent : yPercent;
    percent = !percent;
    const std::uint32_t flag = axis == 1 ? kGraphXPercent : kGraphYPercent;
    d->display_flags = percent ? d->display_flags | flag : d->display_flags & ~flag;
    // The step is shown in the new units; a manual scale's limits follow from the document.
    (axis == 1 ? xMajorStep : yMajorStep) *= percent ? 100.0 : 0.01;
    Customised();
    RebuildKeepingAxis(kCommandAxisPercent);
}

// Sets the enabled and checked state of one control, chosen by its id. Without a document or
// series, every control is disabled.
void CJovChartView::OnUpdateFormatControl(fw::CommandState& state) {
    const CGraphDoc* d = GetGraphDoc();
    if (d == nullptr || !HasSeries()) {
        state.Enable(false);
        return;
    }
    const int axis = SelectedNumericAxis();
    // With no axis picked this holds the Y bit, so the cases below test `axis` before using it.
    const std::uint32_t auto_bit = axis == 1 ? kViewXAuto : kViewYAuto;
    switch (state.id) {
    case kCommandLegendPlacement:
    case kCommandLegendOrder:
    case kCommandLegendColumns: state.Enable((displayFlags & kViewLegend) != 0); break;
    case kCommandAxisAuto:
        state.Enable(axis != 0);
        state.SetCheck(axis != 0 && (displayFlags & auto_bit) != 0);
        break;
    case kRibbonAxisMin:
    case kRibbonAxisMax:
    case kRibbonAxisMajor:
    // The scale boxes can be edited only on a manual axis; on an automatic one the limits come
    // from the data.
    case kRibbonAxisMinor: state.Enable(axis != 0 && (displayFlags & auto_bit) == 0); break;
    case kCommandAxisPercent:
        state.EnableOr(axis != 0 && DrawsScaledAxis(axis) && !(axis == 1 ? xScaled : yScaled),
                       QStringLiteral("Percent needs a numeric axis of a risk profile picked on the chart."));
        state.SetCheck(axis == 1 ? xPercent : axis == 2 && yPercent);
        break;
    case kCommandAppearance: state.Enable(true); break;
    case kPaletteGallery: state.Enable(usePalette); break;
    case kCommandVerticalBars: {
        const bool shading = (displayFlags & (kViewHorizontalShading | kViewVerticalShading)) != 0;
        // Bar charts do not offer this switch, even when a shading bit is set.
        state.Enable(shading && dynamic_cast<const CBarGraphDoc*>(d) == nullptr);
        state.SetCheck((displayFlags & kViewVerticalShading) != 0);
        break;
    }
    default: break;
    }
}

}  // namespace jov

namespace jov {

namespace {

// The text elements that keep a font: element kind, the document's font slot, the chart's
// text role.
struct TextElement {
    // The same numbers that SelectedTextKind returns.
    int kind;
    std::size_t font;
    int role;
};
// Kinds and font slots do not run in step: the title is kind 0 in slot 1, the subtitle kind 1 in
// slot 0. Go through this table instead of using a kind as a slot.
constexpr TextElement kTextElements[] = {
    {0, 1, fw::kTextTitle},   {1, 0, fw::kTextSubtitle}, {2, 4, fw::kTextXTitle},        {3, 5, fw::kTextYTitle},
    {8, 6, fw::kTextXLabels}, {9, 7, fw::kTextYLabels},  {13, 8, fw::kTextXLines},       {14, 9, fw::kTextYLines},
    {5, 3, fw::kTextLegend},  {12, 2, fw::kTextSeriesLabels},
};

// Gives null for -1 and for a kind not in the table. The result points into the constant table and
// stays valid.
const TextElement* text_element(int kind) {
    for (const TextElement& e : kTextElements)
        if (e.kind == kind) return &e;
    return nullptr;
}

// Falls back to 96 dots per inch when there is no screen.
int screen_dpi_y() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
}

// The program's default text font, Arial at 12 points: a title font equal to it is no choice.
bool is_default_text_font(const LogFont& f, int dpi_y) {
    // Adding 36, half of 72, rounds the pixel height to the nearest whole number: at 96 dots per
    // inch, 1188 / 72 gives 16. The absolute value accepts heights stored with either sign.
    return std::string_view(f.face_name) == "Arial" && std::abs(f.height) == (12 * dpi_y + 36) / 72 &&
           (f.weight == 0 || f.weight == 400) && f.italic == 0 && f.underline == 0 && f.strike_out == 0;
}

}  // namespace

// Turns the document's stored fonts into the model's fonts, one for each table entry. A role
// without a stored choice keeps the default, which leaves the font to the chart.
void CJovChartView::ApplyFonts(fw::ChartModel& model) const {
    const CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    const int dpi_y = screen_dpi_y();
    for (const TextElement& e : kTextElements) {
        fw::ChartFont& out = model.fonts[static_cast<std::size_t>(e.role)];
        // Clearing first keeps an earlier choice from staying in the model after the document's
        // font was emptied.
        out = {};
        const GraphFont& stored = d->fonts[e.font];
        if (is_empty_graph_font(stored)) continue;
        const LogFont f = log_font_of_graph_font(stored);
        // Only the title and subtitle have this exception; on other elements the same font counts
        // as a choice.
        if ((e.kind == 0 || e.kind == 1) && is_default_text_font(f, dpi_y)) continue;
        // strnlen bounds the read in case the name fills its array without an ending zero.
        out.face = QString::fromUtf8(f.face_name, static_cast<int>(strnlen(f.face_name, sizeof f.face_name)));
        // Pixels become points: a height of -16 at 96 dots per inch gives 12. A height of 0 leaves
        // the size at its default.
        if (f.height != 0) out.points = std::abs(f.height) * 72.0 / dpi_y;
        out.weight = f.weight;
        out.italic = f.italic != 0;
        out.underline = f.underline != 0;
        out.strike_out = f.strike_out != 0;
    }
}

// Maps the chart's selection to a text kind, or -1 when no text with a font is picked. Picking an
// axis means its labels, 8 or 9, so the axis title kinds 2 and 3 do not come from here.
int CJovChartView::SelectedTextKind() const {
    const fw::ChartHit& hit = Chart().selection;
    switch (hit.part) {
    case fw::ChartPart::Title: return 0;
    case fw::ChartPart::Subtitle: return 1;
    case fw::ChartPart::Legend: return 5;
    case fw::ChartPart::XAxis: return 8;
    case fw::ChartPart::YAxis: return 9;
    case fw::ChartPart::Labels: return hit.series >= 0 ? 12 : -1;
    case fw::ChartPart::ConstantLine:
        // For a constant line, `point` is its index in the chart's lines and is checked before
        // use.
        if (hit.point < 0 || static_cast<std::size_t>(hit.point) >= Chart().lines.size()) return -1;
        return Chart().lines[static_cast<std::size_t>(hit.point)].on_x ? 13 : 14;
    default: return -1;
    }
}

// Names the selected text, or gives an empty string when there is none. Line labels are named
// after the chart they belong to, with the tornado and risk profile tested before the plain axis
// wording.
std::string CJovChartView::SelectedTextCaption() const {
    const int kind = SelectedTextKind();
    switch (kind) {
    case 0: return "Title";
    case 1: return "Subtitle";
    case 2: return "X-Axis Title";
    case 3: return "Y-Axis Title";
    case 5: return "Legend";
    case 8: return "X-Axis Labels";
    case 9: return "Y-Axis Labels";
    case 12: return "Series Labels";
    case 13:
    case 14: {
        const CGraphDoc* d = GetGraphDoc();
        if (const auto* bar = dynamic_cast<const CBarGraphDoc*>(d); bar != nullptr && (bar->kind & kBarKindTornadoMask))
            return "Tornado Line Labels";
        if (const auto* distrib = dynamic_cast<const CDistribDoc*>(d); distrib != nullptr && !distrib->IsPercentileChart())
            return "EV/CE Value Labels";
        return kind == 13 ? "X-Axis Line Labels" : "Y-Axis Line Labels";
    }
    default: return {};
    }
}

// Gives the font the selected text is drawn in, whether stored or not. On false, `font` is left
// untouched.
bool CJovChartView::SelectedFont(LogFont& font) const {
    const CGraphDoc* d = GetGraphDoc();
    const TextElement* e = text_element(SelectedTextKind());
    if (d == nullptr || e == nullptr || !HasSeries()) return false;
    // The font the element is drawn in: the document's choice, else the chart's font at the
    // default size of its kind.
    const int dpi_y = screen_dpi_y();
    const GraphFont& stored = d->fonts[e->font];
    if (!is_empty_graph_font(stored)) {
        font = log_font_of_graph_font(stored);
        // The same test as in ApplyFonts: a title stored in the default font is drawn in the
        // chart's own, so that one is reported instead.
        if (!((e->kind == 0 || e->kind == 1) && is_default_text_font(font, dpi_y))) return true;
    }
    const QFont shown = fw::chart_role_font(canvas_->font(), e->role);
    font = fw::log_font_of(shown);
    // A negative height in a LogFont is the character height without the line's internal leading.
    // 9 points at 96 dots per inch gives -12.
    font.height = -static_cast<std::int32_t>(std::lround(shown.pointSizeF() * dpi_y / 72.0));
    return true;
}

// Stores the font in the document first, since the rebuilt chart takes its fonts from there, then
// selects the same text again so that further font changes reach it.
bool CJovChartView::SetSelectedFont(const LogFont& font) {
    CGraphDoc* d = GetGraphDoc();
    const TextElement* e = text_element(SelectedTextKind());
    if (d == nullptr || e == nullptr) return false;
    d->fonts[e->font] = graph_font_of_log_font(font);
    Customised();
    const fw::ChartHit hit = Chart().selection;
    RebuildChart(-1);
    canvas_->Select(hit);
    return true;
}

}  // namespace jov
