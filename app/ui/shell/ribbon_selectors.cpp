/*
 * Turns a choice made in a ribbon selector into the values to store, working only on the records
 * and texts passed in. The quantity, levels and sample functions write into the caller's
 * SelectorRunOptions and return whether the run model counts as modified. The rest answer with a
 * text, a yes or no, a command id or a tab decision, and SpreadResolvedGetPay also edits the
 * caller's parts. Nothing is remembered between calls.
 */
#include "app/ui/shell/ribbon_selectors.h"
#include "core/command_ids.h"

#include <cctype>

namespace jov {

bool ApplyQuantityChoice(SelectorRunOptions& o, int index, long long data) {
    const bool off = data == -1;
    // Compared before the options are overwritten below. While the profile is off, choosing the
    // index already stored still counts as a change, because it switches the profile on.
    const bool changed = off ? o.risk_profile != 0
                             : (o.risk_profile == 0 || o.quantity_index != index);
    if (off) {
        o.risk_profile = 0;  // the stored index stays for the next time it is switched on
    } else {
        o.quantity_index = index;
        o.risk_profile = 1;
    }
    // Switching on entry 0 leaves init_dec_alts alone; another entry, or switching off, resets it
    // unless it is 2.
    if (changed && (o.quantity_index != 0 || o.risk_profile == 0) && o.init_dec_alts != 2)
        o.init_dec_alts = 0;
    return changed;
}

bool ApplyLevelsChoice(SelectorRunOptions& o, int index, int entry_count, int events,
                       bool compiled_current) {
    if (index == o.policy_levels) return false;
    o.policy_levels = index;
    if (index == 0) o.policy_tree = o.policy_summary = 0;
    // voic survives only on the last entry of the list: with 5 entries, index 3 clears it and
    // index 4 keeps it.
    if (index < entry_count - 1) o.voic = 0;
    // A non-zero level needs some output to apply to, so the policy tree is switched on when all
    // three are off. This must follow the voic reset above.
    if (index != 0 && o.policy_tree == 0 && o.policy_summary == 0 && o.voic == 0) o.policy_tree = 1;
    // With 4 events and a current compiled model, index 3 is stored but returns false.
    return !(compiled_current && index == events - 1);
}

int ReadSampleCount(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so the long long itself can never overflow however long the
        // text is.
        if (value > 2147483647LL) return 0;  // out of range for a count: no change
    }
    return static_cast<int>(negative ? -value : value);
}

bool ApplySampleCount(SelectorRunOptions& o, int box, std::string_view text) {
    const int value = ReadSampleCount(text);
    if (value == 0) return false;
    int& slot = box == kRibbonInitialSamples ? o.initial_samples : o.restart_samples;
    const bool changed = slot != value;
    slot = value;
    return changed;
}

bool TextReplaces(const std::optional<std::string>& stored, const std::string& text) {
    return stored ? *stored != text : !text.empty();
}

std::string RiskToleranceText(const std::string& text, int current) {
    if (text == "(none)" || current == 0) return {};
    return text;
}

bool BranchControlApplies(const BranchControlCase& c) {
    if (!c.has_branch) return false;
    // Under a controlled parent, -1 does nothing; elsewhere it applies only if the group has a
    // mark to remove.
    if (c.parent_controlled) return c.data >= 0;
    return c.group_marked || c.data >= 0;
}

const char* BranchControlCaption(long long data) {
    return data < 0 ? "Uncontrol Branch" : "Control Branch";
}

// Attributes count from 0 here. With parts {"10"}, three attributes and attribute 1 set to "x",
// the result is "10,x,0"; an empty text gives "10,0,0".
std::string JoinGetPay(const std::vector<std::string>& parts, int attributes, int attribute,
                       const std::string& text) {
    std::string out;
    for (int i = 0; i < attributes; ++i) {
        if (i) out += ',';
        if (i == attribute)
            out += attributes == 1 || !text.empty() ? text : "0";
        else
            out += i < static_cast<int>(parts.size()) ? parts[static_cast<size_t>(i)] : "0";
    }
    return out;
}

std::string SpreadResolvedGetPay(std::vector<std::string>& parts, int attributes, int attribute,
                                 const std::string& resolved) {
    if (attributes <= 1) return resolved.substr(0, resolved.find('\t'));
    while (static_cast<int>(parts.size()) < attributes) parts.emplace_back("0");
    size_t from = 0;
    // With parts {"5"}, three attributes, attribute 1 and results 7, 8 and 9, the parts become 5,
    // 7, 8 and the surplus 9 is dropped. Too few results leave the later parts as they were.
    for (int i = attribute; i < attributes; ++i) {
        const size_t tab = resolved.find('\t', from);
        parts[static_cast<size_t>(i)] = resolved.substr(from, tab == std::string::npos ? tab : tab - from);
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    return attribute < attributes ? parts[static_cast<size_t>(attribute)] : std::string();
}

int SensitivityCommand(bool tornado, int kind, bool requires_simulation) {
    if (!tornado) return kind == 1 ? kCommandTwoWayRainbow : kCommandOneWayRainbow;
    if (kind < 0) return requires_simulation ? kCommandDeterministicEventTornado : kCommandValueTornado;
    // Only the event tornadoes run on a model that must be simulated.
    if (requires_simulation && kind != 4 && kind != 5) return kCommandDeterministicEventTornado;
    switch (kind) {
    case 1: return kCommandBaseCaseTornado;
    case 2: return kCommandInitialAlternativesTornado;
    case 3: return kCommandProbabilisticTornado;
    case 4: return kCommandDeterministicEventTornado;
    case 5: return kCommandProbabilisticEventTornado;
    case 6: return kCommandEventCalibrationTornado;
    default: return kCommandValueTornado;
    }
}

bool IsContextTab(int tab) {
    for (int t : kContextTabs)
        if (t == tab) return true;
    return false;
}

ContextTabChange SwitchContextTab(int tab, bool show, int selected, int last_main) {
    ContextTabChange out;
    bool context_selected = false;
    int to_select = 0;
    for (int t : kContextTabs) {
        // Set once the loop reaches the selected tab, so inside the loop it means "selected at or
        // before this tab"; after the loop it covers all of them.
        if (t == selected) context_selected = true;
        const bool requested = t == tab || (tab == kTabSeries && t == kTabFormat);
        out.visible.emplace_back(t, requested && show);
        if (tab == kTabSeries) {
            // If FORMAT is selected, the flag is still false here and FORMAT is picked on the next
            // pass, so showing SERIES does not pull the user off it.
            if (t == kTabSeries && context_selected) to_select = kTabSeries;
            if (t == kTabFormat && context_selected && to_select == 0) to_select = kTabFormat;
        } else if (t == tab) {
            to_select = tab;
        }
    }
    if (to_select != 0 && context_selected && show && to_select != selected)
        out.select = to_select;
    else if (context_selected && !show && last_main != -1 && !IsContextTab(last_main))
        out.select = last_main;
    return out;
}

}  // namespace jov
