// The policy tree of a decision analysis: the rolled-back tree that the run recorded in its
// policy data, read branch by branch as the analyst opens it, with the texts each node shows.
//
// A `PolicyTree` holds one entry per branch a walk has reached; the children of an entry are
// read from the recorded data the first time it is expanded, later expansions only show them
// again. Each entry keeps a collapsed mark and an optimal mark for each of the two policies a
// run computes (expected values, certain equivalents). A `CPolicyTreeDoc` is the workspace's
// document of a model's policy tree; it reads the policy data the model's first run context
// keeps and lets go of it when that data is released. No Qt here. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "workspace/subdoc.h"

namespace jov {

struct EventNode;
struct SequenceNode;
struct RunContext;
struct PolicyDataStore;
class CJovDoc;

// The display options word of a policy tree: a set bit hides the values.
inline constexpr std::uint32_t kPolicyHideNodeNames = 0x1;
inline constexpr std::uint32_t kPolicyHideStateNames = 0x2;
inline constexpr std::uint32_t kPolicyHideGetPays = 0x4;
inline constexpr std::uint32_t kPolicyHideBranchProbs = 0x8;
inline constexpr std::uint32_t kPolicyHideObjectiveEvs = 0x10;
inline constexpr std::uint32_t kPolicyProbabilityFilter = 0x20;
inline constexpr std::uint32_t kPolicyValueFilter = 0x40;
inline constexpr std::uint32_t kPolicyHideAttributeEvs = 0x80;
inline constexpr std::uint32_t kPolicyHideJointProbs = 0x100;

// The bit of an item display flag that shows the item's values.
inline constexpr std::uint32_t kPolicyItemShown = 0x20;
// Items shown by default after the objective functions: the first attributes.
inline constexpr int kPolicyDefaultShownAttributes = 3;

// Entries at this level and below start collapsed.
inline constexpr int kPolicyInitialOpenLevels = 8;

inline constexpr char kPolicyDataNotAvailable[] = "Additional policy data not available.";

// What follows a branch: a decision, a chance step, or the end of the path.
enum class PolicyStepKind { kDecision = 0, kChance = 1, kNone = 3 };

struct PolicyTreeEntry {
    int parent = -1;
    std::vector<int> children;
    int level = 1;                  // 1 for the root, one more per step
    const EventNode* owner = nullptr;  // the step the branch belongs to; null for the root
    int state = -1;                 // the branch's state of the owner's event
    bool combined = false;          // stands for every state of its group
    int group_states = 1;           // states of the branch's group
    double probability = 1.0;       // of a chance branch
    bool probability_recorded = false;  // recorded with the branch, not from the step's table
    double joint = 1.0;             // of the path to the entry, its branch included
    double ev = 0.0;
    double ce = 0.0;
    bool optimal_ev = true;
    bool optimal_ce = true;
    // The get/pay steps between the branch and the next step: each its values, one per
    // attribute, as shown (a payment negative).
    std::vector<std::vector<double>> get_pays;
    PolicyStepKind child_kind = PolicyStepKind::kNone;
    const EventNode* next_step = nullptr;
    bool has_children = false;      // a recorded or unrecorded step follows, probability not 0
    bool beyond_data = false;       // the step that follows lies below the recorded depth
    bool halted = false;            // the analysis stopped below the branch
    bool materialised = false;      // the children have been read
    bool collapsed_ev = false;
    bool collapsed_ce = false;
    // Where the children's data starts: the node record of the next step.
    std::uint8_t* step_data = nullptr;
    // The sequence that follows the branch, up to the next step.
    const SequenceNode* continuation = nullptr;
    double shift = 0.0;             // added to the values below the entry
    // The extra vector of a model with several objective functions or recorded attribute
    // values: the objective functions' values, then the attributes', in expected values and,
    // with a risk attitude, again in certain equivalents; shifted as the entry's path asks.
    std::vector<double> values;
    // Added to the extra vectors below the entry (one per value of a half).
    std::vector<double> vector_shift;
    int depth = 1;                  // the walk depth of the next step
};

class PolicyTree {
public:
    // Reads the root of the context's recorded policy data; empty when there is none. The
    // display flags of the items are taken from `saved` (the model's saved copy) when it holds
    // one per item; otherwise they start with every objective function and the first attributes
    // shown, and `saved` (when given) takes a copy. The names and states shown are the display
    // texts `workspace` gives them (none: their own).
    void Build(RunContext& context, std::vector<std::uint32_t>* saved = nullptr, const CJovDoc* workspace = nullptr);
    void Clear();
    bool Empty() const { return entries_.empty(); }
    // The levels the data records (the policy data's depth).
    int RecordedDepth() const { return levels_; }

    const std::vector<PolicyTreeEntry>& Entries() const { return entries_; }
    const PolicyTreeEntry& Entry(int index) const { return entries_[static_cast<std::size_t>(index)]; }

    // The shown policy: expected values (false) or certain equivalents (true).
    bool ShowCertainEquivalents() const { return ce_; }
    void SetShowCertainEquivalents(bool ce) { ce_ = ce; }

    bool Collapsed(int index) const;
    // Expands or collapses an entry in the shown policy. Expanding reads the entry's children
    // first; an entry whose next step lies below the recorded data raises
    // kPolicyDataNotAvailable. Returns whether the mark changed.
    bool Toggle(int index);
    // Shows the tree below the entry down to `level`: the entries above that level are
    // expanded, those at it collapsed.
    void ExpandToLevel(int index, int level);

    // The children shown under the entry (none while it is collapsed).
    std::vector<int> VisibleChildren(int index) const;

    // Texts of the drawing.
    std::string NodeName(int index) const;       // the event name of the next step
    // The name the drawing shows at the entry's node: a decision's followed by "[%d]", the
    // objective function it optimises (from 1), when the model has several.
    std::string NodeLabel(int index) const;
    std::string StateLabel(int index) const;     // the branch's state ("*" for several)
    std::string ValueText(int index) const;      // "[%.*lf]" of the shown policy's value
    // The values drawn at the entry's node, or listed by its tooltip (`tooltip`): the shown
    // policy's value with one objective function, then in brackets the objective functions'
    // values (`objectives`) and the attributes' (`attributes`) whose item display flag is on.
    // In the drawing the objective function of `mark` is marked "|" and `options` hides
    // objective or attribute values. Empty when nothing is shown.
    std::string ValuesList(int index, int mark, bool tooltip, bool objectives, bool attributes,
                           std::uint32_t options = 0) const;
    // Which objective function the decision after the entry optimises (from 0); -1 when no
    // decision follows.
    int DecisionIndex(int index) const;
    // The objective functions of the extra vector (0 with fewer than two) and the attributes
    // recorded in it (0 unless the run recorded attribute values).
    int VectorObjectives() const { return objectives_; }
    int ObjectiveFunctions() const { return objective_functions_; }
    int VectorAttributes() const { return attributes_; }
    // Whether the policy data holds the get/pay values (data from replayed endpoints does not).
    bool GetPaysRecorded() const;
    // The display flag of each item: one per objective function when there are at least two,
    // then one per attribute; kPolicyItemShown shows it.
    std::vector<std::uint32_t>& ItemFlags() { return item_flags_; }
    const std::vector<std::uint32_t>& ItemFlags() const { return item_flags_; }
    // The value the branch filter tests: the shown policy's value, or with several objective
    // functions the first one's.
    double FilterValue(int index) const;
    std::string GetPayText(int index) const;     // " 12.0+-3.0", empty when none
    std::string ProbabilityText(int index, std::uint32_t options) const;
    // The label of the step that follows the entry as a node box shows it: "Chance: Market",
    // "Decision: Invest", or with several objective functions "Decision[2]: Invest" (the
    // objective function the decision optimises, from 1). Empty at a path's end.
    std::string NodeBoxLabel(int index) const;
    // The tooltip of the entry's drawn node: the node box of the step its branch belongs to
    // with the branch's state and the entry's level, the value of the shown policy (with one
    // objective function), the get/pay values, and the branch and joint probabilities of a
    // chance branch; one per line.
    std::string TooltipText(int index) const;
    double Value(int index) const;
    // The entry's line of the text view: indented by level, "-->" on an optimal decision
    // branch, the branch, the sequence that follows it up to the next step, its value and
    // " ..." when it is collapsed with children or " (halted)".
    std::string TextLine(int index) const;
    // The entries the text view shows, in pre-order.
    std::vector<int> VisibleEntries() const;

    // The events on the path to the entry with the state each takes, root first.
    struct PathStep {
        std::string event;
        int state;
    };
    std::vector<PathStep> PathTo(int index) const;

private:
    void ReadChildren(int index, bool shown_collapsed);
    void OpenShown(int index);
    void ScanToStep(PolicyTreeEntry& entry, SequenceNode* from, std::uint8_t* data);

    std::vector<PolicyTreeEntry> entries_;
    RunContext* context_ = nullptr;
    PolicyDataStore* store_ = nullptr;
    const CJovDoc* workspace_ = nullptr;  // whose display texts the names and states take
    int levels_ = 0;
    bool ce_ = false;
    int objective_functions_ = 1;  // of the model
    int objectives_ = 0;
    int attributes_ = 0;
    std::vector<std::uint32_t> item_flags_;
};

// "%.*lf" of p with the probability places, as a percentage with "ProbsAsPercents"; a leading
// "0" is dropped otherwise; `marked` appends "*".
std::string format_probability_mark(double p, bool marked);

// What a policy tree follows once it has data of its own (read from a workspace file, or
// copied from the run that made it): its own copy of the compiled model and a run context
// whose store holds the policy data (released with it).
struct LoadedPolicyData {
    LoadedPolicyData();
    ~LoadedPolicyData();
    LoadedPolicyData(const LoadedPolicyData&) = delete;
    LoadedPolicyData& operator=(const LoadedPolicyData&) = delete;
    CompiledModel model;
    RunOptions options;
    RunContext context;
};

// The policy tree document of a model. The workspace file keeps it with the compiled model and
// the policy data it reads (the policy-data block), so that it opens again without a run.
// The outline of the tree as its text file holds it: the text view's lines (TextLine of every
// shown entry, in pre-order), each ending "\r\n".
std::string policy_tree_outline(const PolicyTree& tree);

class CPolicyTreeDoc : public CJovOutputDoc {
public:
    ~CPolicyTreeDoc() override;
    // Stores the display settings, the compiled model and the policy data; loads them into a
    // loaded copy and reads the tree again.
    void Serialize(Archive& ar) override;
    // Whether the document has policy data to store.
    bool HoldsPolicyData() const;
    // The tree's own data; null for a tree that reads its model's run context (a run whose
    // data could not be copied).
    std::unique_ptr<LoadedPolicyData> loaded;

    PolicyTree tree;
    std::uint32_t display_options = 0;
    // The branch filter's bounds (the filter bits of the display options switch them on) and
    // the drawn branches' length as a fraction of the usual.
    double probability_min = 0.0;
    double probability_max = 1.0;
    double value_min = 0.0;
    double value_max = 0.0;
    double branch_length = 1.0;
    // The vertical distance between the drawn branches as a fraction of the usual.
    double branch_offset = 1.0;
    // Whether the entry passes the branch filter: its branch probability (chance branches
    // only) and its shown value within the bounds of the filters that are on.
    bool PassesFilter(int entry) const;
    // The run context whose policy data the tree reads (its own copy's, else the model's);
    // null once that data is gone.
    RunContext* context = nullptr;
    // The node the analyst last picked; -1 none.
    int current = -1;

    // The model the tree belongs to (found by its key), or null.
    CJovInputDoc* Model() const;
    // Forgets the policy data (it was released).
    void Drop();
    // Drops the tree when its model went, was compiled again or let go of the data it read;
    // true while the tree may be read.
    bool CheckStillValid();
    bool ClosesWithModel() const override { return true; }

    // What the tree was read from.
    std::int32_t compiled_time = 0;
    const std::uint8_t* data_base = nullptr;
    std::uint64_t data_size = 0;

    // Who hears that the tree was built again or dropped (the windows on it). The listener is
    // told for as long as the returned handle is kept; letting the handle go ends it, so
    // neither the document nor its listener has to outlive the other.
    using Listener = std::function<void()>;
    [[nodiscard]] std::shared_ptr<Listener> Listen(Listener listener);
    // Tells every listener still kept.
    void TellChanged();

private:
    std::vector<std::weak_ptr<Listener>> listeners_;
};

// After a decision analysis of `model` with policy recording: the model's policy tree
// document, made or read again; null when the run left no policy data.
CPolicyTreeDoc* make_policy_tree_document(CJovDoc& workspace, CJovInputDoc& model);
// Drops the policy tree of the model whose policy data was released.
void drop_policy_tree(CJovInputDoc& model);
// Registers the policy tree's block kind (the policy-data block) and relinks loaded trees to
// their models. Called once at start-up.
void register_policy_tree_documents();

// Why a stored policy tree was left out, by the result of reading its policy data.
inline constexpr char kPolicyDataSaveFailed[] =
    "Policy Data failed to save for Policy Tree. Delete Policy Tree to save rest of file.";
inline constexpr char kPolicyDataFromEarlierRelease[] = "Policy Tree not loaded; file is from a previous release of Jov.";
inline constexpr char kPolicyDataReadError[] = "Error reading policy data. Policy Tree not loaded.";
inline constexpr char kPolicyDataMissing[] = "No policy data. Policy Tree not loaded.";
inline constexpr char kPolicyDataNoMemory[] = "Insufficient memory for policy data. Policy Tree not loaded.";
inline constexpr char kPolicyDataCorrupt[] = "Policy data corrupt. Policy Tree not loaded.";

// What saving and reading the compiled model of a policy tree say when they fail; %s is "Tree".
inline constexpr char kPolicyTreeLoadFailed[] =
    "Compile structures failed to load for Policy %s. Policy %s not created.";
inline constexpr char kPolicyTreeCompileSaveFailed[] =
    "Compile structures failed to save for Policy %s. Delete Policy %s to save rest of file.";

}  // namespace jov
