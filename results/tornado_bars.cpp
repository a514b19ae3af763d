// Tornado data of the bar chart: the decision names of the compiled model, the policy tables of
// the runs (one per distinct policy, referred to by key from the segments), the four segments
// of a tornado bar, and the conversion of the tornado and value of information results that
// older workspace files kept.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "results/bar_graph_doc.h"
#include "results/tornado_run_document.h"

namespace jov {

namespace {

constexpr int kSegments = 4;

// A cell outside the set reads as 0.0. This lets a smaller or empty set be compared with, and
// copied against, the decision list without bounds tests in the callers.
double entry(const std::vector<std::vector<double>>& set, std::size_t i, std::size_t a) {
    return i < set.size() && a < set[i].size() ? set[i][a] : 0.0;
}

// The state name of an event as a segment label; empty when there is none.
std::string state_label(const Event* event, int state) {
    // The conversion below passes a null event, and state -1 for bars without states; both end
    // here as an empty label.
    if (!event || state < 0 || state >= event->state_count || !event->state_names) return {};
    const StateName* n = event->state_names[state];
    return n ? std::string(n->text, n->length) : std::string();
}

}  // namespace

// ---- Decision names -------------------------------------------------------------------------

void CBarGraphDoc::StoreDecisionNames(const Event* event_list) {
    // Rebuilds the list from the decision events alone, in event order. The number of alternatives
    // stored here gives the policy tables their shape in AddValueTable and CompareValueTable, so
    // tables made for one list must not be compared under another.
    if (!event_list) {
        decisions.clear();
        return;
    }
    FreeDecisionNames();
    for (const Event* e = event_list; e; e = e->next) {
        if (e->kind != kEventDecision) continue;
        DecisionNames d;
        // A name record starts with its length in two bytes, low byte first, and the text follows.
        // A length of 300 is stored as 44, 1.
        std::uint8_t* at = d.name.data();
        at[0] = static_cast<std::uint8_t>(e->name_length);
        at[1] = static_cast<std::uint8_t>(e->name_length >> 8);
        // The whole field is copied whatever the length says, so e->name must have kNameField
        // readable bytes.
        std::memcpy(at + 2, e->name, kNameField);
        const int count = std::max(e->state_count, 0);
        // The zero fill matters below: for a named state just the length and the text are written,
        // so the bytes after the text stay zero.
        d.alternatives.assign(static_cast<std::size_t>(count), NameRecord{});
        for (int s = 0; s < count; ++s) {
            NameRecord& r = d.alternatives[static_cast<std::size_t>(s)];
            const StateName* n = e->state_names ? e->state_names[s] : nullptr;
            if (n) {
                // Two bytes are taken by the length and one is kept for a closing zero, hence the
                // 3. A longer name is cut, and the length stored is that of the cut text.
                const std::size_t length = std::min<std::size_t>(n->length, kNameRecordBytes - 3);
                r[0] = static_cast<std::uint8_t>(n->length);
                r[1] = static_cast<std::uint8_t>(n->length >> 8);
                std::memcpy(r.data() + 2, n->text, length);
            } else {
                // A state without a name is numbered from one, so index 0 becomes "s1".
                char text[16];
                std::snprintf(text, sizeof text, "s%d", s + 1);
                r = make_name_record(text);
            }
        }
        decisions.push_back(std::move(d));
    }
}

void CBarGraphDoc::FreeDecisionNames() { decisions.clear(); }

// ---- Policy tables ----------------------------------------------------------------------------

std::int32_t CBarGraphDoc::AddValueTable(const std::vector<std::vector<double>>& ev,
                                         const std::vector<std::vector<double>>* ce,
                                         bool always_new) {
    // Equal policies share one table and one key unless the caller insists on a new one. When a
    // table is reused the document is not touched, as nothing in it has changed.
    if (!always_new)
        if (const PolicyValueTable* t = FindEqualValueTable(ev, ce)) return t->key;
    PolicyValueTable table;
    // The copy takes its shape from the decision list and not from the source: missing cells
    // become 0.0 and surplus ones are dropped. The decisions must therefore be stored before the
    // first table is added.
    auto copy = [&](const std::vector<std::vector<double>>& from, std::vector<std::vector<double>>& to) {
        to.assign(decisions.size(), {});
        for (std::size_t i = decisions.size(); i-- > 0;) {
            to[i].resize(decisions[i].alternatives.size());
            for (std::size_t a = 0; a < to[i].size(); ++a) to[i][a] = entry(from, i, a);
        }
    };
    copy(ev, table.ev);
    // Without a second set table.ce stays empty, which entry() later reads as zeros.
    if (two_value && ce) copy(*ce, table.ce);
    // Keys are handed out by counting, so after FreeValueTables the tables get 0, 1, 2 and so on.
    table.key = value_table_count++;
    value_tables.push_back(std::move(table));
    Touch();
    return value_tables.back().key;
}

PolicyValueTable* CBarGraphDoc::FindEqualValueTable(const std::vector<std::vector<double>>& ev,
                                                    const std::vector<std::vector<double>>* ce) {
    // Compares both sets (2) with no decision left out (0). The first match in order of adding
    // wins, so a policy equal to the nominal one gets the nominal key if that table was added
    // first.
    for (PolicyValueTable& t : value_tables)
        if (CompareValueTable(t, ev, ce, 2, 0)) return &t;
    return nullptr;
}

PolicyValueTable* CBarGraphDoc::FindValueTable(std::int32_t key) {
    // A key that no table has gives null. That is the outcome for -1, which the conversion uses
    // for a changed policy whose table was not kept.
    for (PolicyValueTable& t : value_tables)
        if (t.key == key) return &t;
    return nullptr;
}

const PolicyValueTable* CBarGraphDoc::FindValueTable(std::int32_t key) const {
    for (const PolicyValueTable& t : value_tables)
        if (t.key == key) return &t;
    return nullptr;
}

// Returns 1 when the tables agree within the zero tolerance, otherwise 0. `which` selects the
// sets: 1 for ev, 0 for ce, 2 for both. A nonzero `skip` leaves out the decision numbered
// skipped_decision. With no decisions there is nothing to differ, and the result is 1.
int CBarGraphDoc::CompareValueTable(const PolicyValueTable& table,
                                    const std::vector<std::vector<double>>& ev,
                                    const std::vector<std::vector<double>>* ce, int which,
                                    int skip) const {
    const double tol = ZeroTolerance();
    auto differs = [&](const std::vector<std::vector<double>>& a,
                       const std::vector<std::vector<double>>& b, std::size_t i) {
        // The decision list sets the cells that are looked at. A difference of exactly the
        // tolerance still counts as equal.
        for (std::size_t k = 0; k < decisions[i].alternatives.size(); ++k)
            if (std::fabs(entry(a, i, k) - entry(b, i, k)) > tol) return true;
        return false;
    };
    // Takes the place of a missing ce set, so a null `ce` matches a table whose ce cells are empty
    // or within the tolerance of zero.
    static const std::vector<std::vector<double>> kNone;
    for (std::size_t i = decisions.size(); i-- > 0;) {
        if (skip && static_cast<std::int32_t>(i) == skipped_decision) continue;
        if ((which == 1 || which == 2) && differs(table.ev, ev, i)) return 0;
        if (two_value && (which == 0 || which == 2) && differs(table.ce, ce ? *ce : kNone, i))
            return 0;
        // With one value there is no ce set to compare, so asking for that set alone reports
        // equality.
        if (!two_value && which == 0) return 1;
    }
    return 1;
}

int CBarGraphDoc::CompareValueTables(const PolicyValueTable& a, const PolicyValueTable& b,
                                     int which, int skip) const {
    // The second table plays the part of the loose sets, so the rules for missing cells and for
    // the tolerance are the same.
    return CompareValueTable(a, b.ev, &b.ce, which, skip);
}

void CBarGraphDoc::FreeValueTables() {
    value_tables.clear();
    // Numbering starts over, so a key kept in a bar point from before this call may later name a
    // different table. Clear or rebuild the bars together with the tables.
    value_table_count = 0;
    first_non_nominal_key = 0;
}

// ---- Tornado bars -----------------------------------------------------------------------------

void CBarGraphDoc::AddTornadoBar(BarItem& bar, double low_setting, int low_changed,
                                 double low_value, std::int32_t low_key, double high_setting,
                                 int high_changed, double high_value, std::int32_t high_key,
                                 double nominal_setting, double base_value,
                                 std::int32_t base_key, int with_states, int low_shown,
                                 int high_shown, int nominal_shown, int low_state,
                                 int high_state, int nominal_state, int colour_block,
                                 const Event* event) {
    // These values index the settings, shown and states arrays near the end of the method, so
    // their order must match the order in those arrays.
    enum Setting { kLow, kNominal, kHigh };
    // `from` and `to` are the ends of the segment on the value axis, while `result` is the value
    // of the setting it belongs to. An inner segment thus reports the base value although it stops
    // halfway.
    struct Segment {
        double from, to, result;
        Setting setting;
        std::uint32_t flags;
        std::int32_t colour;
        std::int32_t key;
    };
    const double tol = ZeroTolerance();
    const double L = low_value, H = high_value, B = base_value;
    const double dL = std::fabs(B - L), dH = std::fabs(B - H);
    // A negative block, as the conversion passes, counts as block 0 and leaves the colours
    // unshifted.
    const std::int32_t shift = std::max(colour_block, 0) * kColourBlockSize;
    const std::int32_t c35 = kColourNominalPolicy + shift;
    const std::int32_t c36 = kColourLowPolicyChange + shift;
    const std::int32_t c37 = kColourHighPolicyChange + shift;
    // A setting that keeps the policy refers to the base table, whatever key the caller passed for
    // it.
    const std::int32_t lkey = low_changed ? low_key : base_key;
    const std::int32_t hkey = high_changed ? high_key : base_key;
    // Neither end moves the result by more than the tolerance, so the bar has no visible length.
    const bool still = dL <= tol && dH <= tol;
    Segment seg[kSegments];
    // The two flags describe one seam from both sides and have to be set as a pair.
    auto join = [&](int first) {
        seg[first].flags |= kPointJoinedNext;
        seg[first + 1].flags |= kPointJoinedPrevious;
    };
    // A segment is not joined to an empty neighbour after it. With L = 10, B = 10 and H = 20 the
    // second segment runs from 10 to 10, so the first loses its join, while the second keeps its
    // own to the 10 to 15 piece.
    auto unjoin_before_empty = [&] {
        for (int i = 0; i < 3; ++i)
            if (seg[i + 1].from == seg[i + 1].to) seg[i].flags &= ~kPointJoinedNext;
    };
    // Each side of the bar is split in the middle: the half next to the base stands for the
    // nominal policy, the outer half for the policy of the setting. L = 40, B = 100, H = 160 gives
    // 40 to 70, 70 to 100, 100 to 130 and 130 to 160.
    const double ml = (L + B) / 2, mh = (B + H) / 2;
    if (still) {
        // All four segments collapse onto the base value and the base table, even if a setting is
        // marked as changing the policy.
        seg[0] = {B, B, B, kLow, kPointLowSetting, kColourNoChange, base_key};
        seg[1] = {B, B, B, kNominal, 0, kColourNoChange, base_key};
        seg[2] = {B, B, B, kNominal, kPointSecondNominal, kColourNoChange, base_key};
        seg[3] = {B, B, B, kHigh, kPointHighSetting, kColourNoChange, base_key};
    } else if (L <= B && B <= H) {
        // Rising case: the low setting lies on the left. An end equal to the base is accepted here
        // too, and a side within the tolerance takes the no-change colour.
        const std::int32_t lc = dL <= tol ? kColourNoChange : c35;
        const std::int32_t hc = dH <= tol ? kColourNoChange : c35;
        seg[0] = {L, ml, L, kLow, kPointLowSetting | kPointStartsLowest | kPointLowerOuter,
                  dL <= tol ? kColourNoChange : (low_changed ? c36 : c35), lkey};
        seg[1] = {ml, B, B, kNominal, kPointJoinedNext, lc, base_key};
        seg[2] = {B, mh, B, kNominal, kPointSecondNominal | kPointJoinedPrevious, hc, base_key};
        seg[3] = {mh, H, H, kHigh, kPointHighSetting | kPointEndsHighest | kPointUpperOuter,
                  dH <= tol ? kColourNoChange : (high_changed ? c37 : c35), hkey};
        // If the policy stays the same, outer and inner half are one piece to the reader, so they
        // are joined.
        if (!low_changed) join(0);
        if (!high_changed) join(2);
        unjoin_before_empty();
    } else if (L >= B && B >= H) {
        // Falling case, the mirror image: the high setting now comes first, so `hc` colours the
        // second segment and `lc` the third. L = 160, B = 100, H = 40 starts with 40 to 70 for the
        // high setting.
        const std::int32_t lc = dL <= tol ? kColourNoChange : c35;
        const std::int32_t hc = dH <= tol ? kColourNoChange : c35;
        seg[0] = {H, mh, H, kHigh, kPointHighSetting | kPointStartsLowest | kPointLowerOuter,
                  dH <= tol ? kColourNoChange : (high_changed ? c37 : c35), hkey};
        seg[1] = {mh, B, B, kNominal, kPointJoinedNext, hc, base_key};
        seg[2] = {B, ml, B, kNominal, kPointSecondNominal | kPointJoinedPrevious, lc, base_key};
        seg[3] = {ml, L, L, kLow, kPointLowSetting | kPointEndsHighest | kPointUpperOuter,
                  dL <= tol ? kColourNoChange : (low_changed ? c36 : c35), lkey};
        if (!high_changed) join(0);
        if (!low_changed) join(2);
        unjoin_before_empty();
    } else if (L < B && H < B) {
        // Both settings lie below the base, so the sides overlap and are kept apart as a low half
        // and a high half. B = 100, L = 60, H = 80 gives 60 to 80 and 80 to 100, then 80 to 90 and
        // 90 to 100. Joins stay within a half.
        seg[0] = {L, ml, L, kLow,
                  kPointLowHalf | kPointLowSetting | kPointStartsLowest | kPointLowerOuter,
                  low_changed ? c36 : c35, lkey};
        seg[1] = {ml, B, B, kNominal, kPointLowHalf, c35, base_key};
        seg[2] = {H, mh, H, kHigh,
                  kPointHighHalf | kPointHighSetting | kPointStartsLowest | kPointLowerOuter,
                  high_changed ? c37 : c35, hkey};
        seg[3] = {mh, B, B, kNominal, kPointHighHalf | kPointSecondNominal, c35, base_key};
        if (!low_changed) join(0);
        if (!high_changed) join(2);
    } else {
        // What remains is both settings above the base. Segments still run from the smaller value
        // to the larger, so here the nominal piece comes first in each half and the settings sit
        // at indices 1 and 3.
        seg[0] = {B, ml, B, kNominal, kPointLowHalf, c35, base_key};
        seg[1] = {ml, L, L, kLow,
                  kPointLowHalf | kPointLowSetting | kPointEndsHighest | kPointUpperOuter,
                  low_changed ? c36 : c35, lkey};
        seg[2] = {B, mh, B, kNominal, kPointHighHalf | kPointSecondNominal, c35, base_key};
        seg[3] = {mh, H, H, kHigh,
                  kPointHighHalf | kPointHighSetting | kPointEndsHighest | kPointUpperOuter,
                  high_changed ? c37 : c35, hkey};
        if (!low_changed) join(0);
        if (!high_changed) join(2);
    }
    // The points must exist before SetBarPoint fills them. A bar that already has more than four
    // keeps the rest.
    if (bar.points.size() < kSegments) bar.points.resize(kSegments);
    const double settings[3] = {low_setting, nominal_setting, high_setting};
    const int shown[3] = {low_shown, nominal_shown, high_shown};
    const int states[3] = {low_state, nominal_state, high_state};
    for (int i = 0; i < kSegments; ++i) {
        const Segment& s = seg[i];
        const int k = s.setting;
        // An unshown setting is replaced by -1 if the bar has states or no length. In an ordinary
        // bar of plain values the number passed by the caller is kept.
        const bool hidden_setting = !shown[k] && (with_states || still);
        std::uint32_t flags = kPointInRange | kPointResult | s.flags;
        if (with_states) flags |= kPointInputState;
        // Plain input values carry this flag even when unshown; with states it depends on the
        // setting being shown.
        if (!with_states || shown[k]) flags |= kPointInputValue;
        // SetBarPoint takes the end of the segment before its start.
        SetBarPoint(bar, i, -1, s.to, s.from, s.result, flags, s.colour,
                    state_label(event, states[k]), hidden_setting ? -1.0 : settings[k],
                    states[k], s.key);
    }
}

// ---- Conversion of older results ------------------------------------------------------------

namespace {

void take_old_titles(CBarGraphDoc& d, const CCycloneDoc& old) {
    // The third old title moves to slot 3. An empty old title leaves the chart's own title in
    // place.
    const int to[3] = {0, 1, 3};
    for (std::size_t i = 0; i < 3; ++i)
        if (!old.titles[i].empty()) d.SetTitle(old.titles[i], to[i]);
}

void finish_conversion(CBarGraphDoc& d) {
    d.Touch();
    // The frame callback is optional. If there is one and it fails, the conversion ends with an
    // error and does not leave a chart without a frame unnoticed.
    if (bar_chart_views().create_frame && !bar_chart_views().create_frame(d))
        raise_engine_error(kErrInsufficientResources);
}

}  // namespace

// Turns a tornado into a chart with one series per measure and one bar per variable in each. The
// order is fixed by what later steps need: decisions before tables, the nominal table before those
// of the bars, and the bars before the data range.
void CBarGraphDoc::ConvertFrom(const CCycloneDoc& old) {
    if (!old.decisions.empty()) decisions = old.decisions;
    // Bit 0x2 is tested first and wins when 0x1 is set as well.
    const std::uint32_t new_kind = (old.flags & 0x2)   ? kBarKindBaseCaseTornado
                                   : (old.flags & 0x1) ? kBarKindEventTornado
                                                       : kBarKindValueTornado;
    const bool event = new_kind == kBarKindEventTornado;
    SetupChart(new_kind, kBarStateHasBases, "", old.two_value, 1, old.nominal_ev, old.nominal_ce,
               old.model_key, 0, 0, 0, -2, false, false);
    // The nominal table goes in ahead of the others because the bars below pass 0 as their base
    // key. Starting from an empty list it gets key 0, and changed policies begin at 1.
    if (!event && !(old.flags & 0x8) && old.nominal_table) {
        const std::int32_t key = AddValueTable(old.nominal_table->ev, &old.nominal_table->ce, false);
        first_non_nominal_key = key + 1;
    }
    BarSeries* ev_series = &AddSeries(0, -1, -1, "Expected Value", kSeriesEv);
    // Stays null in a one-value chart; the loop over the series skips it.
    BarSeries* ce_series = two_value ? &AddSeries(1, -1, -1, "Certain Equivalent", kSeriesCe) : nullptr;
    ResetSeriesStyles();
    std::int32_t id = 0;
    // The order comes from the ev swing. The ev and ce bars of a variable share an id, so ids too
    // follow the ev order in both series, with 0 for the longest.
    for (const CycloneBar* taken : old.BarsLongestFirst()) {
        const CycloneBar& ob = *taken;
        const std::string& bar_title = ob.Title();
        const std::uint32_t flags = ((ob.flags & 0x8) ? kBarHasStates : 0) | ((ob.flags & 0x1) ? kBarHidden : 0);
        // Keys for bars without stored tables: -1 marks a changed policy that cannot be looked up,
        // 0 refers to the base table.
        std::int32_t low_key = (ob.low_changed_ev ? -1 : 0), high_key = (ob.high_changed_ev ? -1 : 0);
        // Worked out once per bar, ahead of the series loop, so both measures refer to the same
        // tables. Two bars with an equal low policy end up with the same key.
        if (!event && (ob.flags & 0x20)) {
            low_key = ob.low_table ? AddValueTable(ob.low_table->ev, &ob.low_table->ce, false) : -1;
            high_key = ob.high_table ? AddValueTable(ob.high_table->ev, &ob.high_table->ce, false) : -1;
        }
        for (BarSeries* s : {ev_series, ce_series}) {
            if (!s) continue;
            const bool ce = s == ce_series;
            BarItem& b = InsertBar(*s, NewBar(*s, event ? 2 : 4, id, -1, bar_title,
                                              flags | (ce ? kBarCe : 0), ob.name));
            if (event) {
                // Event bars keep their middle value in the setting fields: low_setting holds it
                // for ev and high_setting for ce.
                const double p10 = ce ? ob.low_ce : ob.low_ev;
                const double p50 = ce ? ob.high_setting : ob.low_setting;
                const double p90 = ce ? ob.high_ce : ob.high_ev;
                // The bar is two pieces that meet at the middle value, each reporting its outer
                // end as result. A piece with no length takes the no-change colour.
                SetBarPoint(b, 0, -1, p50, p10, p10,
                            kPointStartsLowest | kPointUpperOuter | kPointInRange | kPointResult,
                            p10 == p50 ? kColourNoChange : kColourEventLower, "", -1, -1, -1);
                SetBarPoint(b, 1, -1, p90, p50, p90,
                            kPointEndsHighest | kPointLowerOuter | kPointInRange | kPointResult,
                            p50 == p90 ? kColourNoChange : kColourEventUpper, "", -1, -1, -1);
                continue;
            }
            const bool states = ob.flags & 0x8;
            // Bits 0x2 and 0x4 mark a low or high setting that is not to be shown, and a nominal
            // setting of 0 is treated the same way. Without states the state numbers are -1.
            AddTornadoBar(b, (ob.flags & 0x2) ? -1.0 : ob.low_setting,
                          ce ? ob.low_changed_ce : ob.low_changed_ev, ce ? ob.low_ce : ob.low_ev,
                          low_key, (ob.flags & 0x4) ? -1.0 : ob.high_setting,
                          ce ? ob.high_changed_ce : ob.high_changed_ev,
                          ce ? ob.high_ce : ob.high_ev, high_key, ob.nominal_setting,
                          ce ? old.nominal_ce : old.nominal_ev, 0, states ? 1 : 0,
                          !(ob.flags & 0x2), !(ob.flags & 0x4), ob.nominal_setting != 0,
                          states ? ob.low_state : -1, states ? ob.high_state : -1,
                          states ? ob.nominal_state : -1, -1, nullptr);
        }
        ++id;
    }
    if (old.flags & 0x10) state |= kBarStateValueLabels;
    // Bit 0x40 has a meaning just together with 0x20.
    if (old.flags & 0x20) {
        state |= kBarStateGridValue;
        if (old.flags & 0x40) state |= kBarStateGridBoth;
    }
    state |= kBarStateSeriesSelected;
    // The test of two_value keeps a null ce_series from being selected when the old flag is set in
    // a one-value chart.
    if (two_value && (old.flags & 0x1000)) {
        state |= kBarStateShowCe;
        SelectSeries(ce_series, 2);
    } else {
        SelectSeries(ev_series, 2);
    }
    if (event) event_tornado_type = (old.flags & 0x4) ? 0 : (old.flags & 0x800) ? 64 : -1;
    int c = 0, v = 0;
    CalcDataRange(&c, &v);
    take_old_titles(*this, old);
    fonts[2] = old.font;
    finish_conversion(*this);
}

// Here a series is a variable and its bars are the measures, the reverse of the tornado
// conversion. Bar numbers are 0 for information and 1 for control in ev, then 2 and 3 for the same
// in ce.
void CBarGraphDoc::ConvertVoicFrom(const CCycloneDoc& old) {
    SetupChart(kBarKindVoic | kBarKindColumns, kBarStateHasBases | kBarStateLegend, "",
               old.two_value, 1, old.nominal_ev, old.nominal_ce, old.model_key, 0, 0, 2, -2,
               false, false);
    const double tol = ZeroTolerance();
    // A list shorter than the variable names yields 0.0 for the missing rows.
    auto value = [](const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0; };
    for (std::size_t i = 0; i < old.variables.size(); ++i) {
        BarSeries& s = AddSeries(static_cast<std::int32_t>(i), -1, -1, old.variables[i],
                                 kSeriesEv | (two_value ? kSeriesCe : 0));
        const int bars = two_value ? 4 : 2;
        for (int j = 0; j < bars; ++j) {
            const bool ce = j >= 2;
            const bool information = (j % 2) == 0;
            const double nominal = ce ? old.nominal_ce : old.nominal_ev;
            const double v = value(information ? (ce ? old.info_ce : old.info_ev)
                                               : (ce ? old.control_ce : old.control_ev),
                                   i);
            // The ce bars are created hidden.
            BarItem& b = InsertBar(s, NewBar(s, 1, j, -1, information ? "Information" : "Control",
                                             ce ? kBarCe | kBarHidden : 0, ""));
            const std::int32_t colour = std::fabs(v - nominal) <= tol ? kColourNoChange
                                        : information             ? kColourInformation
                                                                  : kColourControl;
            // The bar is a single piece from the nominal value to the value with information or
            // control.
            SetBarPoint(b, 0, -1, v, nominal, v, kPointInRange | kPointResult, colour, "", -1, -1, -1);
        }
    }
    ResetSeriesStyles();
    // Builds a bar number in the numbering used above: bit 0x4 picks control and the ce display
    // adds 2, so both together sort by bar 3.
    std::int32_t sort_bar = (old.sort_word & 0x4) ? 1 : 0;
    if (two_value && (old.flags & 0x1000)) {
        sort_bar += 2;
        state |= kBarStateShowCe;
    }
    if (sort_bar & 1) state |= kBarStateSortByControl;
    // Sorting needs the bars of the series in place, so it follows the loop.
    SortSeriesByBar(sort_bar, kBarStateSortDescending);
    int c = 0, v = 0;
    CalcDataRange(&c, &v);
    take_old_titles(*this, old);
    fonts[2] = old.font;
    // These are the third and fourth 32-bit words of the font block. The clearing must follow the
    // copy of the old font, which would otherwise bring them back.
    std::memset(fonts[2].data() + 8, 0, 8);  // escapement and orientation
    finish_conversion(*this);
}

}  // namespace jov
