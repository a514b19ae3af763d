// How the branches of a tree instance are grouped into subtrees: each state of the node has the
// 1-based number of its group (0 not grouped). One child holds every branch (symmetric), one
// child per state (asymmetric), or the states are grouped in between (mixed). Also the names of
// a model's objective functions, which a decision instance can be evaluated with.
#pragma once

#include <string>
#include <vector>

namespace jov {

class CDrawDoc;
struct TreeNode;

inline constexpr int kGroupingSymmetric = 0;
inline constexpr int kGroupingAsymmetric = 1;
inline constexpr int kGroupingMixed = 2;

struct StateGrouping {
    std::vector<unsigned> group_of;  // per state
    int group_count = 0;

    bool AllGrouped() const;
    // Every state ungrouped, no group.
    void Reset();
    // The states (indexes) become a new group; false when none was given.
    bool Group(const std::vector<int>& states);
    // The states leave their groups; a group left empty goes and the groups above it move
    // down by one.
    void Ungroup(const std::vector<int>& states);
};

// The grouping of the instance's children (a negative branch entry k stands for state -k-1);
// the group count is 0 for one child or as many children as states.
StateGrouping instance_grouping(const TreeNode& instance, int state_count);
// The grouping kind the instance shows: one child symmetric, a child per state asymmetric,
// else mixed.
int instance_grouping_kind(const TreeNode& instance, int state_count);

// The name of objective function `index` of the model: the text after '|' of its line in the
// objective text (braces removed), "Obj Fn n" when there is none; "" outside the range.
std::string objective_name(CDrawDoc& doc, int index);

}  // namespace jov
