// The bar chart document's set-up, axis ranges and the operations through which producers fill
// it and the chart view edits it: series, bars and points, bar order, measures, finding the
// stored point behind a shown segment, selection, sorting, hiding, renaming, colouring and
// switching between expected values and certain equivalents.
#include "results/bar_graph_doc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Any one of the given bits is enough for a match, and lacking turns the test into "none of them
// is set". With bits 0 the plain form can't match, while the lacking form accepts whatever it is
// given.
bool any_bits(std::uint32_t flags, std::uint32_t bits, bool lacking) {
    return lacking ? (flags & bits) == 0 : (flags & bits) != 0;
}

}  // namespace

// ---- View hooks ------------------------------------------------------

BarChartViews& bar_chart_views() {
    // Built on the first call and shared by the callers from then on. The redraw hook in it may be
    // unset, so it is tested before each call in this document.
    static BarChartViews views;
    return views;
}

// ---- Bar measures ---------------------------------------------------------------------------

double BarItem::GetValueRange() const {
    // The measure that bar and series sorting compare. Only points flagged kPointInRange count,
    // and the seeds make the first of them set both ends. A bar without such a point hands the
    // seeds through, so its result is a huge number and not 0.
    double top = -kLargestFloat;
    double bottom = kLargestFloat;
    for (const BarPoint& p : points) {
        if (!(p.flags & kPointInRange)) continue;
        top = std::max(top, p.high);
        bottom = std::min(bottom, p.low);
    }
    // A value bar gives its top, and a bar without either flag gives its spread: lows and highs of
    // 2..5 and 5..9 give 9 - 2 = 7. A signed bar whose top is not above zero falls through to its
    // lowest low, so -5..-2 measures -5, the end farthest from zero.
    if (!(flags & kBarSignedValue) || top > 0)
        return (flags & (kBarValue | kBarSignedValue)) ? top : top - bottom;
    return bottom;
}

// Sums what the points add to the bar's length, with the flags saying how each is measured. A
// low-to-high point of 2..5 adds 3, a zero-to-low point adds its low and a from-zero point its
// high. A point with none of these flags adds nothing. Stacked ranges and the hiding of negligible
// bars rest on this sum, not on GetValueRange.
double BarItem::GetRange() const {
    double sum = 0;
    for (const BarPoint& p : points) {
        const bool zero_to_low = p.flags & kPointZeroToLow;
        const bool low_to_high = p.flags & kPointLowToHigh;
        if (zero_to_low && low_to_high)
            sum += p.low - p.high;
        else if (zero_to_low)
            sum += p.low;
        else if (low_to_high)
            sum += p.high - p.low;
        else if (p.flags & kPointFromZero)
            sum += p.high;
    }
    return sum;
}

// Returns the first match in stored order. With several bits, a point that has just one of them
// matches, and with lacking the point must have none of them.
const BarPoint* BarItem::FindPointByFlag(std::uint32_t bits, bool lacking) const {
    for (const BarPoint& p : points)
        if (any_bits(p.flags, bits, lacking)) return &p;
    return nullptr;
}

const BarPoint* BarItem::FindPointById(std::int32_t key) const {
    for (const BarPoint& p : points)
        if (p.id == key) return &p;
    return nullptr;
}

const BarPoint* BarItem::FindPointByColour(std::int32_t colour) const {
    for (const BarPoint& p : points)
        if (p.colour == colour) return &p;
    return nullptr;
}

// An exact comparison, meant for highs stored with the same value. A point other than the last one
// also passes if its high equals the last high, and an empty bar gives false.
bool BarItem::EndsAtLastHigh(const BarPoint& point) const {
    return !points.empty() && point.high == points.back().high;
}

bool BarItem::HasSingleValues() const {
    return FindPointByFlag(kPointSingleValue, false) != nullptr;
}

// Works out which part of a tornado bar belongs to the nominal settings. The span goes into from
// and to, which stay as the caller set them when the low and high setting points it needs are
// absent, so callers must give them a value first.
void BarItem::GetNominalSpan(std::int32_t k, double& from, double& to) const {
    const BarPoint* low = FindPointByFlag(kPointLowSetting, false);
    const BarPoint* high = FindPointByFlag(kPointHighSetting, false);
    // A setting counts as varied when its key has reached k. With k at 0 nothing is varied.
    auto varied = [k](const BarPoint* p) { return p && k != 0 && p->value_table_key >= k; };
    if (!FindPointByFlag(kPointLowHalf | kPointHighHalf, false)) {
        // A bar with no extent has a span of no width, placed at the low of its low setting point.
        if (GetValueRange() == 0) {
            if (low) from = to = low->low;
            return;
        }
        // Each setting point fixes one end: the one that reaches the bar's last high fixes to, the
        // other fixes from. A varied point is left out of the span, so its inner edge is used.
        // With the low setting at 10..20, not varied, and the high setting at 20..40, varied, the
        // span becomes 10..20.
        for (const BarPoint* p : {low, high}) {
            if (!p) continue;
            if (varied(p)) {
                if (EndsAtLastHigh(*p))
                    to = p->low;
                else
                    from = p->high;
            } else {
                if (EndsAtLastHigh(*p))
                    to = p->high;
                else
                    from = p->low;
            }
        }
        return;
    }
    // With half points both settings are needed, because the span is measured between them.
    if (!low || !high) return;
    // Both settings cover the same stretch, so there is no distance between them to divide.
    if (low->low == high->low && low->high == high->high) {
        from = to = low->low;
        return;
    }
    double lo = std::min(low->low, high->low);
    double hi = std::max(low->low, high->low);
    // Equal lows can't tell the two settings apart, so the highs mark the ends instead.
    if (low->low == high->low) {
        lo = std::min(low->high, high->high);
        hi = std::max(low->high, high->high);
    }
    const double d = hi - lo;
    const bool vl = varied(low);
    const bool vh = varied(high);
    // With neither setting varied the whole distance is nominal. With both varied a quarter is cut
    // off at each end: settings at 10 and 30 give d = 20 and a span of 15..25.
    if (k == 0 || (!vl && !vh)) {
        from = lo;
        to = hi;
    } else if (vl && vh) {
        from = lo + 0.25 * d;
        to = lo + 0.75 * d;
    } else {
        const BarPoint* p = vl ? low : high;
        if (p->low == from || p->high == from) {
            from = lo + 0.25 * d;
            to = hi;
        } else {
            from = lo;
            to = lo + 0.75 * d;
        }
    }
}

// Finds the stored point behind a segment. Normally both ends must agree within the tolerance,
// while in_range also accepts a point whose stretch contains probe. The first match in stored
// order wins. Values are in stored terms, so a caller that shows them relative to a base must add
// the base back first.
const BarPoint* BarItem::FindPointAt(double low, double high, bool tornado, std::int32_t k,
                                     int& index, int& bar_id, int& bar_second_id, bool in_range,
                                     double probe) const {
    // The three outputs stay -1 unless the loop finds a point, and the nominal fallback at the end
    // returns a point without setting them.
    index = bar_id = bar_second_id = -1;
    const double tol = number_display.zero_threshold;
    const bool single = HasSingleValues();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const BarPoint& p = points[i];
        bool match = false;
        // A request with no width in a bar that has single values can only mean one of those
        // values. Without this branch the probe test could pick a wide point that happens to
        // contain the value.
        if (std::fabs(high - low) < tol && in_range && single) {
            match = (p.flags & kPointSingleValue) && std::fabs(p.high - high) < tol;
        } else {
            const bool qualifies =
                (std::fabs(p.low - low) < tol && std::fabs(p.high - high) < tol) ||
                (in_range && probe >= p.low && probe <= p.high);
            // A point with no width has nothing to show, so it is passed over unless it is flagged
            // as a single value.
            match = qualifies && (p.GetWidth() > tol || (p.flags & kPointSingleValue));
        }
        if (match) {
            index = static_cast<int>(i);
            bar_id = id;
            bar_second_id = second_id;
            return &p;
        }
    }
    // The nominal part of a tornado bar is a computed span that need not equal a stored point.
    // When the request equals that span, the first point that is neither a low nor a high setting
    // stands for it.
    if (tornado && !in_range) {
        double from = 0, to = 0;
        GetNominalSpan(k, from, to);
        if (std::fabs(from - low) < tol && std::fabs(to - high) < tol)
            return FindPointByFlag(kPointLowSetting | kPointHighSetting, true);
    }
    return nullptr;
}

// ---- The document -----------------------------------------------------------------------------

CBarGraphDoc::CBarGraphDoc() = default;

double CBarGraphDoc::ZeroTolerance() const { return number_display.zero_threshold; }

// current_bases points at one of the document's own two vectors, so this must run again after
// two_value or the shown-value state changes. Certain equivalents are chosen only when two_value
// is set as well.
void CBarGraphDoc::ResetCurrentBases() {
    current_bases = (two_value && (state & kBarStateShowCe)) ? &ce_bases : &ev_bases;
}

// An index outside the vector, or an empty vector, gives 0, which leaves values measured against
// it unshifted.
double CBarGraphDoc::CurrentBase(int index) const {
    const std::vector<double>& b = *current_bases;
    return index >= 0 && static_cast<std::size_t>(index) < b.size() ? b[static_cast<std::size_t>(index)] : 0.0;
}

const char* CBarGraphDoc::DefaultTitleFor(std::uint32_t kind) {
    return kind_default_word(SubDocKindFor(kind));
}

// The kind is a set of bits and the first test that matches decides, so the order matters for a
// kind that carries several of them. A kind with none of the tested bits gets 82.
int CBarGraphDoc::SubDocKindFor(std::uint32_t k) {
    if (k & kBarKindPartialDerivatives) return 65;
    if (k & kBarKindVoic) return 40;
    if (k & kBarKindEventTornado) return 39;
    if (k & (kBarKindBaseCaseTornado | kBarKindInitialAlternatives | kBarKindProbabilisticBaseCase))
        return 38;
    if (k & kBarKindValueTornado) return 37;
    if (k & kBarKindValueCorrelations) return 41;
    if (k & kBarKindOptionValues) return 42;
    if (k & kBarKindProjectValueRange) return 84;
    if (k & kBarKindExpectedPotential) return 85;
    if (k & kBarKindColumns) return 83;
    return 82;
}

// The value-of-control and event tornado tests stand before the wider tornado mask, so a kind that
// would also meet the mask keeps its own number. The order differs from SubDocKindFor, so the two
// can't share one sequence.
int CBarGraphDoc::BlockTypeFor(std::uint32_t k) {
    if (k & kBarKindVoic) return 6;
    if (k & kBarKindEventTornado) return 7;
    if (k & kBarKindTornadoMask) return 5;
    if (k & kBarKindValueCorrelations) return 24;
    if (k & kBarKindOptionValues) return 25;
    if (k & kBarKindProjectValueRange) return 28;
    if (k & kBarKindExpectedPotential) return 29;
    if (k & kBarKindColumns) return 23;
    if (k & kBarKindPartialDerivatives) return 19;
    return 22;
}

// Kind, state and two_value are stored first because the later steps read them: the bases depend
// on the state and two_value, and the default title on the kind. Settings left out of the call,
// such as a zero key or a state without the legend bit, keep their earlier value.
void CBarGraphDoc::SetupChart(std::uint32_t new_kind, std::uint32_t new_state,
                              const std::string& name, std::int32_t two, std::int32_t base_count,
                              double base_ev, double base_ce, std::int32_t model_key,
                              std::int32_t source, std::int32_t output_value,
                              std::int32_t legend_position, std::int32_t tornado_type,
                              bool portfolio_name, bool keep_title) {
    kind = new_kind;
    if (kind & kBarKindColumns) {
        display_flags &= ~kGraphVerticalBands;
        display_flags |= kGraphHorizontalBands;
    }
    state = new_state;
    two_value = two;
    event_tornado_type = tornado_type;
    if (state & kBarStateHasBases) {
        const auto n = static_cast<std::size_t>(std::max(base_count, 0));
        // Only the first base comes from the call; the others start at 0. A base_count of 3 with
        // base_ev 100 gives {100, 0, 0}, and a negative count gives an empty vector.
        ev_bases.assign(n, 0.0);
        if (n > 0) ev_bases[0] = base_ev;
        if (two_value) {
            ce_bases.assign(n, 0.0);
            if (n > 0) ce_bases[0] = base_ce;
        }
    }
    ResetCurrentBases();
    if (model_key != 0) main_model_key = model_key;
    if (source != 0) source_key = source;
    if (output_value != 0) second_model_key = output_value;
    // The title has three sources in turn: the workspace's proposal, the given name, and the
    // default word for the kind when both are empty.
    if (!keep_title) {
        const std::string base = portfolio_name ? std::string("Portfolio Tornado") : name;
        std::string t = workspace ? workspace->GetDefaultSubDocName(this, base, false) : std::string();
        if (t.empty()) t = base.empty() ? std::string(DefaultTitleFor(kind)) : base;
        title = t;
    }
    if (state & kBarStateLegend) this->legend_position = legend_position;
    Touch();
}

// Counts hidden bars and those of both value sets too. Without series the result is -1, which sets
// "no series" apart from "series without bars".
int CBarGraphDoc::GetMaxBarCount() const {
    if (series.empty()) return -1;
    int most = 0;
    for (const BarSeries& s : series) most = std::max(most, static_cast<int>(s.bars.size()));
    return most;
}

// A series has no hidden flag of its own; it counts as hidden once its last bar is hidden.
// GetShownSeries sizes its array with this count, so the two must apply the same test.
int CBarGraphDoc::CountShownSeries() const {
    int n = 0;
    for (const BarSeries& s : series)
        if (InShownSet(s) && CountBars(&s, true) > 0) ++n;
    return n;
}

bool CBarGraphDoc::UsesSeriesAsCategories() const {
    return (kind & (kBarKindInitialAlternatives | kBarKindVoic)) || CountShownSeries() > 1;
}

// Takes the value axis from the shown points and the category axis from the number of places
// needed. A value_result of 1 means a real range, and 0 means a flat one or no shown point. With
// no series it returns before writing either result, so callers set them beforehand.
void CBarGraphDoc::CalcDataRange(int* category_result, int* value_result) {
    if (series.empty()) return;
    largest_bar_count = std::max(GetMaxBarCount(), 0);
    ResetCurrentBases();
    const bool additive = state & kBarStateAdditive;
    const bool base_delta = (kind & kBarKindTornadoOrVoicMask) && !(kind & kBarKindEventTornado) &&
                            (state & kBarStateBaseDelta);
    // Charts that show differences move each value by its base before the comparison. For initial
    // alternatives the bar's second id is the index of its base; the other kinds use base 0.
    auto base_of = [&](const BarItem& b) {
        if (!base_delta) return 0.0;
        return CurrentBase((kind & kBarKindInitialAlternatives) ? b.second_id : 0);
    };
    double lo = DBL_MAX, hi = -DBL_MAX, stack_max = -DBL_MAX;
    // These count how often an end moved, not how many points there are. The first shown point
    // moves both, so a count of 1 means that it already held the extreme.
    int lowered = 0, raised = 0;
    for (const BarSeries& s : series) {
        if (!InShownSet(s)) continue;
        double sum = 0;
        for (const BarItem& b : s.bars) {
            if ((b.flags & kBarHidden) || !InShownSet(b)) continue;
            if (additive) sum += b.GetRange();
            const double base = base_of(b);
            for (const BarPoint& p : b.points) {
                if (p.low - base < lo) {
                    lo = p.low - base;
                    ++lowered;
                }
                if (p.high - base > hi) {
                    hi = p.high - base;
                    ++raised;
                }
            }
        }
        if (additive) {
            const double base = s.bars.empty() ? 0.0 : base_of(s.bars.back());
            if (sum > stack_max - base) stack_max = sum - base;
        }
    }
    if (!additive || stack_max == -DBL_MAX) stack_max = 0;
    // Without a shown point there is no range to take: the value axis stays as it is.
    if (lowered > 0 && raised > 0) {
        double maximum = stack_max + hi;
        double minimum = lo;
        const bool tornado = IsTornado();
        if (std::fabs(maximum - minimum) > ZeroTolerance()) {
            // An end gets a 5% margin unless the chart is no tornado and the first point already
            // set that end. The lower margin uses the maximum just widened: without stacking,
            // 0..100 with both margins becomes 105 at the top and 0 - 0.05 * 105 = -5.25 at the
            // bottom.
            if (!(raised == 1 && !tornado)) maximum += 0.05 * (maximum - minimum);
            if (!(lowered == 1 && !tornado)) minimum -= 0.05 * (maximum - minimum);
            if (value_result) *value_result = 1;
        } else {
            // A flat range would leave the axis without height, so it is opened by 1 on each side:
            // a lone value of 7 gives 6..8.
            minimum -= 1;
            maximum += 1;
            if (value_result) *value_result = 0;
        }
        y_data_range[0] = minimum;
        y_data_range[1] = maximum;
    } else {
        if (value_result) *value_result = 0;
    }
    // Shown series are counted here, but largest_bar_count includes hidden bars. The axis then
    // runs from 0 to k + 1, so 4 places give 0..5.
    const int k = UsesSeriesAsCategories() ? CountShownSeries() : largest_bar_count;
    x_data_range[0] = 0;
    x_data_range[1] = k + 1;
    if (category_result) *category_result = 1;
    ResetCurrentBases();
}

// ---- Series -------------------------------------------------------------------------------

BarSeries& CBarGraphDoc::AddSeries(std::int32_t id, std::int32_t second_id, std::int32_t rank,
                                   const std::string& t, std::uint32_t flags) {
    BarSeries& s = series.emplace_back();
    s.id = id;
    s.second_id = second_id;
    s.sort_rank = rank;
    s.title = t;
    s.flags = flags;
    ++series_count;
    Touch();
    return s;
}

// Matches by address, so an equal series elsewhere is not touched and an unknown pointer changes
// nothing. The caller's pointer is dead after a successful call.
void CBarGraphDoc::DeleteSeries(BarSeries* s) {
    for (auto it = series.begin(); it != series.end(); ++it) {
        if (&*it != s) continue;
        series.erase(it);
        --series_count;
        Touch();
        return;
    }
}

// Ids become the stored positions from 0 and the ranks are dropped, so GetShownSeries falls back
// to stored order until the series are sorted again.
void CBarGraphDoc::RenumberSeries() {
    int n = 0;
    for (BarSeries& s : series) {
        s.id = n++;
        s.sort_rank = -1;
    }
    Touch();
}

// A series is active only while the state bit and a direction flag on the series are both set.
// With or_first, the fallback is the first series of the value set on show, then the first series
// of all.
BarSeries* CBarGraphDoc::GetActiveSeries(bool or_first) {
    if (state & kBarStateSeriesSelected)
        for (BarSeries& s : series)
            if (s.flags & (kSeriesAscending | kSeriesDescending)) return &s;
    if (!or_first) return nullptr;
    const bool want_ce = two_value && (state & kBarStateShowCe);
    for (BarSeries& s : series)
        if (((s.flags & kSeriesCe) != 0) == want_ce) return &s;
    return series.empty() ? nullptr : &series.front();
}

// Unlike GetActiveSeries this has no last resort: if the value set on show has no series, the
// result is null.
BarSeries* CBarGraphDoc::FirstShownSetSeries() {
    const bool want_ce = two_value && (state & kBarStateShowCe);
    for (BarSeries& s : series)
        if (((s.flags & kSeriesCe) != 0) == want_ce) return &s;
    return nullptr;
}

BarSeries* CBarGraphDoc::FindSeriesById(std::int32_t key, bool by_second) {
    for (BarSeries& s : series)
        if ((by_second ? s.second_id : s.id) == key) return &s;
    return nullptr;
}

BarSeries* CBarGraphDoc::FindSeriesByFlag(std::uint32_t bits, bool lacking) {
    for (BarSeries& s : series)
        if (any_bits(s.flags, bits, lacking)) return &s;
    return nullptr;
}

int CBarGraphDoc::CountBars(const BarSeries* s, bool shown_only) const {
    if (!s) return 0;
    int n = 0;
    for (const BarItem& b : s->bars)
        if (!shown_only || !(b.flags & kBarHidden)) ++n;
    return n;
}

// Places the shown series by rank while a sort is on, otherwise in stored order. There are as many
// places as shown series and each series takes a free one, so no entry stays null. Ranks 1, -1 and
// 0 for A, B and C give B, A, C: A takes place 1, B finds that taken and gets 0, and C moves on to
// 2.
std::vector<BarSeries*> CBarGraphDoc::GetShownSeries() {
    std::vector<BarSeries*> shown(static_cast<std::size_t>(CountShownSeries()), nullptr);
    const bool ranked = state & (kBarStateSortAscending | kBarStateSortDescending);
    std::size_t running = 0;
    for (BarSeries& s : series) {
        if (!InShownSet(s) || CountBars(&s, true) == 0) continue;
        std::size_t at = ranked && s.sort_rank >= 0 ? static_cast<std::size_t>(s.sort_rank) : running;
        ++running;
        // A rank outside the array or one taken twice falls back to the first free place.
        if (at >= shown.size() || shown[at]) {
            at = 0;
            while (at < shown.size() && shown[at]) ++at;
        }
        if (at < shown.size()) shown[at] = &s;
    }
    return shown;
}

// An insertion sort with CompareBars as the rule, so state and series flags must already hold the
// wanted order. Bars that compare equal keep their order. Splicing moves the list nodes without
// copying, so pointers to bars stay valid.
void CBarGraphDoc::OrderBars(BarSeries& s) {
    std::list<BarItem> old;
    old.splice(old.end(), s.bars);
    while (!old.empty()) {
        auto it = s.bars.begin();
        while (it != s.bars.end() && !CompareBars(s, *it, old.front())) ++it;
        s.bars.splice(it, old, old.begin());
    }
}

void CBarGraphDoc::SelectSeries(BarSeries* s, int direction) {
    // Must be read before the state bit changes below, because GetActiveSeries finds nothing once
    // that bit is cleared.
    BarSeries* previous = GetActiveSeries(false);
    if (s)
        state |= kBarStateSeriesSelected;
    else
        state &= ~kBarStateSeriesSelected;
    const std::uint32_t dir = direction == 2 ? kSeriesDescending : kSeriesAscending;
    if (previous) {
        // The old series loses its direction before it is ordered again, so its bars return to id
        // order. If the same series is selected again, it takes the new direction and is sorted
        // just once.
        previous->flags &= ~(kSeriesAscending | kSeriesDescending);
        if (previous == s) previous->flags |= dir;
        OrderBars(*previous);
    }
    if (s && s != previous) {
        s->flags |= dir;
        OrderBars(*s);
    }
    Touch();
}

// Ranks the series by the value of one bar and leaves the bars inside them in place. Earlier sort
// marks are cleared first, so an order that is neither ascending nor descending simply removes the
// sorting.
void CBarGraphDoc::SortSeriesByBar(std::int32_t bar_id, std::uint32_t order) {
    if (series.empty()) return;
    state &= ~(kBarStateSortAscending | kBarStateSortDescending);
    for (BarSeries& s : series)
        for (BarItem& b : s.bars) b.flags &= ~kBarSortKey;
    std::vector<std::pair<double, std::int32_t>> pairs;
    if (order == kBarStateSortAscending || order == kBarStateSortDescending) {
        for (BarSeries& s : series) {
            // Series not on show, and those without the bar, take no part and end up with rank -1.
            if (!InShownSet(s) || CountBars(&s, true) == 0) continue;
            BarItem* b = FindBarById(&s, bar_id, false);
            if (!b) continue;
            b->flags |= kBarSortKey;
            pairs.emplace_back(b->GetValueRange(), s.id);
        }
        // An exchange sort on (value, series id). Descending, values 5, 9 and 7 of series 0, 1 and
        // 2 become (9, 1), (7, 2), (5, 0), so the ranks below are 2, 0 and 1.
        for (std::size_t i = 0; i < pairs.size(); ++i)
            for (std::size_t j = i + 1; j < pairs.size(); ++j) {
                const bool larger = pairs[j].first > pairs[i].first;
                const bool smaller = pairs[j].first < pairs[i].first;
                if ((order == kBarStateSortDescending && larger) ||
                    (order == kBarStateSortAscending && smaller))
                    std::swap(pairs[i], pairs[j]);
            }
        state |= order;
    }
    for (BarSeries& s : series) {
        s.sort_rank = -1;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            if (pairs[i].second == s.id) {
                s.sort_rank = static_cast<std::int32_t>(i);
                break;
            }
    }
    Touch();
}

// Renames each series that carries the old title, in both value sets, so equally named ones stay
// alike.
void CBarGraphDoc::RenameSeries(const std::string& old_title, const std::string& new_title) {
    for (BarSeries& s : series)
        if (s.title == old_title) {
            s.title = new_title;
            s.flags |= kSeriesUserTitle;
        }
    Touch();
}

// ---- Bars ---------------------------------------------------------------------------------

BarItem CBarGraphDoc::NewBar(BarSeries& s, int point_count, std::int32_t id,
                             std::int32_t second_id, const std::string& t, std::uint32_t flags,
                             const std::string& label) {
    // The bar is returned by value and is not yet in the series. Fill its points with SetBarPoint
    // and then pass it to InsertBar: in a series sorted by value the place depends on the points.
    BarItem b;
    BarPoint blank;
    blank.id = 0;
    blank.input_state = 0;
    b.points.assign(static_cast<std::size_t>(std::max(point_count, 0)), blank);
    b.id = id;
    b.second_id = second_id;
    b.title = t;
    b.flags = flags;
    b.label = label;
    // Counted here and not in InsertBar, so each bar made must also be inserted for the count to
    // match the list.
    ++s.bar_count;
    Touch();
    return b;
}

// True means that bar belongs before existing. The value order holds only for the selected series;
// others go by ascending id. Both comparisons are strict, so an equal bar lands after the one
// already there.
bool CBarGraphDoc::CompareBars(const BarSeries& s, const BarItem& existing,
                               const BarItem& bar) const {
    if ((state & kBarStateSeriesSelected) && (s.flags & (kSeriesAscending | kSeriesDescending))) {
        const double mine = bar.GetValueRange();
        const double theirs = existing.GetValueRange();
        return (s.flags & kSeriesDescending) ? mine > theirs : mine < theirs;
    }
    return existing.id > bar.id;
}

// Keeps the list in CompareBars order. The bars are list nodes, so the returned reference survives
// later insertions and reordering.
BarItem& CBarGraphDoc::InsertBar(BarSeries& s, BarItem&& bar) {
    auto it = s.bars.begin();
    while (it != s.bars.end() && !CompareBars(s, *it, bar)) ++it;
    return *s.bars.insert(it, std::move(bar));
}

void CBarGraphDoc::DeleteBar(BarSeries& s, BarItem* bar) {
    for (auto it = s.bars.begin(); it != s.bars.end(); ++it) {
        if (&*it != bar) continue;
        s.bars.erase(it);
        --s.bar_count;
        Touch();
        return;
    }
}

BarItem* CBarGraphDoc::FindBarById(BarSeries* s, std::int32_t key, bool by_second) {
    if (!s) return nullptr;
    for (BarItem& b : s->bars)
        if ((by_second ? b.second_id : b.id) == key) return &b;
    return nullptr;
}

BarItem* CBarGraphDoc::FindBarByFlag(BarSeries* s, std::uint32_t bits, bool lacking) {
    if (!s) return nullptr;
    for (BarItem& b : s->bars)
        if (any_bits(b.flags, bits, lacking)) return &b;
    return nullptr;
}

// SortSeriesByBar sets this mark only in series that took part, so the result can be null.
BarItem* CBarGraphDoc::FindSortBar(BarSeries* s) { return FindBarByFlag(s, kBarSortKey, false); }

void CBarGraphDoc::RenameBar(const std::string& old_title, const std::string& new_title) {
    for (BarSeries& s : series)
        for (BarItem& b : s.bars)
            if (b.title == old_title) {
                b.title = new_title;
                b.flags |= kBarUserTitle;
            }
    Touch();
}

// Hidden bars count as well, so hiding one does not change how names and colours are matched.
bool CBarGraphDoc::HasStackedBars() const {
    for (const BarSeries& s : series)
        for (const BarItem& b : s.bars)
            if (b.points.size() > 1) return true;
    return false;
}

int CBarGraphDoc::GetMaxPointCount() const {
    if (series.empty()) return -1;
    int most = 0;
    for (const BarSeries& s : series)
        for (const BarItem& b : s.bars) most = std::max(most, static_cast<int>(b.points.size()));
    return most;
}

// Gives -1 when there are no points, so one more than the result is 0 for an empty chart.
int CBarGraphDoc::GetMaxPointId() const {
    int most = -1;
    for (const BarSeries& s : series)
        for (const BarItem& b : s.bars)
            for (const BarPoint& p : b.points) most = std::max(most, p.id);
    return most;
}

// ---- Points -------------------------------------------------------------------------------

void CBarGraphDoc::SetBarPoint(BarItem& bar, int index, std::int32_t id, double high, double low,
                               double result, std::uint32_t flags, std::int32_t colour,
                               const std::string& label, double input_value,
                               std::int32_t input_state, std::int32_t key) {
    // The number of points is fixed by NewBar, and an index outside it is ignored. The flags are
    // replaced as a whole, so marks such as an own colour or a user label last only if the caller
    // passes them again.
    if (index < 0 || static_cast<std::size_t>(index) >= bar.points.size()) return;
    BarPoint& p = bar.points[static_cast<std::size_t>(index)];
    p.id = id;
    p.high = high;
    p.low = low;
    p.result = result;
    p.flags = flags;
    p.colour = colour;
    p.label = label;
    p.input_value = input_value;
    p.input_state = input_state;
    p.value_table_key = key;
    Touch();
}

// The index means the same part in each bar, so a stacked part is renamed across the whole chart.
// Bars with too few points are skipped.
void CBarGraphDoc::RenamePoint(int index, const std::string& label) {
    for (BarSeries& s : series)
        for (BarItem& b : s.bars)
            if (index >= 0 && static_cast<int>(b.points.size()) > index) {
                BarPoint& p = b.points[static_cast<std::size_t>(index)];
                p.label = label;
                p.flags |= kPointUserLabel;
            }
    Touch();
}

void CBarGraphDoc::RenamePointsByFlag(std::uint32_t bits, bool lacking, const std::string& label) {
    for (BarSeries& s : series)
        for (BarItem& b : s.bars)
            for (BarPoint& p : b.points)
                if (any_bits(p.flags, bits, lacking)) {
                    p.label = label;
                    p.flags |= kPointUserLabel;
                }
    Touch();
}

// Goes from shown names and values back to the stored point. A matching name only makes a bar a
// candidate; the search goes on until one of its points fits as well. The caller must test point,
// which is set only on success.
CBarGraphDoc::FoundPoint CBarGraphDoc::FindPointByNames(const std::string& series_name,
                                                        const std::string& bar_name, double low,
                                                        double high, bool in_range,
                                                        double probe) {
    FoundPoint found;
    const bool multi = HasStackedBars();
    const bool tornado = IsTornado() && !(kind & kBarKindEventTornado);
    for (BarSeries& s : series) {
        for (BarItem& b : s.bars) {
            // The series name may be the series title or the bar's own title, and in a chart with
            // one series the bar title alone will do. Stacked charts use a looser test below, as a
            // name there may belong to just one of the levels.
            const bool plain_rule = (b.title == bar_name && (s.title == series_name || b.title == series_name)) ||
                                    (series.size() == 1 && b.title == series_name);
            bool candidate;
            if (kind & kBarKindInitialAlternatives)
                candidate = (s.title == series_name && b.title == bar_name) || (!multi && plain_rule);
            else if (multi)
                candidate = s.title == series_name || b.title == series_name || b.title == bar_name;
            else
                candidate = plain_rule;
            if (!candidate) continue;
            // Shown values are relative to the base, so it is added back before the search: with a
            // base of 100, a segment shown as 20..30 is looked up as 120..130.
            const double d = (state & kBarStateBaseDelta)
                                 ? CurrentBase((kind & kBarKindInitialAlternatives) ? b.second_id : 0)
                                 : 0.0;
            int index, id, second;
            const BarPoint* p = b.FindPointAt(low + d, high + d, tornado, first_non_nominal_key,
                                              index, id, second, in_range, probe + d);
            if (!p) continue;
            found.point = p;
            found.index = index;
            found.bar_id = id;
            found.bar_second_id = second;
            found.series = &s;
            found.bar = &b;
            found.offset = d;
            return found;
        }
    }
    return found;
}

// Colours the point found and its counterparts in the other bars, with the chart kind deciding
// what counts as a counterpart. False means that no point matched and nothing changed.
bool CBarGraphDoc::SetPointColour(bool reset, std::int32_t colour, const std::string& series_name,
                                  const std::string& bar_name, double low, double high) {
    const FoundPoint f = FindPointByNames(series_name, bar_name, low, high, false, DBL_MAX);
    if (!f.point) return false;
    // Copied because the loop below writes to the points, the found one included, while it still
    // compares against it.
    const BarPoint found = *f.point;
    const std::int32_t found_id = f.bar->id;
    const std::int32_t found_second = f.bar->second_id;
    // Taken from the point's address, since the search leaves its own index at -1 when it falls
    // back to the nominal point. The ids come from the bar for the same reason.
    const int found_index = static_cast<int>(f.point - f.bar->points.data());
    auto apply = [&](BarPoint* p) {
        if (!p) return;
        if (reset) {
            // Only the mark is removed; the stored colour value stays.
            p->flags &= ~kPointOwnColour;
        } else {
            p->flags |= kPointOwnColour;
            p->colour = colour;
        }
    };
    auto first_point = [](BarItem& b) { return b.points.empty() ? nullptr : &b.points.front(); };
    auto mutable_point = [](BarItem& b, const BarPoint* p) {
        return p ? &b.points[static_cast<std::size_t>(p - b.points.data())] : nullptr;
    };
    const bool multi = HasStackedBars();
    for (BarSeries& s : series) {
        for (BarItem& b : s.bars) {
            if (IsTornado() && !(kind & kBarKindEventTornado)) {
                if (found.flags & kPointHighSetting)
                    apply(mutable_point(b, b.FindPointByFlag(kPointHighSetting, false)));
                else if (found.flags & kPointLowSetting)
                    apply(mutable_point(b, b.FindPointByFlag(kPointLowSetting, false)));
                else
                    apply(mutable_point(b, b.FindPointByFlag(kPointLowSetting | kPointHighSetting, true)));
            } else if (kind & (kBarKindProjectValueRange | kBarKindEventTornado)) {
                if (found_index >= 0 && static_cast<std::size_t>(found_index) < b.points.size())
                    apply(&b.points[static_cast<std::size_t>(found_index)]);
            } else if ((kind & kBarKindExpectedPotential) || multi) {
                apply(mutable_point(b, b.FindPointById(found.id)));
            } else if (kind & kBarKindValueCorrelations) {
                BarPoint* p = first_point(b);
                if (p && (found.low < 0 ? p->low < 0 : p->low > 0)) apply(p);
            } else if (kind & kBarKindVoic) {
                // Ids 0 and 1 belong to expected values and 2 and 3 to certain equivalents, so
                // equal parity pairs 0 with 2 and 1 with 3. The colour thus stays the same when
                // SwitchEvCe changes the set.
                if ((b.id & 1) == (found_id & 1)) apply(first_point(b));
            } else if (kind & kBarKindPointGroups) {
                auto group = [](const BarPoint& p) {
                    return (p.flags & kPointGroupB) ? 2 : (p.flags & kPointGroupA) ? 1 : 0;
                };
                BarPoint* p = first_point(b);
                if (p && group(*p) == group(found)) apply(p);
            } else {
                // A negative second id means there is none to compare, so the bar's own id
                // decides.
                const bool same = found_second < 0 ? b.id == found_id : b.second_id == found_second;
                if (same) apply(first_point(b));
            }
        }
    }
    Touch();
    return true;
}

// ---- Display ------------------------------------------------------------------------------

bool CBarGraphDoc::SetHidden(const std::string& name, bool by_series, bool hide) {
    // Checked before anything changes, so a refusal leaves the chart as it was. The user gets a
    // warning and the caller false.
    if (hide) {
        BarSeries* first = FirstShownSetSeries();
        if ((by_series && CountShownSeries() == 1) || (first && CountBars(first, true) == 1)) {
            show_warning(by_series ? "You may not hide all series in a chart."
                                   : "You may not hide all bars in a chart.");
            return false;
        }
    }
    for (BarSeries& s : series) {
        // Hiding a series means hiding its bars of the shown set, while hiding a bar reaches the
        // bars of that title in each series on show.
        if (!InShownSet(s) || (by_series && s.title != name)) continue;
        for (BarItem& b : s.bars) {
            if (!InShownSet(b) || (!by_series && b.title != name)) continue;
            if (hide)
                b.flags |= kBarHidden;
            else
                b.flags &= ~kBarHidden;
        }
    }
    // Hidden series have no rank, so hiding or showing one makes the ranks stale, and the sort is
    // run again with the same bar and order.
    const std::uint32_t order = state & (kBarStateSortAscending | kBarStateSortDescending);
    if (by_series && order && !series.empty())
        if (BarItem* key = FindSortBar(&series.front())) SortSeriesByBar(key->id, order);
    Touch();
    return true;
}

void CBarGraphDoc::ToggleHideNegligible() {
    state ^= kBarStateHideNegligible;
    const bool hide = state & kBarStateHideNegligible;
    for (BarSeries& s : series)
        for (BarItem& b : s.bars)
            if (std::fabs(b.GetRange()) < ZeroTolerance()) {
                if (hide)
                    b.flags |= kBarHidden;
                else
                    b.flags &= ~kBarHidden;
            }
    int c = 0, v = 0;
    CalcDataRange(&c, &v);
    Touch();
    if (bar_chart_views().redraw) bar_chart_views().redraw(*this);
}

int CBarGraphDoc::GetHiddenItems(std::vector<std::string>& names, bool by_series) const {
    names.clear();
    for (const BarSeries& s : series) {
        if (!InShownSet(s)) continue;
        for (const BarItem& b : s.bars) {
            if (!(b.flags & kBarHidden) || !InShownSet(b)) continue;
            const std::string& n = by_series ? s.title : b.title;
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
            // One hidden bar is enough to list a series, and the rest would only repeat its title.
            if (by_series) break;
        }
    }
    return static_cast<int>(names.size());
}

// Changes the value set on show; without two_value there is no second set and nothing happens. The
// bases are switched before CalcDataRange, which measures against them.
void CBarGraphDoc::SwitchEvCe() {
    if (!two_value) return;
    state ^= kBarStateShowCe;
    const bool to_ce = state & kBarStateShowCe;
    if (kind & kBarKindVoic) {
        current_bases = to_ce ? &ce_bases : &ev_bases;
        const bool control = state & kBarStateSortByControl;
        const std::int32_t sort_bar = to_ce ? (control ? 3 : 2) : (control ? 1 : 0);
        // Whether the bars of the set being left (looked up in the first series) are shown.
        bool left_shown[4] = {false, false, false, false};
        // Read before the loop below hides these bars, as it would otherwise find them all hidden.
        const int first_left = to_ce ? 0 : 2;
        if (!series.empty())
            for (int id = first_left; id < first_left + 2; ++id)
                if (BarItem* b = FindBarById(&series.front(), id, false))
                    left_shown[id] = !(b->flags & kBarHidden);
        SortSeriesByBar(sort_bar, kBarStateSortDescending);
        for (BarSeries& s : series)
            for (BarItem& b : s.bars) {
                if (!InShownSet(b))
                    b.flags |= kBarHidden;
                else if (b.id >= 0 && b.id < 4 && left_shown[b.id ^ 2])
                    b.flags &= ~kBarHidden;
            }
    } else {
        current_bases = to_ce ? &ce_bases : &ev_bases;
        if (state & kBarStateSeriesSelected) {
            // The direction is taken from the old series before SelectSeries clears it, so the new
            // one is sorted the same way. If the other set has no series, the null pointer ends
            // the selection.
            BarSeries* previous = GetActiveSeries(false);
            const int direction = previous && (previous->flags & kSeriesDescending) ? 2 : 1;
            SelectSeries(FindSeriesByFlag(to_ce ? kSeriesCe : kSeriesEv, false), direction);
        }
    }
    int c = 0, v = 0;
    CalcDataRange(&c, &v);
    // The visible scale is set to the new range, since the old one was fitted to the other set's
    // values.
    y_scale[0] = y_data_range[0];
    y_scale[1] = y_data_range[1];
    if (bar_chart_views().redraw) bar_chart_views().redraw(*this);
    Touch();
}

// ---- Portfolio table --------------------------------------------------------------------------

bool CBarGraphDoc::SetupFromTable(const PortfolioResults* source, int projects, int columns,
                                  int sets) {
    // A given table overrides the three counts. A project whose first cell is missing is not
    // counted, but one with an empty row is. FillFromTable must skip by the same rule, or its rows
    // would not fit the table made here.
    if (source) {
        sets = source->sets;
        columns = source->columns;
        projects = 0;
        for (const auto& row : source->rows)
            if (row.empty() || !is_missing_value(row.front())) ++projects;
    } else if (sets < 0) {
        sets = 0;
    }
    results = std::make_unique<PortfolioResults>(std::max(projects, 0), std::max(columns, 0),
                                                 std::max(sets, 0));
    Touch();
    return true;
}

bool CBarGraphDoc::FillFromTable(const PortfolioResults& source) {
    // This replaces the document's own table, so source must not be that table: it would be
    // destroyed before it is read.
    SetupFromTable(&source, 0, 0, 0);
    PortfolioResults& r = *results;
    r.column_names = source.column_names;
    r.set_names = source.set_names;
    r.set_labels = source.set_labels;
    std::size_t to = 0;
    for (std::size_t p = 0; p < source.rows.size(); ++p) {
        // Skipping leaves no gaps, because to advances only for rows that are kept: if row 1 of
        // rows 0 to 2 is missing, source row 2 lands in row 1. The parallel lists move with it, so
        // a project's name, category and numbers keep the same index.
        if (!source.rows[p].empty() && is_missing_value(source.rows[p].front())) continue;
        for (int i = 0; i < 4; ++i) r.integers[i][to] = source.integers[i][p];
        r.project_names[to] = source.project_names[p];
        r.rows[to] = source.rows[p];
        r.categories[to] = source.categories[p];
        ++to;
    }
    return true;
}

}  // namespace jov
