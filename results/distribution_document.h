// The chart document of risk profiles (`CDistribDoc`): up to 32 profile slots, in one of two
// modes. A risk profile chart points its slots at profiles of the workspace's DistribList and
// follows them as runs replace them; a percentile chart (mode flag 0x40) shows the profiles of
// its own private list, one percentile series each. Slots that point into the workspace list
// count themselves in the element's use count.
//
// Also here: the statistics report, the export as XML or comma-separated text, and the
// document's section of its workspace-file block (block 8 for risk profile charts, 16 for
// percentile charts). GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "results/graph_document.h"
#include "workspace/workspace.h"

namespace jov {

inline constexpr int kProfileSlotCount = 32;

// Display flags (u16) of the distribution view.
inline constexpr std::uint16_t kDistribErrorBars = 0x10;
inline constexpr std::uint16_t kDistribYGrid = 0x20;
inline constexpr std::uint16_t kDistribCustomised = 0x400;
inline constexpr std::uint16_t kDistribNoFill = 0x1000;
inline constexpr std::uint16_t kDistribDecumulative = 0x2000;
// Mode flags (u16).
inline constexpr std::uint16_t kModeMarkers = 0x1;
inline constexpr std::uint16_t kModeHistogram = 0x2;
inline constexpr std::uint16_t kModeCertainAlternatives = 0x4;
inline constexpr std::uint16_t kModeGrouped = 0x10;
inline constexpr std::uint16_t kModePercentile = 0x40;
inline constexpr std::uint16_t kModeOldAxisScale = 0x100 | 0x200;
// Slot flags.
inline constexpr std::int32_t kSlotHidden = 0x20;
inline constexpr std::int32_t kSlotBand = 0x40;
inline constexpr std::int32_t kSlotOwnColour = 0x80;

struct ProfileSlot {
    const std::uint8_t* data = nullptr;  // the profile shown; null: empty
    std::int32_t kind = 0;
    std::int32_t sub_index1 = 0;
    std::int32_t sub_index2 = 0;
    std::int32_t flags = 0;
    std::int32_t colour = 0;
    std::array<std::uint8_t, kProfileHeaderBytes> header{};  // copy taken when set

    std::uint32_t Count() const;
    bool Visible() const;  // not hidden, with data, a kind and intervals
};

// The time-series record and its two arrays, kept as read and written back unchanged.
struct TimeSeriesBlock {
    std::int32_t count = 0;
    std::array<std::uint8_t, 32> settings{};
    std::vector<double> values;
    std::vector<std::int32_t> marks;
};

class CDistribDoc : public CGraphDoc {
public:
    CDistribDoc();
    ~CDistribDoc() override;

    void Serialize(Archive& ar) override;
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    void CalcDataRange(int* x_spread, int* y_spread) override;
    void GetSeriesStyle(int series, int* connector, int* angle, int* distance) const override;
    bool SaveModified() override;
    // The display flags travel in the low 16 bits of the directory entry's flag word.
    std::uint32_t GetEntryFlags() const override { return display_flags16; }
    void SetEntryFlags(std::uint32_t flags) override {
        display_flags16 = static_cast<std::uint16_t>(flags & 0xFFFF);
    }

    bool IsPercentileChart() const { return (mode_flags & kModePercentile) != 0; }
    // The workspace list the slots point into (null: no workspace).
    DistribList* WorkspaceList() const;
    std::int32_t ModelKey() const { return main_model_key; }

    void SetProfileSlot(int slot, int kind, const std::string& name, const std::uint8_t* data,
                        int sub_index, int flag);
    void UpdateProfileSlots(int a, bool attribute, bool portfolio, int b);
    bool HasPendingSlots() const;
    bool DropMissingProfiles() override;
    int GetDataState() const override;
    void SetPortfolioMode(bool certain_equivalent, bool grouped, int group);
    int DetachRunProfiles(const std::string& old_name, const std::string& new_name);
    void SetDefaultPercentiles();
    int GetGroupCount() const;
    bool FindBandSlots(int group, int* first, int* second, bool skip_hidden) const;
    int GetSlotOfSeries(int series) const;
    int CountVisibleSeries() const;
    bool SetSeriesHidden(int slot, bool hide);
    int GetSeriesNames(std::vector<std::string>& names, std::vector<int>& slots) const;
    bool SetSeriesColourOverride(bool clear, std::int32_t colour, int series);
    bool HasColourOverride(int series) const;
    bool HasSeparateSeries() const;

    // The statistics table: comma-separated export form (`file`) or the session-log form.
    std::string StatisticsText(bool file) const;
    // Writes the table to the session log, or (file) to the export file at `path`.
    void WriteStatistics(bool file, const std::string& path = {});
    // The export text as XML or comma-separated text; drops missing profiles first.
    std::string ExportText(bool xml, int year = 0);
    // Writes the export to `path` (XML when its extension is ".xml"); 1 when written.
    int Export(const std::string& path);

    DistribList private_list;
    std::uint16_t display_flags16 = 0;
    std::uint16_t mode_flags = 0;
    std::uint16_t time_series_flags = 0;
    std::array<ProfileSlot, kProfileSlotCount> slots{};
    std::array<std::uint32_t, kProfileSlotCount> default_colours{};
    double plot_length = 0.0;
    TimeSeriesBlock time_series;

protected:
    bool StoresPercentileLevels() const override { return true; }

private:
    // Slots in range: all 32, or as many as the private list holds in a percentile chart.
    int SlotsInRange() const;
    // Points a slot at a profile found in `list` (or empties it when null).
    void PointSlot(ProfileSlot& s, const std::uint8_t* data, bool count_use);
    const DistribList& ListOfSlot() const;
    std::string SeriesTitle(int slot) const;
    void LoadSlots(Archive& ar);
    void StoreSlots(Archive& ar);
    void LoadOwnProfiles(Archive& ar, std::int32_t& last_kind, std::int32_t& last_sub1);
    void StoreOwnProfiles(Archive& ar);
    void LoadTimeSeries(Archive& ar);
    void StoreTimeSeries(Archive& ar);
    void LoadOldTitles(Archive& ar);
    void StoreOldTitles(Archive& ar);
    void LoadOldAxisScale(Archive& ar);
};

// In every other risk profile chart of the workspace (not percentile charts), the slots that
// show the block become named-data-set slots (kind 1); each changed chart is stamped and, with
// rebuild, its view reloads.
void mark_risk_profile_series(CJovDoc& workspace, const CDistribDoc* chart,
                              const std::uint8_t* block, bool rebuild);

// The default ARGB colours of the 32 slots.
std::uint32_t distribution_default_colour(int slot);

}  // namespace jov
