/*
 * Keeps a group number for each state of a tree instance, reads such a grouping from the
 * instance's children, and looks up objective names in the document's text. Group numbers start at
 * 1 in child order and 0 means ungrouped, so the editing methods and the reader share one
 * numbering.
 */
#include "nodedef/instance_grouping.h"

#include <algorithm>

#include "model/draw_doc.h"
#include "model/records.h"

namespace jov {

namespace {

int child_count(const TreeNode& instance) {
    int n = 0;
    for (const TreeNode* c = instance.first_child; c; c = c->next_sibling) ++n;
    return n;
}

}  // namespace

bool StateGrouping::AllGrouped() const {
    return std::all_of(group_of.begin(), group_of.end(), [](unsigned g) { return g != 0; });
}

void StateGrouping::Reset() {
    std::fill(group_of.begin(), group_of.end(), 0u);
    group_count = 0;
}

bool StateGrouping::Group(const std::vector<int>& states) {
    if (states.empty()) return false;
    ++group_count;
    for (int s : states)
        if (s >= 0 && s < static_cast<int>(group_of.size())) group_of[static_cast<std::size_t>(s)] = static_cast<unsigned>(group_count);
    return true;
}

void StateGrouping::Ungroup(const std::vector<int>& states) {
    for (int s : states) {
        if (s < 0 || s >= static_cast<int>(group_of.size())) continue;
        const unsigned g = group_of[static_cast<std::size_t>(s)];
        group_of[static_cast<std::size_t>(s)] = 0;
        // Only a group that has just lost its last state is removed. Ungrouping state 0 of {1, 2,
        // 2, 3} empties group 1, so the rest become {0, 1, 1, 2} and the count drops to 2.
        if (g == 0 || std::count(group_of.begin(), group_of.end(), g) > 0) continue;
        for (unsigned& other : group_of)
            if (other > g) --other;
        --group_count;
    }
}

StateGrouping instance_grouping(const TreeNode& instance, int state_count) {
    StateGrouping grouping;
    grouping.group_of.assign(static_cast<std::size_t>(std::max(state_count, 0)), 0u);
    unsigned j = 0;
    for (const TreeNode* c = instance.first_child; c; c = c->next_sibling) {
        ++j;
        for (int b = 0; b < c->branch_count; ++b) {
            int s = c->branches[b];
            // An entry of -3 stands for state 2.
            if (s < 0) s = -s - 1;
            if (s < state_count) grouping.group_of[static_cast<std::size_t>(s)] = j;
        }
    }
    const int children = child_count(instance);
    // Only the count is cleared in these two cases; the states keep their child numbers.
    grouping.group_count = (children == 1 || children == state_count) ? 0 : children;
    return grouping;
}

int instance_grouping_kind(const TreeNode& instance, int state_count) {
    const int children = child_count(instance);
    // Tested first, so a node with one state and one child counts as symmetric.
    if (children == 1) return kGroupingSymmetric;
    if (children == state_count) return kGroupingAsymmetric;
    return kGroupingMixed;
}

std::string objective_name(CDrawDoc& doc, int index) {
    std::string text;
    for (char c : doc.objective_text)
        if (c != '{' && c != '}') text += c;
    const int count = doc.CountObjectives();
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Once the lines run out, the position stays at the end of the text, where substr gives an
        // empty line, so the remaining objectives get default names such as "Obj Fn 2" for index
        // 1.
        at = end == std::string::npos ? text.size() : end + 2;
        if (i != index) continue;
        const std::size_t bar = line.find('|');
        const std::string name = bar == std::string::npos ? std::string() : line.substr(bar + 1);
        return name.empty() ? "Obj Fn " + std::to_string(i + 1) : name;
    }
    return std::string();
}

}  // namespace jov
