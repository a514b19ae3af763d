// The plain records of a model document: diagram nodes, arcs and text blocks, decision-tree
// nodes and selection entries. Every record, and every text or table hanging off it, comes
// from the owning document's pool; records refer to each other by pointer and are kept in
// intrusive doubly linked lists held by the document. Records carry no constructors: the
// allocators below hand them out zeroed.
//
// Each record also has a sequential object number, given by its document when it is made;
// the record file writes these numbers, never addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pool.h"
#include "platform/log_font.h"

namespace jov {

class CDrawDoc;
class FaultTreeLinks;
struct ModelArc;
struct ModelNode;
struct LinkSource;
struct TextBlock;
struct TreeNode;

struct Rect {
    std::int32_t left, top, right, bottom;
};

// Node kinds.
inline constexpr std::int32_t kDecisionNode = 0;
inline constexpr std::int32_t kChanceNode = 1;
inline constexpr std::int32_t kControlledNode = 2;
inline constexpr std::int32_t kValueNode = 3;
inline constexpr int kNodeKindCount = 4;

// ModelNode.flags
inline constexpr std::uint32_t kNodeLinked = 0x1;
inline constexpr std::uint32_t kNodeDummy = 0x2;
inline constexpr std::uint32_t kNodeNamedDistributions = 0x4;
inline constexpr std::uint32_t kNodeIndependent = 0x8;
inline constexpr std::uint32_t kNodeSharedDefinition = 0x10;
inline constexpr std::uint32_t kNodeSharedDefinition2 = 0x20;
inline constexpr std::uint32_t kNodeInteger = 0x40;
inline constexpr std::uint32_t kNodeWorkbookDriver = 0x80;
inline constexpr std::uint32_t kNodeHidden = 0x100;
inline constexpr std::uint32_t kNodeMetric = 0x200;
inline constexpr std::uint32_t kNodeConstant = 0x400;
inline constexpr std::uint32_t kNodeContinuous = 0x800;
inline constexpr std::uint32_t kNodeStringValue = 0x10000;
inline constexpr std::uint32_t kNodeCollection = 0x20000;
inline constexpr std::uint32_t kNodeCollapsed = 0x40000;

// ModelNode.marks, ModelArc.marks, TextBlock.state
inline constexpr std::uint32_t kMarkVisited = 0x1;
inline constexpr std::uint32_t kMarkPasted = 0x2;
inline constexpr std::uint32_t kMarkSelected = 0x400;
inline constexpr std::uint32_t kMarkHighlighted = 0x800;
// TreeNode.ui_flags: selected as the branch leading into the node.
inline constexpr std::uint32_t kMarkBranchSelected = 0x1000;

// ModelNode.role_flags
inline constexpr std::uint32_t kRoleValueMark = 0x2;
inline constexpr std::uint32_t kRoleRead = 0x20;
inline constexpr std::uint32_t kRoleStrategyTable = 0x100;
inline constexpr std::uint32_t kRoleStrategyColumn = 0x200;
inline constexpr std::uint32_t kRoleOutsideWalk = 0x4000;

// ModelArc.flags
inline constexpr std::uint32_t kArcValues = 0x1;
inline constexpr std::uint32_t kArcProbabilities = 0x2;
inline constexpr std::uint32_t kArcKindBits = 0x3;
inline constexpr std::uint32_t kArcInformation = 0x4;
inline constexpr std::uint32_t kArcCurved = 0x10;
inline constexpr std::uint32_t kArcMembership = 0x20;
inline constexpr std::uint32_t kArcPathValid = 0x200;

// TextBlock.flags
inline constexpr std::uint32_t kBlockBorder = 0x1;
inline constexpr std::uint32_t kBlockOnTree = 0x4;
inline constexpr std::uint32_t kBlockAttached = 0x8;

// Marker bytes that open a data entry text.
inline constexpr unsigned char kNamedDistribution = 0xFD;
inline constexpr unsigned char kNamedDistributionAlt = 0xFE;
inline constexpr unsigned char kOldNamedDistribution = 0xFF;
inline constexpr unsigned char kMultipleExperts = 0x01;

struct ModelNode {
    ModelNode* next;
    ModelNode* prev;
    ModelArc* first_in_arc;
    ModelArc* last_in_arc;
    ModelArc* first_out_arc;
    ModelArc* last_out_arc;
    TreeNode* first_tree_node;
    void* mate;
    Rect box;
    std::int32_t x, y;
    std::int32_t state_names_size;
    std::int16_t state_count;
    char* state_names;  // one state per line, CR LF between lines
    std::int32_t table_entries[2];
    std::int32_t table_bytes[2];
    char* tables[3];  // 0 probabilities, 1 values: string tables; 2: 24 bytes per values entry
    std::int32_t kind;
    std::uint16_t push_count;
    double push_x, push_y;
    double radius;
    void* link;
    void* shared_source;
    char* comment;
    char* workbook_path;
    char* definition;  // the text of a shared definition (a spreadsheet macro name, ...)
    std::int32_t dimensions;
    std::int32_t rows;
    std::int32_t columns;
    std::int32_t intervals;
    std::int32_t instance_count;
    std::int32_t default_state;
    std::uint32_t drawn_at;
    std::uint32_t role_flags;
    std::uint32_t marks;
    std::uint32_t flags;
    double cx, cy;
    std::int16_t name_length;
    char* name;
    std::uint32_t object_id;
    std::uint32_t file_id;     // the identifier of the node's record while a file is read
    char* portfolio_name;
    struct LinkSource* link_source;
    struct LinkSource* definition_source;  // the source the definition belongs to

    // ---- names (display form, or identifier form when display is false)
    std::string GetName(bool display) const;
    void AssignName(std::string& out, bool display) const;
    std::string GetNameOrUnnamed(bool display) const;
    void GetNameParts(std::vector<std::string>& out, bool display) const;
    int GetStateNames(std::vector<std::string>& out, bool display) const;
    void SetStateNames(const std::vector<std::string>& names, MemoryPool& pool);
    void TrimStateNames(std::int32_t length, MemoryPool& pool);

    // ---- parameters written in the comments as "name: value" lines
    std::string GetNextParameterName(int after, int& index) const;
    std::string GetParameterValue(const std::string& name) const;

    // ---- arcs and influences
    bool HasInfluences() const;
    bool HasInfluencedNodes() const;
    bool IsConditioned() const;
    bool HasInfluenceInput() const;
    bool AllInfluencersSelected() const;
    static bool HasArcFrom(const ModelNode* node, const ModelNode* other, std::uint32_t mask);
    static bool HasArcTo(const ModelNode* node, const ModelNode* other, std::uint32_t mask);
    int CountInfluences() const;
    ModelArc* FindArcTo(const ModelNode* target) const;
    void UpdateIndependentFlag();

    // ---- collections
    void SetMembersHidden(bool hide);
    bool CollectionContains(const ModelNode* node) const;
    ModelNode* GetCollection(bool nearest_collapsed) const;

    // ---- data questions
    bool HasData() const;
    bool IsValueWithoutData(bool strict) const;
    int CountCells() const;
    bool HasValues() const;
    bool IsExcelMacro() const;
    bool HasMarkedTable() const;
    bool LacksDefinition() const;
    bool IsDiscrete() const;
    // A value node whose one entry is a single number or a link (a string value node: asked).
    bool IsSimpleConstant(bool asked) const;
    // Every non-empty entry of the table is a number, a series of numbers and ";", a link, or
    // a name that is no node of the document; at least one entry is not empty.
    bool HasOnlyConstantData(const CDrawDoc& doc, bool use_table0) const;
    int GetInstanceBound(int i, bool first) const;
    void GetInstanceRangeText(std::string& out, int i, const char* separator) const;

    // ---- information text: the type line, the data summary, the comments, and all three
    std::string GetTypeText(const std::string& module_name) const;
    std::string GetDataSummary(const FaultTreeLinks* fault_tree) const;
    std::string GetCommentsText() const;
    std::string GetTooltipText(unsigned tip_options, const std::string& module_name,
                               const FaultTreeLinks* fault_tree) const;

    // Builds a string table of n entries from one text in slot which (negative: slot 1):
    // the text is entry 0, entries 1 .. n-1 are empty. An empty text does nothing.
    void SetTextTable(MemoryPool& pool, const char* text, int which, int n);
};

struct ModelArc {
    ModelArc* next;
    ModelArc* prev;
    ModelNode* from;
    ModelNode* to;
    ModelArc* in_next;
    ModelArc* in_prev;
    ModelArc* out_next;
    ModelArc* out_prev;
    std::int32_t head_base[2];
    std::int32_t head_left[2];
    std::int32_t head_tip[2];
    std::int32_t head_right[2];
    double bend_x, bend_y;
    double label_x, label_y;
    char* text;
    std::uint32_t marks;
    std::uint32_t flags;
    double length;
    std::int32_t length_units;
    std::int32_t segment_count;
    std::int32_t* segments;  // four i32 per segment
    std::uint32_t drawn_at;
    std::uint32_t object_id;
};

struct TextBlock {
    TextBlock* next;
    void* prev;  // previous block, or the tree node a block is attached to
    Rect box;
    std::int32_t x, y;
    double push_x, push_y;
    std::int16_t push_count;
    LogFont font;
    std::uint32_t drawn_at;
    double cx, cy;
    LogFont nominal_font;
    std::uint32_t state;
    std::uint32_t flags;
    std::int16_t text_length;
    char* text;
    std::uint32_t object_id;
};

// TreeNode.flags
inline constexpr std::uint32_t kTreeHead = 0x10;
inline constexpr std::uint32_t kTreeTextBranches = 0x20;
inline constexpr std::uint32_t kTreePay = 0x80;
inline constexpr std::uint32_t kTreeAutoControl = 0x100;
inline constexpr std::uint32_t kTreeBranchControl = 0x8000;
inline constexpr std::uint32_t kTreeBranchBlock = 0x10000;

// TreeNode.tree_kind of an endpoint.
inline constexpr std::uint16_t kTreeEndpoint = 3;
// TreeNode.flags of a laid-out node, of a node whose text block is not drawn, and of a child
// left out of its parent's fans.
inline constexpr std::uint32_t kTreeNoBlock = 0x200;
inline constexpr std::uint32_t kTreeLaidOut = 0x2000;
inline constexpr std::uint32_t kTreeNoFan = 0x4000;
inline constexpr std::uint32_t kTreeMinimize = 0x4;
inline constexpr std::uint32_t kTreeObjective = 0x2;
inline constexpr std::uint32_t kTreeAlways = 0x1;
inline constexpr std::uint32_t kTreeDont = 0x1000;
inline constexpr std::uint32_t kTreeAutoMark = 0x100;
inline constexpr std::uint32_t kTreeDollarBranch = 0x20000;
inline constexpr std::uint32_t kTreeHalfBranch = 0x400;
inline constexpr std::uint32_t kTreeContinuousBranch = 0x800;

struct TreeNode {
    TreeNode* next;
    TreeNode* prev;
    TreeNode* next_sibling;
    TreeNode* prev_sibling;
    TreeNode* perform_next;
    TreeNode* perform_prev;
    TreeNode* model_next;
    TreeNode* model_prev;
    TreeNode* first_child;
    TreeNode* performed_by;
    std::uint32_t file_id;
    TextBlock* text_block;
    char* get_pay;
    char* risk_tolerance;
    char* utility;  // two texts, one after the other
    char* extra_text;
    Rect rect;
    Rect branch_rect;
    Rect drawn_rect;
    std::int32_t label_width;
    std::int32_t perform_label;
    std::int32_t ix, iy;
    std::int32_t branch_ix;
    std::uint32_t stamp;
    std::uint32_t ui_flags;
    TreeNode* parent;
    TreeNode* perform;
    ModelNode* model_node;
    std::uint16_t tree_kind;
    std::uint32_t flags;
    double x, y;
    double branch_x;
    std::uint32_t objective_index;
    std::int16_t branch_count;
    std::int16_t* branches;  // state indices; ~index marks a blocked branch
    std::uint32_t object_id;
    std::uint16_t policy_bits;  // of a policy tree node: collapsed subtree, highlighted path

    // The laid-out node under the point in this node's subtree, searching children between
    // the y bounds (both exclusive).
    TreeNode* FindNodeAt(std::int32_t x, std::int32_t y, double upper, double lower);

    // Takes the node out of its parent's child list; its parent link stays.
    void CutFromSiblings();

    // ---- lookups and marks
    bool IsInSubtree(const TreeNode* head, bool direct_only) const;
    bool HasBranchTexts() const;
    bool HasGrandchildren() const;
    int CountSiblingBranches() const;
    int CompareBranches(int& child_count) const;
    TreeNode* FirstSibling() const;
    TreeNode* FindBranchOfState(int state, int& index) const;
    TreeNode* MarkBranch(int state, bool automatic);
    // Opens every branch of the children and clears their marks; true when anything changed.
    bool ClearChildMarks();
    int GetChosenBranch() const;
    TreeNode* FindMarkedBranchNode(bool use_default, bool user_only) const;
    bool HasMarkedBranch(bool user_only) const { return FindMarkedBranchNode(false, user_only) != nullptr; }
    TreeNode* FindBlockedSibling(bool from_first) const;
    bool HasBlockedSibling() const { return FindBlockedSibling(true) != nullptr; }
    int GetBlockedBranch(int index) const;
    // After states were inserted into the parent's model node (map: one byte per new state,
    // 1 an old state kept there): old index i becomes the position of the (i+1)-th kept
    // state, index old_count + k the position of the (k+1)-th new one; blocks are lifted.
    void RenumberBranchStates(int old_count, const std::vector<std::uint8_t>& map);
    // Pushes the node at the front of its model node's chain of tree nodes.
    void LinkToModelNode();
    // Information texts of the box and of the incoming branches; objectives is the number
    // of objective functions of the workspace's main model.
    std::string GetNodeInfoText(unsigned tip_options, int objectives) const;
    std::string GetBranchInfoText(unsigned tip_options) const;
};

// The label of a tree node as an identifier (' ' for separators with blanks set).
std::string tree_node_label_text(const TreeNode* node, bool of_parent, bool blanks);
// Moves the end of the line from (sx, sy) back to the edge of a box of half sizes (w, h)
// around it; returns the new end y, or the unchanged amount when the line stays inside.
double trim_line_to_box(double sx, double sy, double& ex, double& ey, double w, double h);
// The rectangle spanned by the arc's segments, widened to its label point unless (0, 0).
Rect arc_bounds(const ModelArc* arc);
// The expressions of a get/pay text: split at commas outside parentheses and quotes.
std::vector<std::string> split_get_pay_text(const char* text);

// A workbook or database source that nodes are linked through.
struct LinkSource {
    LinkSource* next;
    char* name;  // null: no name
    std::uint16_t calc_count;
    std::int16_t init_count;
    std::uint16_t flags;  // 0x1 database source
    std::uint32_t file_id;
    std::uint32_t object_id;
    std::int32_t reserved[2];
};

// SelectionEntry.kind
inline constexpr std::int32_t kSelNode = 0;
inline constexpr std::int32_t kSelTreeNode = 1;
inline constexpr std::int32_t kSelTreeBranch = 2;
inline constexpr std::int32_t kSelArc = 3;
inline constexpr std::int32_t kSelTextBlock = 4;

struct SelectionEntry {
    SelectionEntry* next;
    SelectionEntry* prev;
    std::int32_t kind;
    void* item;
};

// A zeroed node with default_state -1 and an empty name buffer of name_length + 1 bytes;
// null when the pool is exhausted (nothing is left allocated). The node is in no list.
ModelNode* new_model_node(MemoryPool& pool, std::int16_t name_length);
// Returns the name and the record to the pool; does not unlink.
void free_model_node(MemoryPool& pool, ModelNode* node);
// A zeroed arc without segments, or null.
ModelArc* new_model_arc(MemoryPool& pool);
// A zeroed block with an empty text buffer of text_length + 1 bytes, or null.
TextBlock* new_text_block(MemoryPool& pool, std::int16_t text_length);

// A pooled copy of the text (NUL-terminated), or null when the pool is exhausted.
char* pool_strdup(MemoryPool& pool, const char* text, std::uint32_t length);
// The same, raising "Insufficient memory." instead of returning null.
char* pool_strdup_checked(MemoryPool& pool, const char* text, std::uint32_t length);

}  // namespace jov
