// The model document: one model of the workspace, its influence diagram, its decision tree
// and its texts, all records kept in the document's own pool. The same class serves the policy
// tree and the policy summary that an analysis leaves beside a model (kind_flags).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pool.h"
#include "model/records.h"
#include "workspace/subdoc.h"

namespace jov {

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

// Defaults of new chance nodes, from the profile: state names and probability texts.
struct ModelDefaults {
    std::vector<std::string> chance_states;
    std::vector<std::string> probabilities;
};

class CDrawDoc : public CJovInputDoc {
public:
    CDrawDoc();
    ~CDrawDoc() override;

    bool IsModel() const override { return true; }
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

    MemoryPool pool;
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
    // The two include-program slots: file names (the only part a model keeps); empty: none.
    std::string include_path_1;
    std::string include_path_2;
    bool has_include_1 = false;
    bool has_include_2 = false;
    LinkSource* link_sources = nullptr;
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
    std::string objective_text;  // empty: none
    std::string constraint_text;
    std::string attribute_names;
    std::string units_text;
    std::string comments_text;
    std::string estimation_file;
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
    // Stamps of the model's changes (seconds).
    std::int64_t modified_time = 0;
    std::int64_t saved_time = 0;
};

// Registers the model document's block kind (27) and sub-document kind with the workspace.
void register_model_documents();

// The name forms of a node or state text: display (lines joined by a blank) or identifier
// (lines joined by '_', other characters than ASCII letters and digits made '_', a first
// character that is no letter made 'N'). Blanks around each line are dropped; at most 256
// characters are kept.
std::string model_name_form(const char* text, std::size_t length, bool display);

}  // namespace jov
