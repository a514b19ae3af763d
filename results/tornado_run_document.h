// The tornado run document of workspace files of version 1 and 2 (`CCycloneDoc`): tornado,
// value of information and event tornado results kept in blocks 5, 6 and 7. It is only read:
// the workspace reader makes one, reads it, and the bar chart document is built from it
// (CBarGraphDoc::ConvertFrom, ConvertVoicFrom) before it is dropped. It is never written.
//
// Its bars are kept in two orders, by expected-value and by certain-equivalent length, each
// from the shortest (head) to the longest (tail). GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "results/bar_graph_doc.h"
#include "results/decision_names.h"
#include "workspace/subdoc.h"

namespace jov {

// Tornado flag bits.
inline constexpr std::uint16_t kCycloneEndToEnd = 0x1;
inline constexpr std::uint16_t kCycloneCountMarked = 0x2;
inline constexpr std::uint16_t kCycloneNoPolicy = 0x8;
inline constexpr std::uint16_t kCyclonePartialDerivatives = 0x80;
inline constexpr std::uint16_t kCycloneBarsChanged = 0x100;
inline constexpr std::uint16_t kCycloneValueTornado = 0x200;
inline constexpr std::uint16_t kCycloneRangesStarted = 0x400;

// Bar flag bits.
inline constexpr std::uint16_t kCycloneBarNotCounted = 0x1;
inline constexpr std::uint16_t kCycloneBarCountedIfMarked = 0x8;
inline constexpr std::uint16_t kCycloneBarPolicies = 0x20;

// Variable-table flag bits.
inline constexpr std::int32_t kVariableFirst = 0x1;
inline constexpr std::int32_t kVariableSecond = 0x2;
inline constexpr std::int32_t kVariableAsGiven = 0x8;

// The magic bytes that open the record stream.
inline constexpr std::array<std::uint8_t, 8> kCycloneMagic = {0xF1, 0xE2, 0xD3, 0xC4,
                                                              0xB5, 0xA6, 0x97, 0xBB};

struct CycloneBar {
    std::array<std::int32_t, 12> rectangles{};  // three rectangles of the older chart window
    std::int16_t low_state = 0, nominal_state = 0, high_state = 0;
    std::uint16_t flags = 0;
    double nominal_setting = 0;
    double low_setting = 0, low_ev = 0, low_ce = 0;
    std::int16_t low_changed_ev = 0, low_changed_ce = 0;
    std::unique_ptr<PolicyValueTable> low_table;
    double high_setting = 0, high_ev = 0, high_ce = 0;
    std::int16_t high_changed_ev = 0, high_changed_ce = 0;
    std::unique_ptr<PolicyValueTable> high_table;
    std::string name;
    std::string display;  // empty: none

    // The display text when there is one, else the name.
    const std::string& Title() const { return display.empty() ? name : display; }
};

class CCycloneDoc : public CJovOutputDoc {
public:
    // Reads both parts of the stored form; storing writes nothing.
    void Serialize(Archive& ar) override;
    // The document has no window: closing it asks nothing.
    bool SaveModified() { return true; }

    // Reads the record stream from the archive's position; 1 when it was read up to its end
    // record, 0 otherwise.
    int ReadRecords(Archive& ar);
    // The decision names of the stored form's first part.
    void ReadDecisions(Archive& ar);
    void FreeDecisions() { decisions.clear(); }
    // Whether decisions, rectangles and policies are stored (file version 2 on, and none of
    // the end-to-end, no-policy, value-tornado and partial-derivative flags).
    bool PolicyMode(int file_version) const;

    // The bar's length in the expected-value (ev true) or certain-equivalent order.
    double BarSwing(const CycloneBar& bar, bool ev) const;
    bool Counts(const CycloneBar& bar) const;
    void UpdateRanges(const CycloneBar& bar);
    // Adds the bar to the document and places it in both orders.
    void InsertBar(CycloneBar&& bar);

    // The bars by expected-value length from the longest (tail) to the shortest (head): the
    // order in which the conversions take them.
    std::vector<const CycloneBar*> BarsLongestFirst() const;
    // Positions in `bars` of the two orders, head (shortest) first.
    std::vector<std::size_t> ev_order;
    std::vector<std::size_t> ce_order;

    std::uint16_t flags = 0;  // tornado flags
    std::int32_t block_type = 0;  // the workspace block it was read from
    std::vector<DecisionNames> decisions;
    std::unique_ptr<PolicyValueTable> nominal_table;  // the base run's policy
    std::vector<CycloneBar> bars;                      // in the order read
    std::array<std::string, 3> titles;  // top title, subtitle, value-axis title; empty: none
    GraphFont font{};
    std::int32_t two_value = 0;  // certain equivalents present
    std::int32_t header_value = 0;
    double nominal_ev = 0, nominal_ce = 0;
    std::int32_t counted_bars = 0;
    double ev_minimum = 0, ev_maximum = 0, ce_minimum = 0, ce_maximum = 0;
    std::int32_t model_key = 0;  // the model the results came from

    // The variable table: per variable a first and second expected value and certain
    // equivalent (with perfect information and control in a value of information result).
    std::int32_t sort_word = 0;  // the table's flags
    double table_base_ev = 0, table_base_ce = 0;
    std::vector<std::string> variables;
    std::vector<double> info_ev, control_ev, info_ce, control_ce;
    // The second variable table: per row a value and a weight.
    std::int32_t second_flags = 0;
    std::vector<std::string> second_names;
    std::vector<double> second_values, second_weights;

private:
    std::unique_ptr<PolicyValueTable> ReadPolicy(Archive& ar);
};

// The archive class the older files name the document by.
const ArchiveClass& cyclone_doc_class();

// The block types whose older documents are tornado run documents, and the conversion of every
// such document of a workspace just read into a bar chart (run after the file is read).
void register_tornado_run_documents();

}  // namespace jov
