// The base of every chart view (`CJovChartView`): a view of a chart result document drawn on
// the framework's chart canvas. It keeps the view's copy of the document's display options,
// builds the chart model from the document through the concrete view's CreateSeries, and
// handles the format commands every chart shares (titles, legend, grid lines, shading, axis
// direction), copying, printing and the export of the chart's data. Every display change is
// written into the document at once and stamps its change time.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "charts/appearance/appearance.h"
#include "charts/chart_host.h"
#include "framework/chart_canvas.h"
#include "framework/document.h"
#include "platform/log_font.h"

namespace jov {

class CGraphDoc;
class CDistribDoc;
class CBarGraphDoc;

namespace fw {
class Shell;
}

// Display-option bits of the view.
inline constexpr std::uint32_t kViewTitle = 0x1;
inline constexpr std::uint32_t kViewSubtitle = 0x2;
inline constexpr std::uint32_t kViewXTitle = 0x4;
inline constexpr std::uint32_t kViewYTitle = 0x8;
inline constexpr std::uint32_t kViewLegend = 0x10;
inline constexpr std::uint32_t kViewLegendCentred = 0x20;
inline constexpr std::uint32_t kViewLegendInside = 0x40;
inline constexpr std::uint32_t kViewLegendLeftToRight = 0x80;
// The document's display-flag bits that keep the legend's alignment and order.
inline constexpr std::uint32_t kGraphLegendCentred = 0x40;
inline constexpr std::uint32_t kGraphLegendInside = 0x80;
inline constexpr std::uint32_t kGraphLegendLeftToRight = 0x100;
inline constexpr std::uint32_t kViewYGrid = 0x100;
inline constexpr std::uint32_t kViewXGrid = 0x200;
inline constexpr std::uint32_t kViewDashedGrid = 0x400;
inline constexpr std::uint32_t kViewXAuto = 0x800;
inline constexpr std::uint32_t kViewYAuto = 0x1000;
inline constexpr std::uint32_t kViewHorizontalShading = 0x2000;
inline constexpr std::uint32_t kViewVerticalShading = 0x4000;

// Where a document keeps the grid-line choice: its bits for X grid lines, Y grid lines and
// dashed grid lines.
struct AxisLineBits {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t dashed;
};

// The grid-line bits of each kind of chart document.
inline constexpr AxisLineBits kDistribAxisLines{0x40, 0x20, 0x800};
inline constexpr AxisLineBits kBarAxisLines{0x40, 0x80, 0x20};
inline constexpr AxisLineBits kBubbleAxisLines{0x8, 0x10, 0x4};
inline constexpr AxisLineBits kRainbowAxisLines{0x8, 0x10, 0x4};

// The automatic major step of an axis over [minimum, maximum] shown multiplied by `factor`:
// a twentieth of the span cut to one significant digit; |factor x maximum| when the span is
// within the zero tolerance; factor x 0.05 when everything is 0.
double automatic_major_step(double minimum, double maximum, double factor);

// A stored colour (RGB, red in the low byte) as an opaque ARGB colour.
std::uint32_t argb_from_rgb(std::int32_t rgb);

// The appearance files of the charts, in the palette folder.
inline constexpr char kNatureAppearanceFile[] = "appearance_nature.xml";
inline constexpr char kGrayAppearanceFile[] = "appearance_gray.xml";

// Gives a chart model the colours of an appearance, and its series the palette's colours
// when one is given.
void apply_chart_appearance(const CJovWorkspaceAppearance& appearance, const ChartPaletteColours* palette,
                            fw::ChartModel& model);

// The help topic F1 opens on a chart of this document's kind, by its kind bits; empty without
// a document.
std::string chart_help_topic(const CGraphDoc* doc);

// The caption of the placeholder series of a view with nothing of its own to show.
inline constexpr char kPlaceholderSeries[] = "Add your series to the graph!";

class CJovChartView : public fw::View {
    Q_OBJECT
public:
    // The view asks the frame through `shell` and the desktop program through `host`; both
    // outlive it.
    CJovChartView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                  QWidget* parent = nullptr);
    ~CJovChartView() override;

    CGraphDoc* GetGraphDoc() const;
    fw::ChartCanvas* Canvas() const { return canvas_; }
    const fw::ChartModel& Chart() const { return canvas_->Model(); }

    // Copies the document's display options into the view.
    virtual void LoadOptions();
    // Rebuilds the chart after a data or option change; `reason` is the command or -1.
    virtual void RebuildChart(int reason);
    // Builds the chart with its appearance and palette loaded afresh (when made, and after
    // the document changed).
    void BuildChart();
    bool HasSeries() const { return !Chart().series.empty(); }

    // Loads the appearance file `name` of the palette folder (empty: the nature appearance);
    // a missing or damaged file falls back once to the nature appearance, then to the plain
    // look. With `store` the document records the choice.
    void LoadAppearance(const std::string& name, bool store);
    // Loads palette gallery entry `index` (or the file at `path` when given); a missing palette
    // leaves the colours unchanged. With `store` the document records the index.
    void LoadPalette(int index, const std::string& path, bool store);
    const CJovWorkspaceAppearance& Appearance() const { return appearance_; }

    void OnUpdate(fw::View* sender, int hint) override;
    void OnActivateView(bool active) override;
    const fw::CommandTable& Commands() const override { return ChartCommands(); }
    // The commands every chart view handles; the concrete views chain theirs to it.
    static const fw::CommandTable& ChartCommands();

    // Writes the document's data to `path`, XML when it ends in ".xml", else comma-separated;
    // false when nothing was written.
    virtual bool ExportData(const std::string& path) = 0;
    // The help topic of the chart's kind (chart_help_topic).
    std::string HelpTopic() const { return chart_help_topic(GetGraphDoc()); }

    std::uint32_t displayFlags = 0;
    int legendPlacement = 4;
    bool xPercent = false;
    bool yPercent = false;
    bool xReversed = false;
    bool yReversed = false;
    bool xScaled = false;
    bool yScaled = false;
    bool showLines = false;
    bool dashedLines = false;
    bool dataLabelsShown = false;
    double scaleFactor = 1.0;
    double xMajorStep = 0.1;
    double yMajorStep = 0.1;
    int xMinorCount = 4;
    int yMinorCount = 4;
    bool natureAppearance = true;
    bool usePalette = false;
    int legendColumns = 0;  // 0: as many as the legend's side gives
    // The axis limits the ribbon's Min and Max fields offer, in display units (DBL_MAX and
    // -DBL_MAX: unset), and the minor tick counts used while an axis scales by itself.
    double xAxisMin = kUnsetAxisMin;
    double xAxisMax = kUnsetAxisMax;
    double yAxisMin = kUnsetAxisMin;
    double yAxisMax = kUnsetAxisMax;
    int xAutoMinorCount = 4;
    int yAutoMinorCount = 4;
    static constexpr double kUnsetAxisMin = 1.7976931348623157e308;
    static constexpr double kUnsetAxisMax = -1.7976931348623157e308;

    // The numeric axis that is selected: 1 the X axis, 2 the Y axis, 0 none.
    int SelectedNumericAxis() const;
    // Puts the view's legend, axis and colour values into the ribbon's boxes.
    void ShowRibbonValues();
    // The label place, line weight, marker size and EV/CE label alignment of the selected
    // series or point, as the SERIES tab shows them (-1: none).
    bool labelLineShown = false;
    int labelAngle = 45;
    int labelDistance = 10;
    int lineWeight = -1;
    int markerSize = -1;
    int evCeLabelAlignment = -1;
    // The direction a bar chart takes when it is sorted again.
    bool sortAscending = true;

    // Zoom, for a chart whose diagram allows it (chart_zoom.cpp): 1 shows the whole chart, 2
    // half of the range of each axis. The concrete views allow it, as they build a chart, where
    // it has many points.
    double zoomFactor = 1.0;
    bool allowZoom = false;
    // Zoom In, Zoom Out, Zoom Full and Zoom To (the status bar's percentage pane); afterwards
    // the slider shows the chart's zoom.
    void OnZoom(int id);
    // The slider moved to `percent`: one step in, or out, towards it.
    void OnZoomSlider(int percent) override;
    // The part of each axis (X, Y) the chart shows, and the whole of it.
    struct AxisRange {
        double minimum;
        double maximum;
    };
    AxisRange ShownRange(bool x_axis) const;
    AxisRange WholeRange(bool x_axis) const { return x_axis ? xWhole_ : yWhole_; }

    // The selection as the SERIES tab sees it: its kind (10 a whole series, 11 one point, 13 a
    // constant line, -1 nothing), the position of the series, point or line, and its text (the
    // series name, the bar name of a bar point, or the point's label).
    int SelectionKind() const;
    int SelectionIndex() const;
    std::string SelectionText() const;
    // Writes the view's state into the SERIES tab's boxes (chart_series_commands.cpp).
    void RefreshSeriesControls();
    // The text element selected for the Font group: its element kind (0 title, 1 subtitle,
    // 5 legend, 8 and 9 axis labels, 12 series labels, 13 and 14 constant-line texts; -1 none),
    // the caption the group shows for it and the font it is drawn in.
    int SelectedTextKind() const;
    std::string SelectedTextCaption() const;
    bool SelectedFont(LogFont& font) const;
    // Gives the selected text element a font, kept in the document, and redraws.
    bool SetSelectedFont(const LogFont& font);

    // The selected series or point (whole series or one point) and the colour of its own
    // (RGB, red in the low byte), none while it shows its automatic colour; false when no
    // series or point is selected.
    bool SelectedColour(std::optional<std::uint32_t>& colour);
    // Gives the selected series or point a colour of its own (RGB), or back its automatic
    // colour (none), and redraws; false when the document took no change.
    bool SetSelectionColour(std::optional<std::uint32_t> colour);

    // The document's bar behind a chart point of a bar chart, as the chart was built.
    struct BarRef {
        std::string series;
        std::string bar;
        double low = 0.0;
        double high = 0.0;
    };

protected:
    // Fills the series (and whatever of the axes the kind sets) of a fresh model; false when
    // there is nothing to show.
    virtual bool CreateSeries(fw::ChartModel& model);
    // Titles, legend, grids and shading from the view's options.
    virtual void FormatChart(fw::ChartModel& model);
    // The document's fonts of the ten text elements onto a built model.
    void ApplyFonts(fw::ChartModel& model) const;
    // A click selected a part of the chart; the mouse moved over the plot.
    virtual void OnSelect(const fw::ChartHit& hit);
    virtual void OnHover(bool inside, QPointF values, const fw::ChartHit& under);
    virtual void OnContextMenu(const fw::ChartHit& hit, QPoint global);
    // The document changed: stamp it (and mark it customised where the kind has that flag).
    virtual void Customised();
    void resizeEvent(QResizeEvent* event) override;
    // F1 opens the help topic of the chart kind.
    void keyPressEvent(QKeyEvent* event) override;

    // The manual scale of each numeric axis onto a built model (the automatic one stays), and
    // the document taking the view's scale.
    void FormatAxes(fw::ChartModel& model);
    void StoreAxes();
    // Title `index` (chart, subtitle, X axis, Y axis) after its check changed: a hidden title
    // leaves the document and the view keeps its text, which showing it again brings back.
    void ApplyTitle(int index);
    virtual const BarRef* BarRefAt(int, int) const { return nullptr; }
    // The grid-line choice of the view into the document after a grid command; the kinds
    // that keep it write their word, stamped.
    virtual void StoreAxisLines() {}
    // The view's grid-line bits from a document word, and that word with the view's bits.
    void LoadAxisLines(std::uint32_t word, AxisLineBits bits);
    std::uint32_t WithAxisLines(std::uint32_t word, AxisLineBits bits) const;
    // The text title `index` shows: the document's, else the placeholder a shown title
    // without a text of its own has.
    std::string TitleText(int index) const;
    // The in-place editor over the chart title or subtitle at `at`; an accepted text that is
    // not empty becomes the document's title.
    void EditTitle(const fw::ChartHit& hit, QPoint at);
    // The axis picked on the chart (its labels or title included): 1 X, 2 Y, 0 none.
    int SelectedAxis() const;
    // The legend's options of the view into the document after `command` changed one.
    void ApplyLegend(int command);
    // Rebuilds for `command` and keeps an axis selection, so the ribbon keeps its values.
    void RebuildKeepingAxis(int command);

    // The frame and the desktop program, as the template gave them.
    fw::Shell& Shell() const { return shell_; }
    ChartHost& Host() const { return host_; }
    // The ribbon's commands, and its Font group, follow a change of the chart or its selection.
    void UpdateRibbon();

    double XFactor() const { return xPercent ? 100.0 : xScaled ? scaleFactor : 1.0; }
    double YFactor() const { return yPercent ? 100.0 : yScaled ? scaleFactor : 1.0; }

private:
    void OnToggle(int id);
    void OnUpdateToggle(fw::CommandState& state);
    void OnExportData();
    void OnCopy();
    void OnPrint();
    void OnPrintPreview();
    void OnUpdateHasSeries(fw::CommandState& state);
    void OnUsePalette();
    void OnUpdateUsePalette(fw::CommandState& state);
    void OnModify();
    void OnUpdateModify(fw::CommandState& state);
    // Updatable: whether a run of the portfolio may update a bar or bubble chart made from a
    // data set (chart_update_command.cpp).
    void OnUpdatable();
    void OnUpdateUpdatable(fw::CommandState& state);
    void OnColorSettings();
    void OnUpdateColorSettings(fw::CommandState& state);
    // The FORMAT tab's legend, axis, appearance, palette and shading-direction controls.
    static void AddFormatCommands(fw::CommandTable& table);
    void OnLegendPlacement();
    void OnLegendOrder();
    void OnLegendColumns();
    void OnAxisAuto();
    void OnAxisLimit(int id);
    void OnAxisMajorUnit();
    void OnAxisMinorCount();
    void OnAppearance();
    void OnPaletteGallery();
    void OnVerticalShading();
    void OnAxisPercent();
    // Whether the chart draws axis `axis` (1 X, 2 Y) multiplied by its display factor, so that
    // it can show percents.
    bool DrawsScaledAxis(int axis) const;
    void OnUpdateFormatControl(fw::CommandState& state);
    // The zoom commands' states and the slider's (chart_zoom.cpp).
    void OnUpdateZoom(fw::CommandState& state);
    // A built model gets the shown part of each axis, its whole ranges noted first.
    void ApplyZoom(fw::ChartModel& model);
    void ShowZoom();
    std::optional<AxisRange> xShown_;
    std::optional<AxisRange> yShown_;
    AxisRange xWhole_{0.0, 1.0};
    AxisRange yWhole_{0.0, 1.0};
    // The SERIES tab's commands (chart_series_commands.cpp).
    static void AddSeriesCommands(fw::CommandTable& table);
    void OnSeriesCommand(int id);
    void OnUpdateSeriesCommand(fw::CommandState& state);
    // A click on a point of a bar chart selects its series first, the point on the next click;
    // returns what stays selected and fills the label and style fields from the document.
    fw::ChartHit SeriesClick(const fw::ChartHit& hit);
    void HideSelection();
    void UnhideItems();
    void RenameSelection(const std::string& text);
    void ApplyLabelPlacement(int id, const std::string& text);
    void ApplyStyleSize(int id, const std::string& text);
    void ApplyEvCeLabel(int id, const std::string& text);
    void ApplySort(int id);
    void ApplySortChoice(int id);
    void ReselectAfterRebuild(const fw::ChartHit& hit);
    fw::ChartHit previousHit_;

    fw::Shell& shell_;
    ChartHost& host_;
    fw::ChartCanvas* canvas_;
    std::array<std::string, 4> keptTitles_;  // the texts of titles the user hid
    CJovWorkspaceAppearance appearance_;
    std::optional<ChartPaletteColours> palette_;
};

}  // namespace jov
