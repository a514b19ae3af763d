// The bar chart document: every chart of bars (plain bar and column charts, the tornado
// diagrams, value of information and control, value correlations, option values, partial
// derivatives, the portfolio roll-up charts and charts made from a report). Producers fill it
// through the operations below; the chart view draws it (through BarChartViews); the
// workspace file stores it (bar_storage.cpp); the exports write it (bar_export.cpp).
//
// The chart settings that every chart document shares (titles, axes, display flags, fonts,
// series styles, labels) and their stored block are the chart base's (`CGraphDoc`); this
// document stores its own words and block after the base's. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lang/program.h"
#include "results/bar_portfolio_results.h"
#include "results/decision_names.h"
#include "results/graph_document.h"
#include "workspace/subdoc.h"

namespace jov {

// ---- Chart kind bits ------------------------------------------------------------------------
inline constexpr std::uint32_t kBarKindColumns = 0x1;
inline constexpr std::uint32_t kBarKindBaseCaseTornado = 0x2;
inline constexpr std::uint32_t kBarKindReportByColumn = 0x4;
inline constexpr std::uint32_t kBarKindValueTornado = 0x8;
inline constexpr std::uint32_t kBarKindEventTornado = 0x10;
inline constexpr std::uint32_t kBarKindInitialAlternatives = 0x20;
inline constexpr std::uint32_t kBarKindVoic = 0x40;
inline constexpr std::uint32_t kBarKindValueCorrelations = 0x80;
inline constexpr std::uint32_t kBarKindOptionValues = 0x100;
inline constexpr std::uint32_t kBarKindPartialDerivatives = 0x200;
inline constexpr std::uint32_t kBarKindLinkedOutput = 0x400;
inline constexpr std::uint32_t kBarKindProjectValueRange = 0x800;
inline constexpr std::uint32_t kBarKindExpectedPotential = 0x1000;
inline constexpr std::uint32_t kBarKindCategoryColumn = 0x4000;
inline constexpr std::uint32_t kBarKindFromReport = 0x8000;
inline constexpr std::uint32_t kBarKindProbabilisticBaseCase = 0x10000;
inline constexpr std::uint32_t kBarKindPointGroups = 0x20000;
inline constexpr std::uint32_t kBarKindTornadoMask = 0x1003a;
inline constexpr std::uint32_t kBarKindTornadoOrVoicMask = 0x1007a;
inline constexpr std::uint32_t kBarKindAnalysisMask = 0x103fa;

// ---- State flags ----------------------------------------------------------------------------
inline constexpr std::uint32_t kBarStateShowCe = 0x1;
inline constexpr std::uint32_t kBarStateSeriesSelected = 0x2;
inline constexpr std::uint32_t kBarStateSortAscending = 0x4;
inline constexpr std::uint32_t kBarStateSortDescending = 0x8;
inline constexpr std::uint32_t kBarStateAdditive = 0x10;
inline constexpr std::uint32_t kBarStateGridBoth = 0x20;
inline constexpr std::uint32_t kBarStateGridValue = 0x40;
inline constexpr std::uint32_t kBarStateGridCategory = 0x80;
inline constexpr std::uint32_t kBarStateValueLabels = 0x100;
inline constexpr std::uint32_t kBarStateLegend = 0x200;
inline constexpr std::uint32_t kBarStateHasBases = 0x400;
inline constexpr std::uint32_t kBarStateSortByControl = 0x800;
inline constexpr std::uint32_t kBarStateBaseDelta = 0x1000;
inline constexpr std::uint32_t kBarStateHideNegligible = 0x4000;
inline constexpr std::uint32_t kBarStateViewOption = 0x10000;
inline constexpr std::uint32_t kBarStateEvCeValues = 0x20000;

// ---- Series, bar and point flags -----------------------------------------------------------
inline constexpr std::uint32_t kSeriesAscending = 0x1;
inline constexpr std::uint32_t kSeriesDescending = 0x2;
inline constexpr std::uint32_t kSeriesEv = 0x4;
inline constexpr std::uint32_t kSeriesCe = 0x8;
inline constexpr std::uint32_t kSeriesUserTitle = 0x10;

inline constexpr std::uint32_t kBarValue = 0x1;
inline constexpr std::uint32_t kBarSignedValue = 0x2;
inline constexpr std::uint32_t kBarHidden = 0x4;
inline constexpr std::uint32_t kBarHasStates = 0x8;  // tornado bar of an input with states
inline constexpr std::uint32_t kBarSortKey = 0x10;
inline constexpr std::uint32_t kBarCe = 0x20;
inline constexpr std::uint32_t kBarUserTitle = 0x40;

inline constexpr std::uint32_t kPointFromZero = 0x1;
inline constexpr std::uint32_t kPointInRange = 0x2;
inline constexpr std::uint32_t kPointInputValue = 0x4;
inline constexpr std::uint32_t kPointResult = 0x8;
inline constexpr std::uint32_t kPointInputState = 0x10;
inline constexpr std::uint32_t kPointLowSetting = 0x20;
inline constexpr std::uint32_t kPointHighSetting = 0x40;
inline constexpr std::uint32_t kPointLabelFormat = 0x80;
inline constexpr std::uint32_t kPointUpperOuter = 0x100;
inline constexpr std::uint32_t kPointLowerOuter = 0x200;
inline constexpr std::uint32_t kPointStartsLowest = 0x400;
inline constexpr std::uint32_t kPointEndsHighest = 0x800;
inline constexpr std::uint32_t kPointLowHalf = 0x1000;
inline constexpr std::uint32_t kPointHighHalf = 0x2000;
inline constexpr std::uint32_t kPointJoinedPrevious = 0x4000;
inline constexpr std::uint32_t kPointJoinedNext = 0x8000;
inline constexpr std::uint32_t kPointSecondNominal = 0x10000;
inline constexpr std::uint32_t kPointLowToHigh = 0x20000;
inline constexpr std::uint32_t kPointSingleValue = 0x40000;
inline constexpr std::uint32_t kPointOwnColour = 0x80000;
inline constexpr std::uint32_t kPointZeroToLow = 0x100000;
inline constexpr std::uint32_t kPointUserLabel = 0x200000;
inline constexpr std::uint32_t kPointGroupA = 0x400000;
inline constexpr std::uint32_t kPointGroupB = 0x800000;

// Entries of the program's chart colour table that the bar chart stores in its points.
inline constexpr std::int32_t kColourNoChange = 34;
inline constexpr std::int32_t kColourNominalPolicy = 35;
inline constexpr std::int32_t kColourLowPolicyChange = 36;
inline constexpr std::int32_t kColourHighPolicyChange = 37;
inline constexpr std::int32_t kColourInformation = 47;
inline constexpr std::int32_t kColourControl = 48;
inline constexpr std::int32_t kColourEventUpper = 49;
inline constexpr std::int32_t kColourEventLower = 50;
inline constexpr std::int32_t kColourBlockSize = 32;

inline constexpr double kLargestFloat = 3.4028234663852886e38;
// Stored series and bar titles and point labels hold at most this many bytes.
inline constexpr std::size_t kMaxBarText = 271;
// ---- Records ------------------------------------------------------------------------------
struct BarPoint {
    std::int32_t colour = 0;
    std::int32_t id = -1;
    std::int32_t value_table_key = -1;
    std::int32_t input_state = -1;
    std::uint32_t flags = 0;
    double input_value = 0.0;
    double low = 0.0;
    double high = 0.0;
    double result = 0.0;
    std::string label;

    double GetWidth() const { return high - low; }
};

struct BarItem {
    std::vector<BarPoint> points;
    std::int32_t id = 0;
    std::int32_t second_id = -1;
    std::string title;
    std::string label;  // empty: none
    std::uint32_t flags = 0;

    // The bar's measure (its value range) and its swing.
    double GetValueRange() const;
    double GetRange() const;
    const BarPoint* FindPointByFlag(std::uint32_t bits, bool lacking) const;
    const BarPoint* FindPointById(std::int32_t id) const;
    const BarPoint* FindPointByColour(std::int32_t colour) const;
    bool EndsAtLastHigh(const BarPoint& point) const;
    bool HasSingleValues() const;
    // The span of the nominal setting; `first_non_nominal` tells points of varied runs.
    void GetNominalSpan(std::int32_t first_non_nominal, double& from, double& to) const;
    // The point behind a shown segment low..high (see bar_graph_doc.cpp); -1 outputs when none.
    const BarPoint* FindPointAt(double low, double high, bool tornado,
                                std::int32_t first_non_nominal, int& index, int& bar_id,
                                int& bar_second_id, bool in_range, double probe) const;
};

struct BarSeries {
    std::uint32_t flags = 0;
    std::list<BarItem> bars;
    std::int32_t bar_count = 0;  // grows at NewBar, before the bar is linked
    std::string title;
    std::int32_t id = 0;
    std::int32_t second_id = -1;
    std::int32_t sort_rank = -1;
};

struct PolicyValueTable {
    std::int32_t key = -1;
    std::vector<std::vector<double>> ev;  // per decision, per alternative
    std::vector<std::vector<double>> ce;  // empty unless the chart holds both value sets
};

// What the chart views do when the document asks for it; filled by the desktop program.
struct BarChartViews {
    // Redraw the chart's frame after a change of its content.
    std::function<void(class CBarGraphDoc&)> redraw;
    // A document read from a file (or converted) joins its template and gets a frame; false
    // when no frame could be made.
    std::function<bool(class CBarGraphDoc&)> create_frame;
};
BarChartViews& bar_chart_views();

// The older tornado run document (tornado_run_document.h), which the conversions read.
class CCycloneDoc;

// ---- The document -------------------------------------------------------------------------
class CBarGraphDoc : public CGraphDoc {
public:
    CBarGraphDoc();

    // Stored form (bar_storage.cpp), in the workspace file version of the archive.
    void Serialize(Archive& ar) override;
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    bool ClosesWithModel() const override { return (kind & kBarKindLinkedOutput) != 0; }
    bool IsUpdatableOutput() const override { return (kind & kBarKindFromReport) != 0; }

    // Prepares an empty document for new data.
    void SetupChart(std::uint32_t kind, std::uint32_t state, const std::string& name,
                    std::int32_t two_value, std::int32_t base_count, double base_ev,
                    double base_ce, std::int32_t model_key, std::int32_t source_key,
                    std::int32_t output_value, std::int32_t legend_position,
                    std::int32_t event_tornado_type, bool portfolio_name, bool keep_title);
    // Recomputes the axis ranges; false outputs when a range had no width.
    void CalcDataRange(int* category_result, int* value_result) override;
    bool HasExtraData() const { return false; }
    int GetMaxBarCount() const;
    int CountShownSeries() const;
    bool UsesSeriesAsCategories() const;
    // The title of a chart titled by its kind, and the block type of the workspace file.
    static const char* DefaultTitleFor(std::uint32_t kind);
    static int BlockTypeFor(std::uint32_t kind);
    static int SubDocKindFor(std::uint32_t kind);

    // ---- Series ----
    BarSeries& AddSeries(std::int32_t id, std::int32_t second_id, std::int32_t sort_rank,
                         const std::string& title, std::uint32_t flags);
    void DeleteSeries(BarSeries* series);
    void RenumberSeries();
    BarSeries* GetActiveSeries(bool or_first);
    BarSeries* FindSeriesById(std::int32_t key, bool by_second);
    BarSeries* FindSeriesByFlag(std::uint32_t bits, bool lacking);
    int CountBars(const BarSeries* series, bool shown_only) const;
    std::vector<BarSeries*> GetShownSeries();
    void SelectSeries(BarSeries* series, int direction);
    void SortSeriesByBar(std::int32_t bar_id, std::uint32_t order);
    void RenameSeries(const std::string& old_title, const std::string& new_title);

    // ---- Bars ----
    BarItem NewBar(BarSeries& series, int point_count, std::int32_t id, std::int32_t second_id,
                   const std::string& title, std::uint32_t flags, const std::string& label);
    BarItem& InsertBar(BarSeries& series, BarItem&& bar);
    bool CompareBars(const BarSeries& series, const BarItem& existing, const BarItem& bar) const;
    void DeleteBar(BarSeries& series, BarItem* bar);
    static BarItem* FindBarById(BarSeries* series, std::int32_t key, bool by_second);
    static BarItem* FindBarByFlag(BarSeries* series, std::uint32_t bits, bool lacking);
    static BarItem* FindSortBar(BarSeries* series);
    void RenameBar(const std::string& old_title, const std::string& new_title);
    bool HasStackedBars() const;
    int GetMaxPointCount() const;
    int GetMaxPointId() const;

    // ---- Points ----
    void SetBarPoint(BarItem& bar, int index, std::int32_t id, double high, double low,
                     double result, std::uint32_t flags, std::int32_t colour,
                     const std::string& label, double input_value, std::int32_t input_state,
                     std::int32_t value_table_key);
    void RenamePoint(int index, const std::string& label);
    void RenamePointsByFlag(std::uint32_t bits, bool lacking, const std::string& label);
    bool SetPointColour(bool reset, std::int32_t colour, const std::string& series_name,
                        const std::string& bar_name, double low, double high);
    struct FoundPoint {
        const BarPoint* point = nullptr;
        int index = -1;
        int bar_id = -1;
        int bar_second_id = -1;
        BarSeries* series = nullptr;
        BarItem* bar = nullptr;
        double offset = 0.0;
    };
    FoundPoint FindPointByNames(const std::string& series_name, const std::string& bar_name,
                                double low, double high, bool in_range, double probe);

    // ---- Display ----
    bool SetHidden(const std::string& name, bool by_series, bool hide);
    void ToggleHideNegligible();
    int GetHiddenItems(std::vector<std::string>& names, bool by_series) const;
    void SwitchEvCe();

    // ---- Portfolio table of roll-up charts ----
    bool SetupFromTable(const PortfolioResults* source, int projects, int columns, int sets);
    bool FillFromTable(const PortfolioResults& source);
    int GetResultsColumnCount() const { return results ? results->columns : -1; }
    int GetResultsProjectCount() const { return results ? results->projects : -1; }

    // ---- Tornado data (tornado_bars.cpp) ----
    // The decision events (kind 2) of a compiled model's event list; null: no names.
    void StoreDecisionNames(const Event* event_list);
    void FreeDecisionNames();
    std::int32_t AddValueTable(const std::vector<std::vector<double>>& ev,
                               const std::vector<std::vector<double>>* ce, bool always_new);
    PolicyValueTable* FindEqualValueTable(const std::vector<std::vector<double>>& ev,
                                          const std::vector<std::vector<double>>* ce);
    PolicyValueTable* FindValueTable(std::int32_t key);
    const PolicyValueTable* FindValueTable(std::int32_t key) const;
    int CompareValueTable(const PolicyValueTable& table,
                          const std::vector<std::vector<double>>& ev,
                          const std::vector<std::vector<double>>* ce, int which,
                          int skip) const;
    int CompareValueTables(const PolicyValueTable& a, const PolicyValueTable& b, int which,
                           int skip) const;
    void FreeValueTables();
    // The state names of `event` label the segments (null: no labels).
    void AddTornadoBar(BarItem& bar, double low_setting, int low_changed, double low_value,
                       std::int32_t low_key, double high_setting, int high_changed,
                       double high_value, std::int32_t high_key, double nominal_setting,
                       double base_value, std::int32_t base_key, int with_states,
                       int low_shown, int high_shown, int nominal_shown, int low_state,
                       int high_state, int nominal_state, int colour_block,
                       const Event* event);
    void ConvertFrom(const CCycloneDoc& old);
    void ConvertVoicFrom(const CCycloneDoc& old);

    // ---- Texts (tornado_text.cpp) ----
    std::string GetTornadoFlyover(const BarSeries& series, const BarItem& bar,
                                  const BarPoint& point, double offset) const;
    std::string FormatBarLabel(const BarPoint& point, double offset) const;

    // ---- Exports (bar_export.cpp) ----
    // Writes the chart to `path` as XML (extension ".xml" in any case) or CSV; false after
    // the message when the file cannot be created.
    bool Export(const std::string& path);
    void WriteBarChart(bool xml);
    void WriteTornado(bool xml);
    void WriteInitialAlternativesTornado(bool xml);
    void WriteEventTornado(bool xml);
    void WriteVoic(bool xml);
    void WriteValueBars(bool xml);
    void WritePartialDerivatives(bool xml);

    // Shared helpers.
    bool IsTornado() const { return (kind & kBarKindTornadoMask) != 0; }
    bool InShownSet(const BarSeries& s) const {
        return ((s.flags & kSeriesCe) != 0) == ((state & kBarStateShowCe) != 0);
    }
    bool InShownSet(const BarItem& b) const {
        return ((b.flags & kBarCe) != 0) == ((state & kBarStateShowCe) != 0);
    }
    // The first series of the shown value set.
    BarSeries* FirstShownSetSeries();
    double ZeroTolerance() const;
    // One default style per series.
    void ResetSeriesStyles() { CGraphDoc::ResetSeriesStyles(nullptr); }
    void ResetCurrentBases();
    double CurrentBase(int index) const;

    std::uint32_t kind = 0;
    std::uint32_t state = 0;
    std::vector<DecisionNames> decisions;
    std::int32_t value_table_count = 0;  // also the next key
    std::int32_t skipped_decision = -1;
    std::list<PolicyValueTable> value_tables;
    std::int32_t first_non_nominal_key = 0;
    std::int32_t largest_bar_count = 0;
    std::int32_t event_tornado_type = -2;
    std::vector<double> ev_bases;
    std::vector<double> ce_bases;
    const std::vector<double>* current_bases = &ev_bases;
    std::int32_t two_value = 0;
    std::list<BarSeries> series;
    std::int32_t first_row = -1, last_row = -1, first_column = -1, last_column = -1;
    std::int32_t report_tab = -1;
    std::vector<std::int32_t> sheets;
    std::int32_t category_column = -1;
    std::int32_t report_options = 0;
    std::unique_ptr<PortfolioResults> results;
    std::int32_t project_integers = 1;
    std::int32_t percentile_words = 1;
    std::int32_t source_key = 0;  // the document the chart was made from; 0 none

private:
    void OrderBars(BarSeries& s);
    // The two directions of Serialize.
    void StoreBarChart(Archive& ar);
    void LoadBarChart(Archive& ar);
};

// Registers the bar chart document kinds with the workspace registry (all block types that
// hold a bar chart, and the sub-document kinds).
void register_bar_chart_documents();

}  // namespace jov
