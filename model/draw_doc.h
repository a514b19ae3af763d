// The model document: one model of the workspace, its influence diagram, its decision tree
// and its texts, all records kept in the document's own pool. The same class serves the policy
// tree and the policy summary that an analysis leaves beside a model (kind_flags).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/pool.h"
#include "core/zoom_history.h"
#include "model/canvas.h"
#include "model/records.h"
#include "workspace/subdoc.h"

namespace jov {

struct CompiledModel;
struct DrawingUndoRing;
class ModelFaultTree;
class CEditTextDoc;
class GenerationLinks;
struct PageMargins;
struct PrintDeviceMetrics;
struct PrintLayout;
struct PrintPageInfo;
struct PrintPagePlan;

// CDrawDoc.doc_flags
inline constexpr std::uint32_t kDocOwnModelFile = 0x4;
inline constexpr std::uint32_t kDocBareImage = 0x8;
inline constexpr std::uint32_t kDocDefaultTree = 0x100;
inline constexpr std::uint32_t kDocRollbackConstraint = 0x200;
inline constexpr std::uint32_t kDocUndoEnabled = 0x1000;
inline constexpr std::uint32_t kDocTakeAttributes = 0x2000;
inline constexpr std::uint32_t kDocGlobalDrivers = 0x4000;
inline constexpr std::uint32_t kDocTreeEdited = 0x8000;
// Bits cleared when the contents are released.
inline constexpr std::uint32_t kDocReleasedBits = 0x8134;

// CDrawDoc.kind_flags
inline constexpr std::uint32_t kPolicyTree = 0x1;
inline constexpr std::uint32_t kPolicySummary = 0x2;

// Redraw bit set when an arc is added or removed.
inline constexpr std::int16_t kRedrawArcsChanged = 0x4;

// CDrawDoc.edit_flags
inline constexpr std::uint32_t kEditAttachAllowed = 0x8000;
inline constexpr std::uint32_t kEditUndoRolledBack = 0x20000;
inline constexpr std::uint32_t kEditMultiSelect = 0x40000;

// CDrawDoc.load_notices: what the workspace tells the user after a load.
inline constexpr std::uint32_t kNoticeDefaultStates = 0x1;
inline constexpr std::uint32_t kNoticeSetEvents = 0x2;

// CDrawDoc.kind_flags of the node pop-up's data tree.
inline constexpr std::uint32_t kDataTree = 0x4;

// What a find (and replace) over a model searches and how; count adds up the replacements.
struct FindReplaceArgs {
    bool whole_model = false;     // every node (else the current or selected ones)
    bool restart = false;         // ignore the search marks
    bool names = false;
    int data = 0;                 // 0 off, 1 node data and link names, 2 node data only
    bool dimensions = false;
    bool include_linked = false;  // also tables whose data is a link
    bool comments = false;
    bool get_pays = false;
    std::string find_text;
    bool match_case = false;
    bool whole_word = false;
    bool all = false;             // go on after the first hit, replace every occurrence
    bool selection_only = false;
    bool replace = false;
    bool as_identifier = false;   // the replacement is made an identifier
    std::string replace_text;
    int count = 0;
    bool show_hits = false;       // reveal a hit
    bool with_undo = false;
};

// The position of find in text from `from` (npos when absent): case-insensitive unless
// match_case; with whole_word only where no letter, digit or '_' touches either end.
std::size_t find_model_text(const std::string& text, const std::string& find, std::size_t from, bool match_case,
                            bool whole_word);
// The text with the first (or every) occurrence replaced; count grows by the replacements.
std::string replace_model_text(const std::string& text, const std::string& find, const std::string& replacement,
                               std::size_t from, bool match_case, bool whole_word, bool all, int& count);

// A point of the tree canvas, and a branch line: the parent end, the bend and the node end
// (count 2: only the first two points).
struct TreePoint {
    std::int32_t x, y;
};
struct BranchLine {
    int count;
    TreePoint points[3];
};

// Where a branch label goes and whether it is drawn: the label rectangle (top holds the lower
// y), the areas of its left and right texts, and how far the node was moved to make room.
struct LabelFit {
    Rect rect{};
    Rect left_area{};
    Rect right_area{};
    bool split = false;
    bool fits = false;
    bool draw = false;
    bool trimmed = false;  // drawn cut with an ellipsis
    std::int32_t moved_by = 0;
};

// The state of one paint of the tree: the next free perform letter (-1 outside a paint),
// whether a label did not fit, whether the pass that moves nodes apart runs, and whether the
// drawing goes to a printer or a metafile.
struct TreePaintState {
    int next_perform_label = -1;
    bool relayout_requested = false;
    bool relayout_pass = false;
    bool printing_active = false;
    bool metafile_render = false;
};

// The perform letter of index k: a..z, A..Z, none from 52 on.
std::string perform_letter(int k);
// A kind-0 label text with the mark '|': the text before it, the text after it up to the
// first ',' or ']', and the rest from that character on.
std::vector<std::string> split_marked_label(const std::string& text);

// One label to draw: its kind (as for GetBranchLabelRect) and its left and right texts.
struct TreeLabelText {
    int kind = 0;
    bool has_left = false, has_right = false;
    std::string left, right;
};

// The policy tree's texts of a node without incoming branches: its label, its value text,
// its attributes text, its node value text and its list of values.
struct PolicyHeadTexts {
    std::string node_label, value_text, attributes_text, node_value_text, values_list;
};

// One node of a policy summary: the rows of its branches, its state texts (empty: "s1", ...),
// the probabilities of its record, and how a probability is shown.
struct SummaryInput {
    int branch_count = 0;
    std::vector<std::int32_t> rows;
    std::vector<std::string> states;
    std::vector<double> probabilities, second_probabilities;
    int start_index = 0;
    double tolerance = 0;
    std::int32_t x0 = 0, length = 0, pixel_width = 1;
    std::function<std::string(double)> format;
};
struct SummaryBar {
    std::int32_t left, lower, right, upper;
    bool second;  // the second column's bar
};
struct SummaryBranch {
    std::vector<TreeLabelText> labels;
    std::vector<SummaryBar> bars;
    double probability = 0, second_probability = 0;
};

// One endpoint of the pop-up's data tree: its slot-0 cell, its slot-1 cell when that slot
// holds a table, the edited node's kind and how the pop-up shows data.
struct DataCellInput {
    std::string slot0;
    const std::string* slot1 = nullptr;
    int node_kind = 0;
    bool values_only = false;
    std::string experts_text;
    // Parses a database link form into its shown text; false when it is none.
    std::function<bool(const std::string&, std::string&)> database_link;
};

// Which part of a data-tree endpoint's kind-1 rectangle the current-cell highlight fills.
enum class CellHighlight { kNone, kWhole, kLeftHalf, kRightHalf };
struct CellHighlightInput {
    bool printing = false;        // printer, metafile or monochrome printing
    bool highlight = false;       // the pop-up asks to highlight every cell
    int cell = 0, current_cell = 0;
    unsigned char first_byte = 0;  // of the cell's slot-0 text
    bool chance = false;          // the edited node is a chance node
    bool values_only = false;
    bool slot1_empty = true;
    bool on_probability = false;
    int parent_states = 1;        // states of the endpoint's parent's model node
};
CellHighlight data_tree_cell_highlight(const CellHighlightInput& in);

// The name parts of a data-tree node stacked above it: the top-left point of part j is
// centred at ix - w/2 - 3u (w the widest part) with its top at iy + (count - j) r.
std::vector<TreePoint> data_tree_name_part_positions(const std::vector<std::int32_t>& part_widths, std::int32_t ix,
                                                     std::int32_t iy, std::int32_t u, std::int32_t r);

// The shown form of a cell text: a database link's parsed text, other "=" forms without the
// "=", anything else unchanged.
std::string data_tree_display_text(const std::string& entry,
                                   const std::function<bool(const std::string&, std::string&)>& database_link);

// A drawing's bounding box in logical units; empty while min > max.
struct BoundingBox {
    double min_x = 3.4028234663852886e38, min_y = 3.4028234663852886e38;
    double max_x = -3.4028234663852886e38, max_y = -3.4028234663852886e38;
};

// Defaults of new chance nodes, from the profile: state names and probability texts.
struct ModelDefaults {
    std::vector<std::string> chance_states;
    std::vector<std::string> probabilities;
};

// The arrow keys of CDrawDoc::MoveSelectionByKey (the key codes the canvases pass).
inline constexpr int kKeyLeft = 0x25;
inline constexpr int kKeyUp = 0x26;
inline constexpr int kKeyRight = 0x27;
inline constexpr int kKeyDown = 0x28;

// The system clipboard's text, as the get/pay commands use it; the desktop program fills it in.
class TextClipboard {
public:
    virtual ~TextClipboard() = default;
    virtual bool has_text() = 0;
    virtual bool open() = 0;
    virtual bool empty() = 0;
    virtual bool set_text(const std::string& text) = 0;
    // False when the clipboard holds no text.
    virtual bool get_text(std::string& text) = 0;
    virtual void close() = 0;
};

// The part of a model document that a drawing-undo level keeps a whole image of: the records
// list heads (the records themselves live in the document's pool, which the level keeps a
// checkpoint of), the texts, the selection, the display settings and the flags. Everything else
// of the document (its pool, its canvas, its comments, its run state and stamps) stays live.
struct DrawDocImage {
    std::uint32_t last_object_id = 0;
    std::uint32_t document_file_id = 0;
    std::uint32_t document_object_id = 0;
    double infl_unit = -1.0;
    double tree_unit = 0.0;
    double view_values[4] = {0, 1.0, 0, 0};
    double scale_a = 1.0;
    double scale_b = 1.0;
    LogFont infl_base_font{};
    LogFont tree_base_font{};
    double infl_zoom = 1.0;
    double tree_zoom = 1.0;
    // The diagram's two-step zoom history (Zoom Previous), in current coordinates.
    ZoomHistory infl_zoom_history{1.0};
    // The two include-program slots: file names (the only part a model keeps); empty: none.
    std::string include_path_1;
    std::string include_path_2;
    bool has_include_1 = false;
    bool has_include_2 = false;
    // Workbook and database sources, and the sources of older spreadsheet files ("Lotus_n"
    // links), each list in its own link-number order.
    LinkSource* link_sources = nullptr;
    LinkSource* lotus_link_sources = nullptr;
    // The source a new link of each kind takes by default (the last one set); null: none.
    LinkSource* current_spreadsheet_source = nullptr;
    LinkSource* current_lotus_source = nullptr;
    LinkSource* current_database_source = nullptr;
    // The strategy table: its decision node, up to 12 columns and rows of state indices.
    struct StrategyTable {
        ModelNode* node = nullptr;
        std::uint16_t column_count = 0;
        ModelNode* columns[12] = {};
        std::int16_t cells[12][12] = {};
        std::string title;
        std::string subtitle;
        LogFont fonts[5] = {};
    } strategy;
    std::uint32_t doc_flags = 0;
    std::uint32_t tree_options = 0;
    std::uint32_t kind_flags = 0;
    std::int16_t redraw_flags = 0;
    std::uint32_t edit_flags = 0;
    std::int32_t infl_vis_flags = 1;
    std::int32_t tree_vis_flags = 1;
    std::uint32_t model_options = 0;
    std::int32_t infl_grid_size = 3;
    std::int32_t tree_grid_size = 3;
    std::int32_t tree_init_grouping = 0;
    std::int32_t cursor_kind = 1;
    std::int32_t attribute_count = 1;
    std::int32_t append_table_name = 0;
    std::int32_t tree_y_spacing = 0;
    std::int32_t tree_x_spacing = 0;
    std::int32_t tree_label_gap = 0;
    std::int32_t tree_half_width = 0;
    std::int32_t tree_half_height = 0;
    std::int32_t infl_line_width = 1;
    std::int32_t column_width = 32;
    std::uint32_t collapse_mask = 0;
    BoundingBox infl_bbox;
    BoundingBox tree_bbox;
    // Values the policy tree's column scale reads: the shown value columns, whether
    // objective-function data adds columns, the largest value and the decimals shown.
    int shown_value_columns = 0;
    bool has_objective_data = false;
    double largest_value = 0;
    int value_decimals = 2;
    // The tree canvas is the active one (else the diagram).
    bool tree_canvas_active = false;
    ModelNode* last_node = nullptr;
    ModelArc* last_arc = nullptr;
    TreeNode* last_tree_node = nullptr;
    TreeNode* last_tree_branch = nullptr;
    // The branch whose get/pay was cut to the clipboard; emptied by the next paste.
    TreeNode* cut_get_pay_branch = nullptr;
    TextBlock* last_text_block = nullptr;
    SelectionEntry* sel_added = nullptr;
    SelectionEntry* saved_sel_first = nullptr;
    SelectionEntry* saved_sel_last = nullptr;
    std::vector<TreeNode*> pending_tree_nodes;
    // A hit on a data-tree endpoint: 1 when the probability side (nearer the branch area's
    // left edge) was hit, 0 the value side.
    int data_on_probability = 1;
    // Cursors and sizes of the row-and-column layout while it runs.
    struct TreeLayoutState {
        double x = 0, y = 0;
        double advance = 0, popup_advance = 0;
        double node_width = 0, popup_width = 0;
        double leaf_height = 0, gap = 0;
        double largest_x = 0;
    } layout_;
    std::string objective_text;  // empty: none
    std::string constraint_text;
    std::string attribute_names;
    std::string units_text;
    ModelDefaults defaults;

    ModelNode* node_first[kNodeKindCount] = {};
    ModelNode* node_last[kNodeKindCount] = {};
    ModelArc* arc_first = nullptr;
    ModelArc* arc_last = nullptr;
    TextBlock* block_first = nullptr;
    TextBlock* block_last = nullptr;
    TreeNode* tree_first = nullptr;
    TreeNode* tree_last = nullptr;
    SelectionEntry* sel_first = nullptr;
    SelectionEntry* sel_last = nullptr;
    TreePaintState paint;
    // The policy tree's column words, attribute count and number of objective functions.
    std::vector<std::uint32_t> policy_column_flags;
    int policy_attribute_count = 1;
    int policy_objective_count = 0;
    // Summary probabilities are read from the record's start index on when not 0.
    std::int32_t policy_second_set = 0;
    // Where the last changed node stands, and the drop point of a tree drag.
    std::int32_t anchor_x = 0, anchor_y = 0;
    // Diagram font metrics kept by ComputeNodeRect, and twice the diagram unit in pixels.
    std::int32_t char_width = 0;
    std::int32_t half_char_height = 0;
    std::int32_t infl_min_unit = 2;
    double drag_x = 0, drag_y = 0;
    // The caption of the most recent undoable action, in the document's pool; null: none.
    char* undo_caption = nullptr;
};

class CDrawDoc : public CJovInputDoc, public DrawDocImage {
public:
    CDrawDoc();
    ~CDrawDoc() override;

    bool IsModel() const override { return true; }
    // The fault trees' side of the tree this model owns, set when a tree first takes the model
    // as its owner (not owned); null: the model never owned one.
    ModelFaultTree* fault_tree = nullptr;
    // The document in the workspace file: the base blocks and the settings block, then the
    // model records and the end record 127.
    void Serialize(Archive& ar) override;
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    bool RequiresSimulation() override;
    int CountEvents() override;
    int CountObjectives() override;
    void UpdateStatusFlags(std::uint32_t set_bits, std::uint32_t clear_bits, int touch,
                           int touch_saved) override;

    // ---- records
    // A new node of the kind with a copy of the name, appended to its kind list.
    ModelNode* AddNode(std::int32_t kind, const std::string& name);
    // Appends an existing node to the tail of its kind list.
    void LinkNode(ModelNode* node);
    // A new arc from -> to with the flags, linked at the tail of the document list, from's
    // out-list and to's in-list; null when no arc can be had.
    ModelArc* NewArc(std::uint32_t flags, ModelNode* from, ModelNode* to);
    // Unselects the node, removes its arcs and tree nodes' links to it, unlinks and frees it.
    void DeleteNode(ModelNode* node);
    // A new text block with a copy of the text at the tail of the block list.
    TextBlock* AddTextBlock(const std::string& text);
    // A zeroed tree node with the flags (16 bits) and a branch array of n entries.
    TreeNode* NewTreeNode(std::uint16_t flags, int n);
    // Appends the tree node to the document list and links it at the head of its model
    // node's chain.
    void AppendTreeNode(TreeNode* node);
    // Frees a tree node with its note block and texts (the node must be unlinked).
    void FreeTreeNode(TreeNode* node);
    // The next sequential object number.
    std::uint32_t NextObjectId() { return ++last_object_id; }
    // Frees every prepared node (children first, one level) and empties the list.
    void FreePendingTreeNodes();
    // Removes the tree node: a head (flag 0x10) goes with its whole tree; an inner node stays
    // as an empty endpoint. Performers of the node become plain endpoints.
    void RemoveTreeNode(TreeNode* node, bool force, bool keep_selection);
    // Moves every event child with its subtree into a tree of its own, k row steps down and
    // right, then removes the node (its remaining endpoints go with it).
    void DetachChildSubtrees(TreeNode* node, int k, bool no_update);
    // Removes every child subtree of the node.
    void RemoveChildSubtrees(TreeNode* node);
    // Cuts the child from its parent: an endpoint or performer is freed (null), an event
    // becomes the head of a tree of its own.
    TreeNode* CutChildNode(TreeNode* parent, TreeNode* child);
    // Whether the dragged node may be attached under the target; sets or clears the
    // attach-allowed edit bit.
    bool CanAttachTreeNode(TreeNode* dragged, TreeNode* target);

    // ---- selection
    SelectionEntry* Select(std::int32_t kind, void* item, bool redraw);
    void Unselect(SelectionEntry* entry, bool redraw);
    void ClearSelection();
    SelectionEntry* FindSelected(std::int32_t kind, const void* item) const;
    SelectionEntry* FindSelection(std::int32_t kind, std::uint32_t skip_mask, bool from_last) const;
    SelectionEntry* FindSelectionEntry(std::int32_t kind, std::uint32_t block_flags, bool from_last,
                                       bool other_kind, bool needs_get_pay) const;
    bool SelectionConflicts(std::int32_t kind, const void* item) const;
    bool HasMultipleSelection(bool tree_rules) const;
    int CountSelectedItems(bool full) const;
    int CountSelectedNodes(bool full) const;
    int CountSelectedTreeNodes(bool full) const;
    int CountSelectedBranches(bool full) const;
    int CountSelectedTextBlocks(bool full, bool free_blocks) const;
    void SelectAll(bool diagram);
    void SaveSelection();
    void RestoreSelection();
    void FreeSavedSelection();
    Rect GetSelectionRect(const SelectionEntry* entry) const;
    void GetSelectionPos(const SelectionEntry* entry, std::int32_t& x, std::int32_t& y) const;
    // The union of the logical rectangles of the selection's items on one canvas.
    Rect GetSelectionBounds(bool tree) const;
    // Arrow-key navigation (virtual_key one of kKeyLeft .. kKeyDown): on the tree between
    // sibling branches, a branch and the nodes at its ends; on the diagram from node to node in
    // list order (Shift adds the next unselected node).
    void MoveSelectionByKey(int virtual_key, bool shift);
    bool HasOtherSelectedTreeNode(const ModelNode* model_node, const TreeNode* tree_node) const;
    void ClearNodeHighlight(ModelNode* model_node, TreeNode* tree_node);
    bool IsUnderSelectedTreeNode(const TreeNode* tree_node) const;
    void SelectNodeVisible(ModelNode* node, bool unhide);
    void SelectNodeAndTree(ModelNode* node);
    // Invalidates the selection's items on both canvases, then empties the selection.
    void RedrawSelection();

    // ---- default decision tree
    // Asks (when ask is set) before replacing an edited tree, then regenerates the default tree.
    void BuildDefaultTree(bool ask, bool with_undo);
    // Rebuilds the default tree when the model is in default-tree mode. While `loading`, arcs
    // that leave no node to take next (which no drawing makes) raise UnorderedModel, the tree
    // removed again; otherwise they are an internal error.
    void GenerateDefaultTree(bool loading);
    struct UnorderedModel {};
    // The one head of tree that no endpoint performs, or null when none or several qualify.
    TreeNode* GetTreeRoot() const;
    // Sets the tree spacing from the tree font as the canvas measures it.
    void ApplyTreeFontMetrics();
    // The node's name label attached to the tree node: its name, underlined in the tree font.
    TextBlock* NewTreeNameBlock(const ModelNode* node, TreeNode* owner);
    // Unlinks a free text block from the document list and frees it.
    void RemoveTextBlock(TextBlock* block);
    // Trims the branches of the node's tree nodes (up to and including last; null: all) to
    // the kept states (keep: one byte per old state), stopping at stop_child; a child that
    // loses its only branch is cut.
    void RemoveBranchStates(ModelNode* node, TreeNode* last, TreeNode* stop_child,
                            const std::vector<std::uint8_t>& keep);

    // ---- tree geometry (logical units of the tree canvas)
    std::int32_t SetTreeNodeRect(TreeNode* node);
    void ComputeTreeNodeBounds(TreeNode* node);
    std::int32_t MeasureTreeNodeWidth(const TreeNode* node, bool with_margin, const int* state_filter) const;
    // The width `overflow` the branch text into `child` needs beyond its label room under
    // `parent` (negative: room to spare), with the parent's display flags or `flags_override`;
    // 1 when the text fills or overflows the room.
    int GetBranchTextOverflow(const TreeNode* parent, const TreeNode* child, double& overflow,
                              const std::uint32_t* flags_override) const;
    void FitRootBranch();
    Rect GetTreeSelectionRect() const;
    TreeNode* HitTestTreeNodes(TreeNode* first, std::int32_t x, std::int32_t y, bool fallback_to_branches,
                               bool include_unlaid) const;
    TreeNode* HitTestTreeBranches(TreeNode* first, std::int32_t x, std::int32_t y) const;
    // The hit test of the tree canvas at the logical point: 0 no hit, 1 hit, 2 hit without
    // a selection entry.
    int HitTestTree(std::int32_t x, std::int32_t y, int selection_mode, bool any_kind, bool highlight,
                    bool branches, TreeNode** hit, bool select_on_hit, bool make_current);
    void LayoutTreeColumns(TreeNode* head);
    double LayoutPolicyTreeNode(TreeNode* node);
    // Moves the node and its subtree (positions and text blocks) by (dx, dy).
    void PlaceTreeNode(TreeNode* node, double dx, double dy);
    // The unit u of tree layout: tree_x_spacing, or 1 below 2.
    std::int32_t TreeUnit() const { return tree_x_spacing < 2 ? 1 : tree_x_spacing; }

    // ---- whole-model queries
    bool IsEmpty(bool any_tree, bool ignore_nodes) const;
    bool IsDefaultTree() const;
    bool ClearModel(bool ask);
    void ReleaseContents();

    ModelNode* FindNode(const std::string& identifier) const;
    ModelNode* FindNodeByName(const std::string& display_name) const;
    std::string& GetDisplayText(std::string& out, const std::string& node_identifier,
                                const char* state_identifier) const;
    int NodeCount() const;

    // ---- node data
    void SetNodeStates(ModelNode* node, const std::vector<std::string>& names, int ask);
    void SetDefaultProbabilities(ModelNode* node, int n, bool profile_only);
    // The tree nodes of a node whose states grew (match: one byte per new state, 1 kept):
    // their children are renumbered; several children gain an endpoint per added state, a
    // single child gets every state as its branches.
    void GrowTreeBranches(ModelNode* node, int n, int old_count, const std::vector<std::uint8_t>& match);
    void SetProbabilityValues(ModelNode* node, int count, const double* values, int precision);
    void ClearNodeData(ModelNode* node);
    void ClearMarks();

    // ---- reshaping of node data tables when conditioning or states change
    // The sizes of the grid of a node's table of the kind mask (2 probabilities, 1 values):
    // the states of each conditioning node, outermost first, then the node's own states
    // (unless a value node). Empty when a dimension lacks a name or states.
    bool GridOf(const ModelNode* node, std::uint32_t kind_mask, std::vector<const ModelNode*>& dims) const;
    int InsertStateData(ModelNode* n, ModelNode* x, std::uint32_t kind_bits, int new_count, int old_count,
                        const std::vector<std::uint8_t>& match_flags);
    int DeleteStateData(ModelNode* n, ModelNode* x, std::uint32_t kind_bits, int new_count, int old_count,
                        int ask, const std::vector<std::uint8_t>& match_flags);
    int DeleteStateDataAll(ModelNode* x, int new_count, int ask, ModelArc* stop_arc,
                           const std::vector<std::uint8_t>& match_flags);
    void RemoveDataSlices(ModelNode* n, ModelNode* x, int table, bool with_items,
                          const std::vector<std::uint8_t>* keep_flags);

    // ---- snap to grid (grid option: bit 0x2 of the canvas's visibility flags)
    int SnapToGridIfSet(bool force, bool with_undo);
    void SnapToGrid(bool with_undo);
    int SnapTreeToGrid(TreeNode* tree_node);
    void SnapTreeNodeToGrid(TreeNode* tree_node, double& limit);

    // ---- arcs
    // True when a path of arcs sharing a bit of the mask leads from `from` to `to`.
    bool HasPath(const ModelNode* from, const ModelNode* to, std::uint32_t mask) const;
    // Reshapes T's tables for an arc F -> T that gains the kind bits k (the arc exists or will
    // be appended last); raises "Influence would cause a cycle." and the other refusals
    // before anything changes. 1 when T is an independent chance node and k is 0 or 3.
    int AddArcChecked(ModelNode* from, ModelNode* to, ModelArc* existing, std::uint32_t kind_bits);
    // Connects F to T with the kind bits (1 and 2 only); 0 when no arc can be had.
    int ConnectNodes(ModelNode* from, ModelNode* to, std::uint32_t kind_bits);
    // Reshapes T's data for the arc losing the kind bits: only the slice of F's middle state
    // survives. ask: 0 never ask, 1 ask, 2 already agreed. Returns the final ask value, 0 when
    // cancelled.
    int ConfirmArcDataLoss(ModelArc* arc, std::uint32_t kind_bits, int ask, bool single_node);
    // Removes the arc; with ask set, first reshapes its head's data (0 when cancelled).
    int RemoveArc(ModelArc* arc, int ask);

    // ---- branch and get/pay editing (the selected branches are walked newest first)
    // A new endpoint under parent with count branches (branch i carries state i), in no list;
    // x 0 stands for 7 tree_x_spacing.
    TreeNode* NewTreeNodeAt(TreeNode* parent, int count, std::int32_t x, std::int32_t y, std::int32_t branch_x);
    // The endpoint farthest from the root (moving up through parents and performers), leaving
    // out tree_node and its direct children; null without a root.
    TreeNode* FindDeepestEndpoint(TreeNode* tree_node) const;
    // The tree node whose note the block is, or null.
    TreeNode* FindTreeNodeForItem(const TextBlock* block) const;
    // Removes branch controls (and, unless keep_blocks, blocks) of the selected branches'
    // groups or of the whole tree.
    void ClearChosenBranches(bool all, bool whole_tree, bool keep_blocks);
    // Controls each selected branch group to Low, Nominal, High or its node's default state.
    void ControlBranches(int command);
    // Rebuilds T's children after its node's states were grouped anew: mode 0 one child, 1 one
    // per state, 2 group_count children by groups (a group number from 1 per state).
    void CopyBranchesToNode(TreeNode* tree_node, int mode, int level, int group_count, const int* groups);
    // Sets the get/pay of the most recent branch T (and of the other selected ones): 0 nothing
    // changed, 1 changed, 2 cancelled.
    int SetBranchGetPay(TreeNode* tree_node, const std::string& text, bool list_form, bool pay, bool with_undo,
                        const std::string& caption);
    // Sets the branch display bits (0x400, 0x800, 0x20000) of the selected items: 0 or 1.
    int SetBranchDisplayFlags(TreeNode* tree_node, std::uint32_t bits, bool with_undo, const std::string& caption);
    // The get/pay of the last selected branch on the clipboard ("PAY|" before a pay).
    void CopyGetPayToClipboard(TextClipboard& clipboard);
    // The clipboard's get/pay onto every selected branch (emptying a cut branch first).
    void PasteGetPay(TextClipboard& clipboard);
    // Rewrites every get/pay of old_count expressions for new attributes: expression i is the
    // old expression map[i], or empty where map[i] is negative.
    void ReorderGetPayExpressions(int old_count, int new_count, const int* map);
    // Selects the node (or its first tree node while the tree is shown) as the one at fault;
    // nothing for a hidden node with skip_hidden.
    void HighlightErrorNode(ModelNode* node, bool skip_hidden);
    // Selects the tree node at fault: how 0 as a branch, 1 as a node, 2 as its model node in
    // the diagram where possible.
    void HighlightErrorTreeNode(TreeNode* tree_node, int how);
    // Where a generation check stopped, for the node definition to open: the entry, the table
    // (1 probabilities, 2 values) and the command the views are to run afterwards.
    std::int32_t error_entry = 0;
    std::int32_t error_table = 0;
    std::int32_t error_command = 0;
    // The compiler's line of the last compile error in node data, and the state of the last
    // compile error in a state list.
    std::int32_t error_source_line = 0;
    std::int16_t error_state = 0;
    // Checks that the workbooks of the link sources (or only the one named node_link, a full
    // path) exist; asks (with ask) to find a missing one with browse. 1 nothing changed, 2 a
    // path was replaced, 0 a file is missing.
    int PromptMissingLinkedFile(std::string& node_link, bool ask, bool running,
                                const std::function<std::string(const std::string&)>& browse);
    // Marks on every node of the four lists, or on every tree node.
    void SetNodeFlags(std::uint32_t bits);
    void ClearNodeFlags(std::uint32_t bits);
    void ClearTreeFlags(std::uint32_t bits);
    // ---- node type and state changes
    // Changes the node's kind (and continuity), reshaping its states, tables, arcs and tree
    // nodes. cancelled is set when a data-loss question is refused (changes made so far stay);
    // confirmed carries the first answer from node to node of one command.
    void ChangeNodeType(ModelNode* node, int new_kind, bool continuous, bool was_continuous, int& cancelled,
                        int& states_changed, int& confirmed, int state_count, const std::string& state_names);
    // Frees data table `table` of the node after asking (unless confirmed); 0 when refused.
    int ConfirmNodeDataDeletion(ModelNode* node, int table, int& confirmed);
    void FreeStateNames(ModelNode* node);
    void SetContinuousState(ModelNode* node);
    // Table 0 becomes normal distributions with the means ('|'-ended pieces for a value node).
    void SetNormalData(ModelNode* node, const std::string& means);
    // New state names for the kind: count < 0 the default, names '|'-separated or empty.
    void SetStateNames(ModelNode* node, int kind, int count, const std::string& names);
    int DefaultOutcomeCount() const;
    std::string DefaultOutcomeNames() const;

    // ---- node names, rectangles and array fill
    // "Decision1", "Chance2", ... the first numbered name no node has; "" for another kind.
    std::string MakeDefaultNodeName(int kind, bool collection) const;
    // The node's diagram rectangle; a collection's is sized by its title (measured on the
    // canvas), which also refreshes char_width and half_char_height.
    Rect ComputeNodeRect(ModelNode* node, bool expand, bool extra);
    Rect GetCollapseBoxRect(ModelNode* node);
    Rect GetCollectionBounds(ModelNode* node);
    // The element count of a value node with instances (its series compiled alone into
    // `model`), or -1; is_number and base say how its elements are indexed.
    int ResolveInstanceIndex(ModelNode* node, int& is_number, std::string& base, CompiledModel& model);
    // Element references of the array node named by source ("name" or "name[i]"), from
    // element first to last, each ended by a TAB; 0 (after a warning unless quiet) on failure.
    int FillNodeData(const std::string& source, int first, int last, std::string& out, bool quiet,
                     CompiledModel& model);

    // ---- find and replace
    // Finds (and replaces) the text in the parts the arguments name; 1 when found. found_in
    // reports the last hit ("<node> name", "<node> node data", ...).
    int FindReplace(std::string& found_in, FindReplaceArgs& args);

    // ---- copy and conversion
    // Fills this new, empty document with a copy of the source model: its records, display
    // settings, zoom, run options and flags; the copy gets a new key and the source's
    // modification time.
    void CopyFrom(CDrawDoc& source);
    // A program document of the workspace made from the model's program text; null when
    // nothing was generated or an error was raised (warned about unless quiet). `links` gives
    // the database data the program includes (null: none); a non-zero option extracts it
    // again without asking; `cancelled` is set when the user cancelled at the question about
    // existing global driver data.
    CEditTextDoc* ConvertToProgramDoc(bool report_errors, int& cancelled, bool open_window, bool quiet, int option,
                                      GenerationLinks* links = nullptr);
    // Takes the workspace's attribute list: the count, the first name as the objective, all
    // names as the attribute names.
    void TakeWorkspaceAttributes(const std::vector<std::string>& names);
    // A model made to use a portfolio's attributes keeps its own.
    void UsePortfolioAttributes();

    // ---- printing (tenths of a millimetre)
    // The pages a drawing of the size needs on the device; fills the layout. Raises the
    // device's print error when its metrics could not be read.
    int ComputePrintLayout(double width, double height, PrintLayout& layout, const PrintDeviceMetrics& metrics,
                           const PageMargins& margins);
    // The page count of the active canvas's drawing.
    int GetPrintPageCount(const PrintDeviceMetrics& metrics, const PageMargins& margins);
    // The start of a job: the layout, the saved flags, offsets and clip; false (after the
    // warning "Margins are too large.") when the margins leave no room.
    bool SetPrintMargins(PrintLayout& layout, const PrintDeviceMetrics& metrics, const PageMargins& margins);
    PrintPagePlan PrintPage(const PrintPageInfo& info, const PrintLayout& layout, const PrintDeviceMetrics& metrics);
    void EndPrintLayout(const PrintLayout& layout);

    // ---- tree layout (logical units of the tree canvas)
    // The lines of the node's incoming branches; single_branch trims the line at the
    // parent's box.
    std::vector<BranchLine> GetBranchLines(const TreeNode* node, bool single_branch) const;
    // The five points of the band drawn for the one branch of a continuous parent.
    std::vector<TreePoint> GetContinuousBand(const TreeNode* node) const;
    // The rectangle of a branch label of kind 0 (above), 1 (below), 2 (above the node) or 3
    // (under a continuous band) on the row at y.
    Rect GetBranchLabelRect(const TreeNode* node, int kind, std::int32_t y, Rect& out) const;
    // Places a label's texts (null: missing) and decides whether it is drawn; in the
    // relayout pass a label that does not fit moves its node right.
    LabelFit FitBranchLabel(TreeNode* node, int kind, std::int32_t y, const std::string* left,
                            const std::string* right);
    // Start of a tree paint: perform letters numbered in paint order; end of it.
    void BeginTreePaint();
    void EndTreePaint();
    // The perform letter index the node shows (-1 none).
    int ShownPerformIndex(const TreeNode* node, const TreeNode* dragged) const;
    int CountShownValueColumns() const;
    // The next (0), previous (1) or same (2) leaf of the data tree; scrolled tells whether
    // the leaf lies outside the clip rectangle.
    TreeNode* StepCurrentEndpoint(TreeNode* current, int direction, const Rect& clip, bool& scrolled);
    void InvalidatePerformPairs();

    // ---- labels of policy trees, policy summaries and the data tree
    std::vector<TreeLabelText> PolicyTreeHeadLabels(TreeNode* node, const PolicyHeadTexts& texts);
    std::vector<SummaryBranch> PolicySummaryBranches(const SummaryInput& input) const;
    TreeLabelText DataTreeCellLabel(const DataCellInput& input) const;

    // ---- tree editing
    // A new endpoint with one branch (state 0) at (x, y), its branches starting at branch_x.
    TreeNode* NewTreeNodeAt(std::int32_t x, std::int32_t y, std::int32_t branch_x);
    void InsertPendingTreeNodes(bool from_command, TreeNode* target);
    int EndTreeDrag(TreeNode* dragged);
    int AttachSubtree(TreeNode* head, bool at_cursor);
    int CanDropTreeNode(TreeNode* target, TreeNode* dragged, bool shift_and_ctrl);
    void DetachTreeNode(bool clear_done, bool with_undo, bool update);
    int DetachTreeNodeAt(TreeNode* node, int level, bool no_update);
    void MoveTreeNode(TreeNode* node, int ui_mark, bool allow_onto_endpoint);
    int TakeTreePosition(TreeNode* source, TreeNode* destination);
    int CountSelectedTreeNodesOfKind(bool endpoints, bool with_children) const;
    bool IsSingleTreeNodeSelection() const;

    MemoryPool pool;
    // Where the diagram and tree are drawn and measured; null: plain fixed-width measuring
    // and no redraws.
    ModelCanvas* canvas = nullptr;
    const ModelCanvas& Canvas() const;
    ModelCanvas& Canvas();
    std::string comments_text;
    std::string estimation_file;
    // Stamps of the model's changes (seconds).
    std::int64_t modified_time = 0;
    std::int64_t saved_time = 0;
    // Notices a load leaves for the workspace to show (kNotice...).
    std::uint32_t load_notices = 0;
    // The drawing-undo levels (model/drawing_undo.h); null while undo is off.
    std::unique_ptr<DrawingUndoRing> undo_ring;
    std::int32_t undo_levels = 0;
    std::int32_t undo_index = 0;

private:
    // The steps of ChangeNodeType, in its order. Those returning bool return false when a
    // data-loss question was refused.
    void GiveValueNodeStates(ModelNode* node, int new_kind, bool continuous, int& states_changed, int& confirmed,
                             int state_count, const std::string& state_names);
    bool ReshapeEditedTreeNodes(ModelNode* node, int new_kind, bool continuous);
    bool MakeChanceNodeContinuous(ModelNode* node, int& confirmed);
    bool LeaveChanceKind(ModelNode* node, int new_kind, int& confirmed);
    void DropConditioningArcs(ModelNode* node);
    void SpreadDistributionOverOutcomes(ModelNode* node, int& states_changed);
    bool RememberRemovedStateValues(ModelNode* node, int& confirmed);
    void KeepStates(ModelNode* node, int new_kind, bool was_continuous, int& states_changed);
    void FinishKindChange(ModelNode* node, int new_kind, bool continuous);
};

// Registers the model document's block kind (27) and sub-document kind with the workspace.
void register_model_documents();

// The name forms of a node or state text: display (lines joined by a blank) or identifier
// (lines joined by '_', other characters than ASCII letters and digits made '_', a first
// character that is no letter made 'N'). Blanks around each line are dropped; at most 256
// characters are kept.
std::string model_name_form(const char* text, std::size_t length, bool display);

}  // namespace jov
