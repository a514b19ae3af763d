/*
 * Keeps the points of bubble, ratio and x-y charts in one list per series and works out their
 * position, colour, label text and visibility. A new point gets its coordinates from the chosen
 * attributes, is placed in its list by size, and the axis ranges are then recalculated. In a ratio
 * chart the points are laid end to end, so the order of the list decides where each one lies.
 * Lookups return pointers into the series vectors, which stop being valid once points are added or
 * sorted again.
 */
#include "results/bubble_document.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/number_display.h"

namespace jov {

namespace {

constexpr int kDefaultRatioAngle = 135;
constexpr int kDefaultAngle = 45;
constexpr int kDefaultDistance = 10;
// Room above the largest value: a maximum of 200 gives a range that ends at 220.
constexpr double kRangeGrowth = 1.1;
constexpr double kSmallMinimumShare = 0.15;
constexpr double kMinimumMargin = 0.1;
constexpr std::uint32_t kAlphaOpaque = 0xFF000000u;

// Packs alpha, red, green and blue from the high byte down, with full alpha: 255, 0, 128 gives
// 0xFFFF0080.
std::uint32_t rgb(int r, int g, int b) {
    return kAlphaOpaque | (static_cast<std::uint32_t>(r & 0xFF) << 16) |
           (static_cast<std::uint32_t>(g & 0xFF) << 8) | static_cast<std::uint32_t>(b & 0xFF);
}

}  // namespace

double CBubbleDoc::Value(const BubblePoint& p, int attribute) const {
    // An attribute that is negative or beyond the point's values reads as 0, so a point with a
    // short list can still be placed.
    if (attribute < 0 || static_cast<std::size_t>(attribute) >= p.values.size()) return 0.0;
    return p.values[static_cast<std::size_t>(attribute)];
}

// Without a size attribute the size is the ratio y / x: x 4 and y 10 give 2.5. With x 0 the size
// is 0 and, if the caller asks for it, a y other than 0 marks the ratio as infinite. AddPoint asks
// for the mark, SetAxes does not.
void CBubbleDoc::Coordinates(BubblePoint& p, bool mark_infinite) const {
    p.x = Value(p, x_attribute);
    p.y = Value(p, y_attribute);
    if (size_attribute >= 0) {
        p.size = Value(p, size_attribute);
    } else {
        p.size = p.x != 0 ? p.y / p.x : 0.0;
        if (mark_infinite && p.x == 0 && p.y != 0) p.flags |= kPointInfiniteRatio;
    }
}

// Drops the points of every series; a negative count gives none. Names are taken from the list as
// far as it goes, the rest are numbered from 1, so the third becomes "Series 3". Styles that
// already exist are kept.
void CBubbleDoc::InitSeries(int count, const std::vector<std::string>* names) {
    const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
    series_count = static_cast<std::int32_t>(n);
    series.assign(n, {});
    point_counts.assign(n, 0);
    series_names.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        series_names[i] = names && i < names->size() ? (*names)[i] : "Series " + std::to_string(i + 1);
    if (styles.empty()) ResetSeriesStyles(nullptr);
}

// Keeps a list with infinite ratios first and then by falling size. A new infinite point goes to
// the very front. Adding size 5 to 9, 5, 2 puts it ahead of the older 5, but a point that only
// equals the front goes behind it.
void CBubbleDoc::Place(BubblePoint point, std::vector<BubblePoint>& list) {
    const bool infinite = point.flags & kPointInfiniteRatio;
    if (list.empty() || infinite ||
        (!(list.front().flags & kPointInfiniteRatio) && point.size > list.front().size)) {
        list.insert(list.begin(), std::move(point));
        return;
    }
    // The front has already been found to stay ahead, so the search starts at the second place.
    std::size_t at = 1;
    while (at < list.size() &&
           ((list[at].flags & kPointInfiniteRatio) || list[at].size > point.size))
        ++at;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(point));
}

// With a list from the caller the point goes there, and neither series nor point_counts changes.
// Returns 1 when the x range is wider than the zero threshold; 0 can also mean that the series
// index was out of range and nothing was added.
int CBubbleDoc::AddPoint(int series_index, const std::string& label,
                         const std::string& display_name, const std::vector<double>& values,
                         const std::vector<std::int32_t>& codes, std::uint32_t flags,
                         const std::string& alternative, std::int32_t colour, int label_angle,
                         int label_distance, std::vector<BubblePoint>* list) {
    BubblePoint p;
    p.flags = flags;
    p.label = label;
    p.display_name = display_name;
    p.alternative = alternative;
    p.values = values;
    p.codes = codes;
    Coordinates(p, true);
    p.colour = colour;
    // A negative angle or distance asks for the default, and for the angle that depends on the
    // kind of chart.
    p.label_angle = label_angle >= 0 ? label_angle : (IsRatio() ? kDefaultRatioAngle : kDefaultAngle);
    p.label_distance = label_distance >= 0 ? label_distance : kDefaultDistance;
    if (list) {
        Place(std::move(p), *list);
    } else {
        if (series_index < 0 || static_cast<std::size_t>(series_index) >= series.size()) return 0;
        Place(std::move(p), series[static_cast<std::size_t>(series_index)]);
        ++point_counts[static_cast<std::size_t>(series_index)];
    }
    int x_spread = 0, y_spread = 0;
    CalcDataRange(&x_spread, &y_spread);
    return x_spread;
}

// The points keep their places in the lists. Where the new attributes change the sizes,
// ResortSeries is what restores the order by size.
void CBubbleDoc::SetAxes(int x, int y, int size) {
    x_attribute = x;
    y_attribute = y;
    size_attribute = size;
    for (auto& list : series)
        for (BubblePoint& p : list) Coordinates(p, false);
    CalcDataRange(nullptr, nullptr);
}

void CBubbleDoc::CalcDataRange(int* x_spread, int* y_spread) {
    const bool ratio = IsRatio();
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        // Ratio charts start at the origin, so their minima begin at 0. The other limits begin at
        // extremes that the first shown point replaces.
        lo[i] = ratio ? 0.0 : DBL_MAX;
        hi[i] = -DBL_MAX;
    }
    double sum_x = 0.0, sum_y = 0.0;
    // Moves a value upward whatever its sign: 10 becomes 11 and -11 becomes -10, whereas
    // multiplying would take -11 down to -12.1.
    auto grow = [](double v) { return v >= 0 ? kRangeGrowth * v : v / kRangeGrowth; };
    for (const auto& list : series)
        for (const BubblePoint& p : list) {
            if (p.flags & kPointHidden) continue;
            hi[0] = std::max(hi[0], grow(p.x));
            hi[1] = std::max(hi[1], grow(p.y));
            hi[2] = std::max(hi[2], p.size);
            lo[0] = std::min(lo[0], p.x);
            lo[2] = std::min(lo[2], p.size);
            if (!ratio) lo[1] = std::min(lo[1], p.y);
            if (ratio) {
                sum_x += p.x;
                sum_y += p.y;
            }
        }
    if (!ratio) {
        // A small positive minimum is drawn down to 0 so that the axis includes the origin. Values
        // from 10 to 100 have a grown maximum of 110, and 10 / 110 is about 0.09, below 0.15; with
        // a minimum of 50 the share is 0.45 and it stays.
        for (int i = 0; i < 2; ++i)
            if (lo[i] > 0 && lo[i] / hi[i] < kSmallMinimumShare) lo[i] = 0.0;
    }
    const double tolerance = number_display.zero_threshold;
    // Measured here, before the sums and margins below widen the range further.
    if (x_spread) *x_spread = std::fabs(hi[0] - lo[0]) > tolerance;
    if (y_spread) *y_spread = std::fabs(hi[1] - lo[1]) > tolerance;
    // Points laid end to end need room for their sum: x values 3, 4 and 5 give 1.1 * 12 = 13.2. In
    // other charts the sums are still 0, so this merely lifts a negative maximum to 0.
    hi[0] = std::max(hi[0], kRangeGrowth * sum_x);
    hi[1] = std::max(hi[1], kRangeGrowth * sum_y);
    if (!ratio)
        for (const auto& list : series)
            for (const BubblePoint& p : list) {
                if (p.flags & kPointHidden) continue;
                // Leaves a tenth of the span free below a point: with a minimum of 50 and a
                // maximum of 110, a point at 50 lowers the minimum to 44. The span is taken anew
                // for each point, with the minimum as lowered so far.
                lo[0] = std::min(lo[0], p.x - kMinimumMargin * (hi[0] - lo[0]));
                lo[1] = std::min(lo[1], p.y - kMinimumMargin * (hi[1] - lo[1]));
            }
    x_data_range[0] = lo[0];
    x_data_range[1] = hi[0];
    y_data_range[0] = lo[1];
    y_data_range[1] = hi[1];
    z_data_range[0] = lo[2];
    z_data_range[1] = hi[2];
}

BubblePoint* CBubbleDoc::FindPointAt(double x, double y, double size) {
    const double tolerance = number_display.zero_threshold;
    for (auto& list : series) {
        double sum_x = 0.0, sum_y = 0.0;
        BubblePoint* found = nullptr;
        for (BubblePoint& p : list) {
            if (p.flags & kPointHidden) continue;
            double px = p.x, py = p.y;
            // In a ratio chart a point is found at the end of its segment, which is the sum of the
            // shown points up to it: after (2, 6), the point (3, 3) lies at (5, 9). Hidden points
            // add nothing.
            if (IsRatio()) {
                sum_x += p.x;
                sum_y += p.y;
                px = sum_x;
                py = sum_y;
            }
            const bool match = std::fabs(px - x) <= tolerance && std::fabs(py - y) <= tolerance &&
                               (!IsBubble() || std::fabs(Value(p, size_attribute) - size) <= tolerance);
            if (match) {
                // The search goes on after a match, so the last of several adjacent points at the
                // same place wins; the first shown point that does not match ends the run.
                found = &p;
            } else if (found) {
                break;
            }
        }
        if (found) return found;
    }
    return nullptr;
}

// Compares addresses, not contents, so a copy of a point belongs to no series and gives -1.
int CBubbleDoc::SeriesOfPoint(const BubblePoint* point) const {
    if (!point) return -1;
    for (std::size_t s = 0; s < series.size(); ++s)
        for (const BubblePoint& p : series[s])
            if (&p == point) return static_cast<int>(s);
    return -1;
}

// Returns the first point whose code in that column matches. A negative column, or one beyond a
// point's codes, matches nothing.
BubblePoint* CBubbleDoc::FindPointByKey(int code, int column, int skip_hidden) {
    for (auto& list : series)
        for (BubblePoint& p : list) {
            if (skip_hidden && (p.flags & kPointHidden)) continue;
            if (column >= 0 && static_cast<std::size_t>(column) < p.codes.size() &&
                p.codes[static_cast<std::size_t>(column)] == code)
                return &p;
        }
    return nullptr;
}

int CBubbleDoc::GetMaxCode(int column) const {
    // Stays -1 when no point has a code in that column, so a loop from 0 up to the result does not
    // run.
    int highest = -1;
    for (const auto& list : series)
        for (const BubblePoint& p : list)
            if (column >= 0 && static_cast<std::size_t>(column) < p.codes.size())
                highest = std::max(highest, p.codes[static_cast<std::size_t>(column)]);
    return highest;
}

// Counts points when all_points is set and series otherwise, where a chart that is not x-y counts
// as one. A series is judged by its first point here, while HasShownPoint looks at all of them.
int CBubbleDoc::CountShownPoints(int all_points) const {
    if (!all_points && !IsXY()) return 1;
    int count = 0;
    for (const auto& list : series) {
        if (all_points) {
            for (const BubblePoint& p : list) count += !(p.flags & kPointHidden);
        } else if (!list.empty() && !(list.front().flags & kPointHidden)) {
            ++count;
        }
    }
    return count;
}

int CBubbleDoc::HasShownPoint(int s) const {
    // Charts that are not x-y are judged by series 0 whatever s is. A negative s turns into a huge
    // index in the conversion and fails the size test.
    const std::size_t index = IsXY() ? static_cast<std::size_t>(s) : 0;
    if (index >= series.size()) return 0;
    for (const BubblePoint& p : series[index])
        if (!(p.flags & kPointHidden)) return 1;
    return 0;
}

// Returns 0 and changes nothing if the point is null or if hiding would leave the chart without a
// shown bubble or series. Showing a point again is not held back by these tests.
int CBubbleDoc::SetPointHidden(int whole_series, int hide, BubblePoint* point) {
    if (!point) return 0;
    if (hide && !IsXY() && (whole_series || CountShownPoints(1) <= 1)) {
        show_warning("You may not hide all bubbles in a chart.");
        return 0;
    }
    if (hide && IsXY() && whole_series) {
        // Only series with at least one shown point count, so those already hidden do not make
        // room for hiding the last one.
        int shown = 0;
        for (std::size_t s = 0; s < series.size(); ++s) shown += HasShownPoint(static_cast<int>(s));
        if (shown <= 1) {
            show_warning("You may not hide all series in a chart.");
            return 0;
        }
    }
    auto apply = [hide](BubblePoint& p) {
        if (hide)
            p.flags |= kPointHidden;
        else
            p.flags &= ~kPointHidden;
    };
    const int s = SeriesOfPoint(point);
    if (IsXY() && whole_series && s >= 0) {
        for (BubblePoint& p : series[static_cast<std::size_t>(s)]) apply(p);
    } else {
        apply(*point);
    }
    Touch();
    return 1;
}

// Gives the column of BubblePoint::codes that colours the chart, or -1 for none; with several
// options set the first tested wins. Category columns begin one place later in alternative ratio
// charts: category_type 1 gives column 5 there and 4 elsewhere.
std::int32_t CBubbleDoc::GetColourCodeColumn() const {
    if (chart_options & kBubbleByProject) return 2;
    if (chart_options & kBubbleByAlternative) return 3;
    if (chart_options & kBubbleByCategory)
        return ((chart_kind & kBubbleAlternativeRatio) ? 4 : 3) + category_type;
    return -1;
}

// The result has two meanings, told apart by is_colour: 1 means a finished colour with alpha, 0
// means a number such as a code or the point's position in its series. A caller must look at
// is_colour before it uses the result.
std::int32_t CBubbleDoc::GetPointColour(int s, const BubblePoint& p, int ignore_own,
                                        int* is_colour) const {
    const std::int32_t column = GetColourCodeColumn();
    if (is_colour) *is_colour = 0;
    if (column >= 0 || IsXY() || (p.flags & kBubblePointOwnColour)) {
        if ((p.flags & kBubblePointOwnColour) && !ignore_own) {
            if (is_colour) *is_colour = 1;
            return p.colour;
        }
        if (column < 0) {
            // Without a stored number the point's position in its list is used, found by address,
            // so p has to be a reference into the series.
            if (p.colour >= 0) return p.colour;
            if (s >= 0 && static_cast<std::size_t>(s) < series.size())
                for (std::size_t i = 0; i < series[static_cast<std::size_t>(s)].size(); ++i)
                    if (&series[static_cast<std::size_t>(s)][i] == &p) return static_cast<std::int32_t>(i);
            return 0;
        }
        const std::int32_t code = static_cast<std::size_t>(column) < p.codes.size()
                                      ? p.codes[static_cast<std::size_t>(column)]
                                      : -1;
        // A point without a code in the colouring column is drawn black, as a finished colour.
        if (code >= 0) return code;
        if (is_colour) *is_colour = 1;
        return static_cast<std::int32_t>(rgb(0, 0, 0));
    }
    if (is_colour) *is_colour = 1;
    if (p.size < 0) return static_cast<std::int32_t>(rgb(0, 0, 0));
    // Runs from blue over magenta to red as the size grows. The square root spreads out the small
    // sizes: size 0 gives 0 (blue), a quarter of the largest gives 1 (magenta), the largest gives
    // 2 (red). An infinite ratio counts as 2, and a largest size of 0 gives 1 to avoid dividing by
    // it.
    double a = 2.0;
    if (!(p.flags & kPointInfiniteRatio))
        a = z_data_range[1] == 0 ? 1.0 : 2.0 * std::sqrt(std::fabs(p.size / z_data_range[1]));
    if (a <= 1) return static_cast<std::int32_t>(rgb(static_cast<int>(a * 255), 0, 255));
    // The lower limit keeps a size beyond the recorded maximum at plain red instead of giving a
    // negative blue.
    return static_cast<std::int32_t>(rgb(255, 0, static_cast<int>(std::max(0.0, 2 - a) * 255)));
}

// The widest scope that applies wins: the whole series, then every point of any series with the
// same colour code, then the point alone. Clearing takes off the flag but leaves the colour value
// in the point.
void CBubbleDoc::SetPointColour(int whole_series, int clear, std::int32_t colour, BubblePoint* point) {
    if (!point) return;
    auto apply = [&](BubblePoint& p) {
        if (clear) {
            p.flags &= ~kBubblePointOwnColour;
        } else {
            p.flags |= kBubblePointOwnColour;
            p.colour = colour;
        }
    };
    const int s = SeriesOfPoint(point);
    const std::int32_t column = GetColourCodeColumn();
    if (whole_series && s >= 0) {
        for (BubblePoint& p : series[static_cast<std::size_t>(s)]) apply(p);
    } else if (column >= 0 && static_cast<std::size_t>(column) < point->codes.size()) {
        const std::int32_t code = point->codes[static_cast<std::size_t>(column)];
        for (auto& list : series)
            for (BubblePoint& p : list)
                if (static_cast<std::size_t>(column) < p.codes.size() &&
                    p.codes[static_cast<std::size_t>(column)] == code)
                    apply(p);
    } else {
        apply(*point);
    }
    Touch();
}

// Renames the first match only. A series rename returns null whether or not the name was found, so
// the result tells the caller something for points alone.
BubblePoint* CBubbleDoc::RenameItem(int rename_series, const std::string& old_name,
                                    const std::string& new_name) {
    if (rename_series) {
        for (std::size_t s = 0; s < series_names.size(); ++s)
        if (series_names[s] == old_name) {
            series_names[s] = new_name;
            if (s < styles.size()) styles[s].series_flags |= 0x1;
            Touch();
            return nullptr;
        }
        return nullptr;
    }
    for (auto& list : series)
        for (BubblePoint& p : list)
            if (p.Name() == old_name) {
                p.display_name = new_name;
                // CopyPointFormat carries over only names that have this flag.
                p.flags |= kPointNamedByUser;
                Touch();
                return &p;
            }
    return nullptr;
}

// Moves each point through Place into a new list, so pointers to points of this series are no
// longer valid afterwards.
void CBubbleDoc::ResortSeries(int s) {
    if (s < 0 || static_cast<std::size_t>(s) >= series.size()) return;
    std::vector<BubblePoint> fresh;
    for (BubblePoint& p : series[static_cast<std::size_t>(s)]) Place(std::move(p), fresh);
    series[static_cast<std::size_t>(s)] = std::move(fresh);
}

std::string CBubbleDoc::GetPointLabel(const BubblePoint* point) const {
    if (!point) return {};
    const BubblePoint& p = *point;
    // Scaling goes before percent when both flags are set. With percent alone 0.25 is shown as 25.
    auto multiplier = [&](std::uint32_t scaled, std::uint32_t percent) {
        if (display_flags & scaled) return value_scale;
        return (display_flags & percent) ? 100.0 : 1.0;
    };
    const bool incremental = (chart_kind & kBubbleAlternativeRatio) && !(p.flags & kPointNotIncremental);
    // The functions below hold this string by reference. Changing it to "Overall " later affects
    // the lines built after that, while those already built keep "Incremental ".
    std::string prefix = incremental ? "Incremental " : "";
    const std::string suffix = incremental ? " of incremental values" : "";
    auto name_of = [&](int attribute) {
        return attribute >= 0 && static_cast<std::size_t>(attribute) < attribute_names.size()
                   ? attribute_names[static_cast<std::size_t>(attribute)]
                   : std::string();
    };
    auto line = [&](int attribute, double v, bool percent, bool probability) {
        const int places = probability ? number_display.probability_decimal_places
                                       : number_display.decimal_places;
        // The doubled sign gives one "%" in the text, and format_number drops zeros in front of
        // it: 12.5 with 2 places gives "12.5%", not "12.50%".
        return prefix + name_of(attribute) + " = " +
               format_number(percent ? "%.*lf%%" : "%.*lf", places, v);
    };
    const std::string x_line = line(x_attribute, p.x * multiplier(kGraphXScaled, kGraphXPercent),
                                     display_flags & kGraphXPercent, display_flags & kGraphXProbability);
    const std::string y_line = line(y_attribute, p.y * multiplier(kGraphYScaled, kGraphYPercent),
                                     display_flags & kGraphYPercent, display_flags & kGraphYProbability);
    std::string text;
    if (IsRatio()) {
        text = y_line + "\n" + x_line + "\nRatio" + suffix + ": " +
               format_number("%.*lf", number_display.decimal_places, p.size);
    } else if (IsXY()) {
        text = x_line + "\n" + y_line;
    } else {
        double m = 1.0;
        if (chart_options & kBubbleSizeScaled) m = value_scale;
        else if (chart_options & kBubbleSizePercent) m = 100.0;
        text = x_line + "\n" + y_line + "\n" +
               line(size_attribute, p.size * m, chart_options & kBubbleSizePercent,
                    chart_options & kBubbleSizeProbability);
    }
    if (incremental) {
        prefix = "Overall ";
        // The overall values are the last two of the point's list, y before x, whatever attributes
        // the axes show.
        const double oy = p.values.size() >= 2 ? p.values[p.values.size() - 2] : 0.0;
        const double ox = p.values.empty() ? 0.0 : p.values.back();
        const int places = number_display.decimal_places;
        auto overall = [&](int attribute, double v, bool percent) {
            return prefix + name_of(attribute) + " = " +
                   format_number(percent ? "%.*lf%%" : "%.*lf", places, v);
        };
        text += "\n" + overall(y_attribute, oy, display_flags & kGraphYPercent);
        text += "\n" + overall(x_attribute, ox, display_flags & kGraphXPercent);
        text += "\n" + prefix + "Ratio: " + format_number("%.*lf", places, ox != 0 ? oy / ox : 0.0);
    }
    std::string label = p.label;
    if (chart_kind & kBubbleAlternativeRatio) {
        // In these charts only the part behind the first bar character is shown. It is cut after
        // that, so a remainder of 60 characters becomes 47 and three dots, 50 in all.
        const std::size_t bar = label.find('|');
        if (bar != std::string::npos) label = label.substr(bar + 1);
        if (label.size() > 50) label = label.substr(0, 47) + "...";
    }
    if (!label.empty()) text = label + "\n" + text;
    return text;
}

BubblePoint* CBubbleDoc::FindMatchingPoint(int code0, int code1, const std::string& label) {
    // The codes are tried first and the label is the fallback. With both codes negative the first
    // pass is left out, as it would match any point whose own codes are the same negative numbers.
    if (code0 >= 0 || code1 >= 0)
        for (auto& list : series)
            for (BubblePoint& p : list)
                if (p.codes.size() >= 2 && p.codes[0] == code0 && p.codes[1] == code1) return &p;
    for (auto& list : series)
        for (BubblePoint& p : list)
            if (p.label == label) return &p;
    return nullptr;
}

BubblePoint* CBubbleDoc::FindPointByFlag(int s, std::uint32_t bits, int absent) {
    if (s < 0 || static_cast<std::size_t>(s) >= series.size()) return nullptr;
    for (BubblePoint& p : series[static_cast<std::size_t>(s)]) {
        // One of the bits is enough for a match, so with absent set the point found has none of
        // them.
        const bool has = (p.flags & bits) != 0;
        if (absent ? !has : has) return &p;
    }
    return nullptr;
}

// The return value says what the lists hold: 1 for series, each represented by its first point, 0
// for single points. As soon as one series of an x-y chart has nothing shown, single hidden points
// in other series are not listed. The pointers last only until the series vectors change.
int CBubbleDoc::GetHiddenItems(std::vector<std::string>& names, std::vector<BubblePoint*>& points) {
    names.clear();
    points.clear();
    bool series_hidden = false;
    if (IsXY())
        for (std::size_t s = 0; s < series.size(); ++s)
            if (!HasShownPoint(static_cast<int>(s))) series_hidden = true;
    if (series_hidden) {
        for (std::size_t s = 0; s < series.size(); ++s)
            if (!series[s].empty() && (series[s].front().flags & kPointHidden)) {
                names.push_back(s < series_names.size() ? series_names[s] : std::string());
                points.push_back(&series[s].front());
            }
        return 1;
    }
    for (auto& list : series)
        for (BubblePoint& p : list)
            if (p.flags & kPointHidden) {
                names.push_back(p.Name());
                points.push_back(&p);
            }
    return 0;
}

int CBubbleDoc::SetPointColourAt(int whole_series, int clear, std::int32_t colour, double x,
                                 double y, double size) {
    BubblePoint* p = FindPointAt(x, y, size);
    if (!p) return 0;
    SetPointColour(whole_series, clear, colour, p);
    return 1;
}

// Leaves kPointSeriesStyle alone; whether the style belongs to the series or to the point is for
// the caller to mark.
void CBubbleDoc::SetPointLabelStyle(BubblePoint& p, int connector, int angle, int distance) {
    if (connector)
        p.flags |= kPointConnector;
    else
        p.flags &= ~kPointConnector;
    p.label_angle = angle;
    p.label_distance = distance;
}

int CBubbleDoc::SetPointStyleAt(int whole_series, int connector, int angle, int distance,
                                double x, double y, double size) {
    BubblePoint* point = FindPointAt(x, y, size);
    if (!point) return 0;
    const int s = SeriesOfPoint(point);
    if (whole_series && s >= 0) {
        for (BubblePoint& p : series[static_cast<std::size_t>(s)]) {
            // The mark lets GetPointLabelStyle find the style of the series again even after
            // single points have been given their own.
            p.flags |= kPointSeriesStyle;
            SetPointLabelStyle(p, connector, angle, distance);
        }
    } else {
        // A point styled alone no longer stands for the style of its series.
        point->flags &= ~kPointSeriesStyle;
        SetPointLabelStyle(*point, connector, angle, distance);
    }
    Touch();
    return 1;
}

void CBubbleDoc::GetPointLabelStyle(int series_style, int* connector, int* angle, int* distance,
                                    const BubblePoint* point) const {
    const BubblePoint* from = point;
    if (series_style && point) {
        const int s = SeriesOfPoint(point);
        // For the style of the series the first marked point is used, or failing that the first
        // point of the list. If the point is in no series, from stays null and the defaults are
        // returned with the connector off.
        from = nullptr;
        if (s >= 0) {
            for (const BubblePoint& p : series[static_cast<std::size_t>(s)])
                if (p.flags & kPointSeriesStyle) {
                    from = &p;
                    break;
                }
            if (!from && !series[static_cast<std::size_t>(s)].empty())
                from = &series[static_cast<std::size_t>(s)].front();
        }
    }
    if (connector) *connector = from ? ((from->flags & kPointConnector) ? 1 : 0) : 0;
    if (angle) *angle = from ? from->label_angle : (IsRatio() ? kDefaultRatioAngle : kDefaultAngle);
    if (distance) *distance = from ? from->label_distance : kDefaultDistance;
}

void CBubbleDoc::CopyPointFormat(const CBubbleDoc& source, int notify_view) {
    CopyFormat(source, 0);
    chart_options = source.chart_options;
    category_type = source.category_type;
    caption_limit = source.caption_limit;
    // Depends on the options and category type copied just above, so it cannot be worked out any
    // earlier.
    const std::int32_t column = GetColourCodeColumn();
    auto code_of = [column](const BubblePoint& p) {
        return static_cast<std::size_t>(column) < p.codes.size() ? p.codes[static_cast<std::size_t>(column)] : -1;
    };
    if (column >= 0) {
        // The first source point with a code decides for all points with that code here, and only
        // if it has a colour of its own. Codes without one leave the colours here unchanged.
        for (int code = 0; code <= source.GetMaxCode(column); ++code) {
            const BubblePoint* from = nullptr;
            for (const auto& list : source.series) {
                for (const BubblePoint& p : list)
                    if (code_of(p) == code) {
                        from = &p;
                        break;
                    }
                if (from) break;
            }
            if (!from || !(from->flags & kBubblePointOwnColour)) continue;
            for (auto& list : series)
                for (BubblePoint& p : list)
                    if (code_of(p) == code) {
                        p.flags |= kBubblePointOwnColour;
                        p.colour = from->colour;
                    }
        }
    }
    // FindMatchingPoint is not const because it returns a pointer that allows changes; the source
    // is only read through it.
    CBubbleDoc& src = const_cast<CBubbleDoc&>(source);
    for (std::size_t s = 0; s < series.size(); ++s)
        for (std::size_t i = 0; i < series[s].size(); ++i) {
            BubblePoint& p = series[s][i];
            // A point without codes passes -1 for both and is matched by its label.
            const BubblePoint* from = src.FindMatchingPoint(p.codes.size() > 0 ? p.codes[0] : -1,
                                                            p.codes.size() > 1 ? p.codes[1] : -1, p.label);
            if (!from) continue;
            if (!(from->flags & kPointSeriesStyle)) {
                p.flags &= ~kPointSeriesStyle;
                SetPointLabelStyle(p, from->flags & kPointConnector, from->label_angle,
                                   from->label_distance);
            } else if (const BubblePoint* marked = FindMarkedPoint(static_cast<int>(s))) {
                const BubblePoint style = *marked;
                p.flags |= kPointSeriesStyle;
                SetPointLabelStyle(p, style.flags & kPointConnector, style.label_angle,
                                   style.label_distance);
            }
            // With colour coding in use the loop over the codes has already dealt with the
            // colours.
            if (column < 0 && (from->flags & kBubblePointOwnColour)) {
                p.flags |= kBubblePointOwnColour;
                p.colour = from->colour;
            }
            // Hiding is only added: a point already hidden here stays hidden even if its
            // counterpart is shown.
            if (from->flags & kPointHidden) p.flags |= kPointHidden;
            // Compared with the name in effect here, so a point that already shows the same name
            // is not marked as renamed.
            if ((from->flags & kPointNamedByUser) && from->display_name != p.Name()) {
                p.display_name = from->display_name;
                p.flags |= kPointNamedByUser;
            }
        }
    if (OutputViews* views = output_views_of(*this); notify_view && views) views->ReloadView(*this);
}

}  // namespace jov
