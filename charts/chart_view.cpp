/*
 * Turns the options stored in a result document into a chart on a canvas and carries ribbon
 * choices back into the document. LoadOptions copies the document's settings into view fields,
 * BuildChart loads the appearance and palette they ask for, and RebuildChart makes a fresh model
 * from those fields and hands it to the canvas. A command handler changes a view field, stores the
 * same choice in the document, marks it changed and rebuilds; the matching update handler sets the
 * button's enabled and checked state. The order matters, because a later reload takes its values
 * from the document again.
 */
#include "charts/chart_view.h"

#include <QPrinter>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cfloat>
#include <cmath>

#include "charts/bar_data_page.h"
#include "charts/format_color_dialog.h"
#include "charts/format_series.h"
#include "core/command_ids.h"
#include "core/number_display.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "framework/shell.h"
#include "framework/text_print.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/graph_document.h"
#include "results/sensitivity_document.h"
#include "workspace/workspace.h"

namespace jov {

// Swaps the red and blue bytes, since the input has red in its lowest byte, and sets the alpha
// byte to opaque. For example 0x00332211 becomes 0xFF112233. The top byte of the input is dropped.
std::uint32_t argb_from_rgb(std::int32_t rgb) {
    const auto c = static_cast<std::uint32_t>(rgb);
    return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// Lays the appearance's colours over those already in the model. It has to run after the series
// are made, because the palette is dealt out by series index and replaces the colour each series
// got when it was created. Without a palette the series keep their own colours.
void apply_chart_appearance(const CJovWorkspaceAppearance& a, const ChartPaletteColours* palette,
                            fw::ChartModel& model) {
    // An empty colour in the appearance or palette means "not set", so the model's colour stays.
    const auto take = [](std::uint32_t& to, ChartColour from) {
        if (from != kEmptyColour) to = from;
    };
    take(model.background, a.Content.BackgroundColor);
    take(model.colours.title, a.Content.ChartTitle.TextColor);
    take(model.colours.legend_background, a.Content.Legend.BackgroundColor);
    take(model.colours.legend_border, a.Content.Legend.BorderColor);
    take(model.colours.legend_text, a.Content.Legend.Text.TextColor);
    take(model.colours.plot_background, a.Diagram.BackgroundColor);
    take(model.colours.plot_border, a.Diagram.BorderColor);
    take(model.colours.axis, a.Diagram.Axis.Color);
    take(model.colours.grid, a.Diagram.Axis.GridLinesColor);
    take(model.colours.shading, a.Diagram.Axis.InterlacedColor);
    if (palette == nullptr) return;
    for (std::size_t i = 0; i < model.series.size(); ++i) take(model.series[i].colour, palette->SeriesColour(i));
}

// Gives about twenty steps over the range, rounded to one significant digit and already multiplied
// by `factor`. With factor 1, a range of 0 to 250 gives 12.5, p is 10, and the result is 10; 0 to
// 50 gives 2.5, which rounds to 3.
double automatic_major_step(double minimum, double maximum, double factor) {
    if (maximum - minimum > number_display.zero_threshold) {
        double step = factor * (maximum - minimum) / 20.0;
        // Written as a negation so that a NaN is caught as well as a zero or negative step; the
        // logarithm below needs a positive number.
        if (!(step > 0.0)) return 1.0;
        const double p = std::pow(10.0, std::floor(std::log10(step)));
        // Halves go away from zero.
        return std::round(step / p) * p;
    }
    // The range is empty or too narrow to divide, so the step comes from the size of the value
    // itself. A single value of 40 with factor 1 gives 40, and a value of 0 gives 0.05.
    if (maximum != 0.0) return std::fabs(factor * maximum);
    return factor * 0.05;
}

// The canvas is a child widget, so Qt deletes it with the view. Its callbacks capture `this` and
// are the way clicks, hovering, context menus and title editing on the chart reach the view.
CJovChartView::CJovChartView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                             QWidget* parent)
    : fw::View(document, parent), shell_(shell), host_(host), canvas_(new fw::ChartCanvas(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas_);
    canvas_->on_select = [this](const fw::ChartHit& hit) { OnSelect(hit); };
    canvas_->on_hover = [this](bool inside, QPointF values, const fw::ChartHit& under) {
        OnHover(inside, values, under);
    };
    canvas_->on_context_menu = [this](const fw::ChartHit& hit, QPoint global) { OnContextMenu(hit, global); };
    canvas_->on_edit_text = [this](const fw::ChartHit& hit, QPoint at) { EditTitle(hit, at); };
    // SERIES brings FORMAT with it.
    shell_.ShowContextTab(kTabSeries, true, true);
}

CJovChartView::~CJovChartView() = default;

// Null when there is no document or it holds something other than a graph. The handlers below test
// for this before they use the result.
CGraphDoc* CJovChartView::GetGraphDoc() const {
    fw::Document* d = GetDocument();
    return d != nullptr ? dynamic_cast<CGraphDoc*>(d->SubDoc()) : nullptr;
}

// Refreshes the view's fields from the document. It can also write to the document: a fixed axis
// that has no step yet gets one, which touches the document.
void CJovChartView::LoadOptions() {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    // A negative position stands for a hidden legend. Placement 4 then has no case of its own in
    // FormatChart and falls to the right-hand side.
    if (d->legend_position < 0) {
        legendPlacement = 4;
    } else {
        displayFlags |= kViewLegend;
        legendPlacement = d->legend_position;
    }
    // The four title bits are numbered like the titles themselves, so bit 1 << i belongs to title
    // i; OnToggle relies on the same numbering. A title with no text counts as switched off.
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t bit = 1u << i;
        if (d->GetTitle(i).empty())
            displayFlags &= ~bit;
        else
            displayFlags |= bit;
    }
    const auto set = [this](std::uint32_t bit, bool on) { displayFlags = on ? displayFlags | bit : displayFlags & ~bit; };
    set(kViewLegendCentred, (d->display_flags & kGraphLegendCentred) != 0);
    set(kViewLegendInside, (d->display_flags & kGraphLegendInside) != 0);
    set(kViewLegendLeftToRight, (d->display_flags & kGraphLegendLeftToRight) != 0);
    // The stored column count is taken only while the legend is shown; otherwise the view keeps
    // the count it had.
    legendColumns = d->legend_position >= 0 ? d->legend_columns : legendColumns;
    set(kViewVerticalShading, (d->display_flags & kGraphVerticalBands) != 0);
    set(kViewHorizontalShading, (d->display_flags & kGraphHorizontalBands) != 0);
    set(kViewXAuto, d->x_automatic != 0);
    set(kViewYAuto, d->y_automatic != 0);
    xScaled = (d->display_flags & kGraphXScaled) != 0;
    yScaled = (d->display_flags & kGraphYScaled) != 0;
    // An axis that is scaled is not shown in percent, so the scaled flags must be read before
    // these two lines.
    xPercent = d->IsPercentAxis(1) && !xScaled;
    yPercent = d->IsPercentAxis(0) && !yScaled;
    xReversed = d->x_reversed != 0;
    yReversed = d->y_reversed != 0;
    showLines = (d->display_flags & kGraphSeriesLines) != 0;
    natureAppearance = d->colour_fill != 0;
    usePalette = (d->display_flags & kGraphUsePalette) != 0;
    // A factor of zero would wipe out the values and the steps, so it is read as 1.
    scaleFactor = number_display.scale_factor != 0.0 ? number_display.scale_factor : 1.0;
    int xs = 0;
    int ys = 0;
    d->CalcDataRange(&xs, &ys);
    // `out` is the step in displayed units, while scale[2] holds it in the document's own units.
    // For a fixed axis with no step, a range of 0 to 20000 and a factor of 0.001 give out = 1 and
    // a stored step of 1000; the next load goes through the other branch and gets 0.001 * 1000 = 1
    // again. A negative scale[2] marks a step not yet chosen.
    const auto step = [&](double range[2], std::int32_t automatic, double scale[3], double factor, double& out) {
        if (automatic != 0 || scale[2] < 0.0) {
            out = automatic_major_step(range[0], range[1], factor);
            if (automatic == 0) {
                scale[2] = out / factor;
                d->Touch();
            }
        } else {
            out = factor * scale[2];
        }
    };
    step(d->x_data_range, d->x_automatic, d->x_scale, XFactor(), xMajorStep);
    step(d->y_data_range, d->y_automatic, d->y_scale, YFactor(), yMajorStep);
    // An automatic axis uses the view's own minor count and leaves the document's count unused, so
    // that count is still there when the axis becomes fixed again.
    xMinorCount = d->x_automatic != 0 ? xAutoMinorCount : d->x_minor_count;
    yMinorCount = d->y_automatic != 0 ? yAutoMinorCount : d->y_minor_count;
}

// Fills the model with five sample bars named t1 to t5. The return value tells RebuildChart
// whether there is anything to format; on false the axes, titles and zoom are skipped.
bool CJovChartView::CreateSeries(fw::ChartModel& model) {
    fw::ChartSeries s;
    s.name = QString::fromLatin1(kPlaceholderSeries);
    s.kind = fw::SeriesKind::Bars;
    const double values[5] = {8, 9, 7, 6, 9};
    for (int i = 0; i < 5; ++i) {
        model.x.categories.push_back(QStringLiteral("t%1").arg(i + 1));
        s.points.push_back({static_cast<double>(i), values[i], 0.0, {}, false, 0, 0});
    }
    // The bars stand at 0 to 4, so half a unit on each side leaves room for the first and last bar
    // at full width.
    model.x.minimum = -0.5;
    model.x.maximum = 4.5;
    model.y.minimum = 0;
    model.y.maximum = 10;
    model.y.major = 2;
    model.series.push_back(std::move(s));
    return true;
}

// Copies the display choices into the model. It runs after CreateSeries because it reads what that
// has set, namely whether the chart is rotated and whether the X axis has categories.
void CJovChartView::FormatChart(fw::ChartModel& model) {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    if (displayFlags & kViewTitle) model.title = QString::fromStdString(TitleText(kChartTitle));
    if (displayFlags & kViewSubtitle) model.subtitle = QString::fromStdString(TitleText(kSubTitle));
    if (displayFlags & kViewXTitle) model.x.title = QString::fromStdString(TitleText(kXTitle));
    if (displayFlags & kViewYTitle) model.y.title = QString::fromStdString(TitleText(kYTitle));
    model.legend = (displayFlags & kViewLegend) != 0;
    model.legend_place = legendPlacement == 0   ? fw::LegendPlace::Top
                         : legendPlacement == 2 ? fw::LegendPlace::Bottom
                         : legendPlacement == 3 ? fw::LegendPlace::Left
                                                : fw::LegendPlace::Right;
    model.legend_centred = (displayFlags & kViewLegendCentred) != 0;
    // Placements 2 (bottom) and 3 (left) have no inside form. The flag itself is kept, so the
    // choice comes back when the legend moves to another side.
    model.legend_inside = (displayFlags & kViewLegendInside) != 0 && legendPlacement != 2 && legendPlacement != 3;
    model.legend_columns = legendColumns;
    model.legend_left_to_right = (displayFlags & kViewLegendLeftToRight) != 0;
    // The grid choices are named after the screen: on a rotated chart the X grid lines are
    // those of the value axis, which lies across the screen.
    model.x.grid = (displayFlags & (model.rotated ? kViewYGrid : kViewXGrid)) != 0;
    model.y.grid = (displayFlags & (model.rotated ? kViewXGrid : kViewYGrid)) != 0;
    model.x.grid_dashed = model.y.grid_dashed = (displayFlags & kViewDashedGrid) != 0;
    model.shading = (displayFlags & (kViewHorizontalShading | kViewVerticalShading)) != 0;
    model.shading_vertical = (displayFlags & kViewVerticalShading) != 0;
    model.x.reversed = xReversed;
    model.y.reversed = yReversed;
    // Categories are labels and not numbers, so an X axis that has them never gets the percent
    // format here.
    if (model.x.categories.empty()) model.x.percent = xPercent;
    model.y.percent = yPercent;
    ApplyFonts(model);
}

// Reads the grid choices from a document word. Which bits hold them is passed in, so documents
// with different layouts can share this code; WithAxisLines is its inverse and must be given the
// same bits.
void CJovChartView::LoadAxisLines(std::uint32_t word, AxisLineBits bits) {
    const auto set = [this](std::uint32_t bit, bool on) { displayFlags = on ? displayFlags | bit : displayFlags & ~bit; };
    set(kViewXGrid, (word & bits.x) != 0);
    set(kViewYGrid, (word & bits.y) != 0);
    set(kViewDashedGrid, (word & bits.dashed) != 0);
}

std::uint32_t CJovChartView::WithAxisLines(std::uint32_t word, AxisLineBits bits) const {
    // The three grid bits are cleared first so that a grid switched off does not linger; the other
    // bits of the word pass through untouched.
    word &= ~(bits.x | bits.y | bits.dashed);
    if (displayFlags & kViewXGrid) word |= bits.x;
    if (displayFlags & kViewYGrid) word |= bits.y;
    if (displayFlags & kViewDashedGrid) word |= bits.dashed;
    return word;
}

// Loads the colours and then draws. Both loads pass false for `store`, because opening or
// refreshing a chart must not mark its document as changed.
void CJovChartView::BuildChart() {
    LoadAppearance(natureAppearance ? std::string() : std::string(kGrayAppearanceFile), false);
    if (usePalette) {
        CGraphDoc* d = GetGraphDoc();
        LoadPalette(d != nullptr ? d->palette_index : 0, {}, false);
    }
    RebuildChart(-1);
}

// Starts from an empty model each time, so nothing of the previous chart carries over. The series
// come first, since axes, titles and zoom build on them, and the colours come last so that they
// win over those set earlier. The appearance is applied even when there are no series, which keeps
// an empty chart in the right background.
void CJovChartView::RebuildChart(int) {
    fw::ChartModel model;
    // The kind of chart built decides afresh whether it zooms.
    allowZoom = false;
    if (CreateSeries(model)) {
        FormatAxes(model);
        FormatChart(model);
        ApplyZoom(model);
    }
    apply_chart_appearance(appearance_, usePalette && palette_ ? &*palette_ : nullptr, model);
    canvas_->SetModel(std::move(model));
}

// With `store` the document records only whether the nature appearance is in use, taken from the
// view field and not from `name`; a caller must therefore set natureAppearance first.
void CJovChartView::LoadAppearance(const std::string& name, bool store) {
    CGraphDoc* d = GetGraphDoc();
    if (store && d != nullptr) {
        d->colour_fill = natureAppearance ? 1 : 0;
        Customised();
    }
    const std::string folder = host_.PaletteFolder();
    std::string file = name;
    // At most two rounds: the named file, then the nature file. If the gray file cannot be loaded,
    // `file` is cleared and the loop tries the nature file; if that fails too, or the host has no
    // folder, the default appearance is used.
    for (;;) {
        const std::string path = folder + "/" + (file.empty() ? std::string(kNatureAppearanceFile) : file);
        if (!folder.empty())
            if (std::optional<CJovWorkspaceAppearance> a = load_appearance_file(path)) {
                appearance_ = std::move(*a);
                return;
            }
        if (file.empty()) break;
        file.clear();
    }
    appearance_ = CJovWorkspaceAppearance();
}

void CJovChartView::LoadPalette(int index, const std::string& path, bool store) {
    CGraphDoc* d = GetGraphDoc();
    if (store && d != nullptr) {
        d->palette_index = index;
        Customised();
    }
    // An explicit path wins over the index, and an index without a file falls back to palette 0.
    // When no file is found or it cannot be loaded, the palette loaded earlier stays in use.
    std::string file = path;
    if (file.empty()) {
        file = host_.PalettePath(index);
        if (file.empty()) file = host_.PalettePath(0);
    }
    if (file.empty()) return;
    if (std::optional<ChartPaletteColours> p = load_palette_file(file)) palette_ = std::move(p);
}

// Reloads everything, whatever the sender or hint. The options must come first, because BuildChart
// picks its files by natureAppearance and usePalette, which LoadOptions sets.
void CJovChartView::OnUpdate(fw::View*, int) {
    LoadOptions();
    BuildChart();
}

// The ribbon is shared between views, so a view that becomes active has to put its own values into
// it. A view that loses activation only gives up its tab.
void CJovChartView::OnActivateView(bool active) {
    shell_.ShowContextTab(kTabSeries, active, true);
    if (active) {
        ShowRibbonValues();
        RefreshSeriesControls();
        ShowZoom();
    }
}

void CJovChartView::resizeEvent(QResizeEvent* event) { fw::View::resizeEvent(event); }

// Empty for a null document or one that is none of the four kinds tested, and the caller then
// opens no help.
std::string chart_help_topic(const CGraphDoc* doc) {
    if (const auto* bars = dynamic_cast<const CBarGraphDoc*>(doc)) {
        // The first kind bit that matches names the topic.
        struct KindTopic {
            std::uint32_t bits;
            const char* topic;
        };
        static const KindTopic kTopics[] = {
            {kBarKindBaseCaseTornado | kBarKindInitialAlternatives, "ID_DOC_TYPE_NOM_COMP"},
            {kBarKindProbabilisticBaseCase, "ID_RIB_RUN_TORNADO_PROBBASE"},
            {kBarKindValueTornado, "IDR_CYCLONETYPE"},
            {kBarKindEventTornado, "IDR_EVENTCMPTYPE"},
            {kBarKindVoic, "IDR_VOICTYPE"},
            {kBarKindValueCorrelations, "IDR_CORRTYPE"},
            {kBarKindOptionValues, "IDR_OPTVALTYPE"},
            {kBarKindProjectValueRange, "IDR_VALRANGETYPE"},
            {kBarKindExpectedPotential, "IDR_POTVALTYPE"},
            {kBarKindPartialDerivatives, "IDR_PDERIVTYPE"},
            {kBarKindPointGroups, "out_waterfall"},
        };
        // A chart can carry several kind bits, so the order of the table decides: one with both
        // kBarKindValueTornado and kBarKindPointGroups gets the first one's topic.
        for (const KindTopic& k : kTopics)
            if (bars->kind & k.bits) return k.topic;
        return "IDR_BARTYPE";
    }
    if (const auto* bubbles = dynamic_cast<const CBubbleDoc*>(doc)) {
        if (bubbles->chart_kind & kBubbleXY) return "IDR_XYTYPE";
        if (bubbles->chart_kind & (kBubbleRatio | kBubbleAlternativeRatio)) return "IDC_BY_RATIO";
        return "IDR_BUBBLETYPE";
    }
    if (const auto* profiles = dynamic_cast<const CDistribDoc*>(doc))
        return profiles->IsPercentileChart() ? "IDR_FRACTDISTTYPE" : "IDR_RISKDISTTYPE";
    if (const auto* rainbow = dynamic_cast<const CSensDoc*>(doc))
        return rainbow->IsTwoWay() ? "IDR_TWOWAYSENSTYPE" : "IDR_ONEWAYSENSTYPE";
    return {};
}

void CJovChartView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        // Without a document no help opens.
        const std::string topic = HelpTopic();
        if (!topic.empty()) fw::ShowHelpTopic(topic);
        // F1 is consumed even when there is no topic; other keys go on to the base view.
        return;
    }
    fw::View::keyPressEvent(event);
}

// SeriesClick may answer with a different selection from the one clicked, and the canvas is
// corrected only in that case. The ribbon is refreshed afterwards, so that it shows the selection
// that was kept.
void CJovChartView::OnSelect(const fw::ChartHit& hit) {
    const fw::ChartHit kept = SeriesClick(hit);
    if (!(kept == hit)) canvas_->Select(kept);
    ShowRibbonValues();
    RefreshSeriesControls();
    UpdateRibbon();
}

void CJovChartView::UpdateRibbon() {
    shell_.UpdateCommands();
    host_.ShowSelectionFont();
}

void CJovChartView::OnHover(bool, QPointF, const fw::ChartHit&) {}

void CJovChartView::OnContextMenu(const fw::ChartHit&, QPoint) {}

// Marks the document, and the workspace if it belongs to one, as changed. Handlers call it after
// they have written a choice to the document.
void CJovChartView::Customised() {
    if (CGraphDoc* d = GetGraphDoc()) {
        d->Touch();
        if (d->workspace != nullptr) d->workspace->NoteDocumentChange();
    }
}

const fw::CommandTable& CJovChartView::ChartCommands() {
    // Built on the first call and then shared by all chart views, which works because the entries
    // are member functions and hold no view.
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        for (int id : {kCommandChartTitle, kCommandChartSubtitle, kCommandAxisTitle, kCommandShowLegendBox,
                       kCommandXGridLines, kCommandYGridLines, kCommandDashedGrids, kCommandShading,
                       kCommandAxisReversed, kCommandLegendCentered, kCommandLegendInside}) {
            // A range of one id is used because OnToggle needs to be told which command it is
            // serving.
            t.OnRange(id, id, &CJovChartView::OnToggle);
            t.OnUpdate(id, &CJovChartView::OnUpdateToggle);
        }
        AddFormatCommands(t);
        for (int id : {kCommandZoomIn, kCommandZoomOut, kCommandZoomFull, kCommandZoomTo})
            t.OnRange(id, id, &CJovChartView::OnZoom);
        for (int id : {kCommandZoomFull, kCommandZoomPrevious, kCommandZoomTo, kCommandZoomSlider})
            t.OnUpdate(id, &CJovChartView::OnUpdateZoom);
        t.On(kCommandUpdatable, &CJovChartView::OnUpdatable);
        t.OnUpdate(kCommandUpdatable, &CJovChartView::OnUpdateUpdatable);
        t.On(kCommandModify, &CJovChartView::OnModify);
        t.OnUpdate(kCommandModify, &CJovChartView::OnUpdateModify);
        t.On(kCommandColorSettings, &CJovChartView::OnColorSettings);
        t.OnUpdate(kCommandColorSettings, &CJovChartView::OnUpdateColorSettings);
        t.On(kCommandUsePalette, &CJovChartView::OnUsePalette);
        t.OnUpdate(kCommandUsePalette, &CJovChartView::OnUpdateUsePalette);
        t.On(kCommandExportData, &CJovChartView::OnExportData);
        t.OnUpdate(kCommandExportData, &CJovChartView::OnUpdateHasSeries);
        t.On(kEditCopy, &CJovChartView::OnCopy);
        t.OnUpdate(kEditCopy, &CJovChartView::OnUpdateHasSeries);
        t.On(kFilePrint, &CJovChartView::OnPrint);
        t.OnUpdate(kFilePrint, &CJovChartView::OnUpdateHasSeries);
        t.On(kFilePrintPreview, &CJovChartView::OnPrintPreview);
        t.OnUpdate(kFilePrintPreview, &CJovChartView::OnUpdateHasSeries);
        AddSeriesCommands(t);
        return t;
    }();
    return table;
}

// Flips one display choice, stores it in the document and rebuilds. The early returns, for an
// unknown id or when no suitable axis is selected, leave the document unmarked.
void CJovChartView::OnToggle(int id) {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    const auto flip = [this](std::uint32_t bit) { displayFlags ^= bit; };
    switch (id) {
    case kCommandChartTitle:
    case kCommandChartSubtitle:
    case kCommandAxisTitle: {
        int index = id == kCommandChartTitle ? kChartTitle : kSubTitle;
        if (id == kCommandAxisTitle) {
            // The title of the axis picked on the chart.
            const int axis = SelectedAxis();
            if (axis == 0) return;
            index = axis == 1 ? kXTitle : kYTitle;
        }
        flip(1u << index);
        ApplyTitle(index);
        break;
    }
    case kCommandShowLegendBox:
    case kCommandLegendCentered:
    case kCommandLegendInside:
        flip(id == kCommandShowLegendBox ? kViewLegend : id == kCommandLegendCentered ? kViewLegendCentred
                                                                                     : kViewLegendInside);
        ApplyLegend(id);
        break;
    case kCommandXGridLines:
    case kCommandYGridLines:
    case kCommandDashedGrids:
        flip(id == kCommandXGridLines ? kViewXGrid : id == kCommandYGridLines ? kViewYGrid : kViewDashedGrid);
        StoreAxisLines();
        break;
    case kCommandShading:
        // Shading has two directions but one button, so switching it off clears both. View and
        // document flags are changed together, because LoadOptions reads the document's bits and
        // would otherwise undo the choice.
        if (displayFlags & (kViewHorizontalShading | kViewVerticalShading)) {
            displayFlags &= ~(kViewHorizontalShading | kViewVerticalShading);
            d->display_flags &= ~(kGraphVerticalBands | kGraphHorizontalBands);
        } else {
            // Column charts band across their value axis, every other chart along its X axis.
            const auto* bar = dynamic_cast<const CBarGraphDoc*>(d);
            const bool horizontal = bar != nullptr && (bar->kind & kBarKindColumns) != 0;
            displayFlags |= horizontal ? kViewHorizontalShading : kViewVerticalShading;
            d->display_flags |= horizontal ? kGraphHorizontalBands : kGraphVerticalBands;
        }
        break;
    case kCommandAxisReversed: {
        // The axis picked on the chart.
        const int axis = SelectedNumericAxis();
        if (axis == 0) return;
        bool& reversed = axis == 1 ? xReversed : yReversed;
        reversed = !reversed;
        (axis == 1 ? d->x_reversed : d->y_reversed) = reversed ? 1 : 0;
        Customised();
        RebuildKeepingAxis(id);
        return;
    }
    default: return;
    }
    Customised();
    RebuildKeepingAxis(id);
}

void CJovChartView::OnUpdateToggle(fw::CommandState& state) {
    CGraphDoc* d = GetGraphDoc();
    // This is the basis for the cases below, which can only narrow it by testing state.enabled
    // together with their own condition.
    state.Enable(HasSeries() && d != nullptr);
    if (d == nullptr) return;
    switch (state.id) {
    case kCommandChartTitle:
    case kCommandChartSubtitle:
        state.SetCheck((displayFlags & (state.id == kCommandChartTitle ? kViewTitle : kViewSubtitle)) != 0);
        break;
    case kCommandAxisTitle: {
        const int axis = SelectedAxis();
        state.Enable(state.enabled && axis != 0);
        state.SetCheck(axis != 0 && (displayFlags & (axis == 1 ? kViewXTitle : kViewYTitle)) != 0);
        break;
    }
    case kCommandShowLegendBox: state.SetCheck((displayFlags & kViewLegend) != 0); break;
    case kCommandLegendCentered:
        state.Enable(state.enabled && (displayFlags & kViewLegend) != 0);
        state.SetCheck((displayFlags & kViewLegendCentred) != 0);
        break;
    case kCommandLegendInside: {
        // The same two placements for which FormatChart ignores the inside flag; the button is
        // then unchecked although the flag may still be set.
        const bool outside_only = legendPlacement == 2 || legendPlacement == 3;
        state.Enable(state.enabled && (displayFlags & kViewLegend) != 0 && !outside_only);
        state.SetCheck(!outside_only && (displayFlags & kViewLegendInside) != 0);
        break;
    }
    case kCommandXGridLines:
    case kCommandYGridLines: {
        // A bar chart offers the grid of its value axis only: X on horizontal bars, Y on columns.
        const auto* bar = dynamic_cast<const CBarGraphDoc*>(d);
        const bool columns = bar != nullptr && (bar->kind & kBarKindColumns) != 0;
        const bool x = state.id == kCommandXGridLines;
        state.Enable(state.enabled && (x ? !columns : bar == nullptr || columns));
        state.SetCheck((displayFlags & (x ? kViewXGrid : kViewYGrid)) != 0);
        break;
    }
    case kCommandDashedGrids:
        // Dashes alter nothing unless at least one grid is shown.
        state.Enable(state.enabled && (displayFlags & (kViewXGrid | kViewYGrid)) != 0);
        state.SetCheck((displayFlags & kViewDashedGrid) != 0);
        break;
    case kCommandShading:
        state.SetCheck((displayFlags & (kViewHorizontalShading | kViewVerticalShading)) != 0);
        break;
    case kCommandAxisReversed: {
        const int axis = SelectedNumericAxis();
        state.Enable(state.enabled && axis != 0);
        // Axis 1 reports the X state and axis 2 the Y state; with no numeric axis selected (0) the
        // button is unchecked.
        state.SetCheck(axis == 1 ? xReversed : axis == 2 && yReversed);
        break;
    }
    default: break;
    }
}

void CJovChartView::OnUpdateHasSeries(fw::CommandState& state) { state.Enable(HasSeries()); }

void CJovChartView::OnUsePalette() {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    usePalette = !usePalette;
    d->display_flags = usePalette ? d->display_flags | kGraphUsePalette : d->display_flags & ~kGraphUsePalette;
    // Passing true stores the index and marks the document as changed, which also covers the flag
    // set above; a negative index is stored as 0. The appearance does not depend on this choice,
    // so RebuildChart is enough.
    LoadPalette(d->palette_index < 0 ? 0 : d->palette_index, {}, true);
    RebuildChart(kCommandUsePalette);
}

void CJovChartView::OnModify() {
    // Tornadoes are tested first because they are bar charts too and would otherwise reach the
    // data table branch below.
    if (auto* tornado = dynamic_cast<CBarGraphDoc*>(GetGraphDoc()); tornado != nullptr && tornado->IsTornado()) {
        host_.ModifyTornado(*tornado, false);
        // Rebuilt whether the set-up was confirmed or not.
        LoadOptions();
        BuildChart();
        return;
    }
    if (auto* bar = dynamic_cast<CBarGraphDoc*>(GetGraphDoc()); bar != nullptr && bar_chart_has_table(*bar)) {
        if (!run_modify_bar_data(*bar, host_, this)) return;
        bar->Touch();
        // The axes follow the rebuilt series.
        LoadOptions();
        RebuildChart(kCommandModify);
        return;
    }
    auto* d = dynamic_cast<CDistribDoc*>(GetGraphDoc());
    // Percentile charts share the document class of the risk profiles but cannot be modified here,
    // which matches OnUpdateModify.
    if (d == nullptr || d->IsPercentileChart()) return;
    if (!run_modify_risk_profile_data(*d, this)) return;
    Customised();
    RebuildChart(kCommandModify);
}

// Follows the same order of cases as OnModify, so that the button is enabled for the branch that
// would run.
void CJovChartView::OnUpdateModify(fw::CommandState& state) {
    if (const auto* tornado = dynamic_cast<const CBarGraphDoc*>(GetGraphDoc()); tornado != nullptr && tornado->IsTornado()) {
        // A tornado is re-run from its model while that model is there.
        state.Enable(HasSeries() && (tornado->kind & kBarKindEventTornado) == 0 && tornado->workspace != nullptr &&
                     tornado->workspace->FindRunnableByKey(tornado->main_model_key) != nullptr);
        return;
    }
    if (const auto* bar = dynamic_cast<const CBarGraphDoc*>(GetGraphDoc()); bar != nullptr && bar_chart_has_table(*bar)) {
        state.Enable(HasSeries());
        return;
    }
    const auto* d = dynamic_cast<const CDistribDoc*>(GetGraphDoc());
    state.Enable(HasSeries() && d != nullptr && !d->IsPercentileChart());
}

void CJovChartView::OnColorSettings() {
    CGraphDoc* g = GetGraphDoc();
    auto* bar = dynamic_cast<CBarGraphDoc*>(g);
    auto* bubble = dynamic_cast<CBubbleDoc*>(g);
    if (bar == nullptr && bubble == nullptr) return;
    // The series the dialog opens on. In a bubble chart with three series, a selected point of
    // series 2 gives 2; with a single series a selected point leaves it at 0. A selected index
    // outside the document's series gives -1, and bar charts use 0.
    int series = 0;
    const fw::ChartHit& hit = Chart().selection;
    if (bubble != nullptr && (hit.part == fw::ChartPart::Series ||
                              (hit.part == fw::ChartPart::Point && bubble->series.size() > 1)))
        series = hit.series >= 0 && static_cast<std::size_t>(hit.series) < bubble->series.size() ? hit.series : -1;
    CFormatColorDlg dialog(bar, bubble, series, this);
    if (dialog.exec() != QDialog::Accepted) return;
    Customised();
    RebuildChart(kCommandColorSettings);
}

void CJovChartView::OnUpdateColorSettings(fw::CommandState& state) {
    CGraphDoc* g = GetGraphDoc();
    const auto* bar = dynamic_cast<const CBarGraphDoc*>(g);
    // Bar charts of the refused kinds and those with stacked bars have no colour settings; a
    // bubble chart needs only to have series.
    const bool bar_served = bar != nullptr && (bar->kind & kColorDialogRefusedKinds) == 0 && !bar->HasStackedBars();
    state.Enable(HasSeries() && (dynamic_cast<const CBubbleDoc*>(g) != nullptr || bar_served));
}

void CJovChartView::OnUpdateUsePalette(fw::CommandState& state) {
    const bool palettes = host_.HasPalettes();
    state.Enable(HasSeries() && palettes);
    state.SetCheck(usePalette);
}

void CJovChartView::OnExportData() {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    const std::string name = d->title.empty() ? std::string("Chart") : d->title;
    fw::CJovFileDialog dialog(false, ".xml", name + ".xml", true,
                              "XML Files (*.xml)|*.xml|CSV Files (*.csv)|*.csv|", "Export Data");
    if (dialog.DoModal() != 1) return;
    std::string path = dialog.PathName();
    // The filter chosen gives the form when the name has no extension of its own.
    const std::string lower = [&] {
        std::string s = path;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes outside ASCII can be. Only this copy is lowered, so a typed "Report.CSV"
        // keeps its case.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    // The length test means that a bare ".csv" does not count as a name with an extension. Another
    // ending does not count either: "report.v2" with the second filter becomes "report.v2.csv".
    const bool has_ext = lower.size() > 4 && (lower.ends_with(".xml") || lower.ends_with(".csv"));
    if (!has_ext) path += dialog.FilterIndex() == 2 ? ".csv" : ".xml";
    ExportData(path);
}

void CJovChartView::OnCopy() { canvas_->CopyToClipboard(); }

// One page; the print dialog offers no page range or selection.
void CJovChartView::OnPrint() {
    const fw::PrintMargins margins = shell_.PageMargins();
    fw::run_print_dialog(false, [this, margins](QPrinter& printer) { canvas_->Print(printer, margins); }, this);
}

// The same drawing as OnPrint, so the preview shows what the printer gets; only the first argument
// differs. The margins are read once and copied into the callback.
void CJovChartView::OnPrintPreview() {
    const fw::PrintMargins margins = shell_.PageMargins();
    fw::run_print_dialog(true, [this, margins](QPrinter& printer) { canvas_->Print(printer, margins); }, this);
}

}  // namespace jov
