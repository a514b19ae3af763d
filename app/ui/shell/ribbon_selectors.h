// What a change of a ribbon selector writes back: the run options behind the risk-profile
// quantity, the policy levels and the Monte Carlo sample boxes, the objective and risk
// tolerance texts, the branch-control decision and the get/pay expression of one attribute.
// Plain functions over plain records, so each rule is tested without documents or widgets;
// the application applies their answers to the run model and marks it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_ids.h"

namespace jov {

// The run options the Run group's selectors write (0 off, non-zero on).
struct SelectorRunOptions {
    int risk_profile = 0;
    int quantity_index = 0;
    int init_dec_alts = 0;  // 2: automatic
    int policy_levels = 0;
    int policy_tree = 0;
    int policy_summary = 0;
    int voic = 0;
    int initial_samples = 1000;
    int restart_samples = 100;

    bool operator==(const SelectorRunOptions&) const = default;
};

// The risk-profile quantity selector chose entry `index` with item data `data` (-1: no risk
// profile). True when the options changed (the run model is then marked modified).
bool ApplyQuantityChoice(SelectorRunOptions& options, int index, long long data);

// The Levels selector chose entry `index` of `entry_count`. Returns whether the run model is
// marked modified: not when nothing changed, nor when the index is the last level of a model
// whose compiled model (of `events` events) is current.
bool ApplyLevelsChoice(SelectorRunOptions& options, int index, int entry_count, int events,
                       bool compiled_current);

// A sample box's text as a count: leading blanks and a sign, then digits up to the first other
// character; 0 (also for an empty or non-numeric text) means no change.
int ReadSampleCount(std::string_view text);
// Stores a sample count read from box 6020 (initial) or 6021 (restart); true when it changed.
bool ApplySampleCount(SelectorRunOptions& options, int box, std::string_view text);

// Whether a new objective or risk-tolerance text replaces the stored one: a stored text that
// differs, or a non-empty text where none is stored.
bool TextReplaces(const std::optional<std::string>& stored, const std::string& text);

// The risk-tolerance text a selector change gives: empty for "(none)" or the first entry.
std::string RiskToleranceText(const std::string& text, int current);

// The minimise flag a Maximum/Minimum choice gives: entry 0 is "Min".
inline bool MinimiseFromChoice(int index) { return index == 0; }

// The branch-control decision for the last selected branch.
struct BranchControlCase {
    bool has_branch = false;       // a last selected branch with a parent node
    bool parent_controlled = false;  // the parent is a controlled node
    bool group_marked = false;     // some node of the branch's group carries a chosen mark
    long long data = -1;           // the chosen entry's item data (-1: uncontrol)
};
bool BranchControlApplies(const BranchControlCase& c);
// The undo caption of an applied branch-control change.
const char* BranchControlCaption(long long data);

// The get/pay expression after attribute `attribute` of `attributes` became `text`; `parts`
// are the branch's old per-attribute expressions. Each attribute keeps its old part ("0"
// beyond the old parts); the edited one takes the text, or "0" when the text is empty and
// there are several attributes.
std::string JoinGetPay(const std::vector<std::string>& parts, int attributes, int attribute,
                       const std::string& text);

// The get/pay parts after a reference resolved to `resolved` (tab-separated results) for
// attribute `attribute` of `attributes`: with one attribute the text before the first tab;
// with several the parts are padded with "0" and the results spread from `attribute` on. Returns
// the text for `attribute`.
std::string SpreadResolvedGetPay(std::vector<std::string>& parts, int attributes, int attribute,
                                 const std::string& resolved);

// The ribbon command that shows a stored tornado kind (`tornado`) or rainbow kind; a negative
// kind is none stored.
int SensitivityCommand(bool tornado, int kind, bool requires_simulation);

// Contextual ribbon tabs, in the order a switch looks at them.
inline constexpr int kContextTabs[] = {kTabGrid, kTabPolicy, kTabCommand, kTabSeries, kTabFormat};
bool IsContextTab(int tab);

// What showing (`show`) or hiding contextual tab `tab` does: every contextual tab's
// visibility (FORMAT goes with SERIES) and the tab to select, 0 for none. `selected` is the
// tab selected now, `last_main` the last non-contextual tab that was selected (-1: none).
// Showing a tab selects it only while a contextual tab is selected; hiding the one in use
// returns to the last main tab.
struct ContextTabChange {
    std::vector<std::pair<int, bool>> visible;
    int select = 0;
};
ContextTabChange SwitchContextTab(int tab, bool show, int selected, int last_main);

}  // namespace jov
