/*
 * Fills the chart's slots with profiles, moves them on when a run brings new ones, and turns slot
 * state into series numbers, axis ranges and label angles. A slot borrows a pointer into a
 * DistribList and keeps a copy of the profile's header; its kind records what it shows, 1 for a
 * named data set, 2 to 7 and -1 for results that UpdateProfileSlots looks up anew. Pointers into
 * the workspace list are set by PointSlot, which counts the use, while SetPortfolioMode sets
 * private ones directly and so needs private_list filled first. Once profiles leave the workspace
 * list, DropMissingProfiles must run before slot data is read.
 */
#include "results/distribution_document.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "results/risk_profile_statistics.h"

namespace jov {

namespace {

// Alpha byte of the default colours: opaque.
constexpr std::uint32_t kDefaultColourAlpha = 0xFF;

// One row per slot, in red, green, blue order.
constexpr std::uint8_t kDefaultRgb[kProfileSlotCount][3] = {
    {255, 0, 0},     {0, 192, 0},     {0, 0, 192},     {176, 66, 166},  {0, 128, 255},
    {255, 128, 0},   {64, 112, 64},   {192, 96, 96},   {102, 0, 102},   {0, 0, 255},
    {255, 255, 0},   {0, 255, 255},   {0, 0, 117},     {255, 0, 255},   {153, 204, 255},
    {255, 102, 102}, {125, 172, 15},  {102, 153, 102}, {77, 77, 77},    {0, 0, 0},
    {204, 255, 0},   {51, 153, 153},  {255, 153, 153}, {192, 192, 192}, {153, 153, 51},
    {153, 255, 153}, {99, 0, 244},    {255, 102, 0},   {204, 153, 0},   {204, 204, 255},
    {255, 204, 153}, {0, 192, 0}};

// Fractions used by CalcDataRange: the first of the distance between the lowest and highest value,
// the second of the value itself when there is no such distance.
constexpr double kMarginWithSpread = 0.025;
constexpr double kMarginWithoutSpread = 0.05;

bool contains_ce(const std::string& name) { return name.find(" (CE)") != std::string::npos; }

}  // namespace

// The slot must be 0 to 31, as it indexes the table directly. Slot 0 gives 0xFFFF0000: alpha in
// the top byte, then red, green and blue.
std::uint32_t distribution_default_colour(int slot) {
    const auto& c = kDefaultRgb[slot];
    return (kDefaultColourAlpha << 24) | (static_cast<std::uint32_t>(c[0]) << 16) |
           (static_cast<std::uint32_t>(c[1]) << 8) | c[2];
}

// Reads the header copy, not the profile, so an emptied slot still reports the count of its last
// profile. Test data as well, as Visible does.
std::uint32_t ProfileSlot::Count() const { return get_le32(header.data() + 42); }

bool ProfileSlot::Visible() const {
    return !(flags & kSlotHidden) && data && kind != 0 && Count() != 0;
}

CDistribDoc::CDistribDoc() {
    for (int i = 0; i < kProfileSlotCount; ++i)
        default_colours[static_cast<std::size_t>(i)] = distribution_default_colour(i);
}

CDistribDoc::~CDistribDoc() {
    private_list.RemoveAll();
    // Kind 0 finds no profile, so SetProfileSlot takes its emptying path and gives back the use
    // counted in the workspace list. Private profiles are not in that list and change no count.
    for (int i = 0; i < kProfileSlotCount; ++i)
        if (slots[static_cast<std::size_t>(i)].data) SetProfileSlot(i, 0, {}, nullptr, 0, 0);
}

DistribList* CDistribDoc::WorkspaceList() const {
    CJovDoc* w = workspace;
    return w ? &w->distribList : nullptr;
}

const DistribList& CDistribDoc::ListOfSlot() const {
    // The result is a reference, so a chart without a workspace needs an empty list that outlives
    // the call.
    static const DistribList empty;
    if (IsPercentileChart()) return private_list;
    const DistribList* list = WorkspaceList();
    return list ? *list : empty;
}

int CDistribDoc::SlotsInRange() const {
    return IsPercentileChart() ? std::min(private_list.GetCount(), kProfileSlotCount)
                               : kProfileSlotCount;
}

void CDistribDoc::PointSlot(ProfileSlot& s, const std::uint8_t* data, bool count_use) {
    DistribList* list = WorkspaceList();
    // A use is counted only when the pointer changes, so pointing a slot again at the same profile
    // does not count it twice. The test needs the old pointer and must come before the assignment
    // below.
    if (count_use && list && data != s.data) list->AddRef(list->IndexOfData(data), true);
    s.data = data;
    std::memcpy(s.header.data(), data, kProfileHeaderBytes);
}

// ---- Slots ------------------------------------------------------------------------------------

void CDistribDoc::SetProfileSlot(int slot, int kind, const std::string& name,
                                 const std::uint8_t* data, int sub_index, int flag) {
    // Out-of-range slots are ignored. Otherwise the profile is taken from data when the workspace
    // list holds it, or else looked up by name or by model key and list kind. A slot for which
    // nothing is found ends up empty, whatever kind was asked for.
    if (slot < 0 || slot >= kProfileSlotCount) return;
    ProfileSlot& s = slots[static_cast<std::size_t>(slot)];
    Touch();
    s.kind = kind;
    DistribList* list = WorkspaceList();
    const std::uint8_t* found = nullptr;
    if (list) {
        const bool given = data && list->IndexOfData(data) >= 0;
        int index = -1;
        switch (kind) {
            case 1:
                if (given) found = data;
                else index = list->IndexOfName(name);
                break;
            case 2:
            case 3:
                // The slot names the objective whose profile it shows.
                index = given ? list->IndexOfData(data)
                              : list->Find(ModelKey(), kind == 2 ? 1 : 2, -1, -1);
                // UpdateProfileSlots later compares this sub-index to decide whether a run result
                // belongs to the chart.
                if (index >= 0) s.sub_index1 = list->GetSubIndex(index, 1);
                if (given) {
                    found = data;
                    // With a given block the index served only to read the sub-index; the profile
                    // is already found.
                    index = -1;
                }
                break;
            case 4:
            case 5:
            case 6:
            case 7:
            case -1: {
                if (given) {
                    found = data;
                    index = list->IndexOfData(data);
                } else if (!name.empty()) {
                    // The name only chooses between the two list kinds of each pair; the sub-index
                    // does the rest. For example, kind 4 with " (CE)" in its name looks for list
                    // kind 16, and without it for 15.
                    const bool ce = contains_ce(name);
                    if (kind == 4 || kind == 5)
                        index = list->Find(ModelKey(), ce ? 16 : 15, sub_index, -1);
                    else if (kind == 6 || kind == 7)
                        index = list->Find(ModelKey(), ce ? 14 : 13, -1, -1);
                    else
                        index = list->Find(ModelKey(), ce ? 4 : 3, sub_index, -1);
                }
                // Slots of kind -1 skip this, because UpdateProfileSlots refills them by slot
                // position and not by stored sub-indices.
                if (kind != -1 && index >= 0) {
                    s.sub_index1 = list->GetSubIndex(index, 1);
                    s.sub_index2 = list->GetSubIndex(index, 2);
                }
                if (given) index = -1;
                break;
            }
            default:
                break;
        }
        if (!found && index >= 0) found = list->GetData(index);
    }
    if (found) {
        PointSlot(s, found, true);
        // Only slots after the first switch filling off; setting slot 0 leaves the flag as it was.
        if (flag && slot != 0 && kind != 0) display_flags16 |= kDistribNoFill;
        return;
    }
    // The kind was stored before the search, so a failed search has to reset it here.
    s.kind = 0;
    if (list && s.data) {
        const int old = list->IndexOfData(s.data);
        // The old profile may already have left the list, in which case there is no use to give
        // back.
        if (old >= 0) list->AddRef(old, false);
    }
    s.data = nullptr;
}

bool CDistribDoc::HasPendingSlots() const {
    return std::any_of(slots.begin(), slots.end(), [](const ProfileSlot& s) { return s.kind == -1; });
}

// Repoints slots at the latest results in one of three ways: pending slots are refilled by
// position, a chart that already shows the result for a and b gets its new profiles, and any other
// chart is looked up by a alone. Without a workspace nothing happens.
void CDistribDoc::UpdateProfileSlots(int a, bool attribute, bool portfolio, int b) {
    DistribList* list = WorkspaceList();
    if (!list) return;
    // The expected-value kinds are even and the matching CE kind is one higher: 2 and 3, 4 and 5
    // for an attribute, 6 and 7 for a portfolio.
    const int ev = portfolio ? 6 : (attribute ? 4 : 2);
    const int ce = ev + 1;
    auto repoint = [&](ProfileSlot& s, const std::uint8_t* data) {
        PointSlot(s, data, true);
        // A series the user had hidden shows again once it gets a profile here.
        s.flags &= ~kSlotHidden;
    };
    auto empty = [&](ProfileSlot& s) {
        s.kind = 0;
        const int old = list->IndexOfData(s.data);
        if (old >= 0) list->AddRef(old, false);
        s.data = nullptr;
    };
    // One pending slot is enough to send all 32 through this branch, whatever their own kinds.
    if (HasPendingSlots()) {
        for (int i = 0; i < kProfileSlotCount; ++i) {
            ProfileSlot& s = slots[static_cast<std::size_t>(i)];
            // A positive b is the number of slots wanted. With b = 3, slots 0 to 2 look up
            // sub-indices 0 to 2 and slots 3 to 31 are emptied.
            if (b < 1 || i < b) {
                s.sub_index1 = 0;
                const std::uint8_t* p = list->FindData(
                    ModelKey(), (mode_flags & kModeCertainAlternatives) ? 4 : 3, i, -1);
                if (p) {
                    s.kind = -1;
                    repoint(s, p);
                    continue;
                }
                // Without a wanted number, a slot whose profile is not found keeps its old profile
                // and kind.
                if (b < 1) continue;
            }
            empty(s);
        }
    } else if (a >= 0 && slots[0].kind == ev && (slots[1].kind == 0 || slots[1].kind == ce) &&
               slots[0].sub_index1 == a && (b < 0 || slots[0].sub_index2 == b)) {
        // Reached only when slot 0 already shows this result and slot 1 is empty or its CE
        // partner. A slot whose new profile is not found keeps the old one.
        for (ProfileSlot& s : slots) {
            if (s.kind != ev && s.kind != ce) continue;
            // Translates the slot kind to the list's own numbering, for example slot kind 6 to
            // list kind 13 and slot kind 3 to list kind 2.
            const int list_kind = portfolio ? (s.kind == ev ? 13 : 14)
                                            : attribute ? (s.kind == ev ? 15 : 16)
                                                        : (s.kind == ev ? 1 : 2);
            const std::uint8_t* p = list->FindData(ModelKey(), list_kind, a, portfolio ? b : -1);
            if (p) repoint(s, p);
        }
    } else {
        for (ProfileSlot& s : slots) {
            if (s.kind != ev && s.kind != ce) continue;
            s.sub_index1 = 0;
            const std::uint8_t* p = list->FindData(ModelKey(), s.kind == 2 ? 1 : 2, a < 0 ? -1 : a, -1);
            if (p) {
                repoint(s, p);
            } else {
                // The kind stays, so a later update still matches this slot and can fill it.
                s.data = nullptr;
            }
        }
    }
    if (OutputViews* views = output_views_of(*this)) views->ReloadView(*this);
}

bool CDistribDoc::DropMissingProfiles() {
    // Percentile slots point into the private list, so a search of the workspace list would
    // wrongly empty them.
    if (IsPercentileChart()) return false;
    const DistribList* list = WorkspaceList();
    bool holds = false;
    for (ProfileSlot& s : slots) {
        if (!s.data) continue;
        // No use is given back, since the element that held the count is gone from the list.
        // Without a workspace every filled slot is emptied.
        if (!list || list->IndexOfData(s.data) < 0) {
            s.data = nullptr;
            s.kind = 0;
        } else {
            holds = true;
        }
    }
    return holds;
}

// Returns 0 when the chart holds a named data set or private profiles, 1 when its slots have only
// other kinds, and 2 when it is empty. SaveModified asks before closing in state 0.
int CDistribDoc::GetDataState() const {
    if (IsPercentileChart()) return private_list.GetCount() > 0 ? 0 : 2;
    bool any = false;
    for (const ProfileSlot& s : slots) {
        if (s.kind == 1) return 0;
        if (s.kind != 0) any = true;
    }
    return any ? 1 : 2;
}

void CDistribDoc::SetPortfolioMode(bool certain_equivalent, bool grouped, int group) {
    display_flags16 |= kDistribNoFill | kDistribYGrid;
    mode_flags = static_cast<std::uint16_t>((mode_flags | kModePercentile | kModeMarkers) &
                                            ~kModeCertainAlternatives);
    for (int i = 0; i < kProfileSlotCount; ++i) {
        ProfileSlot& s = slots[static_cast<std::size_t>(i)];
        // The private list fills slots from the front; those past its end are emptied so that no
        // old pointer remains.
        if (i >= private_list.GetCount()) {
            s.data = nullptr;
            s.kind = 0;
            continue;
        }
        const std::uint8_t* p =
            grouped ? private_list.FindData(ModelKey(), certain_equivalent ? 12 : 11, group, i)
                    : private_list.FindData(ModelKey(), certain_equivalent ? 10 : 9, 0, i);
        s.data = p;
        // A grouped slot keeps kind -3 even when its profile is not found, while an ungrouped one
        // becomes empty.
        s.kind = grouped ? -3 : (p ? -2 : 0);
        s.sub_index1 = 0;
        if (p) std::memcpy(s.header.data(), p, kProfileHeaderBytes);
    }
}

// Turns the chart's run results into named data sets, so that updates matching slots by kind pass
// them over. Returns the number of slots changed, or -1 for a percentile chart.
int CDistribDoc::DetachRunProfiles(const std::string& old_name, const std::string& new_name) {
    if (IsPercentileChart()) return -1;
    DistribList* list = WorkspaceList();
    if (!list) return 0;
    int changed = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ProfileSlot& s = slots[i];
        if (s.kind == 0 || s.kind == 1) continue;
        const int index = list->IndexOfData(s.data);
        if (index < 0) continue;
        // The profile is renamed only if this chart shows it alone, nothing else uses it and it
        // still has the old name; otherwise another user would see its name change.
        if (i == 0 && !slots[1].data && list->GetUseCount(index) == 1 &&
            list->GetName(index) == old_name) {
            list->SetName(index, new_name);
            if (OutputViews* views = output_views_of(*this))
                views->RelabelProfileItem(index, "{" + new_name + "}");
        } else {
            list->SetKey(index, 0, -1, -1);
        }
        CJovDoc* w = workspace;
        // Other risk profile charts showing the same block must change kind too, or they would go
        // on treating it as a run result.
        if (w) mark_risk_profile_series(*w, this, s.data, true);
        s.kind = 1;
        ++changed;
    }
    if (changed) Touch();
    return changed;
}

void CDistribDoc::SetDefaultPercentiles() { percentile_levels = {0.1, 0.5, 0.9}; }

int CDistribDoc::GetGroupCount() const {
    if (!IsPercentileChart() || styles.empty()) return -1;
    // Group numbers start at 0 and the last style is taken to have the highest, so a last group of
    // 2 means three groups.
    if (mode_flags & kModeGrouped) return styles.back().group + 1;
    return 1;
}

// Looks for the two slots flagged as a band within a group's equal share of the private list. A
// group of 0 or more yields slot numbers counted from the start of the chart.
bool CDistribDoc::FindBandSlots(int group, int* first, int* second, bool skip_hidden) const {
    if (!IsPercentileChart()) return false;
    const int groups = GetGroupCount();
    if (groups < 1) return false;
    const int per_group = private_list.GetCount() / groups;
    int found = 0;
    auto examine = [&](int g) {
        found = 0;
        for (int k = 0; k < per_group; ++k) {
            const int index = g * per_group + k;
            if (index < 0 || index >= kProfileSlotCount) break;
            const ProfileSlot& s = slots[static_cast<std::size_t>(index)];
            if (!s.data || !(s.flags & kSlotBand)) continue;
            if (skip_hidden && (s.flags & kSlotHidden)) continue;
            if (found == 0) {
                if (first) *first = k;
            } else if (second) {
                *second = k;
            }
            ++found;
        }
    };
    if (group >= 0) {
        if (group >= groups) return false;
        examine(group);
        // With groups of 3, band members at offsets 0 and 2 of group 1 become slots 3 and 5. The
        // offset is added even when no pair was found, so callers set both outputs beforehand and
        // use them only on true.
        if (first) *first += group * per_group;
        if (second) *second += group * per_group;
        return found == 2;
    }
    for (int g = 0; g < groups; ++g) examine(g);
    return found / groups == 2;
}

// Percentile charts number their series as bands first, then error bars, then the remaining
// visible slots. With one group, a band and error bars over 5 intervals, series 0 is the band, 1
// to 5 give -1, and 6 is the first plain slot.
int CDistribDoc::GetSlotOfSeries(int series) const {
    int n = series;
    const bool percentile = IsPercentileChart();
    if (percentile) {
        const int groups = GetGroupCount();
        int f = 0, sec = 0;
        const bool bands = FindBandSlots(-1, &f, &sec, true);
        int first = 0, second = 0;
        if (FindBandSlots(n, &first, &second, true)) return first;
        if (bands) n -= groups;
        if (display_flags16 & kDistribErrorBars) n -= groups * static_cast<int>(slots[0].Count());
        if (n < 0) return -1;
    }
    const int range = SlotsInRange();
    for (int i = 0; i < range; ++i) {
        const ProfileSlot& s = slots[static_cast<std::size_t>(i)];
        // Hidden slots take no series number, so a slot's number shifts when an earlier one is
        // hidden.
        if (s.flags & kSlotHidden) continue;
        if (percentile && (s.flags & kSlotBand)) continue;
        if (n-- == 0) return i;
    }
    return -1;
}

int CDistribDoc::CountVisibleSeries() const {
    int count = 0;
    bool band_counted = false;
    const int range = SlotsInRange();
    for (int i = 0; i < range; ++i) {
        const ProfileSlot& s = slots[static_cast<std::size_t>(i)];
        if (!s.Visible()) continue;
        if (s.flags & kSlotBand) {
            // The two members of a band count once.
            band_counted = !band_counted;
            if (!band_counted) continue;
        }
        ++count;
    }
    return count;
}

bool CDistribDoc::SetSeriesHidden(int slot, bool hide) {
    if (slot < 0 || slot >= SlotsInRange()) return false;
    // A band counts as one series, so a band that is the only thing visible cannot be hidden
    // either.
    if (hide && CountVisibleSeries() <= 1) {
        show_warning("You may not hide all series in a chart.");
        return false;
    }
    auto apply = [&](ProfileSlot& s) {
        if (hide)
            s.flags |= kSlotHidden;
        else
            s.flags &= ~kSlotHidden;
    };
    ProfileSlot& s = slots[static_cast<std::size_t>(slot)];
    apply(s);
    if (s.flags & kSlotBand)
        for (int i = slot + 1; i < kProfileSlotCount; ++i)
            if (slots[static_cast<std::size_t>(i)].flags & kSlotBand) {
                // Only later slots are searched, so the caller should pass the band's first
                // member, which is the one GetSlotOfSeries and GetSeriesNames report.
                apply(slots[static_cast<std::size_t>(i)]);
                break;
            }
    Touch();
    return true;
}

std::string CDistribDoc::SeriesTitle(int slot) const {
    // In a percentile chart the slot number is also the index in the private list; otherwise the
    // name is found through the data pointer.
    if (IsPercentileChart())
        return slot < private_list.GetCount() ? private_list.GetName(slot) : std::string();
    const DistribList& list = ListOfSlot();
    const int index = list.IndexOfData(slots[static_cast<std::size_t>(slot)].data);
    return index >= 0 ? list.GetName(index) : std::string();
}

int CDistribDoc::GetSeriesNames(std::vector<std::string>& names, std::vector<int>& numbers) const {
    names.clear();
    numbers.clear();
    bool band_listed = false;
    for (int i = 0; i < SlotsInRange(); ++i) {
        const ProfileSlot& s = slots[static_cast<std::size_t>(i)];
        // Only hidden slots that hold a profile are listed, which are the series SetSeriesHidden
        // can bring back. The two output lists run in parallel, and a band appears once under its
        // first slot.
        if (!(s.flags & kSlotHidden) || !s.data || s.kind == 0 || s.Count() == 0) continue;
        if (IsPercentileChart() && (s.flags & kSlotBand)) {
            band_listed = !band_listed;
            if (!band_listed) continue;
        }
        names.push_back(SeriesTitle(i));
        numbers.push_back(i);
    }
    return static_cast<int>(names.size());
}

bool CDistribDoc::SetSeriesColourOverride(bool clear, std::int32_t colour, int series) {
    const int slot = GetSlotOfSeries(series);
    if (slot < 0) return false;
    ProfileSlot& s = slots[static_cast<std::size_t>(slot)];
    if (clear) {
        // Only the flag is dropped; the colour value stays in the slot unused.
        s.flags &= ~kSlotOwnColour;
    } else {
        s.flags |= kSlotOwnColour;
        s.colour = colour;
    }
    Touch();
    return true;
}

bool CDistribDoc::HasColourOverride(int series) const {
    const int slot = GetSlotOfSeries(series);
    return slot >= 0 && (slots[static_cast<std::size_t>(slot)].flags & kSlotOwnColour);
}

bool CDistribDoc::HasSeparateSeries() const {
    if (mode_flags & kModeHistogram) return false;
    if (IsPercentileChart() && (display_flags16 & kDistribErrorBars)) return false;
    return true;
}

void CDistribDoc::CalcDataRange(int* x_spread, int* y_spread) {
    const double tolerance = number_display.zero_threshold;
    if (IsPercentileChart()) {
        // With an empty first slot the ranges and both outputs keep their previous values.
        if (slots[0].kind == 0) return;
        const std::uint32_t m = slots[0].Count();
        x_data_range[0] = 0.0;
        // Leaves one unit beyond the last interval: 4 intervals in slot 0 give an axis from 0 to
        // 5.
        x_data_range[1] = m + 1.0;
        y_data_range[0] = DBL_MAX;
        y_data_range[1] = -DBL_MAX;
        for (int i = 0; i < SlotsInRange(); ++i) {
            const ProfileSlot& s = slots[static_cast<std::size_t>(i)];
            if (!s.Visible()) continue;
            // Slot 0 sets the number of intervals; a shorter series is read only to its own end.
            const std::uint32_t n = std::min(m, s.Count());
            for (std::uint32_t k = 0; k < n; ++k) {
                const double v = read_profile_interval(s.data, k).probability;
                y_data_range[0] = std::min(y_data_range[0], v);
                y_data_range[1] = std::max(y_data_range[1], v);
            }
        }
        if (x_spread) *x_spread = std::fabs(x_data_range[1] - x_data_range[0]) > tolerance;
        if (y_spread) *y_spread = std::fabs(y_data_range[1] - y_data_range[0]) > tolerance;
        return;
    }
    double low = DBL_MAX, high = -DBL_MAX;
    bool any = false;
    for (const ProfileSlot& s : slots) {
        if (!s.Visible()) continue;
        const ProfileHeader h = read_profile_header(s.header.data());
        low = std::min(low, h.minimum);
        high = std::max(high, h.maximum);
        any = true;
    }
    int spread = 1;
    if (any) {
        // Values closer together than the display's zero threshold count as a single value.
        spread = std::fabs(high - low) > tolerance;
        const double margin =
            spread ? kMarginWithSpread * (high - low) : kMarginWithoutSpread * std::fabs(high);
        const bool decumulative = display_flags16 & kDistribDecumulative;
        // Values from 0 to 200 get a margin of 5 on one side only: 0 to 205 normally, -5 to 200
        // when decumulative. A single value of 50 gets 2.5 on both sides: 47.5 to 52.5.
        if (decumulative || !spread) low -= margin;
        if (!decumulative || !spread) high += margin;
        x_data_range[0] = low;
        x_data_range[1] = high;
    } else {
        x_data_range[0] = 0.0;
        x_data_range[1] = 1.0;
    }
    y_data_range[0] = 0.0;
    y_data_range[1] = 1.0;
    if (x_spread) *x_spread = spread;
    if (y_spread) *y_spread = 1;
}

void CDistribDoc::GetSeriesStyle(int series, int* connector, int* angle, int* distance) const {
    if (series < 0 || static_cast<std::size_t>(series) >= styles.size()) return;
    CGraphDoc::GetSeriesStyle(series, connector, angle, distance);
    // A negative stored angle means automatic, so the base class's answer is replaced by one that
    // depends on the direction of the curve.
    if (angle && styles[static_cast<std::size_t>(series)].label_angle < 0)
        *angle = (display_flags16 & kDistribDecumulative) ? 45 : 135;
}

bool CDistribDoc::SaveModified() {
    // A chart that only follows run results and was not customised closes without a question. On
    // refusal the function returns before the tree items or the change time are touched.
    if (GetDataState() == 0 || (display_flags16 & kDistribCustomised)) {
        if (!confirm_delete_sub_doc(*this, title,
                                    IsPercentileChart() ? "Percentile Chart" : "Risk Profile Chart"))
            return false;
    }
    if (OutputViews* views = output_views_of(*this)) views->RemoveTreeItems(*this);
    if (workspace) workspace->lastChangeTime = stored_now();
    return true;
}

void mark_risk_profile_series(CJovDoc& workspace, const CDistribDoc* chart,
                              const std::uint8_t* block, bool rebuild) {
    for (const auto& d : workspace.documents()) {
        auto* other = dynamic_cast<CDistribDoc*>(d.get());
        // The calling chart is passed over because DetachRunProfiles changes its own slots.
        if (!other || other == chart || other->IsPercentileChart()) continue;
        bool changed = false;
        for (ProfileSlot& s : other->slots)
            if (s.data == block && s.kind != 1) {
                s.kind = 1;
                changed = true;
            }
        if (!changed) continue;
        other->Touch();
        if (OutputViews* views = output_views_of(*other); rebuild && views) views->ReloadView(*other);
    }
}

}  // namespace jov
