// The generic chart: what one chart shows (titles, two axes, a legend, series of points drawn
// as lines, areas, markers, bars, range bars or bubbles, constant lines, labels) and where each
// part lands in a rectangle. Drawing goes through `ChartPainter`, so the geometry is the same on
// the screen, on paper, in a PNG or an SVG file, and in a test that records the calls.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace jov::fw {

// The texts of a chart, each drawn in a font of its own: the font roles of a ChartPainter.
enum ChartTextRole : int {
    kTextDefault = 0,
    kTextTitle = 1,
    kTextSubtitle = 2,
    kTextXTitle = 3,
    kTextYTitle = 4,
    kTextLegend = 5,
    kTextXLabels = 6,
    kTextYLabels = 7,
    kTextSeriesLabels = 8,
    kTextXLines = 9,
    kTextYLines = 10,
};
inline constexpr int kChartTextRoles = 11;

// The font of one text of a chart; an empty face, a size of 0 and a weight of 0 keep what the
// chart's base font and the role's default size give.
struct ChartFont {
    QString face;
    double points = 0.0;
    int weight = 0;
    bool italic = false;
    bool underline = false;
    bool strike_out = false;
};

// Colours are ARGB words.
inline constexpr std::uint32_t kChartSelectedColour = 0xFFFF00FFu;
inline constexpr std::uint32_t kChartBlack = 0xFF000000u;
// The angle of a point label that neither its point nor its series places: up and to the right.
inline constexpr int kDefaultLabelAngle = 45;

enum class SeriesKind { Line, Area, Points, Bars, RangeBars, Bubbles };

struct ChartDataPoint {
    double x = 0.0;   // argument (category index for bars)
    double y = 0.0;   // value (high end of a range bar)
    double y2 = 0.0;  // low end of a range bar; bubble size
    QString label;
    bool label_visible = false;
    std::uint32_t colour = 0;  // 0: the series colour
    int hatch = 0;             // Qt::BrushStyle of a bar, 0: solid
    // The point's own label place: an angle in degrees (-1: the series' angle) and a connector
    // length in pixels (-1: the series' distance); its connector: 0 never, 1 always, 2 as the
    // series' `label_line` says. A selected point's label text is drawn in magenta.
    int label_angle = -1;
    int label_distance = -1;
    int connector = 2;
    bool label_selected = false;
    // The point's own cell of a cell series, in data units; empty: the series' cell size
    // centred on the point.
    QRectF cell{};
};

struct ChartSeries {
    QString name;
    SeriesKind kind = SeriesKind::Line;
    std::uint32_t colour = 0xFF4472C4u;
    double line_width = 2.0;
    bool line_visible = true;  // border of an area, line of a line series
    bool dashed = false;
    bool markers = false;
    int marker_size = 6;
    int marker_shape = 0;  // 0 circle, 1 square, 2 diamond, 3 triangle, 4 pentagon, 5 hexagon, 6 star
    bool fill_to_max = false;  // an area filled towards the top of the value axis
    double bar_width = 0.6;    // share of a category a bar takes
    bool overlapped = false;   // a bar series drawn in the slot of the bar series before it
    // Points drawn as cells of this size in data units (argument, value) centred on each point,
    // instead of markers; empty: markers.
    QSizeF cell;
    bool in_legend = true;
    // Where the point labels sit: `label_angle` degrees counterclockwise from the right and
    // `label_distance` pixels away from their point (from a bubble's rim), with a connector
    // line from the point when `label_line` is set; -1 is the default angle, 45 degrees, unless
    // the point has an angle of its own. The angle is the one of an upright chart with both
    // axes running forwards: a reversed or rotated axis turns it with the data.
    int label_angle = -1;
    int label_distance = 10;
    bool label_line = false;
    std::vector<ChartDataPoint> points;
    // What the chart's owner knows the series by (a rainbow's policy number); -1: nothing.
    int tag = -1;
};

struct ChartAxis {
    QString title;
    double minimum = 0.0;
    double maximum = 1.0;
    double major = 0.1;  // tick spacing; not positive: no ticks
    int minor_count = 0;  // short ticks between two major ticks
    bool reversed = false;
    bool grid = false;
    bool grid_dashed = false;
    bool percent = false;  // labels end in "%"
    int decimals = -1;     // -1: as few as the major step needs
    // Category labels: where given, the axis shows these at 0, 1, 2 ... instead of numbers.
    std::vector<QString> categories;
    bool visible = true;
};

struct ConstantLine {
    bool on_x = true;  // a vertical line at an argument (horizontal when the chart is rotated)
    double value = 0.0;
    std::uint32_t colour = kChartBlack;
    double width = 2.0;
    QString text;
    int align = 0;  // along the line: 0 near the axis, 1 centre, 2 far end
    bool text_left = true;
    std::uint32_t text_colour = kChartBlack;
    bool dashed = false;
};

enum class LegendPlace { Top = 0, Bottom = 2, Left = 3, Right = 4 };

// What is selected or under the mouse.
// `Labels`: the point labels of every series (the clicked label's series and point).
enum class ChartPart { None, Title, Subtitle, XAxis, YAxis, Legend, Series, Point, ConstantLine, Labels };
struct ChartHit {
    ChartPart part = ChartPart::None;
    int series = -1;
    int point = -1;
    bool operator==(const ChartHit&) const = default;
};

// The colours of a chart's frame, from its appearance; the defaults draw a plain chart.
struct ChartColours {
    std::uint32_t title = kChartBlack;
    std::uint32_t plot_background = 0;  // 0: not filled
    std::uint32_t plot_border = 0xFF808080u;
    std::uint32_t axis = kChartBlack;
    std::uint32_t grid = 0xFFC0C0C0u;
    std::uint32_t shading = 0xFFF0F0F0u;
    std::uint32_t legend_background = 0xFFFFFFFFu;
    std::uint32_t legend_border = 0xFF808080u;
    std::uint32_t legend_text = kChartBlack;
};

struct ChartModel {
    QString title;
    QString subtitle;
    ChartAxis x;  // the argument axis
    ChartAxis y;  // the value axis
    bool rotated = false;  // the argument axis runs down the left side (horizontal bars)
    bool legend = false;
    LegendPlace legend_place = LegendPlace::Right;
    // Centred along its side (else at the start of it); inside the plot area at the top or
    // right (the left and bottom legends always stay outside).
    bool legend_centred = true;
    bool legend_inside = false;
    // Columns of legend entries (0: one column at the sides, one row at the top and bottom),
    // and whether the entries fill the rows first (left to right) or the columns.
    int legend_columns = 0;
    bool legend_left_to_right = false;
    // Alternate bands between the major ticks of the vertical axis (horizontal bands), or with
    // `shading_vertical` of the horizontal axis (vertical bands).
    bool shading = false;
    bool shading_vertical = false;
    std::uint32_t background = 0xFFFFFFFFu;
    ChartColours colours;
    std::vector<ChartSeries> series;
    std::vector<ConstantLine> lines;
    ChartHit selection;
    std::array<ChartFont, kChartTextRoles> fonts{};
};

// Sizes of the parts of a chart, in pixels.
struct ChartMetrics {
    double margin = 10.0;
    double tick = 4.0;
    double gap = 4.0;
    double marker_hit = 4.0;  // how far from a point a click still hits it
};

// Measures text; the painter answers it, so that layout and drawing agree.
class ChartPainter {
public:
    virtual ~ChartPainter() = default;
    virtual void SetPen(std::uint32_t colour, double width, bool dashed) = 0;
    virtual void SetNoPen() = 0;
    virtual void SetBrush(std::uint32_t colour, int hatch) = 0;
    virtual void SetNoBrush() = 0;
    // A font role of ChartTextRole.
    virtual void SetFont(int role) = 0;
    virtual QSizeF TextSize(const QString& text) = 0;
    virtual void Line(QPointF a, QPointF b) = 0;
    virtual void Polyline(const std::vector<QPointF>& points) = 0;
    virtual void Polygon(const std::vector<QPointF>& points) = 0;
    virtual void Rect(const QRectF& r) = 0;
    virtual void Ellipse(const QRectF& r) = 0;
    // Text with its top-left corner at `at`; `vertical` turns it a quarter to the left.
    virtual void Text(QPointF at, const QString& text, bool vertical) = 0;
    // Later drawing stays inside the rectangle, until ClearClip.
    virtual void SetClip(const QRectF& r) = 0;
    virtual void ClearClip() = 0;
};

// A tick of an axis: where it lands along the axis, the value and its label.
struct AxisTick {
    double value;
    double position;
    QString label;
};

// The laid-out chart: every rectangle is known before anything is drawn.
class ChartLayout {
public:
    ChartLayout(const ChartModel& model, const QRectF& bounds, ChartPainter& measure,
                const ChartMetrics& metrics = {});

    const QRectF& Plot() const { return plot_; }
    const QRectF& Legend() const { return legend_; }
    const QRectF& TitleRect() const { return title_rect_; }
    const QRectF& SubtitleRect() const { return subtitle_rect_; }
    const QRectF& XAxisRect() const { return x_axis_rect_; }
    const QRectF& YAxisRect() const { return y_axis_rect_; }

    // The screen position of an argument and of a value, and of a data point.
    double ArgumentPosition(double x) const;
    double ValuePosition(double y) const;
    QPointF Map(double x, double y) const;
    // The data values at a screen position (argument, value).
    QPointF Unmap(QPointF p) const;
    // The rectangle of a bar or range bar of series `s`, point `p`.
    QRectF BarRect(int s, int p) const;
    // The pixel radius of a bubble of that size.
    double BubbleRadius(double size) const;
    std::vector<AxisTick> Ticks(bool x_axis) const;
    // Where the minor ticks of an axis land: `minor_count` between each two major ticks.
    std::vector<double> MinorTicks(bool x_axis) const;
    // Where a legend entry of series s lands; empty when not in the legend.
    QRectF LegendEntry(int s) const;
    // The top-left corner of the label of size `size` of point `p` of series `s`, and the far
    // end of its connector line (the point itself when the label has the default place).
    QPointF LabelPosition(int s, int p, QSizeF size, QPointF* line_end = nullptr) const;

    // Where the title of an axis is drawn; empty when the axis shows no title.
    QRectF AxisTitleRect(bool x_axis, ChartPainter& measure) const;
    ChartHit HitTest(QPointF p) const;
    // The same, and where no point or series line is under `p`, a point label whose text
    // (measured with `measure`) covers it.
    ChartHit HitTest(QPointF p, ChartPainter& measure) const;
    void Draw(ChartPainter& painter) const;

    static QString FormatTick(const ChartAxis& axis, double value);
    // The outline of a marker of `shape` and `size` pixels centred on `c`: 0 circle (its box),
    // 1 square, 2 diamond, 3 triangle, 4 pentagon, 5 hexagon, 6 star (the first vertex of a
    // polygon points straight up); empty for any other shape.
    static std::vector<QPointF> MarkerOutline(int shape, QPointF c, int size);
    // A label angle in degrees as drawn on a chart whose axes run as given.
    static int PlacedLabelAngle(int angle, bool x_reversed, bool y_reversed, bool rotated);

private:
    void DrawAxes(ChartPainter& p) const;
    void DrawSeries(ChartPainter& p, int s) const;
    void DrawMarker(ChartPainter& p, QPointF at, int shape, double size) const;
    void DrawLines(ChartPainter& p) const;
    void DrawLegend(ChartPainter& p) const;
    std::uint32_t ColourOf(int s, int point) const;
    int BarSlot(int s) const;
    int BarSeriesCount() const;

    const ChartModel& model_;
    ChartMetrics metrics_;
    QRectF bounds_;
    QRectF plot_;
    QRectF legend_;
    QRectF title_rect_;
    QRectF subtitle_rect_;
    QRectF x_axis_rect_;
    QRectF y_axis_rect_;
    double legend_row_ = 16.0;
    std::vector<QRectF> legend_entries_;  // per series; empty rectangles for those not shown
    int legend_columns_ = 0;  // the legend's grid when it has a column count, else 0
    int legend_rows_ = 0;
    double legend_cell_ = 0.0;
    double size_max_ = 1.0;
};

// The sizes of label text in the recording and SVG painters: a fixed width per character.
inline constexpr double kFixedCharWidth = 7.0;
inline constexpr double kFixedLineHeight = 14.0;

// A painter that keeps every call (for tests and for counting what a chart draws).
class RecordingChartPainter : public ChartPainter {
public:
    enum class Op { Line, Polyline, Polygon, Rect, Ellipse, Text };
    struct Call {
        Op op;
        std::vector<QPointF> points;  // Line: 2; Rect/Ellipse: top-left, bottom-right; Text: at
        std::uint32_t pen = 0;
        std::uint32_t brush = 0;  // 0: no brush
        double width = 0.0;
        bool dashed = false;
        bool vertical = false;
        int font = 0;
        QString text;
    };
    void SetPen(std::uint32_t colour, double width, bool dashed) override;
    void SetNoPen() override { pen_ = 0; }
    void SetBrush(std::uint32_t colour, int hatch) override;
    void SetNoBrush() override { brush_ = 0; }
    void SetFont(int role) override { font_ = role; }
    QSizeF TextSize(const QString& text) override;
    void Line(QPointF a, QPointF b) override;
    void Polyline(const std::vector<QPointF>& points) override;
    void Polygon(const std::vector<QPointF>& points) override;
    void Rect(const QRectF& r) override;
    void Ellipse(const QRectF& r) override;
    void Text(QPointF at, const QString& text, bool vertical) override;
    void SetClip(const QRectF&) override {}
    void ClearClip() override {}

    std::vector<Call> calls;

private:
    void Add(Op op, std::vector<QPointF> points, QString text = {}, bool vertical = false);
    std::uint32_t pen_ = kChartBlack;
    double width_ = 1.0;
    bool dashed_ = false;
    std::uint32_t brush_ = 0;
    int font_ = 0;
};

// A painter that writes SVG 1.1 text.
class SvgChartPainter : public RecordingChartPainter {
public:
    // The document for a chart of that size.
    QString Document(const QSizeF& size) const;
};

}  // namespace jov::fw
