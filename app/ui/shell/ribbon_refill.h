// The refills of the ribbon's run selectors: the lists and current entries of the risk-profile
// quantity, the policy levels, the Monte Carlo sample boxes and the objective function, rebuilt
// on the ribbon model from what the run document says. They read a plain record, so they run
// (and are tested) without documents or widgets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/command_ids.h"
#include "framework/ribbon_model.h"
#include "model/records.h"

namespace jov {

// The entry that links a get/pay to a workbook's named cell.
inline constexpr char kLinkMetricEntry[] = "<Link Excel Metric>";
// The Highlight Item list shows at most this many node names before "More...".
inline constexpr int kHighlightNames = 47;

// A node of the model as the node lists of the selectors read it, in kind order (decisions,
// chance, controlled, value) and list order.
struct RefillNode {
    std::string identifier;  // the name in identifier form
    unsigned flags = 0;
    bool in_collapsed_collection = false;
    bool hidden = false;
    bool value_without_inputs = false;  // a value node with no incoming arcs
    long long handle = 0;              // what the Highlight Item entry carries
};
// Node flags that keep a node out of the get/pay and risk-tolerance lists (collections).
inline constexpr unsigned kRefillSkippedNode = 0x30002;

// The run document as the refills read it.
struct RefillDocument {
    enum class Kind { Model, FaultTree, Program } kind = Kind::Model;
    const void* identity = nullptr;  // the document (the Levels selector remembers it)
    bool portfolio = false;          // a model whose attributes come from the portfolio
    std::vector<std::string> portfolio_attributes;
    int attributes = 1;
    std::optional<std::string> attribute_names;  // the model's attribute-names text
    std::string units;
    std::vector<std::string> objective_names;  // one per objective function
    std::optional<std::string> objective_text;
    bool minimise = false;

    bool risk_profile = false;
    int quantity_index = 0;
    bool policy_tree = false;
    int levels_index = 0;
    int method = -1;  // evaluation method, -1 automatic
    bool requires_simulation = false;
    int events = 0;
    bool compiled_current = true;
    int initial_samples = 1000;
    int restart_samples = 100;

    // Model documents: the node list, the current node and the decision tree.
    std::vector<RefillNode> nodes;
    int current_node = -1;  // position in `nodes`, -1: none
    bool has_tree_root = false;
    std::optional<std::string> risk_tolerance;  // the tree root's risk-tolerance text
    bool workbook_link = false;  // a spreadsheet source for calculation links
    // The current tree node's get/pay split into its per-attribute parts; unset without a
    // current tree node.
    std::optional<std::vector<std::string>> get_pay_parts;
    // The branch-control facts of the current tree node: its parent's states (display form)
    // and the chosen branch of the marked branch found from the parent's first child (-1:
    // none); unset when the parent is no model node.
    std::optional<std::vector<std::string>> control_states;
    int chosen_branch = -1;

    // Fault trees: annotation width and line count.
    int annotation_width = 0;
    int annotation_lines = 0;

    int AttributeCount() const {
        return kind == Kind::Model && portfolio ? static_cast<int>(portfolio_attributes.size())
                                                : attributes;
    }
    int ObjectiveCount() const { return static_cast<int>(objective_names.size()); }
};

// The selectors a ribbon refresh asks to refill, in order: `what` 0 all, 1 the run selectors,
// 2 the view selectors, another value that one selector (6150 brings the Font group along);
// ids that name no selector give none.
std::vector<int> RibbonRefreshIds(int what);

// The name of attribute `i` (from 1): the portfolio's name, else the i-th name of the
// attribute-names text, else "Attribute<i>".
std::string AttributeName(const RefillDocument& doc, int i);

// Each refill rebuilds its selector(s) in `ribbon` for `doc` (null: no run document, nothing
// changes). A missing group or control is passed over.
void RefillQuantity(fw::RibbonModel& ribbon, const RefillDocument* doc);
void RefillLevels(fw::RibbonModel& ribbon, const RefillDocument* doc);
void RefillSamples(fw::RibbonModel& ribbon, const RefillDocument* doc, int id);
void RefillObjective(fw::RibbonModel& ribbon, const RefillDocument* doc);
void RefillHighlightItem(fw::RibbonModel& ribbon, const RefillDocument* doc);
void RefillBranchControl(fw::RibbonModel& ribbon, const RefillDocument* doc);
// True when the get/pay expression box must follow (a refill of it is to be asked for).
bool RefillGetPayAttribute(fw::RibbonModel& ribbon, const RefillDocument* doc);
void RefillGetPay(fw::RibbonModel& ribbon, const RefillDocument* doc);
void RefillRiskTolerance(fw::RibbonModel& ribbon, const RefillDocument* doc);
// `id`: kRefillAnnotationWidth or kRefillAnnotationLines; empties the box unless the run
// document is a fault tree.
void RefillAnnotation(fw::RibbonModel& ribbon, const RefillDocument* doc, int id);

// The value axis of a chart as the Axis group shows it.
struct AxisFacts {
    double minimum = 0, maximum = 0, major_unit = 0;
    int minor_ticks = 0;
    bool percent = false;  // a percentage axis shown with "%"
};
// A value of the Axis group's boxes: magnitudes up to `zero_threshold` show as 0.
std::string AxisValueText(double value, double zero_threshold, bool percent);
// Fills Min, Max, Minor and Major from `axis`; null empties them.
void RefillAxis(fw::RibbonModel& ribbon, const AxisFacts* axis, double zero_threshold);

// A bar chart as the Sort group reads it: kind flags, sort flags and its series and bars.
struct SortFacts {
    struct Item {
        std::string name;
        long long id = 0;
        unsigned flags = 0;
    };
    unsigned kind_flags = 0;
    unsigned sort_flags = 0;
    std::vector<Item> series;
    long long active_series = 0;
    std::vector<Item> bars;  // the bars of the series flagged 4
    long long sort_bar = 0;
};
// Fills Using and Type; null (no bar chart) leaves both empty.
void RefillSort(fw::RibbonModel& ribbon, const SortFacts* chart);

// ---- Font group ----------------------------------------------------------------------------

inline constexpr char kFontNoSelection[] = "(No selection)";
inline constexpr char kFontTargetText[] = "Text";
inline constexpr char kFontTargetFaultTree[] = "Fault Tree Nodes";
inline constexpr char kFontTargetCircuit[] = "Circuit Diagram Nodes";

// What the Font group acts on: the caption of its first control and the font it shows.
struct FontTarget {
    std::string caption;
    LogFont font{};
};
// The active window as the Font group reads it.
struct FontWindow {
    bool output_active = false;         // the active document is an output document
    bool program_active = false;        // the active document is a program
    bool program_is_run_document = false;
    LogFont text_font{};                // the program text font
    std::optional<FontTarget> model;    // the active model's target (its diagram's fonts)
    bool fault_tree_active = false;     // the active document is a fault tree
    bool circuit_shown = false;         // ... shown in circuit form
    LogFont fault_tree_font{};          // the font of the form shown
};
// The Font group's target for `window`: with no output document active, the active model's
// target, the fault tree's node font ("Circuit Diagram Nodes" in circuit form, else "Fault Tree
// Nodes"), or the program text font for a program that is not the run document; none otherwise.
std::optional<FontTarget> FontTargetOf(const FontWindow& window);
// The point size of `font` at `dpi_y` pixels per inch, rounded.
int FontPointSize(const LogFont& font, int dpi_y);
// Shows `target` in the Font group: the caption, the face name and point size (with their
// equal entries current, none when the list lacks them), and Bold (weight exactly 700),
// Italic and Underline checked as the font says. Null: "(No selection)", both boxes empty
// with nothing current and the three buttons unchecked.
void RefillFontGroup(fw::RibbonModel& ribbon, const FontTarget* target, int dpi_y);

// A split button a value display changes: the control's group and original command.
struct SplitChange {
    int group = 0;
    int control = 0;
    int face = 0;
};
// Makes the split button(s) of `slot` show command `value` (the model's `face` and, for the
// formula node button, the caption); returns what changed, for the widgets to follow.
std::vector<SplitChange> ApplyValueDisplay(fw::RibbonModel& ribbon, int slot, int value);

}  // namespace jov
