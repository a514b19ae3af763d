// The rainbow (sensitivity) result document (`CSensDoc`): a grid of one or two varied inputs,
// at each grid point the expected value, optionally the certain equivalent, and the optimal
// policy there. Equal policies are merged into one `SensPolicy` and numbered so that each
// policy region can be drawn in its own colour; with more than 224 distinct policies the cells
// are numbered by region colour instead (touching regions never share one).
//
// Also here: the texts the rainbow view shows, the export as XML or comma-separated text, and
// the document's section of its workspace-file block (9 one-way, 17 two-way). GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "results/decision_names.h"
#include "results/graph_document.h"

namespace jov {

// Content flags (kept in the workspace directory entry).
inline constexpr std::uint32_t kSensHasCe = 0x1;
inline constexpr std::uint32_t kSensNoDecisions = 0x2;
inline constexpr std::uint32_t kSensInitialDecision = 0x4;
inline constexpr std::uint32_t kSensNoPolicyInfo = 0x8;
inline constexpr std::uint32_t kSensTwoWay = 0x10;
// Rainbow display flags.
inline constexpr std::uint32_t kRainbowMarkers = 0x1;
inline constexpr std::uint32_t kRainbowColourFill = 0x2;
inline constexpr std::uint32_t kRainbowSharedColours = 0x20;
inline constexpr std::uint32_t kRainbowInitialOnly = 0x40;
inline constexpr std::uint32_t kRainbowShowCe = 0x80;

inline constexpr int kRegionColours = 224;

struct SensPolicy {
    std::int32_t number = 0;
    // Per decision, one probability per alternative; empty without decisions.
    std::vector<std::vector<double>> ev;
    std::vector<std::vector<double>> ce;
    std::uint32_t flags = 0;  // 0x1: own colour
    std::int32_t own_colour = 0;
    std::string label;  // empty: none
};

struct SensCell {
    double ev = 0.0;
    double ce = 0.0;
    std::int32_t number = 0;
    SensPolicy* policy = nullptr;
};

// A policy as a run gives it: per decision, one probability per alternative.
using PolicyArrays = const double* const*;

class CSensDoc : public CGraphDoc {
public:
    CSensDoc();

    void Serialize(Archive& ar) override;
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    std::uint32_t GetEntryFlags() const override { return content_flags; }
    void SetEntryFlags(std::uint32_t flags) override { content_flags = flags; }
    bool IsTwoWay() const { return (content_flags & kSensTwoWay) != 0; }
    bool HasCe() const { return (content_flags & kSensHasCe) != 0; }
    bool ShowsCe() const { return HasCe() && (rainbow_flags & kRainbowShowCe); }

    int SetRanges(const std::int32_t steps[2], const double starts[2], const double ends[2],
                  const double sizes[2], int has_ce);
    // Copies the decisions of the compiled model being run (none when null); returns the
    // decision count.
    int BuildPolicyList(const struct CompiledModel* model);
    void AllocResults();
    void SetResult(int row, int column, PolicyArrays ev_policy, PolicyArrays ce_policy, double ev,
                   double ce);
    SensPolicy* FindPolicy(PolicyArrays ev_policy, PolicyArrays ce_policy);
    int PolicyMatches(const SensPolicy& policy, PolicyArrays ev_policy, PolicyArrays ce_policy,
                      int strict) const;
    int PoliciesMatch(const SensPolicy& a, const SensPolicy& b, int strict) const;
    SensPolicy* AddPolicy(PolicyArrays ev_policy, PolicyArrays ce_policy);
    void NumberPolicies();
    int NumberByPosition();
    void CalcRanges(int set_fixed_ranges, int* x_non_empty, int* y_non_empty);
    void ToggleCe();
    SensPolicy* FindPolicyById(int number);
    SensPolicy* FindPolicyByText(const std::string& text, int* position);
    int SetPolicyColour(int reset, std::int32_t colour, const std::string& text);
    void SetPolicyLabel(SensPolicy& policy, const std::string& text);
    void SetCellPolicyLabel(int row, int column, const std::string& text);

    // Texts of the rainbow view.
    std::string GetFlyoverText(int row, int column) const;
    // 1 and the text when a grid point lies at the position, else 0 (text unchanged).
    int GetRainbowFlyover(double x, double y, std::string& tip) const;
    std::string GetPolicyText(const SensPolicy& policy) const;
    // A one-way document from the sensitivity series an older workspace file kept in a
    // distribution document (its flag words, fonts, titles, key, time and model key).
    struct OlderSeries {
        std::uint32_t flags1 = 0;
        std::uint32_t flags2 = 0;
        std::int32_t count = 0;
        double start = 0.0;
        double step = 0.0;
        std::vector<double> values;         // count EV values, then count CE values
        std::vector<std::int32_t> markers;  // policy-change markers: count EV, count CE
    };
    static std::unique_ptr<CSensDoc> ConvertFrom(const CGraphDoc& older, const OlderSeries& series);

    // Cells renumbered by region colour (more than 224 distinct policies).
    void ColourRegions();

    // The export text: XML or comma-separated; writes the file by its extension.
    std::string ExportText(bool xml, int year = 0);
    int Export(const std::string& path);

    SensCell& Cell(int row, int column) {
        return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(step_counts[1]) +
                     static_cast<std::size_t>(column)];
    }
    const SensCell& Cell(int row, int column) const {
        return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(step_counts[1]) +
                     static_cast<std::size_t>(column)];
    }
    int PolicyPosition(const SensPolicy* policy) const;

    std::uint32_t content_flags = 0;
    std::uint32_t rainbow_flags = kRainbowMarkers | kRainbowColourFill | 0x4;
    std::vector<std::unique_ptr<SensPolicy>> policies;  // in order of creation
    std::int32_t distinct_policy_count = 0;
    std::vector<PolicyDecision> decisions;
    std::int32_t initial_decision = 0;
    std::vector<SensCell> cells;  // step_counts[0] rows of step_counts[1] cells
    std::int32_t step_counts[2] = {0, 0};
    double starts[2] = {0.0, 0.0};
    double ends[2] = {0.0, 0.0};
    double step_sizes[2] = {-1.0, -1.0};
    double value_minimum;
    double value_maximum;
    double ev_minimum;
    double ev_maximum;
    double ce_minimum;
    double ce_maximum;

private:
    std::string DecisionName(int decision) const;
    std::string AlternativeName(int decision, int alternative) const;
    std::string ProbabilityText(double p) const;
};

// Stored under its own class name; behaves as a CSensDoc.
class CTwoWaySensDoc : public CSensDoc {};

}  // namespace jov
